// The one global keyboard handler: read once per frame, before any window is drawn, it turns
// key presses into application actions. Presses are edge-triggered, except the arrows, which
// repeat while held. Panels handle their own keys while they have focus; the piano roll and
// TAVRO TUNE say so through their focused flags. UI thread only.
#include <algorithm>

#include "app/app.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace tavro {

namespace {

bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(key, false); }
bool pressedOrRepeated(ImGuiKey key) { return ImGui::IsKeyPressed(key, true); }

}  // namespace

void App::handleShortcuts() {
    const ImGuiIO& io = ImGui::GetIO();
    // A text field has the keyboard: typing "s" there never splits a clip.
    if (io.WantTextInput) return;
    const bool ctrl = io.KeyCtrl, shift = io.KeyShift;

    if (ctrl) {
        // Ctrl+K (palette), Ctrl+O (open) and Ctrl+N (new project) work without a project.
        if (!shift && !io.KeyAlt && pressed(ImGuiKey_K)) openPalette = true;
        if (!shift && !io.KeyAlt && pressed(ImGuiKey_O)) openProjectDialog();
        if (!shift && !io.KeyAlt && pressed(ImGuiKey_N)) openNewProjectDialog = true;
    }
    if (!projectOpen) return;

    if (pressed(ImGuiKey_Space)) togglePlay();

    if (!ctrl) {
        if (pianoRollFocused) return;
        handlePlainKeys(shift);
        return;
    }

    if (!shift) {
        if (pressed(ImGuiKey_S)) saveProject();
        if (pressed(ImGuiKey_Z)) undo();
        if (pressed(ImGuiKey_Y)) redo();
    } else if (pressed(ImGuiKey_Y) || pressed(ImGuiKey_Z)) {
        redo();  // once, even with both pressed
    }

    if (pianoRollFocused) {
        // Only Ctrl+E (export dialog) and Ctrl+I (import) pass the piano roll.
        if (pressed(ImGuiKey_E)) openExportDialog = true;
        if (pressed(ImGuiKey_I)) requestImportDialog();
        return;
    }

    if (pressed(ImGuiKey_D)) duplicateSelection();
    if (pressed(ImGuiKey_E)) openExportDialog = true;
    if (pressed(ImGuiKey_R)) toggleRecording();
    if (pressed(ImGuiKey_I)) requestImportDialog();
    if (pressed(ImGuiKey_A)) selectAllClips();
    if (pressed(ImGuiKey_C)) copyClips(false);
    if (pressed(ImGuiKey_X)) copyClips(true);
    if (pressed(ImGuiKey_V)) pasteClips();
}

void App::handlePlainKeys(bool shift) {
    if (!tuneFocused && (pressed(ImGuiKey_Delete) || pressed(ImGuiKey_Backspace))) deleteSelection();
    if (pressed(ImGuiKey_Escape) && !popupOpenAtFrameEnd && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup))
        clearSelection();
    if (!tuneFocused && !currentClipSelection().empty()) {
        if (pressedOrRepeated(ImGuiKey_LeftArrow)) nudgeSelection(-1, shift);
        if (pressedOrRepeated(ImGuiKey_RightArrow)) nudgeSelection(+1, shift);
    }
    if (pressed(ImGuiKey_S)) splitAtCursor();
    if (pressed(ImGuiKey_L)) toggleLoop();
    if (pressed(ImGuiKey_Home)) seek(0);
    if (pressed(ImGuiKey_M)) toggleMute();
    if (pressed(ImGuiKey_F)) fitSongToView();
}

void App::toggleMute() {
    const std::vector<std::string> sel = currentClipSelection();
    if (!sel.empty()) {
        // The first clip decides, so a mixed selection becomes uniform.
        const bool mute = !project.findClip(sel.front())->muted;
        edit("Silenciar clip", [&](Project& p) {
            bool changed = false;
            for (const std::string& id : sel) {
                Clip* c = p.findClip(id);
                changed = changed || c->muted != mute;
                c->muted = mute;
            }
            return changed;
        });
        return;
    }
    if (selectedTrackId.empty()) return;
    const std::string track = selectedTrackId;
    edit("Silenciar pista", [&](Project& p) {
        Track* t = p.findTrack(track);
        if (!t) return false;
        t->mute = !t->mute;
        return true;
    });
}

void App::fitSongToView() {
    const double rate = double(project.sampleRate);
    const double end = double(project.endFrame());
    double width = 1000.0;
    if (const ImGuiWindow* w = ImGui::FindWindowByName("###playlist"))
        width = std::max(200.0, double(w->Size.x) - 220.0 * double(uiScaleFactor()));
    scrollSamples = 0.0;
    // At least ten seconds, and the song with 5 % room.
    samplesPerPixel = std::max(1.0, std::max(10.0 * rate, end) / width * 1.05);
}

}  // namespace tavro
