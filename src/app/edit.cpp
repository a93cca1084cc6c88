// The one edit pattern (checkpoint, change, mark modified, republish the render graph) and
// its gesture form for drags, undo and redo with their toasts, the window-wide selection and its pruning, and the
// adaptive menus that become tree nodes on narrow or touch screens. UI thread only.
#include <algorithm>

#include "app/app.h"
#include "engine/render_graph.h"
#include "imgui.h"

namespace tavro {

bool App::edit(const std::string& label, const std::function<bool(Project&)>& change) {
    // The copy taken here is exactly the checkpoint; it is recorded only when something changed,
    // so a refused change leaves no empty undo step behind.
    Project before = project;
    if (!change(project)) return false;
    if (undoGroupDepth <= 0) history.push(before, label);
    markModified();
    return true;
}

void App::beginEditGesture() {
    gesturePressCopy = project;
    gestureOpen = true;
    gestureRecorded = false;
}

bool App::gestureEdit(const std::string& label, const std::function<bool(Project&)>& change) {
    // Without a press the change is an ordinary edit: there is no copy to record.
    if (!gestureOpen) return edit(label, change);
    if (!change(project)) return false;
    // The press copy is the step, recorded once; inside an assistant's undo group the group's
    // own checkpoint already covers the drag.
    if (!gestureRecorded && undoGroupDepth <= 0) history.push(gesturePressCopy, label);
    gestureRecorded = true;
    markModified();
    return true;
}

void App::endEditGesture() {
    gesturePressCopy = Project{};
    gestureOpen = false;
    gestureRecorded = false;
}

void App::checkpoint(const std::string& label) {
    if (undoGroupDepth > 0) return;
    history.push(project, label);
}

void App::markModified() {
    dirty = true;
    syncEngine();
}

void App::syncEngine() {
    usePluginFolders();  // the graph loads the plug-ins of new slots
    std::unique_ptr<RenderGraph> graph;
    graph = buildRenderGraph(project, media, meterSlots, &fxInstances, &instrumentInstances, &graphPoints);
    engine.setGraph(std::move(graph));
    engine.setLoop(project.loopEnabled, project.loopStart, project.loopEnd);
}

void App::undo() {
    std::string label;
    if (!history.undo(project, &label)) return;
    pruneSelection();
    dirty = true;
    syncEngine();
    toast("Deshecho: " + label, toast_colour::kInfo, 2.0);
}

void App::redo() {
    std::string label;
    if (!history.redo(project, &label)) return;
    pruneSelection();
    dirty = true;
    syncEngine();
    toast("Rehecho: " + label, toast_colour::kInfo, 2.0);
}

void App::pruneSelection() {
    if (!activeClipId.empty() && !project.findClip(activeClipId)) activeClipId.clear();
    selectedClipIds.erase(std::remove_if(selectedClipIds.begin(), selectedClipIds.end(),
                                         [&](const std::string& id) { return !project.findClip(id); }),
                          selectedClipIds.end());
    if (!selectedTrackId.empty() && !project.findTrack(selectedTrackId)) selectedTrackId.clear();
}

void App::clearSelection() {
    activeClipId.clear();
    selectedClipIds.clear();
}

bool App::beginMenu(const char* label, bool enabled) {
    const bool compact = uiScaleFactor() * 600.0f > ImGui::GetMainViewport()->WorkSize.x ||
                         ImGui::GetIO().MouseSource == ImGuiMouseSource_TouchScreen;
    if (compact) {
        ImGui::BeginDisabled(!enabled);
        const bool open = ImGui::TreeNodeEx(label, ImGuiTreeNodeFlags_SpanAvailWidth);
        ImGui::EndDisabled();
        if (!enabled) {
            if (open) ImGui::TreePop();
            return false;
        }
        if (!open) return false;
        menuStack.push_back(true);
        return true;
    }
    if (!ImGui::BeginMenu(label, enabled)) return false;
    menuStack.push_back(false);
    return true;
}

void App::endMenu() {
    if (menuStack.empty()) return;
    if (menuStack.back())
        ImGui::TreePop();
    else
        ImGui::EndMenu();
    menuStack.pop_back();
}

}  // namespace tavro
