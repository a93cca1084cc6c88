// The "Separar pistas" window: the clip the separation works on, four or two stems, whether
// the local AI engine is ready, "Separar" (with the model download modal the first time),
// the running separation's progress and cancel, and the last error. Keeps no state of its
// own: it reads and edits App::stems and the engine part of App::voiceLab. A docked panel,
// drawn every frame (hidden while App::windows.stems.show is clear); UI thread only.
#include <algorithm>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "panels/voice_lab_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "voice/engine_paths.h"

namespace tavro {

namespace {

// Draws the separation panel afresh each frame from the shared stems and engine state, and starts
// or cancels the work on a click. It first settles which clip is meant and whether the engine is
// ready, since both decide if the start button is enabled. The lower part then shows either a
// running job's progress or the start controls, never both. A start goes straight to stemsStart
// when the model is present, and otherwise passes through the download modal, which calls the same
// method.
ImVec4 rgba(uint32_t c) { return ImGui::ColorConvertU32ToFloat4(colorU32(c, 1.0f)); }

// TextWrapped takes no colour argument, so the colour is pushed around it and must be popped
// again. The "%s" keeps a percent sign in an error message from being read as a format.
void wrappedColoured(uint32_t c, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(c));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// The host the worker downloads the separation model from.
constexpr const char* kModelHost = "dl.fbaipublicfiles.com";

}  // namespace

void drawStems(App& app) {
    const float s = app.uiScaleFactor();
    StemsState& st = app.stems;
    ImGui::SetNextWindowSize(ImVec2(480.0f * s, 360.0f * s), ImGuiCond_FirstUseEver);
    // dock::end is called on this early exit as well as at the bottom, so any new return has to
    // keep the pair.
    if (!dock::begin("Separar pistas###stems", &app.windows.stems.show)) {
        dock::end();
        return;
    }
    ImGui::TextColored(rgba(0x34D7EF), "Separar pistas");
    ImGui::TextWrapped(
        "Divide una cancion mezclada en voz, bateria, bajo y el resto (o voz y acompanamiento) con IA local. Cada "
        "parte va a una pista nueva debajo; el clip original se silencia y no se modifica.");
    ImGui::Separator();

    // While idle the panel follows the active clip, and it keeps the last one when nothing is
    // active. During a run the choice is left alone.
    if (!st.running && !app.activeClipId.empty()) st.clipId = app.activeClipId;
    // A run shows the clip it was started on, even if another clip has become active since.
    const std::string shownId = st.running ? st.runningClipId : st.clipId;
    // Looked up by id on every frame, so no clip pointer is kept between frames. A null result
    // shows the hint and also disables "Separar" below.
    const Clip* clip = app.projectOpen ? app.project.findClip(shownId) : nullptr;
    if (clip == nullptr) {
        ImGui::TextWrapped("Elige un clip en la Playlist (o clic derecho en el clip > Separar pistas).");
    } else {
        ImGui::TextUnformatted("Clip:");
        ImGui::SameLine();
        ImGui::TextColored(rgba(0xF3F5FA), "%s", clip->name.c_str());
        ImGui::SameLine();
        // The max avoids dividing by a zero rate. A length of 480000 at 48000 Hz shows 10.0 s.
        ImGui::TextDisabled("(%.1f s)", static_cast<double>(clip->length) / std::max(1, app.project.sampleRate));
    }
    ImGui::Spacing();
    // Locks the choice of stems for the duration of a run.
    ImGui::BeginDisabled(st.running);
    if (ImGui::RadioButton("4 pistas: voz, bateria, bajo y otros", !st.twoStems)) st.twoStems = false;
    if (ImGui::RadioButton("2 pistas: voz y acompanamiento", st.twoStems)) st.twoStems = true;
    ImGui::EndDisabled();
    ImGui::Spacing();

    VoiceLabState& vl = app.voiceLab;
    // Has to come before the engine fields are read on the next line.
    if (!vl.engineRead) app.voiceRefreshEngine();
    const std::string engineLine = stemsEngineLine(vl.engine.installed, vl.engine.outdated, vl.installing);
    // An empty line is the ready signal, so any text returned by stemsEngineLine both appears as a
    // warning and blocks the start.
    const bool ready = engineLine.empty();
    if (!ready) {
        wrappedColoured(0xF5BB4B, engineLine);
        if (ImGui::Button("Abrir Voice Lab")) app.windows.voiceLab.show = true;
    }

    if (st.running) {
        // The bar, title and detail all come from this one local value, so they belong to the same
        // reading.
        const VoiceProgressView v = copyProgress(st.progress);
        ImGui::ProgressBar(static_cast<float>(std::clamp(v.fraction, 0.0, 1.0)), ImVec2(-1.0f, 0.0f), "");
        ImGui::TextWrapped("%s", v.title.empty() ? "Preparando" : v.title.c_str());
        // Skipped when it would only repeat the title.
        if (!v.detail.empty() && v.detail != v.title) ImGui::TextDisabled("%s", v.detail.c_str());
        // Only raises the flag, after checking that one exists. The panel stays in this branch
        // until st.running is cleared elsewhere.
        if (ImGui::Button("Cancelar") && st.cancel) st.cancel->exchange(true);
    } else {
        ImGui::BeginDisabled(!ready || clip == nullptr);
        if (ImGui::Button("Separar", ImVec2(140.0f * s, 0.0f))) {
            // The paths must be filled in before the model check on the next line reads them.
            app.voiceEnsurePaths();
            if (voice::stemsModelPresent(vl.paths))
                app.stemsStart();
            else
                ImGui::OpenPopup("Descargar modelo de separacion");
        }
        ImGui::EndDisabled();
        // Width is set each time the modal appears, and a height of 0 lets it fit its text.
        ImGui::SetNextWindowSize(ImVec2(520.0f * s, 0.0f), ImGuiCond_Appearing);
        // The title must equal the one given to OpenPopup, in the same window and ID scope, or the
        // modal never opens. It is submitted on every idle frame, and EndPopup belongs only inside
        // the true branch.
        if (ImGui::BeginPopupModal("Descargar modelo de separacion", nullptr, ImGuiWindowFlags_NoResize)) {
            ImGui::TextWrapped(
                "Para separar pistas hace falta el modelo HTDemucs (unos 80 MB). TAVRO STUDIO AI no lo incluye: se "
                "descarga una vez del servidor oficial de Demucs (%s) y se comprueba su huella SHA-256. Tu audio no "
                "se envia a ningun sitio.",
                kModelHost);
            ImGui::Spacing();
            wrappedColoured(0xF5BB4B,
                            "Licencia del modelo: el codigo de Demucs es MIT, pero su autor indica que la licencia de "
                            "los pesos no esta clara, porque parte de los datos de entrenamiento (MUSDB) solo se "
                            "podian usar para investigacion. Antes de publicar o vender musica hecha con pistas "
                            "separadas, comprueba que tienes derecho a usarlas.");
            ImGui::Spacing();
            // This button downloads nothing itself: it closes the modal and makes the same call as
            // a start with the model already present.
            if (ImGui::Button("Descargar y separar", ImVec2(180.0f * s, 0.0f))) {
                ImGui::CloseCurrentPopup();
                app.stemsStart();
            }
            ImGui::SameLine();
            if (ImGui::Button("Cancelar", ImVec2(120.0f * s, 0.0f))) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        // Being in the idle branch, the previous error is hidden while a new run is in progress.
        if (!st.lastError.empty()) wrappedColoured(0xFF455D, "Ultimo error: " + st.lastError);
    }
    ImGui::Spacing();
    wrappedColoured(0x626B7C,
                    "La primera vez se descarga el modelo HTDemucs (unos 80 MB) del servidor oficial de Demucs y se "
                    "comprueba su huella. Tu audio nunca sale del ordenador. En CPU tarda aprox. lo que dura la "
                    "cancion; con GPU NVIDIA, mucho menos. Licencia de los pesos del modelo: no esta clara (ver "
                    "LICENSES.md).");
    dock::end();
}

}  // namespace tavro
