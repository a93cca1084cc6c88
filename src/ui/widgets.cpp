// Shared widgets and vector icons. UI thread only; every widget draws into the current
// window's draw list and keeps its interaction state in the UI library (by item id).
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "imgui_internal.h"
#include "ui/theme.h"

namespace tavro {

namespace {

ImU32 col(uint32_t rgb, float alpha = 1.0f) { return colorU32(rgb, alpha); }

ImVec4 colv(uint32_t rgb, float alpha = 1.0f) {
    auto c = colorVec4(rgb, alpha);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Maps icon units (h = size / 2 from the centre) to screen points.
struct IconFrame {
    // Centre in screen pixels.
    ImVec2 c;
    float h;
    // For size 20 centred on (100, 50), h is 10 and p(0.75, 0) is (107.5, 50). Screen y grows
    // downwards, so negative icon y is up.
    ImVec2 p(float x, float y) const { return ImVec2(c.x + x * h, c.y + y * h); }
};

// Works in icon units. dirSign +1 points the head towards growing angles, clockwise on screen, and
// -1 the other way, so the same code can cap either end of an arc.
void arrowHead(ImDrawList* dl, const IconFrame& f, float cx, float cy, float r, float angle, float dirSign,
               ImU32 colour) {
    // End point of the arc and the direction the arc leaves it (backwards along the tangent).
    float ex = cx + r * std::cos(angle), ey = cy + r * std::sin(angle);
    float dx = -std::sin(angle) * dirSign, dy = std::cos(angle) * dirSign;
    // The tangent turned by a quarter, giving the direction of the head's base.
    float nx = -dy, ny = dx;
    const float a = 0.3f;
    // The tip lies 0.3 units ahead of the arc's end, and the base reaches 0.255 units to either
    // side of it.
    dl->AddTriangleFilled(f.p(ex + dx * a, ey + dy * a), f.p(ex + nx * a * 0.85f, ey + ny * a * 0.85f),
                          f.p(ex - nx * a * 0.85f, ey - ny * a * 0.85f), colour);
}

void waveBars(ImDrawList* dl, const IconFrame& f, float heightScale, float t, ImU32 colour) {
    static const float half[5] = {0.2f, 0.5f, 0.35f, 0.6f, 0.25f};
    for (int j = 0; j < 5; ++j) {
        float x = -0.32f + 0.16f * j;
        float hh = 1.2f * half[j] * heightScale;
        dl->AddLine(f.p(x, -hh), f.p(x, hh), colour, std::max(1.0f, 0.8f * t));
    }
}

}  // namespace

// The fader's curve: +6 dB is the top, 0 dB sits at 10^(-0.15), about 0.708, and -34 dB at 0.1.
// The floor of -120 dB is mapped to exactly 0, since the curve alone would stop slightly above it.
float dbToFaderPos(float dB) {
    if (dB <= -120.0f) return 0.0f;
    return std::min(1.0f, std::pow(10.0f, (dB - 6.0f) / 40.0f));
}

// Inverse of dbToFaderPos except near the bottom: 0.0015 would be about -107 dB, and positions
// from there down snap to the -120 floor. Position 0.5 gives about -6 dB.
float faderPosToDb(float pos) {
    if (pos <= 0.0015f) return -120.0f;
    return std::clamp(40.0f * std::log10(pos) + 6.0f, -120.0f, 6.0f);
}

// Linear in dB from -60 to +6, unlike the fader's curve: 0 dB fills 60/66, about 0.91, of the
// meter.
float meterFraction(float dB) { return std::clamp((60.0f + dB) / 66.0f, 0.0f, 1.0f); }

// A sign is always printed, so 0 reads "+0.0". The floor value that the fader uses for its bottom
// end reads "-inf".
std::string formatDb(float dB) {
    if (dB <= -120.0f) return "-inf";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%+.1f", dB);
    return buf;
}

std::string panTooltipText(float pan) {
    // Rounded to whole percent before the side is chosen, so 0.004 already reads as centred and
    // -0.35 reads "Panorama: 35 I".
    long n = std::lround(100.0 * pan);
    if (n == 0) return "Panorama: centro";
    char buf[48];
    std::snprintf(buf, sizeof buf, "Panorama: %ld %s", n < 0 ? -n : n, n < 0 ? "I" : "D");
    return buf;
}

// Here colour is already packed for the draw list, as colorU32 returns it, not 0xRRGGBB as in the
// widgets' accent parameters. A null draw list or a kind outside the icon range draws nothing.
void drawIcon(ImDrawList* dl, int kind, ImVec2 centre, float size, uint32_t colour) {
    if (!dl || kind < 0 || kind >= IconCount) return;
    const IconFrame f{centre, size * 0.5f};
    const float h = f.h;
    // Stroke width grows with the icon, 2.2 pixels at size 20, and never drops under one pixel.
    const float t = std::max(1.0f, 0.11f * size);
    const ImU32 c = colour;
    switch (kind) {
        case IconPlay: dl->AddTriangleFilled(f.p(0.75f, 0), f.p(-0.55f, 0.7f), f.p(-0.55f, -0.7f), c); break;
        case IconPause:
            dl->AddRectFilled(f.p(-0.6f, -0.65f), f.p(-0.15f, 0.65f), c, 1.0f);
            dl->AddRectFilled(f.p(0.15f, -0.65f), f.p(0.6f, 0.65f), c, 1.0f);
            break;
        case IconStop: dl->AddRectFilled(f.p(-0.58f, -0.58f), f.p(0.58f, 0.58f), c, 1.5f); break;
        case IconRecord: dl->AddCircleFilled(centre, 0.62f * h, c, 24); break;
        case IconToStart:
            dl->AddRectFilled(f.p(-0.7f, -0.6f), f.p(-0.45f, 0.6f), c);
            dl->AddTriangleFilled(f.p(-0.4f, 0), f.p(0.65f, -0.6f), f.p(0.65f, 0.6f), c);
            break;
        case IconBack:
            dl->AddTriangleFilled(f.p(-0.75f, 0), f.p(0, 0.55f), f.p(0, -0.55f), c);
            dl->AddTriangleFilled(f.p(0, 0), f.p(0.75f, 0.55f), f.p(0.75f, -0.55f), c);
            break;
        case IconForward:
            dl->AddTriangleFilled(f.p(0.75f, 0), f.p(0, -0.55f), f.p(0, 0.55f), c);
            dl->AddTriangleFilled(f.p(0, 0), f.p(-0.75f, -0.55f), f.p(-0.75f, 0.55f), c);
            break;
        case IconLoop:
            // The lower arc comes first, because angles grow clockwise on screen; the upper one
            // follows. Each spans 0.8 pi, leaving gaps at the left and right where the arrowheads
            // go. PathStroke also empties the path, so each arc is stroked before the next begins;
            // otherwise a line would join them.
            dl->PathArcTo(centre, 0.55f * h, 0.15f * std::numbers::pi_v<float>,
                          0.95f * std::numbers::pi_v<float>, 12);
            dl->PathStroke(c, 0, t);
            dl->PathArcTo(centre, 0.55f * h, 1.15f * std::numbers::pi_v<float>,
                          1.95f * std::numbers::pi_v<float>, 12);
            dl->PathStroke(c, 0, t);
            dl->AddTriangleFilled(f.p(-0.55f, 0.25f), f.p(-0.77f, -0.1f), f.p(-0.33f, -0.1f), c);
            dl->AddTriangleFilled(f.p(0.55f, -0.25f), f.p(0.33f, 0.1f), f.p(0.77f, 0.1f), c);
            break;
        case IconMetronome:
            dl->AddTriangle(f.p(0, -0.7f), f.p(0.5f, 0.65f), f.p(-0.5f, 0.65f), c, t);
            dl->AddLine(f.p(0.45f, -0.45f), f.p(0, 0.4f), c, t);
            break;
        case IconUndo:
            dl->PathArcTo(f.p(0, 0.1f), 0.5f * h, -0.9f * std::numbers::pi_v<float>,
                          0.5f * std::numbers::pi_v<float>, 14);
            dl->PathStroke(c, 0, t);
            // The head caps the start of the arc at the upper left, so the sign is -1 to point out
            // of the arc, against its drawing direction. Redo is the mirror image: its head is at
            // the arc's end, at 1.9 pi, with sign +1.
            arrowHead(dl, f, 0, 0.1f, 0.5f, -0.9f * std::numbers::pi_v<float>, -1.0f, c);
            break;
        case IconRedo:
            dl->PathArcTo(f.p(0, 0.1f), 0.5f * h, 0.5f * std::numbers::pi_v<float>,
                          1.9f * std::numbers::pi_v<float>, 14);
            dl->PathStroke(c, 0, t);
            arrowHead(dl, f, 0, 0.1f, 0.5f, 1.9f * std::numbers::pi_v<float>, 1.0f, c);
            break;
        case IconSave:
            dl->AddRect(f.p(-0.6f, -0.6f), f.p(0.6f, 0.6f), c, 1.5f, 0, t);
            dl->AddRectFilled(f.p(-0.32f, -0.6f), f.p(0.32f, -0.15f), c);
            dl->AddRectFilled(f.p(-0.35f, 0.15f), f.p(0.35f, 0.45f), c);
            break;
        case IconExport:
            dl->AddLine(f.p(0, -0.65f), f.p(0, 0.3f), c, t);
            dl->AddTriangleFilled(f.p(0, -0.75f), f.p(0.35f, -0.3f), f.p(-0.35f, -0.3f), c);
            dl->AddLine(f.p(-0.6f, 0.1f), f.p(-0.6f, 0.6f), c, t);
            dl->AddLine(f.p(-0.6f, 0.6f), f.p(0.6f, 0.6f), c, t);
            dl->AddLine(f.p(0.6f, 0.1f), f.p(0.6f, 0.6f), c, t);
            break;
        case IconFolder:
            dl->AddRectFilled(f.p(-0.7f, -0.5f), f.p(-0.1f, -0.25f), c, 1.0f);
            dl->AddRectFilled(f.p(-0.7f, -0.3f), f.p(0.7f, 0.55f), c, 1.5f);
            break;
        case IconAudioDocument:
            dl->AddRect(f.p(-0.5f, -0.65f), f.p(0.5f, 0.65f), c, 1.0f, 0, t);
            waveBars(dl, f, 0.7f, t, c);
            break;
        case IconAdd:
            dl->AddLine(f.p(-0.55f, 0), f.p(0.55f, 0), c, 1.2f * t);
            dl->AddLine(f.p(0, -0.55f), f.p(0, 0.55f), c, 1.2f * t);
            break;
        case IconMicrophone:
            // The corner radius is half the body's width, which turns the rectangle into a
            // capsule. The arc from 0 to pi below it is the lower half of a circle, since y points
            // down.
            dl->AddRectFilled(f.p(-0.22f, -0.7f), f.p(0.22f, 0.15f), c, 0.22f * h);
            dl->PathArcTo(f.p(0, -0.05f), 0.42f * h, 0, std::numbers::pi_v<float>, 12);
            dl->PathStroke(c, 0, t);
            dl->AddLine(f.p(0, 0.38f), f.p(0, 0.7f), c, t);
            break;
        case IconWaveform: waveBars(dl, f, 1.0f, t, c); break;
        case IconAssistant: {
            // Eight-point star: four convex kites, each from the centre over one outer point.
            const float in = 0.2f / std::sqrt(2.0f);
            const ImVec2 outer[4] = {f.p(0, -0.75f), f.p(0.75f, 0), f.p(0, 0.75f), f.p(-0.75f, 0)};
            const ImVec2 inner[4] = {f.p(in, -in), f.p(in, in), f.p(-in, in), f.p(-in, -in)};
            for (int k = 0; k < 4; ++k) {
                // The kite over outer point k uses the inner points on both sides of it; (k + 3) %
                // 4 is the previous one with wrap-around, so the top point 0 takes inner 3 and
                // inner 0. The star as a whole is concave, and the fill call handles convex shapes
                // only.
                ImVec2 kite[4] = {centre, inner[(k + 3) % 4], outer[k], inner[k]};
                dl->AddConvexPolyFilled(kite, 4, c);
            }
            break;
        }
        case IconSearch:
            dl->AddCircle(f.p(-0.12f, -0.12f), 0.42f * h, c, 16, t);
            dl->AddLine(f.p(0.62f, 0.62f), f.p(0.2f, 0.2f), c, 1.3f * t);
            break;
        case IconMenu:
            dl->AddCircle(centre, 0.35f * h, c, 16, t);
            // Eight spokes 45 degrees apart, starting 0.1 units outside the ring.
            for (int k = 0; k < 8; ++k) {
                float a = k * std::numbers::pi_v<float> / 4.0f;
                dl->AddLine(f.p(0.45f * std::cos(a), 0.45f * std::sin(a)),
                            f.p(0.68f * std::cos(a), 0.68f * std::sin(a)), c, 1.4f * t);
            }
            break;
        case IconUp: dl->AddTriangleFilled(f.p(0, -0.45f), f.p(0.55f, 0.3f), f.p(-0.55f, 0.3f), c); break;
        case IconDelete:
            dl->AddRect(f.p(-0.42f, -0.4f), f.p(0.42f, 0.65f), c, 1.0f, 0, t);
            dl->AddLine(f.p(-0.6f, -0.45f), f.p(0.6f, -0.45f), c, t);
            dl->AddLine(f.p(-0.18f, -0.62f), f.p(0.18f, -0.62f), c, t);
            break;
        case IconSplit:
            dl->AddCircle(f.p(-0.35f, 0.42f), 0.2f * h, c, 12, t);
            dl->AddCircle(f.p(0.35f, 0.42f), 0.2f * h, c, 12, t);
            dl->AddLine(f.p(0.4f, -0.65f), f.p(-0.22f, 0.27f), c, t);
            dl->AddLine(f.p(-0.4f, -0.65f), f.p(0.22f, 0.27f), c, t);
            break;
        case IconDuplicate:
            dl->AddRect(f.p(-0.6f, -0.6f), f.p(0.25f, 0.25f), c, 1.0f, 0, t);
            dl->AddRect(f.p(-0.25f, -0.25f), f.p(0.6f, 0.6f), c, 1.0f, 0, t);
            break;
        case IconMix: {
            const float xs[3] = {-0.45f, 0, 0.45f};
            const float knob[3] = {0.2f, -0.3f, 0.4f};
            for (int j = 0; j < 3; ++j) {
                dl->AddLine(f.p(xs[j], -0.65f), f.p(xs[j], 0.65f), c, t);
                dl->AddRectFilled(f.p(xs[j] - 0.15f, knob[j] - 0.1f), f.p(xs[j] + 0.15f, knob[j] + 0.1f), c);
            }
            break;
        }
        case IconClips:
            // Each bar sits 0.45 units lower and 0.2 units further right than the one before.
            for (int j = 0; j < 3; ++j) {
                float y = -0.45f + 0.45f * j;
                dl->AddRectFilled(f.p(-0.65f + 0.2f * j, y - 0.13f), f.p(0.2f + 0.2f * j, y + 0.13f), c,
                                  1.0f);
            }
            break;
        case IconMonitor: {
            dl->AddRect(f.p(-0.65f, -0.5f), f.p(0.65f, 0.35f), c, 1.0f, 0, t);
            ImVec2 graph[4] = {f.p(-0.45f, 0.05f), f.p(-0.15f, -0.2f), f.p(0.1f, 0.1f), f.p(0.45f, -0.3f)};
            dl->AddPolyline(graph, 4, c, 0, t);
            dl->AddLine(f.p(-0.3f, 0.62f), f.p(0.3f, 0.62f), c, t);
            break;
        }
        case IconWarning:
            dl->AddTriangle(f.p(0, -0.7f), f.p(0.7f, 0.6f), f.p(-0.7f, 0.6f), c, t);
            dl->AddLine(f.p(0, -0.25f), f.p(0, 0.15f), c, t);
            dl->AddCircleFilled(f.p(0, 0.38f), 0.7f * t, c);
            break;
        case IconCheck:
            dl->AddLine(f.p(-0.55f, 0), f.p(-0.15f, 0.45f), c, 1.3f * t);
            dl->AddLine(f.p(-0.15f, 0.45f), f.p(0.6f, -0.5f), c, 1.3f * t);
            break;
        case IconCross:
            dl->AddLine(f.p(-0.45f, -0.45f), f.p(0.45f, 0.45f), c, 1.3f * t);
            dl->AddLine(f.p(0.45f, -0.45f), f.p(-0.45f, 0.45f), c, 1.3f * t);
            break;
        case IconKeyboard:
            dl->AddRect(f.p(-0.8f, -0.6f), f.p(0.8f, 0.6f), c, 1.0f, 0, t);
            for (int k = 1; k <= 3; ++k) {
                // Gives x = -0.4, 0 and 0.4, the borders between four equal keys. The filled bar
                // over each border stops at y = 0.1, so the line stays visible below it.
                float x = -0.8f + 1.6f * k / 4.0f;
                dl->AddLine(f.p(x, -0.6f), f.p(x, 0.6f), c, t);
                dl->AddRectFilled(f.p(x - 0.12f, -0.6f), f.p(x + 0.12f, 0.1f), c);
            }
            break;
        default: break;
    }
}

// The library handles the hit area and the click through an invisible button, and the look is
// painted over it afterwards from the hover and press state. The pushed id keeps the fixed "##ib"
// distinct between buttons, so ids must differ within the same id scope.
bool iconButton(const char* id, int kind, float size, bool active, bool disabled, const char* tooltip,
                uint32_t accent) {
    ImGui::PushID(id);
    // Read before the button is submitted, because that moves the cursor on.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    if (disabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton("##ib", ImVec2(size, size));
    if (disabled) ImGui::EndDisabled();
    // The flag makes a disabled button report hovering too; the colour code below therefore checks
    // disabled itself.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const bool held = ImGui::IsItemActive();

    uint32_t bg = ThemeColor::Frame;
    if (active) bg = mixColor(bg, accent, 0.3f);
    // The tints stack on one another. The red channel of the frame colour goes from 29 to 51 when
    // hovered with the default-purple 0x8965FF as accent, then to 81 while also held.
    if (!disabled) {
        if (hovered) bg = mixColor(bg, accent, 0.2f);
        if (held) bg = mixColor(bg, accent, 0.35f);
    }
    if (disabled && !active) bg = ThemeColor::Frame;

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + size, p0.y + size);
    dl->AddRectFilled(p0, p1, col(bg), 4.0f);
    uint32_t iconRgb;
    // An active button that is disabled keeps its tint and outline, so its state stays readable;
    // only the glyph is dimmed.
    if (active) {
        dl->AddRect(p0, p1, col(accent, 0.8f), 4.0f, 0, 1.0f);
        iconRgb = disabled ? ThemeColor::TextDim : mixColor(accent, ThemeColor::Text, 0.25f);
    } else {
        iconRgb = disabled ? ThemeColor::TextDim : ThemeColor::Text;
    }
    // The glyph takes 62 percent of the button, about 20 pixels in a 32 pixel one.
    drawIcon(dl, kind, ImVec2(p0.x + size * 0.5f, p0.y + size * 0.5f), size * 0.62f, col(iconRgb));

    // The "%s" format keeps percent signs in the tooltip literal.
    if (tooltip && *tooltip &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tooltip);
    ImGui::PopID();
    return clicked && !disabled;
}

bool toggleButton(const char* label, bool on, uint32_t accent, ImVec2 size, const char* tooltip) {
    // Both branches push exactly four colours, to match the single PopStyleColor(4) below. The lit
    // state uses dark text, as it sits on the bright accent.
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, colv(accent, 0.9f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colv(accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, colv(accent));
        ImGui::PushStyleColor(ImGuiCol_Text, colv(ThemeColor::DeepBg));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, colv(ThemeColor::Frame));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colv(mixColor(ThemeColor::Frame, accent, 0.3f)));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, colv(accent));
        ImGui::PushStyleColor(ImGuiCol_Text, colv(ThemeColor::Muted));
    }
    // Narrow padding leaves more of a small fixed-size button to its label.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 1));
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    // Refers to the item submitted last, so it has to stay directly behind the button.
    if (tooltip && *tooltip) ImGui::SetItemTooltip("%s", tooltip);
    return clicked;
}

// Input is applied to *dB first and the fader is drawn from the result, so the handle shows this
// frame's value. The return value tells of a change in this frame; editStarted, which may be null,
// marks the beginning of an edit, and a press sets it before any value has moved.
bool volumeFader(const char* id, float* dB, ImVec2 size, bool* editStarted) {
    ImGui::PushID(id);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##f", size);
    if (editStarted) *editStarted = ImGui::IsItemActivated();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImGuiIO& io = ImGui::GetIO();
    // Six pixels are kept free at each end for the handle. The minimum of 1 avoids dividing by
    // zero or a negative length when the fader is 12 pixels high or less.
    const float travel = std::max(1.0f, size.y - 12.0f);
    const float top = p0.y + 6.0f, bottom = p0.y + size.y - 6.0f;
    bool changed = false;

    // Claims the wheel while hovered, so that turning it does not also scroll the window around
    // the fader.
    if (hovered) ImGui::SetItemKeyOwner(ImGuiKey_MouseWheelY);
    // The frame of the press carries the motion that led to it; only later motion drags.
    const bool activated = ImGui::IsItemActivated();
    if (active && !activated && ImGui::IsMouseDown(ImGuiMouseButton_Left) && io.MouseDelta.y != 0.0f) {
        // The drag moves the position, not the dB value, so the handle follows the pointer. Upward
        // motion is a negative delta, hence the minus. With a travel of 200, ten pixels up from 0
        // dB go from 0.708 to 0.758, about +1.2 dB; Shift makes it a tenth of that distance.
        float pos = dbToFaderPos(*dB) - io.MouseDelta.y / travel * (io.KeyShift ? 0.1f : 1.0f);
        *dB = pos < 0.0f ? -120.0f : pos > 1.0f ? 6.0f : faderPosToDb(pos);
        changed = true;
    }
    // Comes after the drag code, so the reset to 0 dB wins over any motion in the same frame.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *dB = 0.0f;
        if (editStarted) *editStarted = true;
        changed = true;
    }
    if (hovered && io.MouseWheel != 0.0f) {
        if (editStarted) *editStarted = true;
        // From the silent floor the wheel starts at -60, so one unit up gives -59.5 dB at once
        // instead of creeping up from -120 in half-decibel steps.
        float base = *dB <= -120.0f ? -60.0f : *dB;
        *dB = std::clamp(base + io.MouseWheel * 0.5f, -120.0f, 6.0f);
        changed = true;
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x = p0.x + size.x * 0.5f;
    // Marks and handle share the curve that the drag uses, so they line up at any height. With a
    // travel of 200, the 0 dB mark lies about 142 pixels above the bottom.
    auto yOf = [&](float level) { return bottom - dbToFaderPos(level) * travel; };
    dl->AddRectFilled(ImVec2(x - 2, top), ImVec2(x + 2, bottom), col(ThemeColor::DeepBg), 2.0f);
    for (float mark : {6.0f, 0.0f, -6.0f, -12.0f, -24.0f, -48.0f}) {
        float y = yOf(mark);
        dl->AddLine(ImVec2(p0.x + 2, y), ImVec2(p0.x + 7, y),
                    col(mark == 0.0f ? ThemeColor::Muted : ThemeColor::Border), 1.0f);
    }
    const float yl = yOf(*dB);
    dl->AddRectFilled(ImVec2(x - 2, yl), ImVec2(x + 2, bottom), col(ThemeColor::Accent, 0.55f), 2.0f);
    // Half extents of the handle, both taken from the width: a 40 pixel wide fader gets a handle
    // of 24.8 by 18.
    const float hw = 0.62f * size.x * 0.5f, hh = 18.0f * size.x / 40.0f * 0.5f;
    dl->AddRectFilled(ImVec2(x - hw, yl - hh), ImVec2(x + hw, yl + hh),
                      (hovered || active) ? col(0x3A4356) : col(0x2C3342), 3.0f);
    dl->AddLine(ImVec2(x - hw + 3, yl), ImVec2(x + hw - 3, yl), col(ThemeColor::Text), 1.5f);

    ImGui::PopID();
    return changed;
}

// Same pattern as volumeFader: an invisible button takes the input, *pan is updated, then the knob
// is drawn from the new value. The wheel is not used here. *pan runs from -1 at the left to 1 at
// the right.
bool panKnob(const char* id, float* pan, float size, bool* editStarted) {
    ImGui::PushID(id);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##k", ImVec2(size, size));
    if (editStarted) *editStarted = ImGui::IsItemActivated();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    ImGuiIO& io = ImGui::GetIO();
    bool changed = false;
    const bool activated = ImGui::IsItemActivated();
    // Dragging right or up both increase the value. At 0.01 a pixel, centre to full side takes 100
    // pixels, or 500 with Shift.
    if (active && !activated && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
        (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
        *pan = std::clamp(*pan + (io.MouseDelta.x - io.MouseDelta.y) * (io.KeyShift ? 0.002f : 0.01f), -1.0f,
                          1.0f);
        changed = true;
    }
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *pan = 0.0f;
        if (editStarted) *editStarted = true;
        changed = true;
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c(p0.x + size * 0.5f, p0.y + size * 0.5f);
    const float r = 0.42f * size;
    // Arcs and disc at the UI library's own tessellation for their radius (num_segments 0), as
    // every other rounded shape: finer fixed counts only added triangles (a strip of the mixer
    // has one knob each).
    dl->PathArcTo(c, r, 0.75f * std::numbers::pi_v<float>, 2.25f * std::numbers::pi_v<float>, 0);
    dl->PathStroke(col(ThemeColor::Border), 0, 2.5f);
    // Centre is 1.5 pi, straight up on screen. A full turn to either side adds or subtracts 0.75
    // pi and lands exactly on the ends of the track, 2.25 pi and 0.75 pi.
    const float a = 1.5f * std::numbers::pi_v<float> + *pan * 0.75f * std::numbers::pi_v<float>;
    // The value arc grows from the top towards the pointer and is left out at centre, where it
    // would have no length. Taking min and max keeps its start angle below its end angle on both
    // sides.
    if (std::fabs(*pan) > 1e-6f) {
        dl->PathArcTo(c, r, std::min(1.5f * std::numbers::pi_v<float>, a),
                      std::max(1.5f * std::numbers::pi_v<float>, a), 0);
        dl->PathStroke(col(ThemeColor::Info), 0, 2.5f);
    }
    dl->AddCircleFilled(c, 0.62f * r, hovered ? col(0x343C4E) : col(ThemeColor::ButtonBg), 0);
    dl->AddLine(c, ImVec2(c.x + std::cos(a) * 0.62f * r, c.y + std::sin(a) * 0.62f * r),
                col(ThemeColor::Text), 2.0f);

    // Testing active as well keeps the readout up when a drag leaves the knob.
    if (hovered || active) ImGui::SetTooltip("%s", panTooltipText(*pan).c_str());
    ImGui::PopID();
    return changed;
}

// Display only: the Dummy reserves the space and takes no input. Levels are in dB. The top 5
// pixels are the clip lamp, then come 2 empty pixels, then the two bars.
void levelMeter(ImVec2 size, float peakL, float peakR, float holdL, float holdR, bool clipped) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, ImVec2(p0.x + size.x, p0.y + 5),
                      col(clipped ? ThemeColor::Error : ThemeColor::Frame), 1.0f);

    // One pixel separates the bars, so a width of 13 gives 6 each.
    const float barW = (size.x - 1.0f) * 0.5f;
    const float y0 = p0.y + 7.0f, y1 = p0.y + size.y;
    // Keeps the height from going negative when the meter is lower than the lamp and its gap.
    const float hgt = std::max(0.0f, y1 - y0);
    // Zone borders on the scale of meterFraction. With bars 132 pixels high, -6 dB is 108 above
    // the bottom and 0 dB is 120.
    const float yMinus6 = y1 - hgt * (54.0f / 66.0f);
    const float yZero = y1 - hgt * (60.0f / 66.0f);
    const float peaks[2] = {peakL, peakR};
    const float holds[2] = {holdL, holdR};
    for (int side = 0; side < 2; ++side) {
        const float xl = p0.x + side * (barW + 1.0f), xr = xl + barW;
        dl->AddRectFilled(ImVec2(xl, y0), ImVec2(xr, y1), col(ThemeColor::DeepBg));
        const float top = y1 - meterFraction(peaks[side]) * hgt;
        // Nothing is drawn at -60 dB or lower. Otherwise each zone is cut at the level: on a bar
        // 132 high, +3 dB fills 126 pixels, green up to 108, yellow up to 120 and red for the last
        // 6.
        if (top < y1) {
            // The gradient stretches over the part actually lit, so its bright end is at the level
            // until that passes -6 dB.
            const float gTop = std::max(top, yMinus6);
            dl->AddRectFilledMultiColor(ImVec2(xl, gTop), ImVec2(xr, y1), col(ThemeColor::Success),
                                        col(ThemeColor::Success), col(0x2AA876), col(0x2AA876));
            if (top < yMinus6)
                dl->AddRectFilled(ImVec2(xl, std::max(top, yZero)), ImVec2(xr, yMinus6),
                                  col(ThemeColor::Warning));
            if (top < yZero) dl->AddRectFilled(ImVec2(xl, top), ImVec2(xr, yZero), col(ThemeColor::Error));
        }
        // The strict test leaves out the line when the hold rests on the floor, and makes a lower
        // clamp needless. Holds above +6 dB are pinned to the top.
        if (holds[side] > -60.0f) {
            const float yh = y1 - std::min(1.0f, (60.0f + holds[side]) / 66.0f) * hgt;
            dl->AddRectFilled(ImVec2(xl, yh), ImVec2(xr, yh + 1.0f),
                              col(holds[side] > 0.0f ? ThemeColor::Error : ThemeColor::Text));
        }
    }
}

void helpMarker(const char* text) {
    ImGui::TextDisabled("(?)");
    if (text && *text) ImGui::SetItemTooltip("%s", text);
}

void pendingBadge(const char* text) {
    ImGui::TextColored(colv(ThemeColor::Warning, 0.85f), "PENDIENTE");
    ImGui::SameLine();
    // A null text becomes an empty string, because "%s" must not be handed a null pointer.
    ImGui::TextDisabled("%s", text ? text : "");
}

// Prefers the middle of the frame and moves the text only when the grab would cover it. In a frame
// from 0 to 200 with text 40 wide and pad 3, the middle is 80 to 120; a grab at 95 to 107 pushes
// the text to x = 110.
ImVec2 sliderReadoutPos(const ImRect& frame, const ImRect& grab, ImVec2 textSize, float pad) {
    const float y = frame.Min.y + (frame.GetHeight() - textSize.y) * 0.5f;
    const float centred = frame.Min.x + (frame.GetWidth() - textSize.x) * 0.5f;
    if (centred + textSize.x <= grab.Min.x || centred >= grab.Max.x) return ImVec2(centred, y);
    const float right = frame.Max.x - pad - grab.Max.x;
    const float left = grab.Min.x - (frame.Min.x + pad);
    // The right side wins if the text fits there or it is at least as roomy as the left. In a
    // frame from 0 to 100 with a grab at 60 to 72, the right has 25 pixels and the left 57, so
    // text 40 wide starts at 17.
    if (right >= textSize.x + pad || right >= left) return ImVec2(grab.Max.x + pad, y);
    return ImVec2(grab.Min.x - pad - textSize.x, y);
}

namespace {

// Draws the slider of `draw` with its own text hidden, then its value text (`format` of `value`)
// beside the grab, which sits where `value` falls in [lo, hi] (`steps` values for an integer
// slider, 0 for a float).
template <class Draw, class T>
bool sliderBeside(Draw draw, ImGuiDataType type, const T* value, const char* format, double lo, double hi,
                  int steps) {
    ImGuiContext& g = *GImGui;
    ImVec4 hidden = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // Only the alpha is cleared, and only while draw() runs. The colour is popped before the
    // readout is drawn, which needs the visible one.
    hidden.w = 0.0f;
    ImGui::PushStyleColor(ImGuiCol_Text, hidden);
    const bool changed = draw();
    ImGui::PopStyleColor();
    // Taken right after draw(), before another item can replace the last item's data.
    const ImRect frame = g.LastItemData.Rect;
    // Reads the value after draw(), so an edit made in this frame is included. An empty or
    // reversed range gives 0 instead of a division by zero.
    const float fraction = hi > lo ? float((double(*value) - lo) / (hi - lo)) : 0.0f;
    char shown[128];
    ImGui::DataTypeFormatString(shown, IM_ARRAYSIZE(shown), type, value, format);
    // The grab as the slider places it: two pixels in from the frame, GrabMinSize wide (an
    // integer slider's grab takes one step's share when that is wider).
    const float padding = 2.0f;
    const float room = frame.GetWidth() - padding * 2.0f;
    float grabW = g.Style.GrabMinSize;
    if (steps > 0) grabW = std::max(room / float(steps), grabW);
    grabW = std::min(grabW, room);
    // The grab's centre moves over the room left after its own width. In a frame 204 wide with ten
    // integer values from 0, room is 200 and the grab 20 (if GrabMinSize is smaller), so value 3
    // puts the centre 2 + 10 + 180/3 = 72 pixels in.
    const float cx = frame.Min.x + padding + grabW * 0.5f + (room - grabW) * std::clamp(fraction, 0.0f, 1.0f);
    const ImRect grab(cx - grabW * 0.5f, frame.Min.y + padding, cx + grabW * 0.5f, frame.Max.y - padding);
    const ImVec2 pos = sliderReadoutPos(frame, grab, ImGui::CalcTextSize(shown), 3.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Cuts off text that fits on neither side of the grab; true intersects with the current clip
    // area, so the text cannot leave the window either.
    dl->PushClipRect(frame.Min, frame.Max, true);
    // GetColorU32 applies the style's global alpha, so the readout fades together with a disabled
    // slider.
    dl->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), shown);
    dl->PopClipRect();
    return changed;
}

}  // namespace

bool sliderFloatBeside(const char* label, float* v, float min, float max, const char* format,
                       ImGuiSliderFlags flags) {
    // Capturing by reference is fine because sliderBeside runs the lambda before it returns.
    auto draw = [&] { return ImGui::SliderFloat(label, v, min, max, format, flags); };
    return sliderBeside(draw, ImGuiDataType_Float, v, format, min, max, 0);
}

bool sliderIntBeside(const char* label, int* v, int min, int max, const char* format) {
    auto draw = [&] { return ImGui::SliderInt(label, v, min, max, format); };
    // Both ends count, so 0 to 9 makes ten steps; the grab width depends on this number.
    return sliderBeside(draw, ImGuiDataType_S32, v, format, min, max, max - min + 1);
}

// Call it directly before beginning the popup, from the same window and id scope, because the id
// is compared with the open popup's and the settings made here go to the next window begun.
void keepNextPopupInWorkArea(const char* id) {
    ImGuiContext& g = *GImGui;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 min = vp->WorkPos;
    const ImVec2 max(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y);
    // The number of popups already begun is the depth the next one will have. If nothing is open
    // at that depth, or a different popup is, the function returns without leaving settings behind
    // for an unrelated window.
    const int level = g.BeginPopupStack.Size;
    if (level >= g.OpenPopupStack.Size) return;
    const ImGuiPopupData& popup = g.OpenPopupStack[level];
    if (popup.PopupId != g.CurrentWindow->GetID(id)) return;
    // Limits only the height, so a tall popup scrolls instead of running off the screen.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, std::max(1.0f, max.y - min.y)));
    const ImGuiWindow* w = popup.Window;
    // A popup just opened has no window yet, so for that frame only the height limit applies.
    if (!w) return;
    const ImVec2 size = w->Size;
    // Uses the position and size the popup already has. With a work area from 0 to 800, a popup
    // 300 wide at x = 600 moves to 500. The inner max keeps the clamp's bounds in order when the
    // popup is larger than the area, and then pins it to the top left.
    const ImVec2 pos(std::clamp(w->Pos.x, min.x, std::max(min.x, max.x - size.x)),
                     std::clamp(w->Pos.y, min.y, std::max(min.y, max.y - size.y)));
    // Set only when a correction is needed, which otherwise leaves placement to the library.
    if (pos.x != w->Pos.x || pos.y != w->Pos.y) ImGui::SetNextWindowPos(pos);
}

// Call between two items, with the width of the one to come. If it does not fit, nothing happens
// and the next item starts a new line by itself.
void sameLineIfFits(float nextWidth) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The content limit is relative to the window, while the item's edge below is in screen
    // coordinates, so the window position is added.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + spacing + nextWidth <= right) ImGui::SameLine();
}

float buttonWidth(const char* label) {
    // The true argument leaves out anything after "##", as a button does when it draws its label.
    // Text 50 wide with a padding of 7 gives 64, a width ready for sameLineIfFits.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

void sameLineIfRoom(float uiScale, float spacing) {
    // Looks at the main viewport, not the current window: at scale 1.5, a work area under 900
    // pixels puts the next item on a new line.
    if (ImGui::GetMainViewport()->WorkSize.x < 600.0f * uiScale) return;
    ImGui::SameLine(0.0f, spacing * uiScale);
}

}  // namespace tavro
