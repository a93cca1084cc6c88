// The TAVRO TUNE window: the sung pitch (grey) over a grid of semitone rows, the detected notes
// as blocks at their targets, the pitch after correction (violet), the key and scale, the note
// buttons, the A/B switch, the three sliders and the note area's mouse and key gestures. It keeps
// no state of its own beyond App::tune; every change that reaches the clip is App::tuneApply or
// one App::edit, one undo step each. Drawn once per frame by the workspace; UI thread only.
#include "panels/tune_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "clipfx/render_cache.h"
#include "clipfx/tune_render.h"
#include "dsp/pitch_scale.h"
#include "imgui.h"
#include "panels/tune_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Colours carry no alpha; col and colorU32 take the opacity separately, so one entry serves both
// opaque text and the translucent note blocks.
constexpr uint32_t kViolet = 0xA88AFF;
constexpr uint32_t kAccent = 0x8965FF;
constexpr uint32_t kAmber = 0xF5BB4B;
constexpr uint32_t kRed = 0xFF455D;
constexpr uint32_t kGreen = 0x3DDA92;
constexpr uint32_t kGrey = 0x9CA5B8;
constexpr uint32_t kDim = 0x626B7C;
constexpr uint32_t kText = 0xF3F5FA;
constexpr uint32_t kCyan = 0x34D7EF;

ImVec4 col(uint32_t rgb, float alpha = 1.0f) { return ImGui::ColorConvertU32ToFloat4(colorU32(rgb, alpha)); }

void coloured(uint32_t rgb, const std::string& text) {
    // The text goes through TextUnformatted because it may be a clip name: a percent sign in it is
    // shown as it stands instead of being read as a printf format.
    ImGui::PushStyleColor(ImGuiCol_Text, col(rgb));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

using tune::Region;
using tune::regionOf;

// Applies the working copy under `label` and lets it follow the clip again.
void applyEdit(App& app, const char* label) {
    // With the hold off, drawTune copies the clip's stored correction over the working copy on its
    // next frame, so the window shows what the project really holds. The second clear leaves the
    // hold off on return whatever tuneApply did with the flag.
    app.tune.editHeld = false;
    app.tuneApply(app.tune.edit, label);
    app.tune.editHeld = false;
}

// A polyline through the hops [first, end) of `pitchAt`, broken at every unvoiced hop. Runs of
// fewer than two points are not drawn; points less than half a pixel apart in x keep only the
// first, so a whole song zoomed out costs no more than the pixels it covers.
template <class PitchAt>
void drawPitchLine(ImDrawList* dl, const TuneGeometry& g, int64_t first, int64_t end, PitchAt pitchAt,
                   uint32_t colour, float thickness, std::vector<ImVec2>& points) {
    // The buffer belongs to the caller and keeps its capacity between calls, so drawing a line
    // settles into needing no new allocation.
    points.clear();
    auto flush = [&] {
        if (points.size() >= 2)
            dl->AddPolyline(points.data(), int(points.size()), colour, ImDrawFlags_None, thickness);
        points.clear();
    };
    for (int64_t k = first; k < end; ++k) {
        float p = 0.0f;
        // pitchAt answers whether hop k is voiced and writes the pitch into p. A false answer ends
        // the current run, so silence shows as a gap and not as a slanted line joining two
        // phrases.
        if (!pitchAt(k, p)) {
            flush();
            continue;
        }
        const ImVec2 v(g.xOf(double(k) * g.hopSeconds), g.yOf(p));
        // The distance is measured from the last point kept, not from the previous hop. At 0.2
        // pixels per hop, hop 0 is kept, hops 1 and 2 are skipped at 0.2 and 0.4, and hop 3 is
        // kept at 0.6. The last hop of the range is exempt so that the line reaches its end.
        if (!points.empty() && v.x - points.back().x < 0.5f && k + 1 < end) continue;
        points.push_back(v);
    }
    // A run that lasts to the end of the range meets no unvoiced hop, so it is drawn here.
    flush();
}

// The states are tested in order of precedence: no correction, render in progress, failed render,
// then which version sounds. A clip being rendered therefore shows its percentage even while an
// earlier version of it is active.
void drawHeader(App& app, const Clip& clip) {
    TuneState& tune = app.tune;
    coloured(kViolet, clip.name);
    ImGui::SameLine();
    if (clip.tune.source.empty()) {
        ImGui::TextDisabled("sin afinar: mueve una nota o usa \"Notas a la escala\"");
        return;
    }
    // The key is made from the correction stored in the clip, not from the working copy, so a
    // slider still being dragged leaves this status alone.
    const std::string& key = tune.keys.keyFor(clip.id, clip.tune);
    if (tune.rendering.count(key) > 0) {
        const auto p = tune.progress.find(key);
        // A render may have no progress entry yet, or a null one; both read as 0 %.
        const float progress = p != tune.progress.end() && p->second ? p->second->load() : 0.0f;
        char text[64];
        std::snprintf(text, sizeof text, "Calculando... %d %%", renderPercent(progress));
        coloured(kAmber, text);
    } else if (tune.failed.count(key) > 0) {
        coloured(kRed, "Error al calcular");
    } else if (clip.tune.active) {
        coloured(kGreen, "Suena: afinado");
    } else {
        coloured(kGrey, "Suena: original");
    }
}

// The first control row. False when the clip's correction was removed (nothing more is drawn
// this frame).
bool drawFirstRow(App& app, const Clip& clip, float s) {
    TuneState& tune = app.tune;
    ClipTune& edit = tune.edit;
    const bool tuned = !clip.tune.source.empty();
    // A copy, because the buttons below change the project that `clip` refers into, and the id is
    // needed afterwards to find the clip again.
    const std::string clipId = clip.id;
    const std::vector<int32_t> chosen = tuneChosenNotes(tune, edit);
    bool anySelected = false;
    // The selection can hold indices past the end of the current notes. Those don't count as
    // selected, so the two buttons below don't offer to act on chosen notes that no longer exist.
    for (int32_t i : tune.selection) anySelected = anySelected || (i >= 0 && i < int32_t(edit.notes.size()));

    // A clip with a correction gets the new key as an undo step. Without one, the key goes into
    // the proposal as well: drawTune refills the working copy from the proposal on each frame
    // without a hold, so a change made to `edit` alone would be gone one frame later.
    auto keyChange = [&](const char* label, int key, int scale) {
        edit.key = key;
        edit.scale = scale;
        if (tuned) {
            applyEdit(app, label);
        } else {
            tune.proposal.key = key;
            tune.proposal.scale = scale;
        }
    };

    ImGui::SetNextItemWidth(70.0f * s);
    if (ImGui::BeginCombo("##tkey", pitch::pitchClassName(edit.key))) {
        for (int k = 0; k < 12; ++k) {
            if (ImGui::Selectable(pitch::pitchClassName(k), k == edit.key))
                keyChange("Tonalidad de afinacion", k, edit.scale);
            if (k == edit.key) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(150.0f * s);
    if (ImGui::BeginCombo("##tscale", pitch::scaleName(edit.scale))) {
        for (int sc = 0; sc < pitch::kScaleTypeCount; ++sc) {
            if (ImGui::Selectable(pitch::scaleName(sc), sc == edit.scale))
                keyChange("Escala de afinacion", edit.key, sc);
            if (sc == edit.scale) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    const pitch::KeyGuess guess = tune.detectedKey;
    ImGui::BeginDisabled(!guess.valid);
    if (ImGui::Button("Detectar")) keyChange("Tonalidad detectada", guess.key, guess.scale);
    ImGui::EndDisabled();
    // A disabled item doesn't normally report hovering; the flag lets the button explain why it
    // can't be pressed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (guess.valid)
            ImGui::SetTooltip("Parece %s (estimacion por las notas cantadas; comprueba con tu oido)",
                              pitch::keyLabel(guess.key, guess.scale).c_str());
        else
            ImGui::SetTooltip("Hacen falta mas notas para estimar la tonalidad");
    }

    ImGui::SameLine();
    ImGui::BeginDisabled(edit.notes.empty());
    // Everything from ### on is the widget's identity, so the button stays the same item when its
    // wording changes with the selection.
    if (ImGui::Button(anySelected ? "Elegidas a la escala###tsnap" : "Notas a la escala###tsnap")) {
        for (int32_t i : chosen) {
            pitch::NoteSegment& n = edit.notes[size_t(i)];
            // The snap starts from the sung pitch, not from the present target. Pressing the
            // button twice gives the same result, and a note dragged far away returns to the scale
            // degree near what was sung.
            n.target = pitch::snapToScale(n.pitch, edit.key, edit.scale);
        }
        applyEdit(app, "Ajustar a la escala");
    }
    ImGui::SameLine();
    if (ImGui::Button(anySelected ? "Restablecer elegidas###treset" : "Restablecer###treset")) {
        for (int32_t i : chosen) {
            pitch::NoteSegment& n = edit.notes[size_t(i)];
            // A target equal to the sung pitch asks for no shift of the note's centre. Key, scale
            // and sliders stay as they are.
            n.target = n.pitch;
        }
        applyEdit(app, "Restablecer notas");
    }
    ImGui::EndDisabled();

    // The A/B switch and the removal work on a stored correction. `tuned` was read at the start of
    // the row, so a clip corrected by a button above gets these two on the next frame.
    if (!tuned) return true;
    // Looked up again because applyEdit may have changed the project earlier in this row.
    const Clip* now = app.project.findClip(clipId);
    if (now == nullptr || now->tune.source.empty()) return true;

    // While the clip's first render has not reached the pool, A/B flips only the choice the
    // render switches in with; the clip keeps playing its original meanwhile.
    const bool pending = !now->tune.active && firstRenderPending(app.media, now->tune.tuned);
    const bool on = pending ? tune.activateWhenReady.count(clipId) > 0 : now->tune.active;
    ImGui::SameLine();
    // The width is measured from one fixed label, so the button keeps its size when the text
    // switches between the two versions.
    const float abWidth = 16.0f * s + ImGui::CalcTextSize("A/B: original").x;
    if (toggleButton(on ? "A/B: afinado###tab" : "A/B: original###tab", on, kAccent,
                     ImVec2(abWidth, ImGui::GetFrameHeight()),
                     "Compara la version afinada con la original")) {
        if (pending) {
            if (on)
                tune.activateWhenReady.erase(clipId);
            else
                tune.activateWhenReady.insert(clipId);
        } else {
            // The state is read before the edit, as `now` points into the project being changed.
            // Dropping the clip from activateWhenReady afterwards keeps an older request to switch
            // in from outliving this explicit choice.
            const bool active = now->tune.active;
            app.edit("Comparar afinacion", [&](Project& p) { return p.setClipTuneActive(clipId, !active); });
            tune.activateWhenReady.erase(clipId);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Quitar afinacion")) {
        // Besides the correction, everything that referred to it is dropped: the pending
        // switch-in, the hold and the drag. With the hold off, the next frame starts again from
        // the proposal; the false return stops this frame from drawing a working copy that
        // belonged to the removed correction.
        app.edit("Quitar afinacion", [&](Project& p) { return p.removeClipTune(clipId); });
        tune.activateWhenReady.erase(clipId);
        tune.editHeld = false;
        tune.dragging = false;
        return false;
    }
    return true;
}

void drawSecondRow(App& app, float s) {
    ClipTune& edit = app.tune.edit;
    // The slider's maximum is in displayed units and the factor converts to stored ones: an amount
    // of 0.8 shows as 80 %, and 100 % is stored as 1.0. The transition is stored in milliseconds
    // already, so its factor is 1.
    tuneSlider(app, "Cantidad", edit.amount, 100.0f, "%.0f %%", 100.0f, "Cantidad de afinacion");
    ImGui::SetItemTooltip("Cuanto se acerca el centro de cada nota a su objetivo");
    ImGui::SameLine();
    tuneSlider(app, "Aplanar", edit.flatten, 100.0f, "%.0f %%", 100.0f, "Aplanar vibrato");
    ImGui::SetItemTooltip("Reduce el movimiento dentro de cada nota (vibrato, deriva). 0 = natural");
    ImGui::SameLine();
    tuneSlider(app, "Transicion", edit.transitionMs, 300.0f, "%.0f ms", 1.0f, "Transicion entre notas");
    ImGui::SetItemTooltip("Suavidad del paso de una nota a otra");
    ImGui::SameLine();
    // drawNoteArea consumes this request later in the same frame, since the canvas size needed for
    // the fit is known there.
    if (ImGui::Button("Ver todo")) app.tune.fitRequested = true;
    ImGui::SameLine();
    helpMarker(
        "Arrastra una nota arriba o abajo para cambiar su altura (se ajusta a semitonos; con Alt, libre).\n"
        "Doble clic en una nota: a la nota de la escala mas cercana.\n"
        "Flechas arriba/abajo: +-1 semitono (Alt: +-10 cents). Ctrl/Mayus + clic: elegir varias.\n"
        "Rueda: subir/bajar. Mayus + rueda: desplazar. Ctrl + rueda: zoom. Clic en la regla: mover el "
        "cursor.\n"
        "Linea gris: altura cantada. Linea violeta: altura tras la correccion.\n"
        "El calculo se hace en segundo plano; mientras tanto suena la version anterior.");
    (void)s;
    if (!app.tune.message.empty()) coloured(kAmber, app.tune.message);
}

// The note area: drawing, the pointer and wheel gestures and the arrow keys.
void drawNoteArea(App& app, const Clip& clip, const Region& region, const MediaItem& item, float s) {
    TuneState& tune = app.tune;
    ClipTune& edit = tune.edit;
    // drawTune returns before this call when there is no track, so the pointer can be followed
    // here.
    const pitch::Track& track = *tune.track;
    const int64_t hopCount = int64_t(track.midi.size());
    // Region, clip and playhead are counted in frames, while the view works in seconds from the
    // region's start. The floor of 1 keeps the divisions by the rate below defined.
    const double rate = std::max<double>(1.0, double(item.buffer->sampleRate));
    const double duration = double(region.length) / rate;
    ImGuiIO& io = ImGui::GetIO();

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Scrolling is off in the child so that the wheel is left for the zoom and pan gestures
    // handled further down.
    ImGui::BeginChild("##tunecanvas", ImVec2(avail.x, std::max(120.0f * s, avail.y)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 c0 = ImGui::GetCursorScreenPos();
    // At least one pixel each way, because InvisibleButton asserts on a size of zero.
    const ImVec2 csz(std::max(1.0f, ImGui::GetContentRegionAvail().x),
                     std::max(1.0f, ImGui::GetContentRegionAvail().y));
    const ImVec2 c1(c0.x + csz.x, c0.y + csz.y);

    // The frame works on this local copy of the view. Fit, paging, wheel and clamp change `g`, and
    // the result is stored back into App::tune near the end. The left margin holds the row labels
    // and the top margin the ruler.
    TuneGeometry g;
    g.left = c0.x + 46.0f * s;
    g.top = c0.y + 18.0f * s;
    g.width = std::max(50.0f, csz.x - 46.0f * s);
    g.height = std::max(50.0f, csz.y - 18.0f * s);
    // A hop of 480 frames at 48000 Hz, for example, lasts 0.01 s.
    g.hopSeconds = double(std::max(1, track.hop)) / rate;
    g.viewStart = tune.viewStart;
    g.secondsPerPixel = tune.secondsPerPixel;
    g.topPitch = tune.topPitch;
    g.pixelsPerSemitone = tune.pixelsPerSemitone;
    if (tune.fitRequested) {
        tuneFitView(g, &track, edit.notes, duration, s);
        tune.fitRequested = false;
    }

    // One item covers the whole canvas, ruler included. It takes the mouse press, so a drag on a
    // note doesn't move the window, and `hovered` below speaks for the entire area.
    ImGui::InvisibleButton("##tunehit", csz);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // 1. Background.
    dl->PushClipRect(c0, c1, true);
    dl->AddRectFilled(c0, c1, colorU32(0x0B0D12, 1.0f));

    // 2. Rows and their labels.
    const int scaleBits = pitch::scaleMask(edit.scale, edit.key);
    // This rectangle starts at the canvas edge rather than at g.left so that the labels stay
    // visible, while rows scrolled upwards are still cut off under the ruler.
    dl->PushClipRect(ImVec2(c0.x, g.top), ImVec2(c1.x, g.bottom()), true);
    // One spare row on each side covers those partly in view. With topPitch 72, a height of 400
    // and 16 pixels per semitone, the view spans 25 semitones down to 47, and the loop runs from
    // 46 to 73.
    const int lowRow = int(std::floor(g.topPitch - g.height / g.pixelsPerSemitone)) - 1;
    const int highRow = int(std::ceil(g.topPitch)) + 1;
    const bool allLabels = g.pixelsPerSemitone >= 11.0f * s;
    const float fontSize = ImGui::GetFontSize();
    for (int i = lowRow; i <= highRow; ++i) {
        // Each row is centred on its semitone, and y grows downwards, so the half step above the
        // pitch gives the upper edge.
        const float y0 = g.yOf(float(i) + 0.5f), y1 = g.yOf(float(i) - 0.5f);
        if (y1 < g.top || y0 > g.bottom()) continue;
        // The remainder is negative for negative rows, hence the second step: row -1 gives -1,
        // then 11, then 11.
        const int pc = ((i % 12) + 12) % 12;
        const bool inScale = (scaleBits >> pc) & 1;
        dl->AddRectFilled(ImVec2(g.left, y0), ImVec2(g.right(), y1),
                          inScale ? colorU32(0x11141B, 1.0f) : colorU32(0x0B0D12, 0.6f));
        if (pc == 0) dl->AddLine(ImVec2(g.left, y1), ImVec2(g.right(), y1), colorU32(0x2A3140, 1.0f), 1.0f);
        // When the rows are too low for text, one label per octave remains.
        if (pc == 0 || allLabels) {
            const std::string name = pitch::noteName(float(i));
            dl->AddText(ImVec2(c0.x + 4.0f * s, (y0 + y1) * 0.5f - fontSize * 0.5f),
                        colorU32(inScale ? kGrey : kDim, 1.0f), name.c_str());
        }
    }
    dl->PopClipRect();

    dl->PushClipRect(ImVec2(g.left, g.top), ImVec2(g.right(), g.bottom()), true);
    // 3. The parts of the region the clip no longer covers.
    const double clipFrom = double(clip.sourceOffset() - region.offset) / rate;
    const double clipTo = clipFrom + double(clip.length) / rate;
    const uint32_t shade = colorU32(0x000000, 0.45f);
    if (clipFrom > 0.0)
        dl->AddRectFilled(ImVec2(g.xOf(0.0), g.top), ImVec2(g.xOf(clipFrom), g.bottom()), shade);
    if (clipTo < duration)
        dl->AddRectFilled(ImVec2(g.xOf(clipTo), g.top), ImVec2(g.xOf(duration), g.bottom()), shade);
    dl->PopClipRect();

    // 4. The ruler.
    dl->AddRectFilled(c0, ImVec2(c1.x, g.top), colorU32(0x171B24, 1.0f));
    const double step = tuneTickStep(g.secondsPerPixel, s);
    const double viewEnd = g.timeAt(g.right());
    // Ticks start at a multiple of the step, not at the view's edge, so they stay on round times
    // while scrolling. With the view at 3.7 s and a step of 1 s, the loop begins at 3, skips it as
    // left of the plot, and draws 4 first.
    for (double t = std::floor(g.viewStart / step) * step; t <= viewEnd; t += step) {
        const float x = g.xOf(t);
        if (x < g.left) continue;
        dl->AddLine(ImVec2(x, g.top - 5.0f * s), ImVec2(x, g.top), colorU32(kGrey, 1.0f));
        dl->AddText(ImVec2(x + 3.0f * s, c0.y + s), colorU32(kGrey, 1.0f), tuneTickLabel(t, step).c_str());
    }

    // 5, 6. The sung and the corrected pitch over the hops in view.
    char hops[24];
    std::snprintf(hops, sizeof hops, "/%lld", static_cast<long long>(hopCount));
    // The key comes from the working copy, so the violet line follows a drag before it is applied;
    // frames in which nothing changed reuse the stored curve. The hop count is part of the key
    // because the curve is indexed by hop and depends on the track's length too.
    const std::string curveKey = tune::cacheKey(edit) + hops;
    if (curveKey != tune.curveKey) {
        tune.curve = tune::targetCurve(track, edit);
        tune.curveKey = curveKey;
    }
    // One extra hop on the left and up to two on the right let the lines run past the plot's
    // edges, where the clip rectangle cuts them, instead of stopping short inside it.
    const int64_t firstHop = std::max<int64_t>(0, int64_t(std::floor(g.viewStart / g.hopSeconds)) - 1);
    const int64_t endHop = std::min<int64_t>(
        hopCount, int64_t(std::ceil((g.viewStart + g.width * g.secondsPerPixel) / g.hopSeconds)) + 2);
    static std::vector<ImVec2> points;  // reused between frames: the window draws on the UI thread only
    dl->PushClipRect(ImVec2(g.left, g.top), ImVec2(g.right(), g.bottom()), true);
    drawPitchLine(
        dl, g, firstHop, endHop,
        [&](int64_t k, float& p) {
            p = track.midi[size_t(k)];
            // A pitch of zero or below marks an unvoiced hop.
            return p > 0.0f;
        },
        colorU32(kGrey, 0.85f), 1.5f * s, points);
    // The curve may hold fewer hops than the track; this limit keeps the lookup below inside it.
    const int64_t curveEnd = std::min<int64_t>(endHop, int64_t(tune.curve.size()));
    drawPitchLine(
        dl, g, firstHop, curveEnd,
        [&](int64_t k, float& p) {
            const float sung = track.midi[size_t(k)];
            // The curve holds offsets, not pitches: 60.3 sung with an offset of -0.3 is drawn at
            // 60. Voicing is judged by the sung value, so both lines break at the same hops.
            p = sung + tune.curve[size_t(k)];
            return sung > 0.0f;
        },
        colorU32(kAccent, 0.85f), 2.0f * s, points);

    // 7. The notes.
    const float round = 3.0f * s;
    for (size_t i = 0; i < edit.notes.size(); ++i) {
        const pitch::NoteSegment& n = edit.notes[i];
        if (!tuneNoteDrawn(g, n, hopCount)) continue;
        const float x0 = g.xOf(g.noteStart(n)), x1 = g.xOf(g.noteEnd(n));
        // The grey outline marks where the note was sung. It is left out when the target lies
        // within 0.02 semitones, where it would just blur the block's edge.
        if (std::fabs(n.target - n.pitch) > 0.02f)
            dl->AddRect(ImVec2(x0, g.yOf(n.pitch + 0.4f)), ImVec2(x1, g.yOf(n.pitch - 0.4f)),
                        colorU32(kGrey, 0.5f), round, 0, 1.0f);
        const bool selected = tune.selection.count(int32_t(i)) > 0;
        // A height of 0.84 of a row leaves a gap between blocks on neighbouring semitones.
        const ImVec2 b0(x0, g.yOf(n.target + 0.42f)), b1(x1, g.yOf(n.target - 0.42f));
        dl->AddRectFilled(b0, b1, selected ? colorU32(kViolet, 0.55f) : colorU32(kAccent, 0.32f), round);
        dl->AddRect(b0, b1, selected ? colorU32(kText, 0.9f) : colorU32(kViolet, 0.9f), round, 0,
                    selected ? 2.0f : 1.0f);
        if (x1 - x0 > 44.0f * s && b1.y - b0.y >= fontSize) {
            const std::string name = pitch::noteName(std::round(n.target));
            dl->AddText(ImVec2(x0 + 4.0f * s, (b0.y + b1.y) * 0.5f - fontSize * 0.5f), colorU32(kText, 1.0f),
                        name.c_str());
        }
    }

    // 8. The playhead, paging the view while the transport plays.
    const int64_t position = app.engine.published.playhead.load();
    // From timeline frames to seconds in the region. With the clip at 96000, source offset 72000,
    // region offset 48000 and the playhead at 120000, the sum is 48000 frames, or 1 s at 48000 Hz.
    const double playT = double(position - clip.start + clip.sourceOffset() - region.offset) / rate;
    if (playT >= 0.0 && playT <= duration) {
        const float x = g.xOf(playT);
        dl->AddLine(ImVec2(x, g.top), ImVec2(x, g.bottom()), colorU32(kCyan, 1.0f), 1.5f * s);
        // A page turn puts the playhead 5 % in from the left edge. It waits during a drag, when
        // moving the view would slide the notes away from under the pointer.
        if (app.engine.published.playing.load() && !tune.dragging && (x < g.left || x > g.right()))
            g.viewStart = std::max(0.0, playT - g.width * 0.05 * g.secondsPerPixel);
    }
    dl->PopClipRect();
    dl->PopClipRect();

    // Pointer gestures.
    const ImVec2 mouse = io.MousePos;
    // The ruler counts as no hit, so a note scrolled beneath it can't be picked through it.
    const int hit = hovered && mouse.y >= g.top ? tuneHitNote(g, edit.notes, hopCount, mouse.x, mouse.y) : -1;
    const bool multi = io.KeyCtrl || io.KeyShift;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (mouse.y < g.top) {
            const double t =
                std::min(duration, std::max(0.0, double(mouse.x - g.left) * g.secondsPerPixel + g.viewStart));
            // The inverse of the playhead's mapping: with the same figures, t = 1 s leads back to
            // frame 120000. A result before the start of the timeline becomes 0.
            app.seek(std::max<int64_t>(
                0, clip.start + int64_t(std::floor(t * rate)) + region.offset - clip.sourceOffset()));
        } else if (hit >= 0) {
            if (multi && tune.selection.count(hit) > 0)
                tune.selection.erase(hit);
            else
                tune.selection.insert(hit);
            // A click that has just deselected the note starts no drag. The hold stops drawTune
            // from overwriting the moving targets, and the snapshot covers all notes because it is
            // indexed like edit.notes and is compared with them on release.
            if (tune.selection.count(hit) > 0) {
                tune.dragging = true;
                tune.editHeld = true;
                tune.dragStartY = mouse.y;
                tune.dragStartTargets.clear();
                for (const pitch::NoteSegment& n : edit.notes) tune.dragStartTargets.push_back(n.target);
            }
        } else if (!multi) {
            tune.selection.clear();
        }
    }
    // Targets follow the pointer once it has travelled up or down, so a click that only selects
    // a note leaves an off-grid target where it is.
    if (tune.dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left) && mouse.y != tune.dragStartY) {
        for (int32_t i : tune.selection) {
            if (i < 0 || size_t(i) >= edit.notes.size() || size_t(i) >= tune.dragStartTargets.size())
                continue;
            // Computed from the target at the press plus the whole travel, not from the previous
            // frame's value, so rounding to semitones can't swallow slow movements or add up.
            edit.notes[size_t(i)].target = tuneDragTarget(
                tune.dragStartTargets[size_t(i)], mouse.y - tune.dragStartY, g.pixelsPerSemitone, io.KeyAlt);
        }
    } else if (tune.dragging && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        tune.dragging = false;
        bool moved = false;
        // A note dragged away and back to its start counts as unmoved and leaves no undo step. The
        // hold is then released below, and the working copy follows the clip again.
        for (size_t i = 0; i < edit.notes.size() && i < tune.dragStartTargets.size(); ++i)
            moved = moved || edit.notes[i].target != tune.dragStartTargets[i];
        if (moved) applyEdit(app, "Mover nota");
        tune.editHeld = false;
    }
    if (hit >= 0 && !tune.dragging) {
        const pitch::NoteSegment& n = edit.notes[size_t(hit)];
        ImGui::SetTooltip("Cantada: %s\nObjetivo: %s", noteWithCents(n.pitch).c_str(),
                          noteWithCents(n.target).c_str());
    }
    if (hit >= 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // The second press of a double click has begun a drag just above. Ending it here keeps the
        // release from adding a second undo step on top of this one.
        tune.dragging = false;
        pitch::NoteSegment& n = edit.notes[size_t(hit)];
        n.target = pitch::snapToScale(n.pitch, edit.key, edit.scale);
        applyEdit(app, "Nota a la escala");
    }

    // The wheel.
    if (hovered) {
        const float w = io.MouseWheel, wh = io.MouseWheelH;
        // One wheel step scrolls 80 scaled pixels' worth of time: 0.8 s at 0.01 s per pixel and a
        // scale of 1. The distance on screen is thus the same at any zoom.
        const double page = 80.0 * double(s) * g.secondsPerPixel;
        if (io.KeyCtrl) {
            if (w != 0.0f) tuneZoom(g, w, mouse.x, duration);
        } else if (io.KeyShift) {
            // Some platforms turn Shift plus wheel into horizontal wheel movement, so either axis
            // is accepted.
            if (wh != 0.0f)
                g.viewStart += double(wh) * page;
            else
                g.viewStart -= double(w) * page;
        } else if (wh != 0.0f) {
            g.viewStart += double(wh) * page;
        } else {
            g.topPitch += 2.0f * w;
        }
    }
    // The clamp comes after fit, paging and wheel, so whichever of them moved the view, the values
    // stored for the next frame have passed through it.
    tuneClampView(g, duration);
    tune.viewStart = g.viewStart;
    tune.secondsPerPixel = g.secondsPerPixel;
    tune.topPitch = g.topPitch;
    tune.pixelsPerSemitone = g.pixelsPerSemitone;
    ImGui::EndChild();

    // The arrow keys move the selected notes.
    if (app.windows.tune.focused && !tune.selection.empty() && !tune.dragging && !io.WantTextInput) {
        // Holding a key repeats, and each repeat is an undo step of its own. If both arrows arrive
        // in one frame, down wins.
        const bool down = ImGui::IsKeyPressed(ImGuiKey_DownArrow, true);
        const bool up = ImGui::IsKeyPressed(ImGuiKey_UpArrow, true);
        if (down || up) {
            bool any = false;
            for (int32_t i : tune.selection) {
                if (i < 0 || size_t(i) >= edit.notes.size()) continue;
                float& t = edit.notes[size_t(i)].target;
                t = tuneNudgeTarget(t, down ? -1 : +1, io.KeyAlt);
                any = true;
            }
            // A selection made up entirely of outdated indices changes nothing and so adds no undo
            // step.
            if (any) applyEdit(app, "Mover nota");
        }
    }
}

}  // namespace

void tuneSlider(App& app, const char* label, float& value, float maximum, const char* format, float factor,
                const char* undoLabel) {
    ImGui::SetNextItemWidth(130.0f * app.uiScaleFactor());
    float shown = value * factor;
    if (ImGui::SliderFloat(label, &shown, 0.0f, maximum, format)) {
        // ImGui accepts typed values outside a slider's range, so the value is clamped before it
        // is converted: 150 typed into a slider with maximum 100 and factor 100 is stored as 1.0.
        value = std::clamp(shown, 0.0f, maximum) / factor;
        app.tune.editHeld = true;
    }
    // A release after a change also counts as a plain deactivation, so this test has to come
    // first. The other branch just drops the hold, for a slider that was pressed and left as it
    // was.
    if (ImGui::IsItemDeactivatedAfterEdit())
        applyEdit(app, undoLabel);
    else if (ImGui::IsItemDeactivated())
        app.tune.editHeld = false;
}

// Runs through a series of gates before it draws the editor: clip, loaded audio, non-empty region,
// failed analysis, running or outdated analysis. Each gate shows its own message and closes the
// dock window before returning. Past them, the working copy is refreshed, the two control rows may
// edit it or the project, and the note area draws the result.
void drawTune(App& app) {
    // Cleared first, so a hidden or collapsed window doesn't keep last frame's focus.
    app.windows.tune.focused = false;
    const float s = app.uiScaleFactor();
    ImGui::SetNextWindowSize(ImVec2(900.0f * s, 420.0f * s), ImGuiCond_FirstUseEver);
    if (!dock::begin("TAVRO TUNE###tune", &app.windows.tune.show)) {
        dock::end();
        return;
    }
    app.windows.tune.focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
    TuneState& tune = app.tune;

    // The window follows the active clip, except during a drag, which would lose its notes. When
    // no clip is active it stays on the one it had.
    if (app.projectOpen && !tune.dragging && !app.activeClipId.empty() && app.activeClipId != tune.clipId)
        app.tuneOpen(app.activeClipId, false);

    const Clip* clip = app.projectOpen && !tune.clipId.empty() ? app.project.findClip(tune.clipId) : nullptr;
    if (clip == nullptr) {
        coloured(kViolet, "TAVRO TUNE");
        ImGui::TextWrapped(
            "Afinacion nota a nota de una voz grabada. Elige un clip de voz en la Playlist (o clic derecho "
            "en el "
            "clip > Afinar con TAVRO TUNE).");
        ImGui::TextDisabled(
            "Funciona con voces solas (monofonicas). Un acorde o una mezcla no se afinan bien.");
        dock::end();
        return;
    }

    const Region region = regionOf(*clip);
    const MediaItem* item = loadedItem(app.media, region.mediaId);
    if (item == nullptr) {
        ImGui::TextWrapped("El audio original de \"%s\" no esta disponible (aun cargando o no encontrado).",
                           clip->name.c_str());
        dock::end();
        return;
    }

    // A clip trimmed (or written) down to no frames has nothing to analyse: say so instead of
    // waiting for an analysis that never starts.
    if (region.length <= 0) {
        coloured(kViolet, clip->name);
        coloured(kAmber, "La region del clip esta vacia");
        dock::end();
        return;
    }

    // This test must precede the automatic start below; otherwise a region whose analysis fails
    // would be analysed again frame after frame.
    if (!tune.analysing && tune.analysisFailedFor(region.mediaId, region.offset, region.length)) {
        // Shown until the clip, its audio or its region changes, or the user asks again.
        coloured(kViolet, clip->name);
        coloured(kAmber, tune.message);
        if (ImGui::Button("Analizar de nuevo")) app.tuneAnalyze();
        dock::end();
        return;
    }

    if (tune.analysing || !tune.analysisMatches(region.mediaId, region.offset, region.length)) {
        // Reached also when the clip was trimmed or its audio replaced, since the stored analysis
        // then no longer matches the region.
        if (!tune.analysing) app.tuneAnalyze();
        ImGui::Text("Analizando la voz de \"%s\"...", clip->name.c_str());
        const float p = tune.analysisProgress ? tune.analysisProgress->load() : 0.0f;
        ImGui::ProgressBar(p, ImVec2(300.0f * s, 0.0f));
        dock::end();
        return;
    }

    // Unless a gesture holds it, the working copy is refilled every frame. That is how undo, redo
    // and edits made elsewhere show up here without any notification. A clip without a correction
    // starts from the proposal.
    if (!tune.editHeld) tune.edit = clip->tune.source.empty() ? tune.proposal : clip->tune;

    const std::string clipId = clip->id;
    drawHeader(app, *clip);
    if (!drawFirstRow(app, *clip, s)) {
        dock::end();
        return;
    }
    drawSecondRow(app, s);
    // The rows above may have edited the project, so the clip is looked up again by its copied id
    // before the note area uses it.
    clip = app.project.findClip(clipId);
    if (clip == nullptr || !tune.track) {
        dock::end();
        return;
    }
    drawNoteArea(app, *clip, regionOf(*clip), *item, s);
    dock::end();
}

}  // namespace tavro
