// The one global keyboard handler: read once per frame, before any window is drawn, it turns
// key presses into application actions. Presses are edge-triggered, except the arrows, which
// repeat while held. Panels handle their own keys while they have focus; the piano roll and
// TAVRO TUNE say so through their focused flags. UI thread only.
#include <algorithm>

#include "app/app.h"
#include "app/key_presses.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace tavro {

namespace {

bool pressedOrRepeated(ImGuiKey key) { return ImGui::IsKeyPressed(key, true); }

}  // namespace

// Each press is matched on the modifiers its own key event carried (KeyPressLog), never on the
// modifier state of the frame: the events of a chord that arrives in a burst are applied over
// two frames, and by the second one Ctrl may be up already while its S is still to come.
void App::handleShortcuts() {
    keyPresses.attach();
    const ImGuiIO& io = ImGui::GetIO();
    // A text field has the keyboard: typing "s" there never splits a clip.
    if (io.WantTextInput) return;
    bool redone = false;  // Ctrl+Shift+Y and Ctrl+Shift+Z together redo once
    for (const PressedKey& p : keyPresses.thisFrame()) {
        const ImGuiKey key = ImGuiKey(p.key);
        if (p.ctrl && !p.shift && !p.alt) {
            // Ctrl+K (palette), Ctrl+O (open) and Ctrl+N (new project) work without a project.
            if (key == ImGuiKey_K) windows.palette.open = true;
            if (key == ImGuiKey_O) openProjectDialog();
            if (key == ImGuiKey_N) windows.newProject.open = true;
        }
        if (!projectOpen) continue;

        if (key == ImGuiKey_Space) togglePlay();

        if (!p.ctrl) {
            if (!windows.pianoRoll.focused) handlePlainKey(key, p.shift);
            continue;
        }

        if (!p.shift) {
            if (key == ImGuiKey_S) saveProject();
            if (key == ImGuiKey_Z) undo();
            if (key == ImGuiKey_Y) redo();
        } else if ((key == ImGuiKey_Y || key == ImGuiKey_Z) && !redone) {
            redo();
            redone = true;
        }

        if (windows.pianoRoll.focused) {
            // Only Ctrl+E (export dialog) and Ctrl+I (import) pass the piano roll.
            if (key == ImGuiKey_E) windows.exportDialog.open = true;
            if (key == ImGuiKey_I) requestImportDialog();
            continue;
        }

        if (key == ImGuiKey_D) duplicateSelection();
        if (key == ImGuiKey_E) windows.exportDialog.open = true;
        if (key == ImGuiKey_R) toggleRecording();
        if (key == ImGuiKey_I) requestImportDialog();
        if (key == ImGuiKey_A) selectAllClips();
        if (key == ImGuiKey_C) copyClips(false);
        if (key == ImGuiKey_X) copyClips(true);
        if (key == ImGuiKey_V) pasteClips();
    }

    // The arrows repeat while held (the first press came through the log above); a repeat
    // belongs to the present moment, so it takes the modifiers held now.
    if (!projectOpen || windows.pianoRoll.focused || windows.tune.focused || io.KeyCtrl) return;
    for (ImGuiKey arrow : {ImGuiKey_LeftArrow, ImGuiKey_RightArrow}) {
        const ImGuiKeyData* data = ImGui::GetKeyData(arrow);
        if (data->DownDuration > 0.0f && pressedOrRepeated(arrow) && !currentClipSelection().empty())
            nudgeSelection(arrow == ImGuiKey_LeftArrow ? -1 : +1, io.KeyShift);
    }
}

void App::handlePlainKey(int keyCode, bool shift) {
    const ImGuiKey key = ImGuiKey(keyCode);
    if (!windows.tune.focused && (key == ImGuiKey_Delete || key == ImGuiKey_Backspace)) deleteSelection();
    if (key == ImGuiKey_Escape && !popupOpenAtFrameEnd && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup))
        clearSelection();
    if (!windows.tune.focused && !currentClipSelection().empty()) {
        if (key == ImGuiKey_LeftArrow) nudgeSelection(-1, shift);
        if (key == ImGuiKey_RightArrow) nudgeSelection(+1, shift);
    }
    if (key == ImGuiKey_S) splitAtCursor();
    if (key == ImGuiKey_L) toggleLoop();
    if (key == ImGuiKey_Home) seek(0);
    if (key == ImGuiKey_M) toggleMute();
    if (key == ImGuiKey_F) fitSongToView();
}

void App::toggleMute() {
    const std::vector<std::string> sel = currentClipSelection();
    if (!sel.empty()) {
        toggleClipMute(sel);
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
    playlist.scrollSamples = 0.0;
    // At least ten seconds, and the song with 5 % room.
    playlist.samplesPerPixel = std::max(1.0, std::max(10.0 * rate, end) / width * 1.05);
}

}  // namespace tavro
