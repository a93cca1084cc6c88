// The mixer window: one channel strip per track, the buses, "+ Bus", the master strip and the
// master readouts, all in one horizontally scrolling row. Every change goes through App::edit;
// a fader or knob drag is one undo step, taken at its first change (the gesture form). UI thread
// only.
#include <algorithm>

#include "engine/instance_maps.h"
#include "foundation/text.h"
#include "imgui_internal.h"
#include "model/model_ops.h"
#include "panels/mixer.h"
#include "panels/mixer_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

BorderedFills::BorderedFills() {
    if (ImGui::GetStyle().FrameBorderSize < 1.0f) return;
    drawList_ = ImGui::GetWindowDrawList();
    flags_ = drawList_->Flags;
    drawList_->Flags &= ~ImDrawListFlags_AntiAliasedFill;
}

BorderedFills::~BorderedFills() {
    if (drawList_) drawList_->Flags = flags_;
}

void panelText(uint32_t rgb, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colorU32(rgb, 1.0f)));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

void panelBold(const std::string& text) {
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text.c_str());
    if (uiFonts().bold) ImGui::PopFont();
}

namespace {

// The padding and spacing of the window a strip's effects area sits in, while it is drawn.
bool compactArea = false;
ImVec2 areaOuterPadding, areaOuterSpacing;

void pushOuterStyle() {
    if (!compactArea) return;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, areaOuterPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, areaOuterSpacing);
}
void popOuterStyle() {
    if (compactArea) ImGui::PopStyleVar(2);
}

const MeterState& meterFor(App& app, const std::string& id) {
    static const MeterState silent{};
    const int slot = meterSlotOf(app.meterSlots, id);
    if (slot < 0) return silent;
    return app.meters[slot];
}

// A 2 px line down the strip height and a 12-wide gap; the cursor continues after it.
void divider(StripContext& ctx) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ctx.drawList->AddLine(ImVec2(p.x + 4.0f * ctx.s, p.y), ImVec2(p.x + 4.0f * ctx.s, p.y + ctx.height),
                          colorU32(ThemeColor::Border, 1.0f), 2.0f);
    ImGui::Dummy(ImVec2(12.0f * ctx.s, ctx.height));
    ImGui::SetCursorScreenPos(ImVec2(p.x + 12.0f * ctx.s, p.y));
}

// Whether the window's background is, as its Begin drew it first in its draw list, a plain
// rectangle (docked windows are not rounded) of four vertices at the start of the list.
bool plainWindowBackground(ImGuiWindow* window) {
    ImDrawList* dl = window->DrawList;
    if ((window->Flags & (ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_MenuBar)) ||
        window->WindowRounding != 0.0f || dl->VtxBuffer.Size < 4)
        return false;
    ImDrawVert* v = dl->VtxBuffer.Data;
    const ImVec2 a(window->Pos.x, window->Pos.y + window->TitleBarHeight());
    const ImVec2 b(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y);
    const ImU32 bg = v[0].col;
    if ((bg >> IM_COL32_A_SHIFT & 0xFF) != 0xFF) return false;
    const bool corners = v[0].pos.x == a.x && v[0].pos.y == a.y && v[1].pos.x == b.x && v[1].pos.y == a.y &&
                         v[2].pos.x == b.x && v[2].pos.y == b.y && v[3].pos.x == a.x && v[3].pos.y == b.y;
    return corners && v[1].col == bg && v[2].col == bg && v[3].col == bg;
}

// The strips cover most of the window and each paints its own background over the window's:
// on the software renderer every pixel drawn twice costs. The window's background rectangle
// (the first four vertices, see plainWindowBackground) is cut down to the band below the strips, where it stays under
// the scroll bar drawn after it, and the rest of it is painted here, in the splitter's first
// channel under the strips: above them, in the gaps between them and under their rounded
// corners. Each strip's own background is opaque and overlaps what is painted by 1 px (and
// by its rounding at the corners), so the picture is the one of the whole rectangle.
void cutBackgroundUnderStrips(ImGuiWindow* window, const StripContext& ctx, ImDrawList* dl) {
    if (ctx.drawnStripX.empty()) return;
    ImDrawVert* bg = dl->VtxBuffer.Data;  // read now: the buffer grows while the strips are drawn
    const ImU32 col = bg[0].col;
    const float x0 = window->Pos.x, x1 = window->Pos.x + window->Size.x;
    const float y0 = bg[0].pos.y, y1 = window->Pos.y + window->Size.y;
    // What the strips paint: their rectangles, 1 px in, within the clip rectangle they are
    // drawn in.
    const ImRect clip = window->InnerClipRect;
    const float top = std::max(clip.Min.y, ctx.stripTop + 1.0f);
    const float bottom = std::min(clip.Max.y, ctx.stripTop + ctx.height - 1.0f);
    if (bottom <= top) return;
    bg[0].pos.y = bg[1].pos.y = bottom;
    // The whole background as it was clipped, not only the content region, but inside the
    // window's border (and below a title bar), drawn over the background before this.
    const float border = window->WindowBorderSize;
    const float clipTop = (window->Flags & ImGuiWindowFlags_NoTitleBar) ? y0 + border : y0;
    dl->PushClipRect(ImVec2(x0 + border, clipTop), ImVec2(x1 - border, y1 - border), false);
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, top), col);
    const float r = 4.0f + 1.0f;  // the strips' rounding, and the 1 px overlap
    float left = x0;
    for (float sx : ctx.drawnStripX) {
        const float sl = std::max(clip.Min.x, sx + 1.0f), sr = std::min(clip.Max.x, sx + ctx.width - 1.0f);
        if (sr <= sl) continue;
        if (sl > left) dl->AddRectFilled(ImVec2(left, top), ImVec2(sl, bottom), col);
        for (float cx : {sx + 1.0f, sx + ctx.width - 1.0f - r}) {
            dl->AddRectFilled(ImVec2(cx, top), ImVec2(cx + r, top + r), col);
            dl->AddRectFilled(ImVec2(cx, bottom - r), ImVec2(cx + r, bottom), col);
        }
        left = std::max(left, sr);
    }
    if (x1 > left) dl->AddRectFilled(ImVec2(left, top), ImVec2(x1, bottom), col);
    dl->PopClipRect();
}

}  // namespace

bool beginPanelPopup(const char* id) {
    pushOuterStyle();
    keepNextPopupInWorkArea(id);
    const bool open = ImGui::BeginPopup(id);
    if (!open) popOuterStyle();
    return open;
}

bool beginPanelContextPopup(const char* id) {
    pushOuterStyle();
    keepNextPopupInWorkArea(id);
    const bool open = ImGui::BeginPopupContextItem(id);
    if (!open) popOuterStyle();
    return open;
}

void endPanelPopup() {
    ImGui::EndPopup();
    popOuterStyle();
}

void drawChannelStrip(StripContext& ctx, const char* imguiId, const std::string& name, uint32_t colour,
                      float* volumeDb, float* pan, bool* mute, bool* solo, bool* polarity,
                      const MeterState& meter, bool selected, bool isMaster, const std::string& selectId,
                      std::vector<Effect>& chain, Track* track, Bus* bus) {
    App& app = *ctx.app;
    const float s = ctx.s, W = ctx.width, H = ctx.height;
    ImDrawList* dl = ctx.drawList;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameH = ImGui::GetFrameHeight();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();

    // A strip scrolled out of view only keeps its place in the row: with 64 tracks and 32 buses
    // most strips are off screen, and each drawn one is a child window and its draw lists.
    if (!ImGui::IsRectVisible(ImVec2(W, H))) {
        ImGui::Dummy(ImVec2(W, H));
        ImGui::SetCursorScreenPos(ImVec2(p0.x + W + 6.0f * s, p0.y));
        return;
    }

    ctx.drawnStripX.push_back(p0.x);
    ctx.stripTop = p0.y;
    ImGui::PushID(imguiId);
    ImGui::BeginGroup();

    // Background, colour band, selection outline.
    dl->AddRectFilled(p0, ImVec2(p0.x + W, p0.y + H), colorU32(selected ? ThemeColor::Frame : ThemeColor::PanelBg, 1.0f),
                      4.0f);
    dl->AddRectFilled(p0, ImVec2(p0.x + W, p0.y + 4.0f * s), colorU32(colour, 1.0f), 4.0f, ImDrawFlags_RoundCornersTop);
    if (selected) dl->AddRect(p0, ImVec2(p0.x + W, p0.y + H), colorU32(ThemeColor::Accent, 0.7f), 4.0f, 0, 1.0f);

    ImGui::Dummy(ImVec2(W, 6.0f * s));

    // Name.
    ImFont* bold = uiFonts().bold ? uiFonts().bold : ImGui::GetFont();
    const ImVec2 namePos(p0.x + 6.0f * s, p0.y + 8.0f * s);
    ImGui::SetCursorScreenPos(namePos);
    ImGui::InvisibleButton("##name", ImVec2(std::max(1.0f, W - 12.0f * s), ImGui::GetFontSize()));
    const bool nameClicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool nameHovered = ImGui::IsItemHovered();
    // Clipped on the CPU: a pushed clip rectangle would split the window's draw list into two
    // more draw calls for every strip.
    const ImVec4 nameClip(p0.x, p0.y, p0.x + W - 4.0f * s, p0.y + H);
    dl->AddText(bold, ImGui::GetFontSize(), namePos, colorU32(ThemeColor::Text, 1.0f), name.c_str(), nullptr, 0.0f,
                &nameClip);
    if (track && nameClicked) {
        app.selectedTrackId = selectId;
        app.activeClipId.clear();
    }
    if (nameHovered) {
        if (bus)
            ImGui::SetTooltip("%s\nClic derecho: renombrar o quitar el bus", name.c_str());
        else
            ImGui::SetTooltip("%s", name.c_str());
    }
    if (bus) {
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
            const std::string cut = cutUtf8(bus->name, sizeof app.windows.mixer.busName - 1);
            std::copy(cut.begin(), cut.end(), app.windows.mixer.busName);
            app.windows.mixer.busName[cut.size()] = '\0';
            ImGui::OpenPopup("busctx");
        }
        if (ImGui::BeginPopup("busctx")) {
            ImGui::TextDisabled("Nombre del bus");
            ImGui::SetNextItemWidth(180.0f * s);
            if (ImGui::InputText("##busname", app.windows.mixer.busName, sizeof app.windows.mixer.busName,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
                const std::string typed =
                    cutUtf8(app.windows.mixer.busName, sizeof app.windows.mixer.busName - 1);
                if (!typed.empty() && isValidUtf8(typed)) {
                    app.edit("Renombrar bus", [&](Project&) {
                        bus->name = typed;
                        return true;
                    });
                    ImGui::CloseCurrentPopup();
                }
            }
            if (ImGui::MenuItem("Quitar bus")) ctx.pendingBusRemoval = bus->id;
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Las pistas que salian por el bus vuelven al master y sus envios se quitan");
            ImGui::EndPopup();
        }
    }

    // Pan.
    float y = p0.y + 8.0f * s + ImGui::GetFontSize() + 6.0f * s;
    if (pan) {
        ImGui::SetCursorScreenPos(ImVec2(p0.x + (W - 34.0f * s) / 2.0f, y));
        float v = *pan;
        bool started = false;
        const bool changed = panKnob("pan", &v, 34.0f * s, &started);
        if (started) app.beginEditGesture();
        if (changed) app.gestureEdit("Panorama", [&](Project&) {
            *pan = std::clamp(v, -1.0f, 1.0f);
            return true;
        });
    }
    y += 38.0f * s;

    // Toggles.
    const ImVec2 tsize((W - 20.0f * s) / 3.0f, 18.0f * s);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 6.0f * s, y));
    struct Toggle {
        bool* flag;
        const char* label;
        uint32_t accent;
        const char* tooltip;
        const char* undo;
    };
    std::vector<Toggle> toggles;
    if (track) {
        toggles = {{mute, "M", 0xF5BB4B, "Silenciar", "Mute"},
                   {solo, "S", 0x3DDA92, "Solo", "Solo"},
                   {polarity, "\xC3\x98", 0x34D7EF, "Invertir polaridad", "Polaridad"}};
    } else if (bus) {
        toggles = {{mute, "M", 0xF5BB4B, "Silenciar el bus", "Mute"}};
    }
    if (toggles.empty()) ImGui::Dummy(tsize);
    for (size_t i = 0; i < toggles.size(); ++i) {
        const Toggle& t = toggles[i];
        if (!t.flag) continue;
        ImGui::SetCursorScreenPos(ImVec2(p0.x + 6.0f * s + float(i) * (tsize.x + 4.0f * s), y));
        bool clicked = false;
        {
            BorderedFills plain;
            clicked = toggleButton(t.label, *t.flag, t.accent, tsize, t.tooltip);
        }
        if (clicked) {
            app.edit(t.undo, [&](Project&) {
                *t.flag = !*t.flag;
                return true;
            });
        }
    }

    // Effects area: the chain and, for tracks, the routing.
    const float top = y + 18.0f * s + 6.0f * s;
    const int rows = stripFxRows(chain.size(), track ? track->sends.size() : 0, track != nullptr);
    const float areaH = std::max(stripFxHeight(rows, s, style.ItemSpacing.y, p0.y + H - top, frameH),
                                 stripFxKeptHeight(17.0f * s, 2.0f * s, track != nullptr) + 2.0f * s);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 4.0f * s, top));
    areaOuterPadding = style.WindowPadding;
    areaOuterSpacing = style.ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2.0f * s, 2.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 5.0f * s);
    if (ImGui::BeginChild("fx", ImVec2(W - 8.0f * s, areaH), false)) {
        compactArea = true;
        // The inserts scroll in their own list; "+ FX" and the output selector stay in view.
        drawFxChain(app, chain, "ins", true, track != nullptr,
                    stripInsertListHeight(areaH, 17.0f * s, 2.0f * s, track != nullptr));
        if (track) {
            ImGui::Dummy(ImVec2(1.0f, 2.0f * s));
            drawRouting(app, *track, true);
        }
        compactArea = false;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);

    // Fader.
    const float y2 = top + areaH + 6.0f * s;
    const float faderH = std::max(10.0f * s, (p0.y + H) - (8.0f * s + frameH) - y2 - 4.0f * s);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 6.0f * s, y2));
    {
        float v = *volumeDb;
        bool started = false;
        const bool changed = volumeFader("fader", &v, ImVec2(0.48f * W, faderH), &started);
        if (started) app.beginEditGesture();
        if (changed) app.gestureEdit(isMaster ? "Volumen master" : "Volumen", [&](Project&) {
            *volumeDb = std::clamp(v, -120.0f, 6.0f);
            return true;
        });
    }

    // Meter.
    ImGui::SetCursorScreenPos(ImVec2(p0.x + 0.58f * W, y2 + 2.0f * s));
    const bool clip = isMaster ? app.masterMeter.clipped : (meter.holdL > 0.0f || meter.holdR > 0.0f);
    levelMeter(ImVec2(0.3f * W, std::max(4.0f, faderH - 4.0f * s)), meter.peakL, meter.peakR, meter.holdL,
               meter.holdR, clip);
    if (isMaster) {
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Clic: borrar indicador de saturacion");
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) app.masterMeter.clipped = false;
        }
    }

    // Readout.
    const ImVec2 r0(p0.x + 6.0f * s, (p0.y + H) - (8.0f * s + frameH));
    const ImVec2 rs(W - 12.0f * s, frameH);
    dl->AddRectFilled(r0, ImVec2(r0.x + rs.x, r0.y + rs.y), colorU32(ThemeColor::DeepBg, 1.0f), 3.0f);
    {
        ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
        const std::string text = volumeReadoutText(*volumeDb);
        const ImVec2 ts = mono->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, text.c_str());
        dl->AddText(mono, ImGui::GetFontSize(), ImVec2(r0.x + (rs.x - ts.x) / 2.0f, r0.y + (rs.y - ts.y) / 2.0f),
                    colorU32(volumeReadoutAmber(*volumeDb) ? ThemeColor::Warning : ThemeColor::Text, 1.0f),
                    text.c_str());
    }
    ImGui::SetCursorScreenPos(r0);
    ImGui::Dummy(rs);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Doble clic en el fader: 0 dB. Mayus: ajuste fino. Rueda: +-0,5 dB");

    ImGui::SetCursorScreenPos(ImVec2(p0.x + W, p0.y + H));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(ImVec2(p0.x + W + 6.0f * s, p0.y));
    ImGui::PopID();
}

void drawMixer(App& app) {
    if (!dock::begin("Mezclador###mixer", &app.windows.mixer.show, ImGuiWindowFlags_HorizontalScrollbar)) {
        dock::end();
        return;
    }
    const float s = app.uiScaleFactor();
    const ImGuiStyle& style = ImGui::GetStyle();
    StripContext ctx;
    ctx.app = &app;
    ctx.s = s;
    ctx.width = 86.0f * s;
    ctx.height = std::max(220.0f * s, ImGui::GetContentRegionAvail().y - style.ScrollbarSize);
    ctx.drawList = ImGui::GetWindowDrawList();
    Project& p = app.project;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool background = app.windows.mixer.backgroundCut && plainWindowBackground(window);
    ImDrawListSplitter layers;
    if (background) {
        layers.Split(ctx.drawList, 2);
        layers.SetCurrentChannel(ctx.drawList, 1);
    }

    for (size_t i = 0; i < p.tracks.size(); ++i) {
        Track& t = p.tracks[i];
        const std::string id = t.id;
        drawChannelStrip(ctx, id.c_str(), t.name, t.color, &t.volumeDb, &t.pan, &t.mute, &t.solo,
                         &t.polarityInvert, meterFor(app, id), id == app.selectedTrackId, false, id, t.inserts,
                         &t, nullptr);
    }
    if (!p.buses.empty()) {
        divider(ctx);
        for (size_t i = 0; i < p.buses.size(); ++i) {
            Bus& b = p.buses[i];
            const std::string id = b.id;
            drawChannelStrip(ctx, id.c_str(), b.name, b.color, &b.volumeDb, &b.pan, &b.mute, nullptr, nullptr,
                             meterFor(app, id), false, false, std::string(), b.inserts, nullptr, &b);
        }
    }
    if (!ctx.pendingBusRemoval.empty()) {
        app.edit("Quitar bus", [&](Project&) {
            p.deleteBus(ctx.pendingBusRemoval);
            return true;
        });
    }

    // "+ Bus" column.
    {
        const ImVec2 c0 = ImGui::GetCursorScreenPos();
        ImGui::BeginGroup();
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colorU32(ThemeColor::Muted, 1.0f)));
        if (ImGui::Button("+ Bus", ImVec2(52.0f * s, 26.0f * s))) ImGui::OpenPopup("addbus");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Crear un bus: suma de pistas (por su salida) o retorno de efectos (por envios)");
        if (ImGui::BeginPopup("addbus")) {
            const bool room = p.buses.size() < kMaxBuses;
            const char* entries[] = {"Bus vacio", "Bus con reverb", "Bus con delay"};
            for (int k = 0; k < 3; ++k)
                if (ImGui::MenuItem(entries[k], nullptr, false, room)) {
                    app.edit("Crear bus", [&](Project&) {
                        createBus(app, k);
                        return true;
                    });
                }
            ImGui::EndPopup();
        }
        ImGui::Dummy(ImVec2(52.0f * s, std::max(1.0f, ctx.height - 26.0f * s - style.ItemSpacing.y)));
        ImGui::EndGroup();
        ImGui::SetCursorScreenPos(ImVec2(c0.x + 52.0f * s + style.ItemSpacing.x, c0.y));
    }

    if (p.tracks.empty()) {
        const ImVec2 c0 = ImGui::GetCursorScreenPos();
        ImGui::BeginGroup();
        ImGui::TextDisabled("Sin pistas.");
        ImGui::TextDisabled("Importa audio para ver aqui sus canales.");
        ImGui::EndGroup();
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMax().x + 20.0f * s, c0.y));
    }

    divider(ctx);
    drawChannelStrip(ctx, "master", "MASTER", 0x8965FF, &p.masterVolumeDb, nullptr, nullptr, nullptr, nullptr,
                     app.masterMeter, false, true, std::string(), p.masterInserts, nullptr, nullptr);

    // Readouts.
    {
        if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
        ImGui::BeginGroup();
        bool over = false;
        const std::string peak = masterPeakText(app.masterMeter.holdL, app.masterMeter.holdR, &over);
        panelText(over ? ThemeColor::Error : ThemeColor::Muted, peak);
        panelText(ThemeColor::Muted, masterRmsText(app.masterMeter.rmsDb));
        if (uiFonts().mono) ImGui::PopFont();
        ImGui::TextDisabled("dBFS de muestra.");
        ImGui::TextDisabled("LUFS/True Peak: en la exportacion.");
        ImGui::EndGroup();
    }
    if (background) {
        layers.SetCurrentChannel(ctx.drawList, 0);
        cutBackgroundUnderStrips(window, ctx, ctx.drawList);
        layers.Merge(ctx.drawList);
    }
    dock::end();
}

}  // namespace tavro
