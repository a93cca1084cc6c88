// Drawing helpers of Voice Lab's training tab: section titles, coloured notes, the running
// task's bar and the two confirmations ("Preparar de nuevo el dataset", "Detener el
// entrenamiento"). UI thread, inside the Voice Lab window; the progress record is read
// under its mutex and the cancel flag set atomically.
#include "app/app.h"

#include "ui/theme.h"

#include <imgui.h>

namespace tavro {

// Draws the small pieces the training tab shares and the two modal questions asked before work is
// lost. The modals are driven by request flags in App::training: a button sets a flag, and
// drawVoiceTrainPopups turns it into an open popup and clears it. Their answers leave as a dataset
// call or as the cancel flag being set. Style, font and wrap pushes are popped in the same
// function, so nothing leaks into later widgets.
void drawTrainHeading(const std::string& text) {
    ImFont* bold = uiFonts().bold;
    if (bold != nullptr) ImGui::PushFont(bold);
    ImGui::TextUnformatted(text.c_str());
    if (bold != nullptr) ImGui::PopFont();
}

void drawTrainMessage(uint32_t colour, const std::string& text) {
    const auto c = colorVec4(colour, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c[0], c[1], c[2], c[3]));
    // Position 0 wraps at the right edge of the window's content region. TextUnformatted also
    // leaves any percent sign in the text alone.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void drawTrainTaskProgress(App& app, const std::string& idleText) {
    // Holds its own reference, so the record stays alive while it is drawn even if
    // app.training.progress is replaced.
    const auto progress = app.training.progress;
    if (!progress) return;
    double fraction = 0.0;
    std::string stage;
    {
        // Held only for the two copies, so the drawing below never makes the task's thread wait.
        std::lock_guard<std::mutex> lock(progress->mutex);
        fraction = progress->fraction;
        stage = progress->stage;
    }
    // The empty overlay suppresses the percentage ImGui would otherwise print on the bar.
    ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(-1.0f, 0.0f), "");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(stage.empty() ? idleText.c_str() : stage.c_str());
    ImGui::PopTextWrapPos();
}

void drawVoiceTrainPopups(App& app) {
    TrainingState& t = app.training;
    const float w = 120.0f * app.uiScaleFactor();
    // OpenPopup must run once per request and at the same ID level as the matching
    // BeginPopupModal, with an identical title. Left set, the flag would reopen the popup in each
    // frame.
    if (t.confirmRedoDataset) {
        ImGui::OpenPopup("Preparar de nuevo el dataset");
        t.confirmRedoDataset = false;
    }
    if (t.confirmStop) {
        ImGui::OpenPopup("Detener el entrenamiento");
        t.confirmStop = false;
    }
    if (ImGui::BeginPopupModal("Preparar de nuevo el dataset", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Se borrara el punto de control actual (el entrenamiento empezara de cero).");
        ImGui::TextUnformatted("Los modelos ya exportados no se tocan.");
        if (ImGui::Button("Continuar", ImVec2(w, 0))) {
            app.voiceTrainDataset();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancelar", ImVec2(w, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopupModal("Detener el entrenamiento", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Se perdera lo entrenado desde el ultimo punto de control.");
        ImGui::TextUnformatted("Para no perder nada, usa Pausar.");
        if (ImGui::Button("Detener", ImVec2(w, 0))) {
            // This only asks for the stop; t.task is not touched here. Without a cancel flag the
            // popup simply closes.
            if (t.cancel) t.cancel->store(true);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Seguir", ImVec2(w, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace tavro
