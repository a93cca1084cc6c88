// Our own dock layer over plain UI-library windows (this build of the library has no docking).
//
// A dock space is a tree of nodes filling a rectangle (normally the main viewport's work area):
// split nodes divide their rectangle between two children along one axis by a ratio, leaf
// nodes hold windows shown as tabs. One leaf of each space is the central node; it stays even
// when empty and is then painted with the empty-dock colour. Any other leaf without a visible
// window collapses and its sibling takes the space.
//
// Per frame (UI thread only): draw the dock space first (dockSpace / dockSpaceOverViewport),
// then every panel calls begin/end in place of ImGui::Begin/End. begin returns false for a
// hidden window and for a tab that is not in front; end must be called either way. A window
// that was never docked floats as an ordinary window.
//
// The user drags splitters to resize, drags tabs along the strip to reorder them, drags a tab
// out to float the window, and drops a floating window (while moving it by its title bar) on
// the targets shown over a leaf: the centre joins the leaf as a tab, the four arrows split it.
//
// The tree is stored in the UI library's layout text ("[TavroDock][Layout]" section) through
// its settings-handler interface: ImGui::SaveIniSettingsToMemory gives the whole arrangement,
// ImGui::LoadIniSettingsFromMemory (between frames) restores it. A damaged section is ignored
// and the current arrangement stays.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"  // ImRect

namespace tavro::dock {

enum class Dir { Left, Right, Up, Down };

// Where a dragged window lands on a leaf.
enum class Zone { Center, Left, Right, Up, Down };

// What a lookup tells about one node.
struct NodeInfo {
    bool exists = false;
    bool isLeaf = false;
    bool hasChildNodes = false;
    bool hasWindows = false;  // any window docked (visible or not)
    bool isCentral = false;
    bool visible = false;  // took part in the last layout
    ImGuiID parent = 0;
    ImGuiID children[2] = {0, 0};
    ImRect rect;                   // whole node rectangle of the last layout (tab strip included)
    std::vector<ImGuiID> windows;  // docked windows in tab order
    ImGuiID selected = 0;          // window in front
};

// Installs the layout-text handler into the current UI context. Call once after
// ImGui::CreateContext and before the first frame, so the layout file is read at start-up.
// Calling it again on the same context does nothing.
void init();

// The id of a dock space named `name` (a plain hash of the name, independent of the id stack).
ImGuiID spaceId(const char* name);
// The id a window of this name is addressed by ("Title###key" and "###key" give the same id).
ImGuiID windowId(const char* name);

// Lookup of a node.
NodeInfo findNode(ImGuiID id);

// --- Builder calls -------------------------------------------------------------------------
// Removes a node and everything below it; its windows float.
void builderRemoveNode(ImGuiID id);
// Adds a dock-space node (a central leaf). An existing node of that id is removed first.
ImGuiID builderAddNode(ImGuiID id);
// Records the size of a dock-space node (the layout itself follows the rectangle it is drawn in).
void builderSetNodeSize(ImGuiID id, ImVec2 size);
// Splits leaf `id`: the new node on side `dir` gets `ratio` of the size, the remainder (which keeps
// the leaf's windows and the central role) the rest. Returns the node at `dir`, 0 on failure.
ImGuiID builderSplitNode(ImGuiID id, Dir dir, float ratio, ImGuiID* outAtDir, ImGuiID* outOther);
// Docks the window named `windowName` (for example "###playlist") as the last tab of leaf `nodeId`.
void builderDockWindow(const char* windowName, ImGuiID nodeId);
// Ends a build: every leaf gets its first window in front; the layout text is marked for saving.
void builderFinish(ImGuiID id);

// --- Per frame ------------------------------------------------------------------------------
// Draws the dock space `id` over the rectangle pos/size (creating a central leaf when the node does
// not exist), handles splitters and tabs, and lays out the docked windows for this frame.
void dockSpace(ImGuiID id, ImVec2 pos, ImVec2 size);
// The same over the main viewport's work area.
void dockSpaceOverViewport(ImGuiID id);

// In place of ImGui::Begin / ImGui::End for every panel. With `open` given, a false flag hides the
// window (begin returns false) and the tab's close button clears it.
bool begin(const char* name, bool* open = nullptr, ImGuiWindowFlags flags = 0);
void end();

// --- Room for a docked window ---------------------------------------------------------------
// Height one side of an up-down split lent to the other: what it was before, to give back.
struct Loan {
    ImGuiID split = 0;  // 0: nothing was lent
    float ratio = 0.0f, lentRatio = 0.0f;
    ImVec2 sizeRef[2];
};
// Makes the leaf holding window `name` `extra` pixels taller by moving the nearest up-down split
// above it, its other side keeping at least `keep` pixels. Takes effect in the next frame's
// layout. Nothing for a floating window or when there is no room. While the loan stands, the
// layout text keeps the split as it was before it.
Loan lendHeight(const char* name, float extra, float keep);
// Puts the split of `loan` back as it was, unless the user moved it since; clears the loan.
void giveBack(Loan& loan);

// --- Queries (tests and callers that place things) --------------------------------------------
// The node a window is docked into, 0 when it floats.
ImGuiID windowNode(const char* name);
// The rectangle the window occupies this frame (content area for a docked window, the window for a
// floating one); empty when it is not shown.
ImRect windowRect(const char* name);
// Tab rectangle of a docked window in the last layout (empty when it has none).
ImRect tabRect(const char* name);
// The gap between the two children of split node `id` in the last layout.
ImRect splitterRect(ImGuiID id);
// The drop target of `zone` shown over leaf `id` while a window is dragged.
ImRect dropTargetRect(ImGuiID id, Zone zone);

}  // namespace tavro::dock
