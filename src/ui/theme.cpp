// Palette helpers, the UI library's style and the font loading. UI thread only.
#include "ui/theme.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "imgui.h"

namespace tavro {

namespace {

// Holds the unscaled width until applyStyle runs for the first time; applyStyle is what writes it,
// and other code reads it through dockingSeparatorSize().
float g_dockSeparator = kDockingSeparatorSize;

ImVec4 vec4(uint32_t rgb, float alpha) {
    auto c = colorVec4(rgb, alpha);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// FreeType is asked first whether it can open the face: the atlas build fails as a whole when
// one of its sources is not a font, so an unreadable file must never reach the atlas.
bool freeTypeCanOpen(const std::filesystem::path& path) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    // Index 0 asks for the first face in the file. The face is closed before the library that
    // created it, and a failed open leaves no face to close.
    bool ok = FT_New_Face(lib, path.string().c_str(), 0, &face) == 0;
    if (ok) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return ok;
}

}  // namespace

float dockingSeparatorSize() { return g_dockSeparator; }

uint32_t colorU32(uint32_t rgb, float alpha) {
    uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Adding 0.5 before the cast rounds, so alpha 0.5 gives 128 and 0x8965FF becomes 0x80FF6589.
    // Alpha has to stay within 0 to 1: the mask wraps instead of saturating, and a computed 258
    // would end up as 2.
    uint32_t a = static_cast<uint32_t>(static_cast<int>(alpha * 255.0f + 0.5f)) & 0xFF;
    return r | (g << 8) | (b << 16) | (a << 24);
}

std::array<float, 4> colorVec4(uint32_t rgb, float alpha) {
    return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, alpha};
}

// Works on red, green and blue in turn by shifting 16, 8 and 0 bits. For 0x1D2330 towards 0x8965FF
// at 0.3, red is 29 + 108 x 0.3 = 61.4, so 61, and the whole result is 0x3D376E. A t outside 0 to
// 1 can push a channel past its byte, where the mask wraps it.
uint32_t mixColor(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        float ca = static_cast<float>((a >> shift) & 0xFF);
        float cb = static_cast<float>((b >> shift) & 0xFF);
        int c = static_cast<int>(ca + (cb - ca) * t + 0.5f);
        out |= (static_cast<uint32_t>(c) & 0xFF) << shift;
    }
    return out;
}

// One table for the whole program, created on the first call. The reference stays valid, but
// loadFonts replaces the pointers inside, so read them again after a reload instead of keeping
// copies.
Fonts& uiFonts() {
    static Fonts fonts;
    return fonts;
}

void applyStyle(float scale) {
    // Starting from a fresh style keeps scaling from piling up: each call scales the plain sizes
    // below, not the result of the previous call.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);

    style.WindowPadding = ImVec2(8, 8);
    style.WindowRounding = 4;
    style.WindowBorderSize = 1;
    style.WindowMenuButtonPosition = ImGuiDir_None;
    style.ChildRounding = 3;
    style.PopupRounding = 4;
    style.FramePadding = ImVec2(7, 4);
    style.FrameRounding = 3;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(6, 5);
    style.ItemInnerSpacing = ImVec2(5, 4);
    style.ScrollbarSize = 11;
    style.ScrollbarRounding = 3;
    style.GrabMinSize = 9;
    style.GrabRounding = 2;
    style.TabRounding = 3;
    style.TabBarBorderSize = 1;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = vec4(0xF3F5FA, 1.00f);
    c[ImGuiCol_TextDisabled] = vec4(0x626B7C, 1.00f);
    c[ImGuiCol_WindowBg] = vec4(0x11141B, 1.00f);
    // Alpha 0 lets the background of the parent window show through child regions.
    c[ImGuiCol_ChildBg] = vec4(0x11141B, 0.00f);
    c[ImGuiCol_PopupBg] = vec4(0x171B24, 0.99f);
    c[ImGuiCol_Border] = vec4(0x2A3140, 1.00f);
    c[ImGuiCol_BorderShadow] = vec4(0x000000, 0.00f);
    c[ImGuiCol_FrameBg] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_FrameBgHovered] = vec4(0x1D2330, 1.00f);
    c[ImGuiCol_FrameBgActive] = vec4(0x302F55, 1.00f);
    c[ImGuiCol_TitleBg] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_TitleBgActive] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_TitleBgCollapsed] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_MenuBarBg] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_ScrollbarBg] = vec4(0x11141B, 0.00f);
    c[ImGuiCol_ScrollbarGrab] = vec4(0x2A3140, 1.00f);
    c[ImGuiCol_ScrollbarGrabHovered] = vec4(0x4C5464, 1.00f);
    c[ImGuiCol_ScrollbarGrabActive] = vec4(0x8965FF, 1.00f);
    c[ImGuiCol_CheckMark] = vec4(0xA88AFF, 1.00f);
    c[ImGuiCol_SliderGrab] = vec4(0x8965FF, 1.00f);
    c[ImGuiCol_SliderGrabActive] = vec4(0xA88AFF, 1.00f);
    c[ImGuiCol_Button] = vec4(0x262D3B, 1.00f);
    c[ImGuiCol_ButtonHovered] = vec4(0x383464, 1.00f);
    c[ImGuiCol_ButtonActive] = vec4(0x4E418D, 1.00f);
    c[ImGuiCol_Header] = vec4(0x302B54, 1.00f);
    c[ImGuiCol_HeaderHovered] = vec4(0x3B336A, 1.00f);
    c[ImGuiCol_HeaderActive] = vec4(0x4A3C87, 1.00f);
    c[ImGuiCol_Separator] = vec4(0x2A3140, 1.00f);
    c[ImGuiCol_SeparatorHovered] = vec4(0x8965FF, 1.00f);
    c[ImGuiCol_SeparatorActive] = vec4(0xA88AFF, 1.00f);
    c[ImGuiCol_ResizeGrip] = vec4(0x2A3140, 0.50f);
    c[ImGuiCol_ResizeGripHovered] = vec4(0x8965FF, 0.70f);
    c[ImGuiCol_ResizeGripActive] = vec4(0xA88AFF, 1.00f);
    c[ImGuiCol_TabHovered] = vec4(0x393166, 1.00f);
    c[ImGuiCol_Tab] = vec4(0x0B0D12, 1.00f);
    c[ImGuiCol_TabActive] = vec4(0x171B24, 1.00f);           // selected tab
    c[ImGuiCol_TabUnfocused] = vec4(0x0B0D12, 1.00f);        // dimmed tab
    c[ImGuiCol_TabUnfocusedActive] = vec4(0x11141B, 1.00f);  // dimmed selected tab
    c[ImGuiCol_PlotLines] = vec4(0x34D7EF, 1.00f);
    c[ImGuiCol_PlotHistogram] = vec4(0x8965FF, 1.00f);
    c[ImGuiCol_TableHeaderBg] = vec4(0x171B24, 1.00f);
    c[ImGuiCol_TableBorderStrong] = vec4(0x2A3140, 1.00f);
    c[ImGuiCol_TableBorderLight] = vec4(0x1E232E, 1.00f);
    c[ImGuiCol_TableRowBgAlt] = vec4(0x171B24, 0.35f);
    c[ImGuiCol_TextSelectedBg] = vec4(0x8965FF, 0.35f);
    c[ImGuiCol_DragDropTarget] = vec4(0x34D7EF, 1.00f);
    c[ImGuiCol_NavHighlight] = vec4(0x8965FF, 1.00f);  // nav cursor
    c[ImGuiCol_ModalWindowDimBg] = vec4(0x000000, 0.55f);

    // Has to follow the size assignments above, since it multiplies the values present at this
    // moment. Colours are not affected.
    style.ScaleAllSizes(scale);
    // Truncation keeps the gap on whole pixels: scale 1.75 gives 3.5, stored as 3.
    g_dockSeparator = std::trunc(kDockingSeparatorSize * scale);
    ImGui::GetStyle() = style;
}

const ImWchar* fontGlyphRanges() {
    // Static because the atlas keeps the pointer, not a copy, and reads the ranges when it is
    // built. Both ends of a pair are included, so a single character is written twice, as with
    // 0x2212.
    static const ImWchar ranges[] = {
        0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x2190, 0x2193, 0x2212, 0x2212, 0x221E, 0x221E, 0,
    };
    return ranges;
}

void loadFonts(const std::string& assetsDir, float scale) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Destroys the fonts that uiFonts() still points at; the table is reset below before anything
    // reads it.
    atlas->Clear();

    namespace fs = std::filesystem;
    // The char8_t cast makes the path constructor read the bytes as UTF-8 instead of the
    // platform's narrow encoding.
    const fs::path fontDir = fs::path(reinterpret_cast<const char8_t*>(assetsDir.c_str())) / "fonts";

    struct Entry {
        // Points straight into the uiFonts() table, so a successful load fills its field directly.
        ImFont** slot;
        const char* file;
        float size;
    };
    Fonts& f = uiFonts();
    f = Fonts{};
    const Entry entries[] = {
        {&f.regular, "Inter-Regular.ttf", 15.0f},          {&f.bold, "Inter-SemiBold.ttf", 15.0f},
        {&f.title, "Inter-SemiBold.ttf", 40.0f},           {&f.mono, "JetBrainsMono-Medium.ttf", 14.0f},
        {&f.monoLarge, "JetBrainsMono-Medium.ttf", 21.0f},
    };
    for (const Entry& e : entries) {
        fs::path path = fontDir / e.file;
        std::error_code ec;
        fs::file_status st = fs::status(path, ec);
        // A skipped file leaves its slot null, which the fallbacks after the loop rely on.
        if (ec || !fs::exists(st) || !freeTypeCanOpen(path)) continue;
        ImFontConfig cfg;
        cfg.PixelSnapH = false;
        // From scale 1.9 up the glyphs are large enough to do without oversampling, which keeps
        // the atlas texture smaller.
        cfg.OversampleH = cfg.OversampleV = scale >= 1.9f ? 1 : 2;
        std::u8string u8 = path.u8string();
        *e.slot = atlas->AddFontFromFileTTF(reinterpret_cast<const char*>(u8.c_str()), e.size * scale, &cfg,
                                            fontGlyphRanges());
    }
    // Must come before the loop below, which copies this pointer into the empty slots. The
    // built-in font is scaled too: 13 pixels become 19.5 at scale 1.5.
    if (!f.regular) {
        ImFontConfig cfg;
        cfg.SizePixels = 13.0f * scale;
        f.regular = atlas->AddFontDefault(&cfg);
    }
    // After this no slot is null, so widgets can push a font without checking. A replaced title
    // font also takes the regular size, 15 instead of 40 before scaling.
    for (ImFont** slot : {&f.bold, &f.title, &f.mono, &f.monoLarge})
        if (!*slot) *slot = f.regular;
    ImGui::GetIO().FontDefault = f.regular;
}

}  // namespace tavro
