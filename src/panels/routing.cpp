// The routing block of one track: its output (the master or a bus), one slider per send with
// its context menu, and "+ Envio" to send to an existing bus or to a new one. Drawn at the
// bottom of a track's mixer strip and in the track inspector. UI thread only.
#include <algorithm>

#include "model/model_ops.h"
#include "panels/mixer.h"
#include "panels/mixer_rules.h"
#include "imgui_internal.h"
#include "ui/theme.h"

namespace tavro {

namespace {

// A send's slider: the UI library's float slider without typed entry (SliderScalar with
// ImGuiSliderFlags_NoInput, step for step: the same activation, keys, behaviour, rounding by
// the format, item hooks and look), with the frame's fill drawn inside BorderedFills. A strip
// holds up to eight of them.
bool sendSlider(const char* label, float* v, float vMin, float vMax, const char* format) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    // The identity comes from the label within the current ID stack. Every send passes the same
    // label, so the caller must push an ID of its own for each one.
    const ImGuiID id = window->GetID(label);
    const float w = ImGui::CalcItemWidth();
    const ImVec2 labelSize = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 p0 = window->DC.CursorPos;
    // Text after ## is not measured for width but still counts one line of height, so the frame is
    // one text line plus the padding above and below.
    const ImRect frame(p0, ImVec2(p0.x + w, p0.y + labelSize.y + style.FramePadding.y * 2.0f));
    // The space is reserved before the visibility test, so a slider scrolled out of view still
    // takes up its place in the layout.
    ImGui::ItemSize(frame, style.FramePadding.y);
    if (!ImGui::ItemAdd(frame, id, &frame, 0)) return false;

    const bool hovered = ImGui::ItemHoverable(frame, id, g.LastItemData.InFlags);
    const bool clicked = hovered && ImGui::IsMouseClicked(0, id);
    // The slider is taken either with the mouse or by keyboard or gamepad navigation. Only a click
    // claims the left mouse button.
    const bool makeActive = clicked || g.NavActivateId == id;
    if (makeActive && clicked) ImGui::SetKeyOwner(ImGuiKey_MouseLeft, id);
    if (makeActive) {
        ImGui::SetActiveID(id, window);
        ImGui::SetFocusID(id, window);
        ImGui::FocusWindow(window);
        // While the slider is active the left and right directions change its value instead of
        // moving the focus to a neighbouring item.
        g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    }

    const ImU32 frameCol = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                              : hovered        ? ImGuiCol_FrameBgHovered
                                                               : ImGuiCol_FrameBg);
    ImGui::RenderNavHighlight(frame, id);
    {
        // The object acts until the closing brace, which confines its effect to the frame; the
        // grab and the text are drawn after it has ended.
        BorderedFills plain;
        ImGui::RenderFrame(frame.Min, frame.Max, frameCol, true, style.FrameRounding);
    }
    ImRect grab;
    const bool changed =
        ImGui::SliderBehavior(frame, id, ImGuiDataType_Float, v, &vMin, &vMax, format, ImGuiSliderFlags_NoInput, &grab);
    if (changed) ImGui::MarkItemEdited(id);
    // A rectangle without width means there is no grab to draw.
    if (grab.Max.x > grab.Min.x)
        window->DrawList->AddRectFilled(
            grab.Min, grab.Max, ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab),
            style.GrabRounding);
    // The text is cut to what fits 64 bytes with its terminator, and the returned length matches
    // the cut text, so textEnd stays inside the buffer.
    char text[64];
    const char* textEnd = text + ImGui::DataTypeFormatString(text, IM_ARRAYSIZE(text), ImGuiDataType_Float, v, format);
    ImGui::RenderTextClipped(frame.Min, frame.Max, text, textEnd, nullptr, ImVec2(0.5f, 0.5f));
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label, g.LastItemData.StatusFlags);
    return changed;
}

}  // namespace

void drawRouting(App& app, Track& track, bool compact) {
    const float s = app.uiScaleFactor();
    const float t = (compact ? 17.0f : 22.0f) * s;
    const float A = ImGui::GetContentRegionAvail().x;
    Project& p = app.project;
    // The id is copied because the edits below change the project; after the output selector the
    // track is reached only by looking this id up.
    const std::string trackId = track.id;
    // Each return must undo this push, and the frame padding too where it is still in force.
    ImGui::PushID("routing");

    // An empty output id stands for the master. An id that matches no bus is also shown as the
    // master, but the stored value is not touched.
    const Bus* out = track.output.empty() ? nullptr : p.findBus(track.output);
    const std::string outLabel = out ? out->name : std::string("Master");
    // The padding brings a framed row to the height t: with t at 22 and a font of 14 it is 4 above
    // and below. A font taller than t gives zero padding and a taller row.
    const float padY = std::max(0.0f, (t - ImGui::GetFontSize()) / 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f * s, padY));

    // Output selector.
    ImGui::SetNextItemWidth(A);
    const std::string preview = (compact ? "> " : "Salida: ") + outLabel;
    std::string chosen;
    // A flag of its own is needed because choosing the master leaves the chosen id empty, just as
    // choosing nothing does.
    bool choose = false;
    if (ImGui::BeginCombo("##out", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
        if (ImGui::Selectable("Master", out == nullptr)) choose = true;
        for (const Bus& b : p.buses) {
            // Buses may share a name, so each item takes its identity from the bus id.
            ImGui::PushID(b.id.c_str());
            // A Selectable never reads its label as a format, so the name is safe here.
            if (ImGui::Selectable(b.name.c_str(), out && out->id == b.id)) {
                choose = true;
                chosen = b.id;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Salida de la pista: el master o un bus");
    // The choice is applied once the combo is closed, so the project is not edited while its list
    // of buses is being walked.
    if (choose) {
        app.edit("Salida de pista", [&](Project&) {
            p.setTrackOutput(trackId, chosen);
            return true;
        });
    }

    // Sends.
    std::string removeBus;
    // The track is looked up again because the output edit may just have run; the loop draws
    // nothing if it is not found.
    Track* tr = p.findTrack(trackId);
    for (size_t i = 0; tr && i < tr->sends.size(); ++i) {
        Send& send = tr->sends[i];
        const Bus* bus = p.findBus(send.bus);
        // A send whose bus cannot be found gets no row, but it stays in the track and still counts
        // towards the limit below.
        if (!bus) continue;
        ImGui::PushID(int(i));
        const std::string text = sendText(bus->name, send.levelDb, send.preFader, compact);
        ImGui::PushStyleColor(ImGuiCol_SliderGrab, ImGui::ColorConvertU32ToFloat4(colorU32(bus->color, 1.0f)));
        ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, ImGui::ColorConvertU32ToFloat4(colorU32(bus->color, 1.0f)));
        ImGui::SetNextItemWidth(A);
        // The slider moves a copy, so the model changes only inside the edit.
        float v = send.levelDb;
        const bool changed = sendSlider("##send", &v, -60.0f, 6.0f, text.c_str());
        ImGui::PopStyleColor(2);
        // The order matters: a click can activate the slider and change its value in the same
        // frame, so the gesture has to be open before the first change is recorded, and it is
        // closed only after the last one.
        if (ImGui::IsItemActivated()) app.beginEditGesture();
        if (changed) app.gestureEdit("Nivel de envio", [&](Project&) {
            send.levelDb = std::clamp(v, -60.0f, 6.0f);
            return true;
        });
        if (ImGui::IsItemDeactivated()) app.endEditGesture();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Envio al bus \"%s\" (%s del fader). Clic derecho o pulsacion larga: opciones.",
                              bus->name.c_str(), send.preFader ? "antes" : "despues");
        if (beginPanelContextPopup("sendctx")) {
            if (ImGui::MenuItem("Antes del fader", nullptr, send.preFader)) {
                app.edit("Envio antes/despues del fader", [&](Project&) {
                    send.preFader = !send.preFader;
                    return true;
                });
            }
            if (ImGui::MenuItem("0 dB")) {
                app.edit("Nivel de envio", [&](Project&) {
                    send.levelDb = 0.0f;
                    return true;
                });
            }
            ImGui::Separator();
            // The removal is only noted here. Carrying it out at once would change the list of
            // sends while the loop and the send reference still use it.
            if (ImGui::MenuItem("Quitar envio")) removeBus = send.bus;
            endPanelPopup();
        }
        ImGui::PopID();
    }
    // After a removal the block ends for this frame, so both pushes are undone here; the button
    // for a new send is back on the next frame.
    if (!removeBus.empty()) {
        app.edit("Quitar envio", [&](Project&) {
            p.removeSend(trackId, removeBus);
            return true;
        });
        ImGui::PopStyleVar();
        ImGui::PopID();
        return;
    }
    ImGui::PopStyleVar();
    tr = p.findTrack(trackId);
    // The frame padding is already popped at this point, so only the ID is left to undo. A track
    // holding the maximum number of sends gets no button to add another.
    if (!tr || tr->sends.size() >= kMaxTrackSends) {
        ImGui::PopID();
        return;
    }

    // "+ Envio".
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colorU32(ThemeColor::Muted, 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f * s, 1.0f));
    bool add = false;
    {
        BorderedFills plain;
        add = ImGui::Button(compact ? "+ Envio" : "+ Anadir envio", ImVec2(A, t));
    }
    // The popup is opened at the same ID level at which it is begun below; inside a further PushID
    // the two names would not match.
    if (add) ImGui::OpenPopup("addsend");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Enviar una parte de la pista a un bus (reverb, delay...)");
    if (beginPanelPopup("addsend")) {
        std::string target;
        bool listed = false;
        for (const Bus& b : p.buses) {
            // The bus the track already plays into is not offered, nor is one that already
            // receives a send from it.
            if (b.id == tr->output) continue;
            if (std::any_of(tr->sends.begin(), tr->sends.end(), [&](const Send& x) { return x.bus == b.id; }))
                continue;
            // This records that at least one bus was offered, so the separator is not drawn above
            // an otherwise empty list.
            listed = true;
            ImGui::PushID(b.id.c_str());
            if (ImGui::MenuItem(b.name.c_str())) target = b.id;
            ImGui::PopID();
        }
        if (!target.empty()) {
            // A new send starts at -12 dB. The edit runs after the loop over the buses, and tr is
            // not read again once it has run.
            app.edit("Anadir envio", [&](Project&) {
                p.setSend(trackId, target, -12.0f, false);
                return true;
            });
        }
        if (listed) ImGui::Separator();
        // At the bus limit the three entries stay visible but greyed out; sends to existing buses
        // remain possible.
        const bool room = p.buses.size() < kMaxBuses;
        const char* entries[] = {"Nuevo bus vacio", "Nuevo bus con reverb", "Nuevo bus con delay"};
        for (int k = 0; k < 3; ++k)
            if (ImGui::MenuItem(entries[k], nullptr, false, room)) {
                app.edit("Anadir envio a bus nuevo", [&](Project&) {
                    // The entry's index tells createBus which kind of bus to make, so the order of
                    // the labels must agree with it. The bus and its send are made in one edit,
                    // and an empty id means no bus was created, so no send is added.
                    const std::string id = createBus(app, k);
                    if (!id.empty()) p.setSend(trackId, id, -12.0f, false);
                    return true;
                });
            }
        endPanelPopup();
    }
    ImGui::PopID();
}

}  // namespace tavro
