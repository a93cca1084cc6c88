// The panels' drawing pass, run by the main loop after the application object's tick: the
// bars, the dock workspace with its panels while a project is open (else the home screen), the
// dialogs and the toasts, then what the frame leaves for the next one. UI thread only.
#include "app/app.h"
#include "imgui.h"
#include "ui/dock.h"

namespace tavro {

void App::drawFrame() {
    // 1. The bars, which take their strips off the work area.
    drawTopBar();
    drawStatusBar();

    // 2. The workspace with its panels while a project is open, else the home screen.
    if (projectOpen)
        drawWorkspace();
    else
        drawHome();

    // 3. Dialogs, then the toasts above them.
    drawDialogs();
    drawToasts();

    // 4.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) touchRightClick = false;
    popupOpenAtFrameEnd = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup);

    ImGuiIO& io = ImGui::GetIO();
    if (io.WantSaveIniSettings) {
        saveLayout();
        io.WantSaveIniSettings = false;
    }
}

void App::drawWorkspace() {
    const ImGuiID id = dock::spaceId("TavroDock");
    const dock::NodeInfo node = dock::findNode(id);
    if (!node.exists || (!node.hasChildNodes && !node.hasWindows)) needDockLayout = true;
    if (needDockLayout || !pendingWorkspace.empty()) {
        buildDockLayout(id, pendingWorkspace.empty() ? std::string("Produccion") : pendingWorkspace);
        needDockLayout = false;
        pendingWorkspace.clear();
    }
    dock::dockSpaceOverViewport(id);
    // The panels draw here, in their fixed order, as they join the program. The docked ones
    // draw even while closed (their begin returns at once), so the dock sees them closed and
    // brings each one to the front of its tabs when it is opened again.
    drawPlaylist(*this);
    drawBrowser(*this);
    drawInspector(*this);
    drawMixer(*this);
    drawPianoRoll(*this);
    drawLyrics(*this);
    drawPrompter(*this);
    drawFxEditor(*this);
    if (windows.mastering.show) drawMastering(*this);
    drawVoiceLab(*this);
    drawStems(*this);
    if (windows.producer.show) drawProducer(*this);
    drawHistory();
    drawMonitor();
    drawTune(*this);  // clears windows.tune.focused while hidden
    drawRestore(*this);
}

}  // namespace tavro
