// The look of the whole interface: the colour palette, the colour helpers, the UI library's
// style for a given scale and the five fonts. UI thread only; loadFonts runs between frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "imgui.h"

namespace tavro {

// The palette, 0xRRGGBB without alpha; the alpha is chosen where a colour is used.
struct ThemeColor {
    static constexpr uint32_t Accent = 0x8965FF;
    static constexpr uint32_t AccentLight = 0xA88AFF;
    static constexpr uint32_t Success = 0x3DDA92;
    static constexpr uint32_t Warning = 0xF5BB4B;
    static constexpr uint32_t Error = 0xFF455D;
    static constexpr uint32_t Info = 0x34D7EF;
    static constexpr uint32_t Orange = 0xF28C38;
    static constexpr uint32_t Muted = 0x9CA5B8;
    static constexpr uint32_t Text = 0xF3F5FA;
    static constexpr uint32_t TextDim = 0x626B7C;
    static constexpr uint32_t WindowBg = 0x11141B;
    static constexpr uint32_t PanelBg = 0x171B24;
    static constexpr uint32_t DeepBg = 0x0B0D12;
    static constexpr uint32_t Frame = 0x1D2330;
    static constexpr uint32_t Border = 0x2A3140;
    static constexpr uint32_t ButtonBg = 0x262D3B;
};

// Colours the UI library of this build has no style slot for. Our own tab strip and
// dock layer draw with them (RGB plus alpha).
struct DockColors {
    static constexpr uint32_t TabSelectedOverline = 0x8965FF;        // alpha 1.00
    static constexpr uint32_t TabDimmedSelectedOverline = 0x2A3140;  // alpha 1.00
    static constexpr uint32_t DockingPreview = 0x8965FF;             // alpha 0.50
    static constexpr float DockingPreviewAlpha = 0.50f;
    static constexpr uint32_t DockingEmptyBg = 0x0B0D12;  // alpha 1.00
    static constexpr uint32_t TextLink = 0x4296FA;        // the dark preset's link blue
};

// Width of the gap between docked panels, in pixels before scaling.
constexpr float kDockingSeparatorSize = 2.0f;

// The docking separator width of the style applied last (kDockingSeparatorSize x scale, truncated).
float dockingSeparatorSize();

// The UI library's packed colour: R in bits 0-7, G 8-15, B 16-23, int(alpha x 255 + 0.5) in 24-31.
uint32_t colorU32(uint32_t rgb, float alpha);
// (R/255, G/255, B/255, alpha).
std::array<float, 4> colorVec4(uint32_t rgb, float alpha);
// Per channel a + (b - a) x t, rounded; t is not clamped.
uint32_t mixColor(uint32_t a, uint32_t b, float t);

// The five UI fonts. The atlas of the UI library owns them; this table only points at them.
struct Fonts {
    ImFont* regular = nullptr;
    ImFont* bold = nullptr;
    ImFont* title = nullptr;
    ImFont* mono = nullptr;
    ImFont* monoLarge = nullptr;
};

Fonts& uiFonts();

// Replaces the UI library's whole style with the program's style at `scale`.
void applyStyle(float scale);

// Clears the font atlas and loads the five fonts from assetsDir/"fonts" at `scale`; missing or
// unreadable files fall back to the regular font (or the library's built-in font). The caller
// rebuilds the atlas texture afterwards. Only between frames.
void loadFonts(const std::string& assetsDir, float scale);

// The glyph ranges shared by all five fonts (pairs, zero-terminated).
const ImWchar* fontGlyphRanges();

}  // namespace tavro
