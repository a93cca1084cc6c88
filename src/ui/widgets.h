// Shared widgets drawn with the UI library's draw lists: vector icons, icon and toggle buttons,
// the dB fader, the pan knob, the stereo level meter, the help marker, the "PENDIENTE" badge,
// dB text and a line-breaking helper. Free functions, UI thread only, called inside a window;
// none keeps state between frames (the UI library keeps interaction state by item id).
#pragma once

#include <cstdint>
#include <string>

#include "imgui.h"

struct ImRect;

namespace tavro {

// Icon kinds for drawIcon / iconButton.
// clang-format off
enum IconKind : int {
    IconPlay = 0, IconPause, IconStop, IconRecord, IconToStart, IconBack, IconForward, IconLoop,
    IconMetronome, IconUndo, IconRedo, IconSave, IconExport, IconFolder, IconAudioDocument, IconAdd,
    IconMicrophone, IconWaveform, IconAssistant, IconSearch, IconMenu, IconUp, IconDelete, IconSplit,
    IconDuplicate, IconMix, IconClips, IconMonitor, IconWarning, IconCheck, IconCross, IconKeyboard,
    IconCount
};
// clang-format on

// Fader law: 0 at or below -120 dB, else min(1, 10^((dB - 6) / 40)).
float dbToFaderPos(float dB);
// -120 at or below 0.0015, else 40 log10(pos) + 6 clamped to -120..+6.
float faderPosToDb(float pos);
// Fraction 0..1 of a level on the meter scale (-60 dB bottom, +6 dB top).
float meterFraction(float dB);

// "-inf" at or below -120 dB, else "%+.1f".
std::string formatDb(float dB);
// The pan knob's tooltip text: "Panorama: centro", or "Panorama: <n> I" / "Panorama: <n> D".
std::string panTooltipText(float pan);

// Draws icon `kind` (0..31; others draw nothing) centred at `centre` in a size x size box.
void drawIcon(ImDrawList* dl, int kind, ImVec2 centre, float size, uint32_t colour);

// Square toolbar button showing an icon; true on the frame it is clicked while enabled.
bool iconButton(const char* id, int kind, float size, bool active, bool disabled, const char* tooltip,
                uint32_t accent);

// Small lettered on/off button; true when clicked.
bool toggleButton(const char* label, bool on, uint32_t accent, ImVec2 size, const char* tooltip);

// Vertical fader over -120..+6 dB; true when it changed *dB this frame. *editStarted (may be
// null) is set when an edit begins, so the caller can take one undo checkpoint.
bool volumeFader(const char* id, float* dB, ImVec2 size, bool* editStarted);

// Rotary pan control over -1..+1; same conventions as volumeFader.
bool panKnob(const char* id, float* pan, float size, bool* editStarted);

// Stereo peak meter with hold lines and a clip strip; levels in dB.
void levelMeter(ImVec2 size, float peakL, float peakR, float holdL, float holdR, bool clipped);

// A dim "(?)" with `text` as its tooltip.
void helpMarker(const char* text);

// The amber word "PENDIENTE" and, on the same line, `text` in the dim text colour.
void pendingBadge(const char* text);

// Keeps the next item on the current line with spacing x uiScale pixels of gap, unless the main
// viewport's work area is narrower than 600 x uiScale pixels. uiScale = display scale x UI size.
void sameLineIfRoom(float uiScale, float spacing);

// Keeps the next item, `nextWidth` pixels wide, on the current line when it fits before the
// window's right content edge; otherwise it starts the next line. A row of buttons in a narrow
// docked panel wraps instead of running past the edge.
void sameLineIfFits(float nextWidth);
// The width of a plain button showing `label` at the current style.
float buttonWidth(const char* label);

// Where a slider's value text `textSize` goes in its frame so its grab never covers it: centred
// when the grab is clear of the centre, else on the side of the grab with room (right first),
// else on the wider side. Returns the text's top-left corner. Pure.
ImVec2 sliderReadoutPos(const ImRect& frame, const ImRect& grab, ImVec2 textSize, float pad);

// SliderFloat / SliderInt whose value text is drawn beside the grab (sliderReadoutPos) instead of
// under it. Same arguments and result as ImGui's; linear sliders only.
bool sliderFloatBeside(const char* label, float* v, float min, float max, const char* format,
                       ImGuiSliderFlags flags = 0);
bool sliderIntBeside(const char* label, int* v, int min, int max, const char* format);

// Call right before BeginPopup / BeginPopupContextItem of the popup `id` (the same string, in the
// same window). While that popup is open it is kept inside the main viewport's work area, between
// the top bar and the status bar: pulled back when it would stick out and never taller than the
// area (a longer menu scrolls).
void keepNextPopupInWorkArea(const char* id);

}  // namespace tavro
