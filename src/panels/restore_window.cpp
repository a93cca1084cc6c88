// The Restore window: the stages of a clip's restoration (background noise with its profile,
// clicks, mains hum with its detection, clipped peaks) on the working copy App::restore.edit,
// the button that applies them, the A/B switch, removal and the last render's report. The
// project changes only through the main button, A/B and removal, one undo step each. Keeps no
// state of its own. Drawn once per frame by the workspace; UI thread only.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "clipfx/render_cache.h"
#include "clipfx/restore_render.h"
#include "imgui.h"
#include "panels/tune_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Colours are written 0xRRGGBB. In the status text amber means a render is under way, red that it
// failed, green that the restored audio is chosen and grey that the original is; amber also marks
// the notice on a tuned clip.
constexpr uint32_t kCyan = 0x34D7EF;
constexpr uint32_t kAmber = 0xF5BB4B;
constexpr uint32_t kRed = 0xFF455D;
constexpr uint32_t kGreen = 0x3DDA92;
constexpr uint32_t kGrey = 0x9CA5B8;

ImVec4 col(uint32_t rgb) { return ImGui::ColorConvertU32ToFloat4(colorU32(rgb, 1.0f)); }

// The text is drawn unformatted, so a clip name containing a percent sign appears exactly as
// stored.
void coloured(uint32_t rgb, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(rgb));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

void wrapped(uint32_t rgb, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(rgb));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// A slider over a narrower range than the stored one: a stored value outside it is shown at the
// nearest end and stays as it is until the slider is moved.
void rangeSlider(const char* label, float& value, float lo, float hi, const char* format) {
    // The slider works on a clamped copy, so drawing alone never alters the setting. With a range
    // of 3 to 30, a stored 40 is shown as 30 and remains 40 until the slider reports a change.
    float shown = std::clamp(value, lo, hi);
    // Ctrl+click lets the user type a number past the ends of a slider, hence the second clamp: 45
    // typed into a 3 to 30 slider stores 30.
    if (ImGui::SliderFloat(label, &shown, lo, hi, format)) value = std::clamp(shown, lo, hi);
}
void rangeSlider(const char* label, int32_t& value, int32_t lo, int32_t hi, const char* format) {
    int shown = std::clamp(value, lo, hi);
    if (ImGui::SliderInt(label, &shown, lo, hi, format)) value = std::clamp<int32_t>(shown, lo, hi);
}

// A clip counts as restored while it has a restoration source, even when the A/B switch is set to
// the original.
bool isRestored(const Clip& c) { return !c.restore.source.empty(); }
bool isTuned(const Clip& c) { return !c.tune.source.empty(); }

// The audio the restoration reads: the restoration's source, else the correction's, else what
// the clip plays.
const std::string& sourceIdOf(const Clip& c) {
    // The restoration's source must be tested first. On a clip both restored and tuned, the tuning
    // sits on the restored audio, so taking its source here would feed restored audio into the
    // restoration again. The result refers into the clip and lasts only as long as the clip does.
    if (isRestored(c)) return c.restore.source;
    if (isTuned(c)) return c.tune.source;
    return c.mediaId;
}

void drawStatus(App& app, const Clip& clip) {
    RestoreState& restore = app.restore;
    ImGui::SameLine();
    if (!isRestored(clip)) {
        ImGui::TextDisabled("sin restaurar");
        return;
    }
    // The key is built from the settings stored in the clip, not from the working copy, so moving
    // a control does not change the status until the changes are applied.
    const std::string key = restore::cacheKey(clip.restore);
    // A render in progress is tested before a failure, and both before the A/B choice, so a key
    // that is being rendered again shows its progress rather than an older error.
    if (restore.rendering.count(key) > 0) {
        const auto p = restore.progress.find(key);
        // The progress entry may be absent or hold a null pointer while the key is already listed
        // as rendering; both cases show as zero progress.
        const float progress = p != restore.progress.end() && p->second ? p->second->load() : 0.0f;
        char text[64];
        std::snprintf(text, sizeof text, "Calculando... %d %%", renderPercent(progress));
        coloured(kAmber, text);
    } else if (restore.failed.count(key) > 0) {
        coloured(kRed, "Error al calcular");
    } else if (clip.restore.active) {
        coloured(kGreen, "Suena: restaurado");
    } else {
        coloured(kGrey, "Suena: original");
    }
}

void drawNoise(App& app, const Clip& clip, int32_t sr, float s) {
    ClipRestore& e = app.restore.edit;
    ImGui::Checkbox("Reducir ruido de fondo", &e.noise);
    ImGui::SetItemTooltip("Soplido, aire acondicionado, ventilador... (ruido constante)");
    if (!e.noise) return;
    ImGui::Indent();
    ImGui::SetNextItemWidth(150.0f * s);
    rangeSlider("Reduccion maxima", e.noiseDb, 3.0f, 30.0f, "%.0f dB");
    ImGui::SetNextItemWidth(150.0f * s);
    rangeSlider("Sensibilidad##ns", e.noiseSensitivity, 0.5f, 3.0f, "%.1f");
    ImGui::SetItemTooltip("Mas alta quita mas ruido, pero puede apagar la voz o dejar ruido \"musical\".");

    const LoopOverlap loop =
        restoreLoopOverlap(app.project.loopStart, app.project.loopEnd, clip.start, clip.length, sr);
    // A profile length below 1 stands for the automatic profile. Choosing it clears the start as
    // well, so no trace of an earlier range stays in the working copy.
    if (ImGui::RadioButton("Perfil automatico (las partes mas silenciosas)", e.profileLength < 1)) {
        e.profileStart = 0;
        e.profileLength = 0;
    }
    ImGui::BeginDisabled(!loop.usable);
    // The button is shown as selected only while the loop is usable too. With a stored range and
    // no usable loop neither button is marked, but the range is kept and the line below still
    // prints it.
    if (ImGui::RadioButton("Perfil del tramo en bucle", e.profileLength >= 1 && loop.usable)) {
        // The overlap is on the timeline and the profile is stored in samples of the file, so the
        // clip's start is taken off and its offset into the file added. With first 96000, clip
        // start 48000 and offset 12000 the profile starts at 60000. The range is copied on the
        // click; moving the loop afterwards leaves it alone until the button is pressed again.
        e.profileStart = loop.first - clip.start + clip.offset;
        e.profileLength = loop.length;
    }
    ImGui::EndDisabled();
    // A disabled item normally reports no hover; the flag keeps the tooltip available just when
    // the user needs to learn how to enable the choice.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "Marca como bucle (en la regla de la Playlist) un tramo de este clip donde solo haya ruido, de "
            "al "
            "menos 0,2 s.");
    // The rate is checked because it divides both figures. A profile of 24000 samples at 48000 Hz
    // reads 0.50 s.
    if (e.profileLength > 0 && sr > 0)
        ImGui::TextDisabled("Perfil: %.2f s desde %.2f s del archivo", double(e.profileLength) / sr,
                            double(e.profileStart) / sr);
    ImGui::Unindent();
}

void drawHum(App& app, float s) {
    RestoreState& restore = app.restore;
    ClipRestore& e = restore.edit;
    static const char* const kItems[] = {"No quitar zumbido", "Zumbido de 50 Hz (Europa)",
                                         "Zumbido de 60 Hz (America)"};
    // The items are addressed by index: restoreHumItem turns the stored frequency into one and
    // restoreHumHz turns it back, so the order of the labels must agree with both functions.
    const int current = restoreHumItem(e.humHz);
    // In a narrow dock the drop-down gives way, so "Detectar" stays whole beside it.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The room is measured for the label shown during detection whatever the current one is, so
    // the drop-down keeps its width when detection starts or ends.
    const float detectW = ImGui::CalcTextSize("Detectando...").x + 2.0f * style.FramePadding.x;
    const float room = ImGui::GetContentRegionAvail().x - detectW - style.ItemSpacing.x;
    // The width follows the free room between 120 and 230 scaled pixels. At scale 1, a room of 180
    // gives 180, one of 400 gives 230 and one of 90 gives 120.
    ImGui::SetNextItemWidth(std::max(120.0f * s, std::min(230.0f * s, room)));
    if (ImGui::BeginCombo("##hum", kItems[current])) {
        for (int i = 0; i < 3; ++i) {
            if (ImGui::Selectable(kItems[i], i == current)) e.humHz = restoreHumHz(i);
            if (i == current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(restore.detectingHum);
    // The part from ### on alone forms the button's identity, so the change of label does not turn
    // it into another item.
    if (ImGui::Button(restore.detectingHum ? "Detectando...###humdetect" : "Detectar###humdetect"))
        app.restoreDetectHum();
    ImGui::EndDisabled();
    // The frequency is read again here, after the combo, so choosing a hum shows the harmonics
    // slider in the same frame and choosing none hides it.
    if (e.humHz <= 0) return;
    ImGui::Indent();
    ImGui::SetNextItemWidth(150.0f * s);
    rangeSlider("Armonicos", e.humHarmonics, 1, 16, "%d");
    ImGui::SetItemTooltip("Cuantos multiplos de %d Hz se quitan (filtros muy estrechos)", e.humHz);
    ImGui::Unindent();
}

// A/B and removal of a restored clip, on the main button's line.
void drawRestoredButtons(App& app, const Clip& clip, float s) {
    RestoreState& restore = app.restore;
    // The id is copied because it is needed while and after the edits below change the project
    // that owns the clip; the reference is not read once an edit has run.
    const std::string clipId = clip.id;
    // While the clip's first render has not reached the pool, A/B flips only the choice the
    // render switches in with; the clip keeps playing its source meanwhile.
    const bool pending = !clip.restore.active && firstRenderPending(app.media, clip.restore.restored);
    // While the first render is pending the switch shows the recorded wish, since the clip's own
    // flag is still off; afterwards it shows the flag itself.
    const bool on = pending ? restore.activateWhenReady.count(clipId) > 0 : clip.restore.active;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width is taken from the longer of the two labels plus a margin, so the button does not
    // change size when it is flipped.
    const float width = 16.0f * s + ImGui::CalcTextSize("A/B: restaurado").x;
    const float removeW = ImGui::CalcTextSize("Quitar restauracion").x + 2.0f * style.FramePadding.x;
    // Beside the main button where both fit; in a narrow dock on the next line, whole.
    ImGui::SameLine();
    // SameLine comes first so that the room left on the main button's row can be measured; NewLine
    // then takes the cursor down when the two buttons do not fit.
    if (ImGui::GetContentRegionAvail().x < width + style.ItemSpacing.x + removeW) ImGui::NewLine();
    if (toggleButton(on ? "A/B: restaurado###rab" : "A/B: original###rab", on, kCyan,
                     ImVec2(width, ImGui::GetFrameHeight()),
                     "Compara la version restaurada con la original")) {
        // A flip in the pending state only adds or removes the clip's id in the set. It makes no
        // project edit and therefore no undo step.
        if (pending) {
            if (on)
                restore.activateWhenReady.erase(clipId);
            else
                restore.activateWhenReady.insert(clipId);
        } else {
            const bool active = clip.restore.active;
            app.edit("Comparar restauracion",
                     [&](Project& p) { return p.setClipRestoreActive(clipId, !active); });
            // The choice is now in the project, so the recorded wish is dropped; left in the set,
            // it could still count for a later render of this clip.
            restore.activateWhenReady.erase(clipId);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Quitar restauracion")) {
        app.edit("Quitar restauracion", [&](Project& p) { return p.removeClipRestore(clipId); });
        // The wish to switch the render in goes together with the restoration it belonged to.
        restore.activateWhenReady.erase(clipId);
    }
}

}  // namespace

void drawRestore(App& app) {
    const float s = app.uiScaleFactor();
    ImGui::SetNextWindowSize(ImVec2(520.0f * s, 460.0f * s), ImGuiCond_FirstUseEver);
    if (!dock::begin("Restaurar audio###restore", &app.windows.restore.show)) {
        // The end call is made on every way out, also when begin returned false; each early return
        // below keeps to this.
        dock::end();
        return;
    }
    // The window follows the active clip. With no clip active it stays on the last one, and if
    // that one can no longer be found the introduction is shown instead.
    RestoreState& restore = app.restore;
    if (app.projectOpen && !app.activeClipId.empty() && app.activeClipId != restore.clipId)
        app.restoreOpen(app.activeClipId, false);

    const Clip* clip =
        app.projectOpen && !restore.clipId.empty() ? app.project.findClip(restore.clipId) : nullptr;
    if (clip == nullptr) {
        coloured(kCyan, "Restaurar audio");
        ImGui::TextWrapped(
            "Limpia una grabacion: ruido de fondo, clics y chasquidos, zumbido de la red electrica (50/60 "
            "Hz) y "
            "picos recortados por saturacion. Elige un clip en la Playlist (o clic derecho en el clip > "
            "Restaurar "
            "audio).");
        ImGui::TextDisabled(
            "El archivo original nunca se modifica: se crea una version nueva y puedes comparar (A/B).");
        dock::end();
        return;
    }
    const std::string clipId = clip->id;
    coloured(kCyan, clip->name);
    drawStatus(app, *clip);

    // The controls need the audio the restoration reads, because its sample rate converts the
    // noise profile to seconds. Without it the window stops at a notice.
    const MediaItem* source = loadedItem(app.media, sourceIdOf(*clip));
    if (source == nullptr) {
        ImGui::TextWrapped(
            "El audio original de este clip no esta disponible (aun cargando o no encontrado).");
        dock::end();
        return;
    }
    const int32_t sr = source->buffer->sampleRate;
    const bool tuned = isTuned(*clip);
    if (tuned)
        wrapped(kAmber,
                isRestored(*clip)
                    ? "Este clip esta afinado sobre el audio restaurado. Para cambiar la restauracion, quita "
                      "antes la afinacion (TAVRO TUNE) y vuelve a afinar despues."
                    : "Este clip esta afinado. Restaura antes de afinar: quita la afinacion, restaura y "
                      "vuelve a afinar (la afinacion se calcula sobre el audio restaurado).");
    ImGui::Separator();

    // This outer block covers everything down to the A/B and removal buttons, so a tuned clip can
    // be inspected here but its restoration cannot be changed.
    ImGui::BeginDisabled(tuned);
    ClipRestore& e = restore.edit;
    drawNoise(app, *clip, sr, s);
    ImGui::Checkbox("Quitar clics y chasquidos", &e.clicks);
    ImGui::SetItemTooltip("Chasquidos de boca, clics digitales, crujidos de vinilo (de hasta 2 ms)");
    if (e.clicks) {
        ImGui::Indent();
        ImGui::SetNextItemWidth(150.0f * s);
        rangeSlider("Sensibilidad##cs", e.clickSensitivity, 0.5f, 3.0f, "%.1f");
        ImGui::Unindent();
    }
    drawHum(app, s);
    ImGui::Checkbox("Reparar saturacion (picos recortados)", &e.declip);
    ImGui::SetItemTooltip(
        "Reconstruye los picos cortados de una grabacion saturada. Funciona mejor con recortes leves o "
        "moderados; escucha el resultado con A/B.");

    ImGui::Spacing();
    // The state is taken before the main button runs. On the frame of a first restoration it stays
    // false, so the A/B and removal buttons appear from the next frame on.
    const bool restored = isRestored(*clip);
    ImGui::BeginDisabled(!restoreApplyEnabled(*clip, e));
    if (ImGui::Button(restored ? "Aplicar cambios###rmain" : "Restaurar###rmain", ImVec2(160.0f * s, 0.0f)))
        app.restoreApply();
    ImGui::EndDisabled();
    // Applying may change the project, so the earlier pointer is not used again and the clip is
    // looked up by its id. The same is done after the A/B and removal buttons.
    clip = app.project.findClip(clipId);
    if (clip != nullptr && restored && isRestored(*clip)) {
        drawRestoredButtons(app, *clip, s);
        clip = app.project.findClip(clipId);
    }
    ImGui::EndDisabled();

    if (clip != nullptr && isRestored(*clip)) {
        // Reports are stored under the id of the restored audio; while there is none for it, no
        // line is drawn.
        const auto report = restore.reports.find(clip->restore.restored);
        if (report != restore.reports.end())
            ImGui::TextWrapped("%s", restoreReportLine(clip->restore, report->second, sr).c_str());
    }
    ImGui::Spacing();
    ImGui::TextDisabled("Se procesa el archivo entero del clip. El original no se toca.");
    dock::end();
}

}  // namespace tavro
