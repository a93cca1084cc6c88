// The Voice Lab window: the local AI engine (install, repair, uninstall, the Python search),
// the voice models of the models folder with what the worker read from each, the conversion
// settings, the permission tick, "Convertir clip" with its progress and cancel, and the A/B
// switch of the last conversion. Tabs "Convertir" and "Entrenar" (voice_training.cpp). Keeps no
// state of its own: it reads and edits App::voiceLab. Docked panel; UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app.h"
#include "foundation/file_dialogs.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "panels/training_rules.h"
#include "panels/voice_lab_rules.h"
#include "panels/voice_training.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "voice/engine_paths.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// No alpha here: rgba adds full opacity for text, and the drawing calls give their own.
constexpr uint32_t kGreen = 0x3DDA92, kAmber = 0xF5BB4B, kRed = 0xFF455D, kViolet = 0xA88AFF, kDetail = 0x626B7C;

ImVec4 rgba(uint32_t c) { return ImGui::ColorConvertU32ToFloat4(colorU32(c, 1.0f)); }

void boldText(const char* text) {
    // The bold font can be absent, in which case the text uses the current one. Push and pop share
    // the condition so that the font stack stays balanced.
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text);
    if (uiFonts().bold) ImGui::PopFont();
}

void wrappedColoured(uint32_t c, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(c));
    // The text is passed as an argument to a fixed format, so percent signs in error messages or
    // paths are printed literally.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

void greyWrapped(const std::string& text) {
    // Takes the theme's disabled colour by hand because ImGui::TextDisabled doesn't wrap long
    // lines.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

const nlohmann::json* infoOf(const App& app, const std::string& path) {
    auto it = app.voiceLab.modelInfo.find(path);
    // Null means that nothing has been read for this path yet. Otherwise the result points into
    // voiceLab.modelInfo and is no copy, so it must not be kept beyond a change to that entry.
    return it == app.voiceLab.modelInfo.end() ? nullptr : &it->second;
}

}  // namespace

// Draws the icon straight onto the draw list and then moves the cursor past it, so the text wraps
// in the space that remains. Sizes follow the font: at 16 pixels the icon is 12.8 wide and the
// text starts 22.4 to the right. `colour` counts just when `ok` is false; a good status has fixed
// colours.
void drawVoiceStatusLine(bool ok, uint32_t colour, const std::string& text) {
    const float h = ImGui::GetFontSize();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    drawIcon(ImGui::GetWindowDrawList(), ok ? IconCheck : IconCross, ImVec2(p.x + 0.5f * h, p.y + 0.5f * h), 0.8f * h,
             colorU32(ok ? kGreen : colour, 1.0f));
    ImGui::SetCursorScreenPos(ImVec2(p.x + 1.4f * h, p.y));
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(ok ? 0xF3F5FA : colour));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

void drawVoiceProgress(App& app, const char* defaultTitle) {
    if (!app.voiceLab.progress) return;
    // Bar, title and detail are all drawn from this one copy rather than from the shared progress,
    // which a running job may update in between.
    const VoiceProgressView v = copyProgress(app.voiceLab.progress);
    // The fraction is clamped in case a job reports a value outside 0 to 1, and the empty overlay
    // text hides ImGui's own percentage.
    ImGui::ProgressBar(static_cast<float>(std::clamp(v.fraction, 0.0, 1.0)), ImVec2(-1.0f, 0.0f), "");
    ImGui::TextWrapped("%s", progressLine(v.title, defaultTitle, v.step, app.voiceLab.installing).c_str());
    if (!v.detail.empty()) wrappedColoured(kDetail, v.detail);
}

void drawVoiceEnginePanel(App& app) {
    VoiceLabState& vl = app.voiceLab;
    boldText("Motor de conversion");
    // The engine's state is read on first display and kept afterwards; uninstalling below asks for
    // it again.
    if (!vl.engineRead) app.voiceRefreshEngine();
    if (vl.installing) {
        drawVoiceProgress(app, "Instalando");
        // This raises a flag and nothing more. The panel goes on showing the installation until
        // `installing` turns false, so the button doesn't mean that the work has already stopped.
        if (ImGui::Button("Cancelar instalacion") && vl.cancel) vl.cancel->store(true);
        return;
    }
    // An outdated engine is treated like an absent one below, since it needs the same Python
    // search and the same install dialog; just the wording differs.
    if (vl.engine.installed && !vl.engine.outdated) {
        if (vl.engine.missingBase.empty()) {
            drawVoiceStatusLine(true, kGreen,
                                "Instalado: PyTorch " + vl.engine.torch + " en " + deviceName(vl.engine.device) +
                                    ", Python " + vl.engine.python + ".");
        } else {
            // Conversion and training need them: the repair installs again, which downloads them.
            drawVoiceStatusLine(false, kAmber, missingBaseLine(vl.engine.missingBase));
            greyWrapped("Pulsa Reparar para volver a instalar el motor; los descarga de nuevo.");
        }
        if (ImGui::SmallButton("Reparar")) {
            // The repair runs through the install dialog, which needs a Python. If none is known,
            // the button starts a new search instead, and the dialog opens on a later press once
            // one has been found.
            if (vl.python.found)
                vl.openInstallModal = true;
            else {
                vl.pythonChecked = false;
                app.voiceCheckPython();
            }
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Vuelve a comprobar e instalar lo que falte.");
        ImGui::SameLine();
        if (ImGui::SmallButton("Desinstalar")) vl.openUninstallModal = true;
        ImGui::SameLine();
        if (ImGui::SmallButton("Abrir carpeta del motor")) shellOpen(pathToUtf8(vl.paths.root));
        // The search also runs for an engine that is already installed, so that Reparar knows its
        // answer before it is pressed.
        if (!vl.pythonChecked) app.voiceCheckPython();
    } else {
        if (!vl.engine.installed)
            ImGui::TextWrapped(
                "Para convertir voces hace falta el motor de IA local (se instala una vez). Funciona sin internet "
                "despues de instalarlo y nunca envia tu audio a ningun servidor.");
        else
            drawVoiceStatusLine(false, kAmber, "El motor instalado es de otra version: hay que actualizarlo.");
        // The search's answer takes the rows its longest outcome (not found: the status, the
        // advice and the buttons) needs from the first frame, so nothing below moves when it comes.
        static const char* const kNoPythonAdvice =
            "Instala Python 3.12 o mas nuevo (por ejemplo 3.13) con el gestor de paquetes de tu sistema, o "
            "descargalo gratis de python.org, y vuelve a comprobar.";
        const ImGuiStyle& st = ImGui::GetStyle();
        const float answerTop = ImGui::GetCursorPosY();
        // The height of the longest answer: a status line, the advice wrapped to the present
        // width, its spacing and a row of buttons. It is measured again each frame, so resizing
        // the panel or changing the font keeps it right.
        const float answerRows =
            ImGui::GetTextLineHeightWithSpacing() +
            ImGui::CalcTextSize(kNoPythonAdvice, nullptr, false, ImGui::GetContentRegionAvail().x).y +
            st.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
        if (!vl.pythonChecked) {
            app.voiceCheckPython();
            ImGui::TextDisabled("Buscando Python...");
        } else if (vl.python.found) {
            drawVoiceStatusLine(true, kGreen, "Python " + vl.python.version + " encontrado.");
            if (ImGui::Button(vl.engine.outdated ? "Actualizar motor de voz..." : "Instalar motor de voz..."))
                vl.openInstallModal = true;
        } else {
            drawVoiceStatusLine(false, kAmber, vl.python.message);
            ImGui::TextWrapped("%s", kNoPythonAdvice);
            if (ImGui::Button("Abrir python.org")) openUrl("https://www.python.org/downloads/");
            ImGui::SameLine();
            if (ImGui::Button("Volver a comprobar")) {
                vl.pythonChecked = false;
                app.voiceCheckPython();
            }
        }
        const float answerUsed = ImGui::GetCursorPosY() - answerTop;
        // Dummy adds one item spacing after itself, so that much is taken off. With 120 reserved,
        // 40 used and a spacing of 4, the filler is 76 and the next item starts exactly 120 below
        // the top. An answer that is already tall enough gets no filler.
        const float answerPad = answerRows - answerUsed - st.ItemSpacing.y;
        if (answerPad > 0) ImGui::Dummy(ImVec2(0.0f, answerPad));
    }
    // Placed after both branches, so a failed installation is reported whether or not an engine
    // exists. During a new attempt the early return above hides it.
    if (!vl.installError.empty()) wrappedColoured(kRed, vl.installError);
}

// Lists the model files, then shows what is known of the chosen one, then its index. The choice
// goes through voiceChooseModel, while the index is written straight into voiceLab.indexPath.
void drawVoiceModels(App& app) {
    VoiceLabState& vl = app.voiceLab;
    const float s = app.uiScaleFactor();
    boldText("Modelos de voz");
    const fs::path folder = defaultProjectsDir() / "Modelos de voz";
    std::error_code ec;
    // The overload with an error code makes a missing or unreadable folder count as absent instead
    // of throwing in the middle of a frame.
    const bool exists = fs::is_directory(folder, ec);
    if (exists) {
        if (ImGui::SmallButton("Abrir carpeta")) shellOpen(pathToUtf8(folder));
    } else if (ImGui::SmallButton("Crear carpeta de modelos")) {
        std::error_code mk;
        // `exists` was read before this, so the new folder is first listed on the next frame.
        fs::create_directories(folder, mk);
        if (mk) app.toast("No se pudo crear la carpeta: " + mk.message(), kRed, 4.0);
    }
    ImGui::SameLine();
    ImGui::TextDisabled("%s", pathToUtf8(folder).c_str());

    std::vector<fs::path> models, indexes;
    // The tests run left to right: the folder is listed only if it exists, and that one call fills
    // both models and indexes. With nothing to choose, the function ends here and the details of
    // an earlier choice aren't drawn.
    if (!exists || !listVoiceModels(folder, models, indexes) || models.empty()) {
        ImGui::TextWrapped(
            "Entrena uno en la pestana Entrenar, o copia aqui tus modelos de voz (.tavrovoice, o .pth de RVC "
            "v1/v2 con sus indices .index). Solo voces propias o con permiso de su dueno.");
        return;
    }
    for (const fs::path& m : models) {
        const std::string full = pathToUtf8(m);
        // The full path after ## isn't shown, but it makes the identity unique; two files with the
        // same name in different folders would otherwise clash.
        const std::string label = pathToUtf8(m.filename()) + "##" + full;
        const float rowX = ImGui::GetCursorPosX();
        if (ImGui::Selectable(label.c_str(), full == vl.modelPath, ImGuiSelectableFlags_SpanAvailWidth))
            app.voiceChooseModel(full);
        // The size sits in a column 60 scaled pixels in from the right edge, and no further left
        // than 10 when the panel is very narrow.
        ImGui::SameLine(std::max(10.0f, rowX + ImGui::GetContentRegionAvail().x - 60.0f * s));
        std::error_code se;
        const auto size = fs::file_size(m, se);
        // A file that can't be measured, for instance one deleted since the listing, shows as size
        // zero.
        ImGui::TextDisabled("%s", formatBytes(se ? 0 : size).c_str());
    }
    if (vl.modelPath.empty()) return;

    const nlohmann::json* info = infoOf(app, vl.modelPath);
    // Four states in order: being read, not read, read with an error, read. The first is tested
    // before the missing entry so that a model already being read isn't requested again.
    if (vl.inspecting.count(vl.modelPath) != 0) {
        ImGui::TextDisabled("Leyendo el modelo...");
    } else if (info == nullptr) {
        // The reading is done by the engine, so without a usable one the request is held back.
        // Once the engine is there, the next frame makes it without the user choosing the model
        // again.
        if (!vl.engine.installed || vl.engine.outdated)
            ImGui::TextDisabled("Instala el motor para leer los datos del modelo.");
        else
            app.voiceInspect(vl.modelPath);
    } else if (info->contains("error")) {
        const auto& e = (*info)["error"];
        // The error value is checked before use, because get<std::string> throws on any other JSON
        // type.
        drawVoiceStatusLine(false, kRed, e.is_string() ? e.get<std::string>() : std::string("Error"));
    } else {
        drawVoiceStatusLine(true, kGreen, modelInfoLine(*info));
        // The description is optional: a missing, non-text or empty one is left out.
        if (info->contains("info") && (*info)["info"].is_string() && !(*info)["info"].get<std::string>().empty())
            greyWrapped((*info)["info"].get<std::string>());
        const std::string creator = modelCreatorLine(*info);
        if (!creator.empty()) greyWrapped(creator);
        if (indexIncompatible(*info))
            drawVoiceStatusLine(false, kAmber, "El indice que lo acompana no es de este tipo de modelo.");
    }

    // This format carries its index inside, so there is no file to choose and the line just
    // reports whether one is there. While the model is still unread, it reads as having none.
    if (lowerExtension(vl.modelPath) == ".tavrovoice") {
        ImGui::TextDisabled("%s", info != nullptr && indexEmbedded(*info) ? "Indice incluido en el modelo."
                                                                         : "Este modelo no trae indice.");
    } else {
        // The closed combo shows the file name alone; the stored value remains the full path, and
        // an empty path stands for no index.
        const std::string closed =
            "Indice: " + (vl.indexPath.empty() ? std::string("Sin indice") : pathToUtf8(utf8ToPath(vl.indexPath).filename()));
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##index", closed.c_str())) {
            if (ImGui::Selectable("Sin indice", vl.indexPath.empty())) vl.indexPath.clear();
            for (const fs::path& ix : indexes) {
                const std::string full = pathToUtf8(ix);
                if (ImGui::Selectable((pathToUtf8(ix.filename()) + "##" + full).c_str(), full == vl.indexPath))
                    vl.indexPath = full;
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("El indice acerca el timbre al de las grabaciones de entrenamiento. Debe ser del mismo modelo.");
    }
}

namespace {

void settingLabel(const char* label, float s, bool narrow) {
    // Has to come directly before its control, because SetNextItemWidth applies to the next item
    // drawn. On a narrow screen the control goes onto a line of its own; otherwise it starts at a
    // common column so that the sliders line up.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    if (!narrow) ImGui::SameLine(170.0f * s);
    ImGui::SetNextItemWidth(-1.0f);
}

void drawConvertSection(App& app, float s, bool narrow) {
    VoiceLabState& vl = app.voiceLab;
    boldText("Convertir un clip");
    Track* track = nullptr;
    // `track` is filled in by the same lookup. Without an open project neither is set, and the
    // section shows the hint instead.
    const Clip* clip = app.projectOpen ? app.project.findClipAndTrack(app.activeClipId, &track) : nullptr;
    if (clip != nullptr) {
        ImGui::Text("Clip: %s", clip->name.c_str());
        // At least 1, so that the duration below can't divide by zero.
        const double rate = std::max(1, app.project.sampleRate);
        ImGui::TextDisabled("Pista \"%s\" - %s", track != nullptr ? track->name.c_str() : "?",
                            formatTime(static_cast<double>(clip->length) / rate).c_str());
    } else {
        ImGui::TextDisabled("Selecciona en la Playlist el clip de voz que quieres convertir.");
    }

    const nlohmann::json* info = vl.modelPath.empty() ? nullptr : infoOf(app, vl.modelPath);
    const bool modelError = info != nullptr && info->contains("error");

    // The slider works in whole semitones. The rounded number is written back below on every
    // frame, so a stored 2.6 becomes 3 as soon as this section is drawn, even if nobody touches
    // the slider.
    int tr = static_cast<int>(std::lround(vl.convert.transpose));
    settingLabel("Transposicion", s, narrow);
    sliderIntBeside("##tr", &tr, -24, 24, transposeText(tr).c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) tr = 0;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Sube o baja la entonacion. +12 = una octava arriba (de voz grave a aguda suele ir entre "
                          "+5 y +12). Clic derecho: 0.");
    vl.convert.transpose = tr;

    // Derived anew on each frame from the chosen model, so it can't keep the answer of the
    // previous one. The strength slider is usable with either kind of index, a separate file or
    // one inside the model.
    vl.convert.indexEmbedded = info != nullptr && indexEmbedded(*info);
    settingLabel("Fuerza del indice", s, narrow);
    float ir = static_cast<float>(vl.convert.indexRate);
    ImGui::BeginDisabled(vl.indexPath.empty() && !vl.convert.indexEmbedded);
    if (ImGui::SliderFloat("##ir", &ir, 0.0f, 1.0f, "%.2f")) vl.convert.indexRate = ir;
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Mas alto = timbre mas parecido al entrenamiento (tambien marca mas los defectos del dataset).");

    settingLabel("Proteger consonantes", s, narrow);
    float pt = static_cast<float>(vl.convert.protect);
    // The text is passed as the slider's format, so ImGui reads it by printf rules: a literal
    // percent sign in it has to be doubled.
    if (ImGui::SliderFloat("##pt", &pt, 0.0f, 0.5f, protectText(pt).c_str())) vl.convert.protect = pt;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Conserva las consonantes y respiraciones originales (tramos sin entonacion). Mas bajo = mas "
                          "proteccion; 0,5 = apagado.");

    settingLabel("Volumen del modelo", s, narrow);
    float rm = static_cast<float>(vl.convert.rmsMix);
    if (ImGui::SliderFloat("##rm", &rm, 0.0f, 1.0f, "%.2f")) vl.convert.rmsMix = rm;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("0 = la conversion sigue la dinamica de tu toma; 1 = la dinamica que genere el modelo.");

    const int speakers = info != nullptr ? speakerCount(*info) : 0;
    if (speakers >= 2) {
        settingLabel("Voz del modelo (id)", s, narrow);
        // Ids count from 0, so the last one is speakers - 1. An id of 5 kept from a larger model
        // becomes 2 in a model with three voices.
        int sp = std::clamp(vl.convert.speaker, 0, speakers - 1);
        ImGui::SliderInt("##sp", &sp, 0, speakers - 1, "%d");
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) sp = 0;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("El archivo reserva hueco para %d voces. Los modelos entrenados con una sola persona\ncasi "
                              "siempre usan solo la 0. Clic derecho: volver a 0.",
                              speakers);
        vl.convert.speaker = sp;
    } else {
        // A model with a single voice, or one not read yet, uses id 0; a choice made for another
        // model isn't carried over unseen.
        vl.convert.speaker = 0;
    }

    if (!vl.modelPath.empty()) {
        // Permission is recorded per model path, so choosing another model shows that model's own
        // tick, and one confirmation doesn't cover the rest.
        bool ticked = vl.consented.count(vl.modelPath) != 0;
        if (ImGui::Checkbox("Es mi voz o tengo permiso de su dueno para usarla", &ticked)) {
            if (ticked)
                vl.consented.insert(vl.modelPath);
            else
                vl.consented.erase(vl.modelPath);
        }
    }

    ImGui::Spacing();
    if (vl.converting) {
        drawVoiceProgress(app, "Convirtiendo");
        // As with the installation, this asks for a stop; the progress stays in view until
        // `converting` is cleared.
        if (ImGui::Button("Cancelar conversion") && vl.cancel) vl.cancel->store(true);
    } else {
        // All the conditions are gathered here and judged by convertBlockReason. An empty reason
        // enables the button, and any other is printed beside it, so the state of the button and
        // its explanation can't disagree.
        ConvertGate gate;
        gate.engineInstalled = vl.engine.installed;
        gate.engineOutdated = vl.engine.outdated;
        gate.installing = vl.installing;
        gate.modelChosen = !vl.modelPath.empty();
        gate.modelError = modelError;
        gate.consented = vl.consented.count(vl.modelPath) != 0;
        gate.clipActive = clip != nullptr;
        const std::string reason = convertBlockReason(gate);
        ImGui::BeginDisabled(!reason.empty());
        if (ImGui::Button("Convertir clip", ImVec2(160.0f * s, 0.0f))) app.voiceStartConvert();
        ImGui::EndDisabled();
        if (!reason.empty()) {
            if (!narrow) ImGui::SameLine();
            ImGui::TextDisabled("%s", reason.c_str());
        }
        if (!vl.lastError.empty()) wrappedColoured(kRed, vl.lastError);
    }

    // Both tracks are looked up by id on each frame, so the switch disappears if either is deleted
    // and returns if an undo brings it back.
    const Track* original = app.project.findTrack(vl.abOriginalTrackId);
    const Track* converted = app.project.findTrack(vl.abConvertedTrackId);
    if (app.projectOpen && original != nullptr && converted != nullptr) {
        ImGui::Spacing();
        // The label names what the next press will bring. A muted original means the converted
        // track is sounding, so the original is offered; a muted converted track gives the
        // reverse. With neither muted, the original is offered.
        const char* label = original->mute                          ? "A/B: escuchar la original"
                            : converted->mute                       ? "A/B: escuchar la convertida"
                                                                    : "A/B: escuchar la original";
        if (ImGui::Button(label, ImVec2(220.0f * s, 0.0f))) app.voiceToggleAB();
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Silencia una pista y activa la otra (se puede deshacer). Comando: voice.ab");
        // The press above changes the project, so the earlier pointers aren't used again for the
        // names.
        const Track* o = app.project.findTrack(vl.abOriginalTrackId);
        const Track* c = app.project.findTrack(vl.abConvertedTrackId);
        if (o != nullptr && c != nullptr) ImGui::TextDisabled("\"%s\"  /  \"%s\"", o->name.c_str(), c->name.c_str());
    }
}

void drawInstallModals(App& app, float s) {
    VoiceLabState& vl = app.voiceLab;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The buttons elsewhere in the window just set a flag, because OpenPopup and BeginPopupModal
    // must run under the same ImGui identity scope. Clearing the flag at once makes each request
    // open the dialog a single time.
    if (vl.openInstallModal) {
        vl.openInstallModal = false;
        // The width fits the screen and the zero height lets the dialog size itself to its text.
        // On a work area 400 wide at scale 1 it is 384; on 1920 it is 520.
        ImGui::SetNextWindowSize(ImVec2(std::min(vp->WorkSize.x - 16.0f * s, 520.0f * s), 0.0f));
        ImGui::OpenPopup("Instalar motor de voz");
    }
    if (ImGui::BeginPopupModal("Instalar motor de voz", nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        // In a window that resizes to its content, wrapped text needs a limit of its own, or text
        // and window would depend on each other's width. The limit is 16 to 20 scaled pixels below
        // the dialog's width.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(vp->WorkSize.x - 32.0f * s, 500.0f * s));
        ImGui::TextWrapped("Se va a descargar e instalar, en una carpeta propia de TAVRO STUDIO AI:");
        ImGui::Bullet();
        ImGui::TextWrapped("PyTorch, NumPy, SciPy, faiss y einops (versiones fijadas, desde PyPI). El modelo de "
                           "separacion de pistas (HTDemucs, unos 80 MB) se baja aparte la primera vez que separes.");
        ImGui::Bullet();
        ImGui::TextWrapped("Modelos base HuBERT y RMVPE (unos 360 MB, de Hugging Face, licencia MIT), con su huella "
                           "SHA-256 comprobada.");
        ImGui::TextWrapped("Ocupara entre 1 y 6 GB segun el sistema y puede tardar varios minutos. No se modifica tu "
                           "Python ni nada fuera de esta carpeta:");
        wrappedColoured(kDetail, pathToUtf8(vl.paths.root));
        ImGui::TextWrapped("Despues, la conversion funciona sin internet. Tu audio y tus modelos no salen de este equipo.");
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        if (ImGui::Button("Instalar", ImVec2(120.0f * s, 0.0f))) {
            // The dialog closes straight away; the engine panel reports the progress for as long
            // as `installing` is set.
            app.voiceStartInstall();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancelar", ImVec2(120.0f * s, 0.0f))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (vl.openUninstallModal) {
        vl.openUninstallModal = false;
        ImGui::OpenPopup("Desinstalar motor de voz");
    }
    if (ImGui::BeginPopupModal("Desinstalar motor de voz", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Se borrara la carpeta del motor (entorno de Python y modelos base).");
        ImGui::TextUnformatted("Tus modelos de voz, proyectos y audios convertidos NO se tocan.");
        if (ImGui::Button("Desinstalar", ImVec2(120.0f * s, 0.0f))) {
            std::string error;
            if (voice::removeEngineFolder(vl.paths.root, error))
                app.toast("Motor de voz desinstalado", 0x9CA5B8, 5.0);
            else
                app.toast(error, kRed, 8.0);
            // The state is read again after a failure as well as a success, so the panel reflects
            // what is on disk and not what was asked for. The dialog closes in both cases, and a
            // toast gives the outcome.
            app.voiceRefreshEngine();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancelar", ImVec2(120.0f * s, 0.0f))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

// Draws the parts in the order they depend on each other: engine paths, engine panel, the two
// tabs, then the dialogs. The buttons in the engine panel leave flags in App::voiceLab that the
// dialogs pick up at the end of the same frame.
void drawVoiceLab(App& app) {
    if (!dock::begin("Voice Lab###voicelab", &app.windows.voiceLab.show)) {
        // dock::end is paired with dock::begin even when the window turns out not to be drawn.
        dock::end();
        return;
    }
    const float s = app.uiScaleFactor();
    // Judged by the main window's width and not by this panel's, so docking the panel in a slim
    // column doesn't change the layout of the settings.
    const bool narrow = ImGui::GetMainViewport()->WorkSize.x < 600.0f * s;
    if (uiFonts().title) ImGui::PushFont(uiFonts().title);
    ImGui::TextColored(rgba(kViolet), "TAVRO VOICE LAB");
    if (uiFonts().title) ImGui::PopFont();
    ImGui::TextDisabled("Convierte y entrena voces propias o autorizadas, siempre en local.");
    ImGui::Separator();
    // Must come before the engine panel, which opens and displays paths.root.
    app.voiceEnsurePaths();
    drawVoiceEnginePanel(app);
    ImGui::Separator();
    if (ImGui::BeginTabBar("##vltabs")) {
        if (ImGui::BeginTabItem("Convertir")) {
            drawVoiceModels(app);
            ImGui::Separator();
            drawConvertSection(app, s, narrow);
            ImGui::EndTabItem();
        }
        // The training tab keeps its identifier "entrenar" while its label changes; the home
        // screen's training card asks once for it to come to the front.
        ImGuiTabItemFlags trainFlags = 0;
        if (app.training.selectTab) {
            // Cleared on use: if the request stayed set, the tab would be forced to the front each
            // frame and the user couldn't leave it.
            app.training.selectTab = false;
            trainFlags = ImGuiTabItemFlags_SetSelected;
        }
        if (ImGui::BeginTabItem(trainingTabLabel(app.training.task).c_str(), nullptr, trainFlags)) {
            drawVoiceTraining(app);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::Separator();
    boldText("Pendiente");
    pendingBadge("Instalacion automatica de PyTorch para GPU NVIDIA en Windows (hoy: CPU)");
    pendingBadge("Conversion en tiempo real mientras se graba");
    // Called outside the tab bar, so the dialogs open and stay open whichever tab is showing.
    drawInstallModals(app, s);
    dock::end();
}

}  // namespace tavro
