// The "Entrenar" tab of the Voice Lab window: choosing or creating a training (with its
// consent statement), adding voice audio from the project or from files and folders, preparing
// the dataset, training with pause, stop and resume, its progress, losses, time left and epoch
// plots, and exporting the voice model; plus the tab's two confirmations. It keeps nothing but
// a cache of source durations: it reads and edits App::training, reads the shared progress
// record under its mutex and calls the training operations, which do the work. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "foundation/file_dialogs.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "imgui.h"
#include "panels/training_rules.h"
#include "panels/voice_training.h"
#include "training/training_record.h"
#include "training/training_requests.h"
#include "training/training_text.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Draws the training tab anew each frame from App::training and turns clicks into
// app.voiceTrain... calls. drawVoiceTraining is the entry point: it draws the training picker,
// then the creation form, the four numbered sections or the introduction, and the confirmations
// last. The string t.task ties the sections together: it is empty when idle, and otherwise names
// the running job, so one section shows its progress while the others disable their actions.
// Whether a checkpoint exists is worked out once per frame and passed to the training and export
// sections, which must agree on it.
constexpr uint32_t kAmber = 0xF5BB4B, kRed = 0xFF455D;

// TextWrapped has no disabled variant, so the theme's disabled colour is pushed around it. The
// text goes through "%s" so that a percent sign in it is not taken as a format.
void disabledWrapped(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// The bold font may be absent; push and pop test the same condition so that the font stack stays
// balanced.
void boldHeading(const char* text) {
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text);
    if (uiFonts().bold) ImGui::PopFont();
}

// An outdated engine counts as unusable, just like a missing one.
bool engineUsable(const App& app) { return app.voiceLab.engine.installed && !app.voiceLab.engine.outdated; }

// Measures the main viewport, not the Voice Lab window. The threshold grows with the interface
// scale: at 1.5 it takes 900 pixels to be wide.
bool wideTab(float s) { return ImGui::GetMainViewport()->WorkSize.x >= 600.0f * s; }

// The pointer refers into doc, so it must not be kept past a change to the document. Null covers a
// missing report as well as one that is not an object.
const json* reportOf(const json& doc) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("report");
    return it != doc.end() && it->is_object() ? &*it : nullptr;
}


// What the tab draws of the progress record, copied under its mutex.
struct ProgressCopy {
    TrainStep step;
    // While false, step holds only default values and the tab draws stage and fraction instead.
    bool hasStep = false;
    std::string stage, device;
    std::vector<float> stepMel;
    double fraction = 0.0;
};

// Copies everything in one lock so that step, losses and plot values belong to the same moment,
// and the drawing runs unlocked. A null record gives the defaults, which the training section
// draws as an empty bar with "Iniciando".
ProgressCopy copyTrainProgress(const std::shared_ptr<VoiceTrainProgress>& p) {
    ProgressCopy c;
    if (!p) return c;
    std::lock_guard<std::mutex> lock(p->mutex);
    c.step = p->step;
    c.hasStep = p->hasStep;
    c.stage = p->stage;
    c.device = p->device;
    c.stepMel = p->stepMel;
    c.fraction = p->fraction;
    return c;
}

// The fields edit the window's own buffers directly, so typed text survives from frame to frame,
// and also after "Cancelar", which only hides the form.
void drawCreateForm(App& app, float s) {
    VoiceTrainingWindow& f = app.windows.voiceTraining;
    drawTrainHeading("Nuevo entrenamiento");
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##tname", "Nombre de la voz", f.newName, sizeof f.newName);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##tcreator", "Creador (opcional; queda en el modelo)", f.newCreator,
                             sizeof f.newCreator);
    const char* rates[] = {"40 kHz (recomendado)", "48 kHz", "32 kHz"};
    // Brings the index within the three entries of rates before the combo uses it.
    f.newRate = std::clamp(f.newRate, 0, 2);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::Combo("##trate", &f.newRate, rates, 3);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Frecuencia del modelo. 40 kHz es la opcion equilibrada; 48 kHz da algo mas de brillo y\n"
                          "entrena un poco mas lento.");
    ImGui::Spacing();
    ImGui::TextWrapped("Solo se puede entrenar con una voz propia o con autorizacion expresa de su dueno. Esta "
                       "declaracion se guarda dentro del modelo exportado.");
    // Both buttons write the same variable: 0 for one's own voice, 1 for an authorised one. The
    // checkbox below is a separate confirmation, and createEnabled receives both.
    ImGui::RadioButton("Es mi propia voz", &f.consentChoice, 0);
    ImGui::RadioButton("Tengo autorizacion expresa de la persona duena de la voz", &f.consentChoice, 1);
    ImGui::Checkbox("Confirmo que lo anterior es cierto", &f.consentConfirmed);
    // Only "Crear" sits inside the disabled block, so the form can be left at any time.
    ImGui::BeginDisabled(!createEnabled(f.consentChoice, f.consentConfirmed, f.newName));
    if (ImGui::Button("Crear", ImVec2(110.0f * s, 0.0f))) app.voiceTrainCreate();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancelar", ImVec2(110.0f * s, 0.0f))) f.showCreate = false;
}

void drawIntroduction(App& app) {
    ImGui::TextWrapped("Entrena un modelo con tu voz (o con una voz que te hayan autorizado) para usarlo en "
                       "Convertir. Todo se hace en este equipo.");
    if (ImGui::Button("Nuevo entrenamiento...")) app.windows.voiceTraining.showCreate = true;
}

// Paths are shown and handed on through pathText: a file or folder whose name is not UTF-8
// (copied into "fuentes" by hand) still draws instead of throwing.

// The duration of one source file: the record's, else the cache's while the file keeps its
// size, else a probe that the cache keeps.
double sourceSeconds(const fs::path& file, double fromRecord) {
    // A positive duration from the record settles it without touching the disk.
    if (fromRecord > 0.0) return fromRecord;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    const std::string key = pathText(file);
    double seconds = -1.0;
    // The size is part of the match, so a file replaced by one of another size is probed again. If
    // the size cannot be read, the cache is not consulted.
    if (!ec && sourceDurationCache().find(key, size, seconds)) return seconds;
    const AudioProbe probe = probeAudioFile(file);
    seconds = probedSeconds(static_cast<long long>(probe.lengthFrames), static_cast<int>(probe.sampleRate));
    // Probing opens the file, which is too slow to repeat for each row in each frame, so the
    // result is stored for the following ones.
    sourceDurationCache().store(key, ec ? 0 : size, seconds);
    return seconds;
}

void drawTrainSection(App& app, float s, bool wide, bool checkpoint);

// The copied sources of the open training, listed once per frame for both sections that ask.
const std::vector<fs::path>& frameSources(const Training& training) {
    // The statics hold one listing, valid for one frame and one folder. Starting at -1 forces a
    // listing on the first call, and comparing the folder covers a switch of training within a
    // frame. The returned reference is to the static vector, so a later call that lists again
    // changes what the caller sees.
    static int frame = -1;
    static fs::path folder;
    static std::vector<fs::path> files;
    if (frame != ImGui::GetFrameCount() || folder != training.folder) {
        files = listTrainSources(training);
        frame = ImGui::GetFrameCount();
        folder = training.folder;
    }
    return files;
}

}  // namespace

// Draws the ways to add audio, then the list of copies with their durations. While any task runs,
// adding and removing are both disabled, but the list itself stays visible.
void drawVoiceTrainAudio(App& app) {
    TrainingState& t = app.training;
    const float s = app.uiScaleFactor();
    const bool wide = wideTab(s);
    const bool busy = !t.task.empty();
    boldHeading("1. Audio de la voz");
    ImGui::TextWrapped("Voz sola (sin musica ni coros), seca y sin saturar. Lo ideal son 10 a 30 minutos. Se guarda "
                       "una copia en la carpeta del entrenamiento; tus grabaciones originales no se tocan.");
    ImGui::BeginDisabled(busy);
    // The argument chooses the scope: false for the selected clip, true for the clips of the
    // selected track.
    if (ImGui::Button("Anadir clip seleccionado")) app.voiceTrainAddClips(false);
    ImGui::SameLine();
    if (ImGui::Button("Anadir pista seleccionada")) app.voiceTrainAddClips(true);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Anade todos los clips (no silenciados) de la pista seleccionada en la Playlist.");
    if (wide) ImGui::SameLine();
    if (ImGui::Button("Anadir archivos...")) {
        const FileDialogResult r = openAudioFileDialog("Audio para entrenar", true);
        // Without a native dialog the typed path field is switched on as the other way in. It
        // stays on, since nothing in this tab switches it off. Cancelling a native dialog changes
        // nothing.
        if (!r.native) {
            app.toast("No hay dialogo de archivos en este sistema: arrastra una carpeta al campo de abajo", kAmber, 6.0);
            app.windows.voiceTraining.pathFieldShown = true;
        } else if (r.accepted)
            app.voiceTrainAddPaths(r.paths);
    }
    ImGui::SameLine();
    if (ImGui::Button("Anadir carpeta...")) {
        const FileDialogResult r = pickFolderDialog("Carpeta con audio para entrenar", "");
        if (!r.native) {
            app.toast("No hay dialogo de carpetas en este sistema", kAmber, 6.0);
            app.windows.voiceTraining.pathFieldShown = true;
        } else if (r.accepted && !r.paths.empty())
            app.voiceTrainAddPaths(r.paths);
    }
    if (app.windows.voiceTraining.pathFieldShown) {
        char* typed = app.windows.voiceTraining.pathFieldText;
        const size_t typedSize = sizeof app.windows.voiceTraining.pathFieldText;
        // A negative width leaves that much room on the right: the button's text, its padding on
        // both sides and the gap before it. With a text of 80, padding of 4 and spacing of 8, that
        // is 80 + 8 + 8 = 96.
        ImGui::SetNextItemWidth(-(ImGui::CalcTextSize("Anadir ruta").x + ImGui::GetStyle().FramePadding.x * 2.0f +
                                  ImGui::GetStyle().ItemSpacing.x));
        // With this flag the call returns true only when Enter is pressed, not on each edit.
        const bool entered = ImGui::InputTextWithHint("##tpath", "Ruta de un archivo o una carpeta de audio",
                                                      typed, typedSize, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        // The button is evaluated first on purpose: with the operands swapped, pressing Enter
        // would short-circuit the test and the button would not be drawn in that frame.
        if ((ImGui::Button("Anadir ruta") || entered) && typed[0] != '\0') {
            app.voiceTrainAddPaths({std::string(typed)});
            typed[0] = '\0';
        }
    }
    ImGui::EndDisabled();
    if (t.task == "sources") drawTrainTaskProgress(app, "Copiando audio");

    const std::vector<fs::path>& files = frameSources(t.current);
    if (files.empty()) {
        ImGui::TextDisabled("Todavia no hay audio.");
        return;
    }
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const fs::path& f : files) names.push_back(pathText(f.filename()));
    // rows, names, files and seconds are parallel: index i means the same file in all four, so
    // none may be sorted or filtered on its own.
    const std::vector<SourceRowFacts> rows = sourceRowsFacts(t.current.doc, names);
    std::vector<double> seconds(files.size());
    double total = 0.0;
    // Runs over all files, not just the visible rows, because the total needs each duration. A
    // duration that is not positive means unknown: it is left out of the sum and of its row.
    for (size_t i = 0; i < files.size(); ++i) {
        seconds[i] = sourceSeconds(files[i], rows[i].seconds);
        if (seconds[i] > 0.0) total += seconds[i];
    }

    const float rowH = ImGui::GetFrameHeightWithSpacing();
    // The box grows with its rows up to a cap, then scrolls. At scale 1 with rows of 23 pixels, 3
    // files take 75, while 8 would need 190 and get 170.
    const float height = std::min(170.0f * s, static_cast<float>(files.size()) * rowH + 6.0f);
    int removed = -1;
    if (ImGui::BeginChild("##sources", ImVec2(-1.0f, height), true)) {
        // Submits only the rows in view, so a long list costs little to draw.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(files.size()), rowH);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                // All the buttons are labelled "Quitar"; the file name in the ID stack tells them
                // apart.
                ImGui::PushID(names[i].c_str());
                ImGui::BeginDisabled(busy);
                // Only noted here and carried out after the child window ends, so the loop never
                // runs over a list that is being changed.
                if (ImGui::SmallButton("Quitar")) removed = i;
                ImGui::EndDisabled();
                ImGui::SameLine();
                ImGui::TextUnformatted(rows[i].label.c_str());
                if (seconds[i] > 0.0) {
                    ImGui::SameLine();
                    ImGui::TextDisabled("%s", formatTime(seconds[i]).c_str());
                }
                ImGui::PopID();
            }
    }
    // ImGui requires EndChild even when BeginChild returned false, hence its place outside the if.
    ImGui::EndChild();
    // files still holds this frame's listing, so the row disappears on the next frame.
    if (removed >= 0) app.voiceTrainRemoveSource(pathText(files[static_cast<size_t>(removed)]));
    ImGui::TextDisabled("%s", sourcesTotalLine(files.size(), formatTrainDuration(total)).c_str());
}

// While the dataset is being prepared, only its progress and "Cancelar" are drawn. Otherwise the
// section shows the last report, or an explanation when there is none, and the button that starts
// the work.
void drawVoiceTrainDataset(App& app) {
    TrainingState& t = app.training;
    const float s = app.uiScaleFactor();
    const bool wide = wideTab(s);
    boldHeading("2. Dataset");
    if (t.task == "dataset") {
        drawTrainTaskProgress(app, "Preparando");
        // Sets the flag and nothing more; this branch keeps drawing until t.task changes.
        if (ImGui::Button("Cancelar") && t.cancel) t.cancel->exchange(true);
        return;
    }
    const json& doc = t.current.doc;
    const json* report = reportOf(doc);
    if (report != nullptr) {
        ImGui::Text("%s", datasetSummaryLine(*report).c_str());
        for (const TrainNote& note : datasetNotes(doc)) drawTrainMessage(note.colour, note.text);
    } else {
        ImGui::TextWrapped("Limpia el audio (filtro de graves, cortes en los silencios, descarta lo saturado), lo "
                           "divide en trozos y analiza la entonacion y el contenido.");
    }
    // Needs a usable engine, at least one source and no running task; the gate also carries the
    // text shown beside a disabled button.
    const ButtonGate gate = datasetGate(engineUsable(app), !frameSources(t.current).empty(), !t.task.empty());
    ImGui::BeginDisabled(!gate.enabled);
    if (ImGui::Button(datasetButtonLabel(doc).c_str())) {
        // Preparing again discards the checkpoint, so when one exists the click only requests the
        // confirmation, which drawVoiceTrainPopups opens later in the same frame.
        if (trainCanResume(t.current))
            t.confirmRedoDataset = true;
        else
            app.voiceTrainDataset();
    }
    ImGui::EndDisabled();
    if (!gate.reason.empty()) {
        if (wide) ImGui::SameLine();
        ImGui::TextDisabled("%s", gate.reason.c_str());
    }
}

namespace {

// Leaves the width set for the next item, so the slider must follow the call directly. In a wide
// tab it shares the label's line from a fixed column; otherwise it falls on the line below.
void sliderLabel(const char* label, float s, bool wide) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    if (wide) ImGui::SameLine(170.0f * s);
    ImGui::SetNextItemWidth(-1.0f);
}

void drawPlot(const char* id, const std::vector<float>& values, const char* overlay, float s) {
    // A line needs two points. FLT_MAX for both limits lets ImGui scale the plot to the values
    // themselves.
    if (values.size() < 2) return;
    ImGui::PlotLines(id, values.data(), static_cast<int>(values.size()), 0, overlay, FLT_MAX, FLT_MAX,
                     ImVec2(ImGui::GetContentRegionAvail().x, 50.0f * s));
}

// The settings come first, then either the live progress with pause and stop or the start buttons,
// and last the epoch history, which is drawn in both cases.
void drawTrainSection(App& app, float s, bool wide, bool checkpoint) {
    TrainingState& t = app.training;
    const json& doc = t.current.doc;
    const bool training = t.task == "train";
    const int done = epochsDone(doc);
    boldHeading("3. Entrenamiento");

    // The settings stay visible but locked while training runs.
    ImGui::BeginDisabled(training);
    sliderLabel("Epocas", s, wide);
    ImGui::SliderInt("##ep", &t.params.epochs, epochsSliderMin(done), 1000, "%d");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Pasadas completas por el dataset. 10 minutos de voz: 100-300 suele bastar.\nMas no siempre "
                          "es mejor: escucha las exportaciones intermedias.");
    sliderLabel("Tamano de lote", s, wide);
    // Nested in the outer block: the batch size is also locked when a checkpoint exists, since
    // resuming must keep it. The tooltip allows disabled items so that it can explain why.
    ImGui::BeginDisabled(checkpoint);
    ImGui::SliderInt("##bs", &t.params.batchSize, 1, 16, "%d");
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", checkpoint ? "No se puede cambiar al reanudar (empieza de cero para cambiarlo)."
                                           : "Trozos por paso. Mas grande = mas memoria. 4 va bien en CPU; 8-12 con "
                                             "GPU de 8 GB.");
    sliderLabel("Guardar cada", s, wide);
    // The text serves as the slider's printf format, so a percent sign in it would be interpreted.
    // It is built before the slider handles input, so during a drag it trails the value by one
    // frame.
    ImGui::SliderInt("##se", &t.params.saveEvery, 1, 50, saveEveryText(t.params.saveEvery).c_str());
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Cada cuantas epocas se guarda el punto de control (tambien al pausar y al terminar).");
    ImGui::EndDisabled();

    const std::string stepsLine = stepsPerEpochLine(doc, t.params.batchSize);
    if (!stepsLine.empty()) disabledWrapped(stepsLine);
    disabledWrapped("En CPU es lento (horas); con una GPU NVIDIA es mucho mas rapido. Puedes pausar y seguir otro dia.");

    if (training) {
        // The snapshot comes before the refresh, so the rest of this branch draws one consistent
        // state. doc is a reference, so any change the refresh makes to the document already shows
        // in the history below.
        const ProgressCopy p = copyTrainProgress(t.progress);
        app.voiceTrainRefresh();
        if (p.hasStep) {
            ImGui::ProgressBar(trainStepFraction(p.step), ImVec2(-1.0f, 0.0f), trainEpochTitle(p.step).c_str());
            ImGui::TextUnformatted(trainStepLine(p.step).c_str());
            disabledWrapped(trainLossesLine(p.step, p.device));
        } else {
            ImGui::ProgressBar(static_cast<float>(std::clamp(p.fraction, 0.0, 1.0)), ImVec2(-1.0f, 0.0f), "");
            ImGui::TextWrapped("%s", p.stage.empty() ? "Iniciando" : p.stage.c_str());
        }
        // Once a pause is under way both buttons disappear, so neither can be pressed again from
        // here while it finishes.
        if (t.pausing) {
            ImGui::TextDisabled("Pausando: termina el paso en curso y guarda...");
        } else {
            if (ImGui::Button("Pausar", ImVec2(110.0f * s, 0.0f))) app.voiceTrainPause();
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Termina el paso en curso, guarda el punto de control y para. Se reanuda despues.");
            ImGui::SameLine();
            // Does not stop anything yet: the confirmation popup sets the cancel flag if the user
            // accepts.
            if (ImGui::Button("Detener", ImVec2(110.0f * s, 0.0f))) t.confirmStop = true;
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Para de inmediato. Se pierde lo hecho desde el ultimo punto de control.");
        }
        if (p.hasStep) drawPlot("##stepmel", p.stepMel, "Perdida mel por paso", s);
    } else {
        // This branch also runs while another task, such as "dataset", is active, so the gate is
        // told about any task.
        const ButtonGate gate = trainStartGate(engineUsable(app), doc, !t.task.empty());
        if (!checkpoint) {
            ImGui::BeginDisabled(!gate.enabled);
            // The argument says whether to resume: false starts from zero, true continues from the
            // checkpoint.
            if (ImGui::Button("Entrenar", ImVec2(150.0f * s, 0.0f))) app.voiceTrainStart(false);
            ImGui::EndDisabled();
            if (!gate.reason.empty()) ImGui::TextDisabled("%s", gate.reason.c_str());
        } else {
            // Resuming also depends on the epochs done against the epochs asked for, whereas
            // starting from zero depends on the gate alone.
            ImGui::BeginDisabled(!resumeEnabled(gate, done, t.params.epochs));
            if (ImGui::Button("Reanudar", ImVec2(150.0f * s, 0.0f))) app.voiceTrainStart(true);
            ImGui::EndDisabled();
            ImGui::SameLine();
            ImGui::BeginDisabled(!gate.enabled);
            if (ImGui::Button("Empezar de cero", ImVec2(150.0f * s, 0.0f))) app.voiceTrainStart(false);
            ImGui::EndDisabled();
            const std::string paused = pausedLine(doc);
            if (!paused.empty()) ImGui::TextDisabled("%s", paused.c_str());
            // With 200 epochs done and the slider at 200 the finished line is shown. Raising the
            // slider to 300 brings back the gate's reason, if it has one.
            if (done >= t.params.epochs)
                ImGui::TextDisabled("%s", finishedLine(gate).c_str());
            else if (!gate.reason.empty())
                ImGui::TextDisabled("%s", gate.reason.c_str());
        }
    }

    // Outside the branches above, so the curves remain after training ends. With a single epoch
    // the history line appears without plots, because drawPlot needs two values.
    const std::string history = historyLine(doc);
    if (!history.empty()) {
        ImGui::TextUnformatted(history.c_str());
        drawPlot("##epmel", historyMelValues(doc), "Perdida mel por epoca (entrenamiento)", s);
        drawPlot("##valmel", historyValValues(doc), "Distancia mel en validacion (menor = mejor)", s);
    }
}

void drawExportSection(App& app, bool checkpoint) {
    TrainingState& t = app.training;
    drawTrainHeading("4. Exportar");
    ImGui::TextWrapped("Crea un archivo .tavrovoice (pesos, indice y datos del entrenamiento con la declaracion de "
                       "permiso) en la carpeta Modelos de voz, y una copia .pth + .index en la carpeta export del "
                       "entrenamiento para programas compatibles con RVC.");
    if (t.task == "export") {
        drawTrainTaskProgress(app, "Exportando");
    } else {
        // Export needs a checkpoint and no running task; the hint is worked out from the same two
        // facts.
        ImGui::BeginDisabled(!checkpoint || !t.task.empty());
        if (ImGui::Button("Exportar modelo")) app.voiceTrainExport();
        ImGui::EndDisabled();
        const std::string hint = exportHint(checkpoint, t.task);
        if (!hint.empty()) {
            ImGui::SameLine();
            ImGui::TextDisabled("%s", hint.c_str());
        }
        for (const std::string& line : exportLines(t.current.doc)) ImGui::TextDisabled("%s", line.c_str());
    }
    // Shown only when idle, so an old error does not sit beside the progress of a new task. The
    // task that caused it is not checked, so errors are not limited to exports.
    if (!t.lastError.empty() && t.task.empty()) drawTrainMessage(kRed, t.lastError);
}

}  // namespace

// Calls the sections in the order the user works through them. The picker comes first, so a
// training opened by a click is already the current one when the sections below are drawn.
void drawVoiceTraining(App& app) {
    TrainingState& t = app.training;
    const float s = app.uiScaleFactor();
    const bool wide = wideTab(s);
    // Asked for in each frame until listLoaded is set.
    if (!t.listLoaded) app.voiceTrainList();
    const bool busy = !t.task.empty();

    // Switching or creating is locked while a task runs, because the task and the sections share
    // t.current.
    ImGui::BeginDisabled(busy);
    // Leaves room for "Nuevo..." on the right but never shrinks the combo below 120 pixels.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 120.0f * s));
    const std::string closed = trainingsComboText(t.open, t.open ? voice::modelDisplayName(t.current) : "");
    if (ImGui::BeginCombo("##trainings", closed.c_str())) {
        for (size_t i = 0; i < t.list.size(); ++i) {
            const Training& entry = t.list[i];
            // ImGui hides what follows "##" but uses it in the ID, so two trainings with the same
            // name and status remain separate entries.
            const std::string label =
                trainingsComboEntry(voice::modelDisplayName(entry), trainStatusText(entry)) + "##" + std::to_string(i);
            if (ImGui::Selectable(label.c_str(), t.open && entry.folder == t.current.folder))
                app.voiceTrainOpen(pathText(entry.folder));
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("Nuevo...")) app.windows.voiceTraining.showCreate = true;
    ImGui::EndDisabled();

    if (t.open) {
        if (ImGui::SmallButton("Abrir carpeta del entrenamiento")) shellOpen(pathText(t.current.folder));
        ImGui::SameLine();
        ImGui::TextDisabled("%s", trainingFactsLine(t.current.doc).c_str());
    }
    ImGui::Separator();

    // The form takes precedence over an open training, which stays open behind it and returns when
    // the form is hidden.
    if (app.windows.voiceTraining.showCreate) {
        drawCreateForm(app, s);
    } else if (t.open) {
        const bool checkpoint = trainCanResume(t.current);
        drawVoiceTrainAudio(app);
        ImGui::Separator();
        drawVoiceTrainDataset(app);
        ImGui::Separator();
        drawTrainSection(app, s, wide, checkpoint);
        ImGui::Separator();
        drawExportSection(app, checkpoint);
    } else {
        drawIntroduction(app);
    }
    // Drawn in every state and after the sections, so a request made by a button above opens its
    // popup in the same frame.
    drawVoiceTrainPopups(app);
}

}  // namespace tavro
