// The dock layer: a tree of dock nodes laid out over plain UI-library windows, with splitters,
// tab strips, drag-to-dock and persistence in the library's layout text. UI thread only.
//
// Visibility of a docked window is known from its begin call: a window counts as visible in a
// frame's layout when it called begin (with its flag on) in the previous or the current frame.
// So a panel that is hidden or shown changes the layout from the next frame on.
#include "ui/dock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "imgui_internal.h"
#include "ui/theme.h"

namespace tavro::dock {

namespace {

// Docks plain UI-library windows by keeping, per library context, a map of tree nodes and a map of
// windows that refer to each other by id. In a frame, dockSpace turns mouse gestures into tree
// changes using the last layout, then lays the tree out again and draws it; begin places a docked
// window in its leaf's content area and end closes what begin opened. So dockSpace has to run
// before the begin calls of the windows docked in it, and those calls feed the visibility of the
// next layout. The settings handlers save the tree and swap in a loaded one whole.
struct Node {
    ImGuiID id = 0;
    ImGuiID parent = 0;
    ImGuiID child[2] = {0, 0};
    int axis = 0;        // 0: children side by side (split along x), 1: stacked (along y)
    float ratio = 0.5f;  // share of child[0]
    bool central = false;
    // Last known size in pixels, 0 when unknown. A hidden node is not laid out and so keeps the
    // size it had, which is the size a side panel comes back with next to the central area.
    ImVec2 sizeRef{0, 0};
    std::vector<ImGuiID> windows;  // tab order
    ImGuiID selected = 0;
    // Last layout.
    bool visible = false;
    // Frame of the last layout, compared with the current frame to tell fresh rectangles from
    // stale ones, because a hidden node keeps its old rect.
    int layoutFrame = -1;
    // tabBar is empty when the leaf shows no window, and gap is empty unless both children are
    // visible; the drawing and splitter code test for exactly that.
    ImRect rect, tabBar, content, gap;
    ImGuiWindow* host = nullptr;  // dock-space nodes only
    int hostFrame = -1;

    // One child is enough to test because a split has two children or none: splitLeaf fills both
    // and buildStaged rejects half a pair.
    bool isLeaf() const { return child[0] == 0; }
};

// A window's record outlives its docking and its begin calls, with node 0 meaning that it floats.
// Loading a layout creates records for windows that have not begun yet, so they find their leaf at
// their first begin.
struct Win {
    ImGuiID id = 0;
    std::string label;
    ImGuiID node = 0;
    // Far enough below zero that a window that has not begun fails winVisible even in frame 0,
    // where the limit is -1.
    int lastBegin = -100;
    bool closable = false;
    // Set by a click on the tab's close mark. winVisible turns false at once, so the same frame's
    // layout already drops the tab, while the caller's flag is cleared later, in begin.
    bool closeRequest = false;
    // The place chosen by floatFromTab, handed to the library once, at the next begin made while
    // floating.
    bool pendingPlace = false;
    ImVec2 placePos, placeSize;
    // Lets begin sort a window behind the floating ones just once per docking; a begin made while
    // floating clears it.
    bool dockedLastBegin = false;
    // Focus at the previous docked begin, so that gaining focus is told apart from having it.
    // Without it the focused window would take the front tab back in each frame.
    bool hadFocus = false;
    // Drawn closed (its `open` flag false) since it was last shown: opening it again brings
    // its tab to the front, so the window a user asks for is the one they see.
    bool closedSince = false;
    // Place in the strip from the last layoutTabs; it means something only together with tabFrame,
    // as a hidden window keeps its old rectangle.
    ImRect tab;
    int tabFrame = -1;
};

// A landing place for a dragged window; leaf 0 means there is none, and the window stays floating.
struct Target {
    ImGuiID leaf = 0;
    Zone zone = Zone::Center;
};

// A node read from the layout text before it is linked. The text names a node's parent and its
// place there, so the child index has to be kept until buildStaged fills the parents.
struct StagedNode {
    Node node;
    int childIndex = -1;
};

struct Ctx {
    // std::map keeps its elements in place, so a Node* or Win* stays valid while others are added
    // or erased, until its own entry goes. The tree code holds such pointers across insertions.
    std::map<ImGuiID, Node> nodes;
    std::map<ImGuiID, Win> wins;
    // One entry per open begin, 1 when the library's Begin was called and 0 when not, so that end
    // knows whether to call End.
    std::vector<char> beginStack;
    uint32_t serial = 1;
    // Heights lent across splits (lendHeight), by split: the layout text keeps the split as it
    // was before the loan, so that a loan never outlives the run that made it.
    std::map<ImGuiID, Loan> loans;

    // Layout text being read.
    bool stagedAny = false;
    // One malformed line spoils the whole text, since a tree with a node missing could not be
    // linked as it was saved.
    bool stagedBad = false;
    std::vector<StagedNode> stagedNodes;
    std::vector<std::pair<ImGuiID, ImGuiID>> stagedWins;

    // Gestures.
    ImGuiID splitter = 0;
    float splitterStartSize = 0.0f;  // size of child 0 when the drag began
    float splitterPress = 0.0f;
    ImGuiID tabDrag = 0;
    ImGuiID tabDragNode = 0;
    ImVec2 tabPress;
    // Where in the tab the press landed, so that a window pulled out of the strip hangs from the
    // mouse at the same point.
    ImVec2 tabOffset;
    // Remembered here because the library forgets its moving window as soon as the button is
    // released, which is just when the drop has to be carried out.
    ImGuiID floatDrag = 0;
};

// State is kept per library context, and contextShutdown removes an entry with its context, so a
// later context at the same address starts afresh.
std::unordered_map<ImGuiContext*, std::unique_ptr<Ctx>>& contexts() {
    static std::unordered_map<ImGuiContext*, std::unique_ptr<Ctx>> map;
    return map;
}

// The state of the current context, set up on first use. The settings callbacks come through here
// too, which is why init stores the entry before it registers them.
Ctx& ctx() {
    auto& map = contexts();
    auto it = map.find(ImGui::GetCurrentContext());
    if (it == map.end()) {
        init();
        it = map.find(ImGui::GetCurrentContext());
    }
    return *it->second;
}

// Null for id 0 and for an id that is no longer in the tree, so callers can follow parent and
// child ids without checking them first.
Node* node(Ctx& c, ImGuiID id) {
    if (id == 0) return nullptr;
    auto it = c.nodes.find(id);
    return it == c.nodes.end() ? nullptr : &it->second;
}

// Finds or creates the record, and writes the id because a new map entry starts with 0.
Win& winEntry(Ctx& c, ImGuiID id) {
    Win& w = c.wins[id];
    w.id = id;
    return w;
}

// Climbs the parent ids to the node that has none; 0 when the id is unknown. The step limit ends
// the walk even if the parents formed a ring.
ImGuiID rootOf(Ctx& c, ImGuiID id) {
    Node* n = node(c, id);
    for (int guard = 0; n && n->parent && guard < 10000; ++guard) n = node(c, n->parent);
    return n ? n->id : 0;
}

// Hashes a running number with the node being split. The number restarts at 1 with each context
// while loaded nodes bring their saved ids, so an id in use is skipped, and so is 0, which means
// no node.
ImGuiID newNodeId(Ctx& c, ImGuiID seed) {
    for (;;) {
        uint32_t s = c.serial++;
        ImGuiID id = ImHashData(&s, sizeof s, seed ^ 0x7D0C4u);
        if (id != 0 && !c.nodes.count(id)) return id;
    }
}

int frameCount() { return ImGui::GetFrameCount(); }

// One frame of grace is needed because the layout runs before the windows begin: in frame 10 a
// window last begun in frame 9 still counts, and one last begun in frame 8 does not.
bool winVisible(const Win& w) { return w.lastBegin >= frameCount() - 1 && !w.closeRequest; }

float tabHeight() { return ImGui::GetFrameHeight(); }

float separator() { return std::max(1.0f, dockingSeparatorSize()); }

// Takes the window out of its leaf and passes the front to the first tab left. The emptied leaf
// stays in the tree; callers that want it gone call pruneLeaf afterwards.
void undock(Ctx& c, Win& w) {
    if (Node* n = node(c, w.node)) {
        n->windows.erase(std::remove(n->windows.begin(), n->windows.end(), w.id), n->windows.end());
        if (n->selected == w.id) n->selected = n->windows.empty() ? 0 : n->windows.front();
    }
    w.node = 0;
}

// Erases a node and all below it, leaving their windows floating. The link from the parent is not
// touched, so builderRemoveNode repairs that itself.
void removeSubtree(Ctx& c, ImGuiID id) {
    Node* n = node(c, id);
    if (!n) return;
    // Copied out before the erase, which destroys the node that holds them.
    ImGuiID kids[2] = {n->child[0], n->child[1]};
    for (ImGuiID wid : std::vector<ImGuiID>(n->windows)) {
        auto it = c.wins.find(wid);
        if (it != c.wins.end()) it->second.node = 0;
    }
    c.nodes.erase(id);
    for (ImGuiID k : kids) removeSubtree(c, k);
}

// A leaf left without any window (not hidden: none at all) disappears unless it is central;
// its sibling takes its parent's place.
void pruneLeaf(Ctx& c, ImGuiID leafId) {
    Node* leaf = node(c, leafId);
    // A root also stays, since its id is the dock space's own.
    if (!leaf || !leaf->isLeaf() || !leaf->windows.empty() || leaf->central || leaf->parent == 0) return;
    Node* parent = node(c, leaf->parent);
    if (!parent) return;
    ImGuiID sibId = parent->child[0] == leafId ? parent->child[1] : parent->child[0];
    Node* sib = node(c, sibId);
    if (!sib) return;
    // The parent takes over the sibling's content and keeps its own id, so links from above stay
    // valid. With P split into A and B and A empty, P becomes what B was, and A and B are erased.
    parent->child[0] = sib->child[0];
    parent->child[1] = sib->child[1];
    parent->axis = sib->axis;
    parent->ratio = sib->ratio;
    parent->central = sib->central;
    parent->windows = sib->windows;
    parent->selected = sib->selected;
    // The grandchildren and the windows still name the sibling, so they are pointed at the parent
    // before the sibling is erased.
    for (ImGuiID k : parent->child)
        if (Node* kn = node(c, k)) kn->parent = parent->id;
    for (ImGuiID wid : parent->windows) winEntry(c, wid).node = parent->id;
    ImGuiID parentId = parent->id;
    c.nodes.erase(sibId);
    c.nodes.erase(leafId);
    // A splitter drag on a node that has just changed its role or vanished would resize the wrong
    // thing, so it ends here.
    if (c.splitter == parentId || c.splitter == sibId) c.splitter = 0;
}

// Turns a leaf into a split that keeps its id, with two new leaves below: an empty one on the side
// of dir, whose share is ratio, and one that inherits the windows, the front tab and the central
// mark. Returns the empty leaf, or 0 when id is no leaf or ratio is not finite.
ImGuiID splitLeaf(Ctx& c, ImGuiID id, Dir dir, float ratio, ImGuiID* outAtDir, ImGuiID* outOther) {
    if (outAtDir) *outAtDir = 0;
    if (outOther) *outOther = 0;
    Node* n = node(c, id);
    if (!n || !n->isLeaf() || !std::isfinite(ratio)) return 0;
    ratio = std::clamp(ratio, 0.01f, 0.99f);
    const ImGuiID atDir = newNodeId(c, id);
    Node a;
    a.id = atDir;
    a.parent = id;
    c.nodes[atDir] = a;
    const ImGuiID other = newNodeId(c, id);
    n = node(c, id);  // the map may not move nodes, but keep it obvious
    Node o;
    o.id = other;
    o.parent = id;
    o.central = n->central;
    o.windows = std::move(n->windows);
    o.selected = n->selected;
    c.nodes[other] = o;
    n = node(c, id);
    // The windows moved with the vector, so their records must follow to the new leaf.
    for (ImGuiID wid : node(c, other)->windows) winEntry(c, wid).node = other;
    n->windows.clear();
    n->selected = 0;
    n->central = false;
    const bool first = dir == Dir::Left || dir == Dir::Up;
    n->axis = (dir == Dir::Left || dir == Dir::Right) ? 0 : 1;
    n->child[0] = first ? atDir : other;
    n->child[1] = first ? other : atDir;
    // The stored ratio is the first child's share. Splitting to the right with 0.25 puts the new
    // leaf second, so 0.75 is stored.
    n->ratio = first ? ratio : 1.0f - ratio;
    // Pixel sizes from the parent's size (when known), like the dock builder's own split.
    const int ax = n->axis;
    ImVec2 sa = n->sizeRef, so = n->sizeRef;
    // With a parent 1002 wide, a separator of 2 and ratio 0.25, the new leaf gets 250 and the
    // other 750. Across the split both keep the parent's size, and an unknown size stays 0.
    if (n->sizeRef[ax] > 0) {
        const float avail = std::max(0.0f, n->sizeRef[ax] - separator());
        sa[ax] = std::floor(avail * ratio);
        so[ax] = avail - sa[ax];
    }
    node(c, atDir)->sizeRef = sa;
    node(c, other)->sizeRef = so;
    if (outAtDir) *outAtDir = atDir;
    if (outOther) *outOther = other;
    return atDir;
}

// Puts a window into a leaf at a tab position, at the end when index is negative or too large, and
// prunes the leaf it came from. The front tab is left to the caller.
void dockInto(Ctx& c, Win& w, ImGuiID leafId, int index = -1) {
    Node* leaf = node(c, leafId);
    if (!leaf || !leaf->isLeaf()) return;
    ImGuiID old = w.node;
    if (old != leafId) undock(c, w);
    leaf = node(c, leafId);
    // A window already in this leaf is taken out first, so a move within the strip cannot list it
    // twice.
    leaf->windows.erase(std::remove(leaf->windows.begin(), leaf->windows.end(), w.id), leaf->windows.end());
    if (index < 0 || index > int(leaf->windows.size())) index = int(leaf->windows.size());
    leaf->windows.insert(leaf->windows.begin() + index, w.id);
    w.node = leafId;
    // Done last, because pruning can fold this leaf into its parent; the window's record is then
    // updated along with the others.
    if (old && old != leafId) pruneLeaf(c, old);
}

// Sets the visible flags from the leaves up, which layout relies on, so it has to run first. A
// central leaf counts as visible even when empty, which keeps the middle of the space open.
bool subtreeVisible(Ctx& c, Node& n) {
    if (n.isLeaf()) {
        bool any = n.central;
        for (ImGuiID wid : n.windows) {
            auto it = c.wins.find(wid);
            if (it != c.wins.end() && winVisible(it->second)) any = true;
        }
        n.visible = any;
        return any;
    }
    Node* a = node(c, n.child[0]);
    Node* b = node(c, n.child[1]);
    bool va = a && subtreeVisible(c, *a);
    // Computed apart from the first child, not inside the ||, because a skipped call would leave
    // that side's flags from an earlier frame.
    bool vb = b && subtreeVisible(c, *b);
    n.visible = va || vb;
    return n.visible;
}

// Tells which side of a split holds the central leaf, so that layout can let that side absorb
// changes of size.
bool containsCentral(Ctx& c, const Node& n) {
    if (n.isLeaf()) return n.central;
    for (ImGuiID k : n.child)
        if (Node* kn = node(c, k); kn && containsCentral(c, *kn)) return true;
    return false;
}

// The least width or height a splitter leaves to a side: three frame heights, or the style's
// window minimum when larger. With a frame height of 20 and a style minimum of 32 that is 60.
float minNodeSize(int axis) {
    return std::max(ImGui::GetStyle().WindowMinSize[axis], 3.0f * ImGui::GetFrameHeight());
}

// Gives a node its rectangle and shares it among the visible children. It trusts the flags set by
// subtreeVisible and does not enter a hidden child, whose size and frame number therefore stay as
// they were.
void layout(Ctx& c, Node& n, const ImRect& r) {
    n.rect = r;
    n.layoutFrame = frameCount();
    // A root's size follows the space, so only nodes with a parent record theirs.
    if (n.parent != 0) n.sizeRef = r.GetSize();
    // Cleared before any early return, so a split with one side hidden offers no splitter.
    n.gap = ImRect();
    if (n.isLeaf()) {
        bool anyWin = false;
        for (ImGuiID wid : n.windows) {
            auto it = c.wins.find(wid);
            if (it != c.wins.end() && winVisible(it->second)) anyWin = true;
        }
        if (anyWin) {
            const float th = tabHeight();
            // The strip cannot be higher than the leaf; in a very low leaf it takes all the height
            // and the content is left empty.
            n.tabBar = ImRect(r.Min, ImVec2(r.Max.x, std::min(r.Max.y, r.Min.y + th)));
            n.content = ImRect(ImVec2(r.Min.x, n.tabBar.Max.y), r.Max);
            // Keep the front tab among the visible windows.
            bool selOk = false;
            for (ImGuiID wid : n.windows)
                if (wid == n.selected && winVisible(c.wins[wid])) selOk = true;
            if (!selOk)
                for (ImGuiID wid : n.windows)
                    if (winVisible(c.wins[wid])) {
                        // The first visible tab steps in when the front window is hidden or gone,
                        // otherwise the leaf would show a strip with nothing below it.
                        n.selected = wid;
                        break;
                    }
        } else {
            n.tabBar = ImRect();
            n.content = r;
        }
        return;
    }
    Node* a = node(c, n.child[0]);
    Node* b = node(c, n.child[1]);
    if (!a || !b) return;
    if (a->visible && b->visible) {
        const int ax = n.axis;
        const float sep = separator();
        const float total = r.Max[ax] - r.Min[ax];
        const float avail = std::max(0.0f, total - sep);
        // The side holding the central node takes what is left, so side panels keep their size
        // when the space or a neighbour changes; elsewhere the ratio shares the space.
        float s0 = std::floor(avail * n.ratio);
        const bool centralA = containsCentral(c, *a), centralB = containsCentral(c, *b);
        // Never more than half of the space, so that the clamp below has a valid range even when
        // both minimums do not fit.
        const float minSz = std::min(minNodeSize(ax), avail * 0.5f);
        if (centralA != centralB) {
            const Node& fixed = centralA ? *b : *a;
            if (fixed.sizeRef[ax] > 0) {
                // With 1000 to share and a side panel of 250 on the right, the central side gets
                // 750; when the space shrinks to 800 the panel keeps 250 and the central side
                // drops to 550, whatever the ratio says.
                const float fs =
                    std::clamp(std::floor(fixed.sizeRef[ax]), minSz, std::max(minSz, avail - minSz));
                s0 = centralA ? avail - fs : fs;
            }
        }
        ImRect ra = r, rb = r;
        ra.Max[ax] = r.Min[ax] + s0;
        rb.Min[ax] = ra.Max[ax] + sep;
        n.gap = r;
        // The gap runs from the end of the first child to the start of the second, so it is
        // exactly the separator wide.
        n.gap.Min[ax] = ra.Max[ax];
        n.gap.Max[ax] = rb.Min[ax];
        layout(c, *a, ra);
        layout(c, *b, rb);
    } else if (a->visible) {
        // A lone visible child takes the whole rectangle, separator included.
        layout(c, *a, r);
    } else if (b->visible) {
        layout(c, *b, r);
    }
}

// Leaves below `id`; with minFrame > 0 only those visible in a layout of that frame or later.
void collectLeaves(Ctx& c, ImGuiID id, std::vector<Node*>& out, int minFrame) {
    Node* n = node(c, id);
    if (!n) return;
    if (minFrame > 0 && (!n->visible || n->layoutFrame < minFrame)) return;
    if (n->isLeaf()) {
        out.push_back(n);
        return;
    }
    collectLeaves(c, n->child[0], out, minFrame);
    collectLeaves(c, n->child[1], out, minFrame);
}

// Gathers splits whether visible or not; the callers skip those with an old layout or an empty
// gap.
void collectSplits(Ctx& c, ImGuiID id, std::vector<Node*>& out) {
    Node* n = node(c, id);
    if (!n || n->isLeaf()) return;
    out.push_back(n);
    collectSplits(c, n->child[0], out);
    collectSplits(c, n->child[1], out);
}

// The square drawn and hit for one zone, so both use the same geometry. In a leaf of 400 by 200
// with a frame height of 20 the side is 32 and the step 40, which leaves 8 between the centre
// square and its neighbours.
ImRect targetRect(const Node& leaf, Zone z) {
    const ImRect& r = leaf.rect;
    const float sz = std::max(
        8.0f, std::min(ImGui::GetFrameHeight() * 1.6f, std::min(r.GetWidth(), r.GetHeight()) / 4.0f));
    const float step = sz * 1.25f;
    ImVec2 c = r.GetCenter();
    switch (z) {
        case Zone::Left: c.x -= step; break;
        case Zone::Right: c.x += step; break;
        case Zone::Up: c.y -= step; break;
        case Zone::Down: c.y += step; break;
        default: break;
    }
    return ImRect(ImVec2(c.x - sz * 0.5f, c.y - sz * 0.5f), ImVec2(c.x + sz * 0.5f, c.y + sz * 0.5f));
}

// Shows half of the leaf for a side zone, matching the 0.5 ratio of dropWindow, and the whole leaf
// for the centre.
ImRect previewRect(const Node& leaf, Zone z) {
    ImRect r = leaf.rect;
    const ImVec2 m = r.GetCenter();
    switch (z) {
        case Zone::Left: r.Max.x = m.x; break;
        case Zone::Right: r.Min.x = m.x; break;
        case Zone::Up: r.Max.y = m.y; break;
        case Zone::Down: r.Min.y = m.y; break;
        default: break;
    }
    return r;
}

bool leafHasVisibleWindow(Ctx& c, const Node& n) {
    for (ImGuiID wid : n.windows)
        if (winVisible(c.wins[wid])) return true;
    return false;
}

// Finds where a drop at the mouse would land. Besides the squares, the tab strip and a leaf that
// shows no window count as the centre; over the rest of a filled leaf there is no target, so a
// window can be let go there and stay floating.
Target hitTarget(Ctx& c, ImGuiID root, ImVec2 m) {
    std::vector<Node*> leaves;
    // The last layout is good enough here, as this frame's has not been made yet.
    collectLeaves(c, root, leaves, frameCount() - 1);
    for (Node* l : leaves) {
        if (!l->rect.Contains(m)) continue;
        for (Zone z : {Zone::Center, Zone::Left, Zone::Right, Zone::Up, Zone::Down})
            if (targetRect(*l, z).Contains(m)) return {l->id, z};
        if (l->tabBar.Contains(m)) return {l->id, Zone::Center};
        if (!leafHasVisibleWindow(c, *l)) return {l->id, Zone::Center};
        return {};
    }
    return {};
}

// Docks a window at a target: in the centre as one more tab, at a side in a new leaf that takes
// half. The dropped window comes to the front.
void dropWindow(Ctx& c, Win& w, const Target& t) {
    Node* leaf = node(c, t.leaf);
    if (!leaf || !leaf->isLeaf()) return;
    ImGuiID dest = t.leaf;
    if (t.zone != Zone::Center) {
        // splitLeaf computes pixel sizes from sizeRef, so it is brought up to what is on screen; a
        // leaf 402 wide with a separator of 2 gives 200 to each half.
        leaf->sizeRef = leaf->rect.GetSize();
        Dir d = t.zone == Zone::Left    ? Dir::Left
                : t.zone == Zone::Right ? Dir::Right
                : t.zone == Zone::Up    ? Dir::Up
                                        : Dir::Down;
        dest = splitLeaf(c, t.leaf, d, 0.5f, nullptr, nullptr);
    }
    if (!dest) return;
    dockInto(c, w, dest);
    if (Node* n = node(c, dest)) n->selected = w.id;
    ImGui::MarkIniSettingsDirty();
}

// Turns a docked window into a floating one that the UI library moves with the mouse from now on.
void floatFromTab(Ctx& c, Win& w, ImVec2 grabOffset) {
    ImGuiContext& g = *GImGui;
    Node* leaf = node(c, w.node);
    ImVec2 size(420, 300);
    ImGuiWindow* win = ImGui::FindWindowByID(w.id);
    if (leaf) size = ImVec2(leaf->rect.GetWidth(), leaf->rect.GetHeight());
    const ImVec2 vp = ImGui::GetMainViewport()->WorkSize;
    size.x = std::clamp(size.x, 200.0f, std::max(200.0f, vp.x * 0.7f));
    size.y = std::clamp(size.y, 140.0f, std::max(140.0f, vp.y * 0.7f));
    ImGuiID old = w.node;
    undock(c, w);
    pruneLeaf(c, old);
    // Needed besides the direct change below, because begin still has to hand the place to the
    // library, and the library may not know the window yet.
    w.pendingPlace = true;
    w.placeSize = size;
    w.placePos = ImVec2(g.IO.MousePos.x - grabOffset.x, g.IO.MousePos.y - grabOffset.y);
    if (win) {
        // The window still carries the flags of its last docked begin, and the library does not
        // move a window marked NoMove.
        win->Flags &= ~(ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
        win->Pos = w.placePos;
        win->Size = win->SizeFull = size;
        // The tab's item id holds the mouse until now; it is released so that the library's window
        // move can take it over.
        ImGui::ClearActiveID();
        ImGui::StartMouseMovingWindow(win);
        // StartMouseMovingWindow derives its offset from where the button went down, which was on
        // the tab, so it is replaced by the offset at which the new window was placed.
        g.ActiveIdClickOffset = grabOffset;
        c.floatDrag = w.id;
    }
    ImGui::MarkIniSettingsDirty();
}

// Item ids seeded with the node or window id, so splitters and tabs can own the library's active
// id without being real widgets.
ImGuiID splitterItemId(ImGuiID node) { return ImHashStr("##tavro-dock-splitter", 0, node); }
ImGuiID tabItemId(ImGuiID win) { return ImHashStr("##tavro-dock-tab", 0, win); }

// Looks at the root window, so that hovering a child region inside a docked window counts as well.
bool isDockedWindow(Ctx& c, ImGuiWindow* w) {
    if (!w) return false;
    auto it = c.wins.find(w->RootWindow->ID);
    return it != c.wins.end() && it->second.node != 0;
}

// The square of the close mark at the right end of a tab. Hit test, drawing and the title's limit
// all use it, so they cannot drift apart.
ImRect closeRect(const ImRect& tab) {
    const float sz = ImGui::GetFontSize();
    const float pad = ImGui::GetStyle().FramePadding.x * 0.5f;
    const ImVec2 c(tab.Max.x - pad - sz * 0.5f, tab.GetCenter().y + 1.0f);
    return ImRect(ImVec2(c.x - sz * 0.5f, c.y - sz * 0.5f), ImVec2(c.x + sz * 0.5f, c.y + sz * 0.5f));
}

// Places the visible tabs from left to right and stamps them with the frame. A hidden window gets
// no new stamp, which makes its old rectangle ignored.
void layoutTabs(Ctx& c, Node& leaf) {
    if (leaf.tabBar.GetWidth() <= 0) return;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float padX = st.FramePadding.x * 1.5f;
    std::vector<Win*> tabs;
    std::vector<float> widths, least;
    float total = 0, totalLeast = 0;
    for (ImGuiID wid : leaf.windows) {
        Win& w = c.wins[wid];
        if (!winVisible(w)) continue;
        // A tab shrinks no further than its title's first word, so a crowded strip still
        // tells its windows apart.
        const char* text = w.label.c_str();
        const char* textEnd = ImGui::FindRenderedTextEnd(text);
        const char* firstEnd = text;
        while (firstEnd < textEnd && *firstEnd != ' ') ++firstEnd;
        float extra = 2 * padX;
        if (w.closable) extra += ImGui::GetFontSize() + st.FramePadding.x * 0.5f;
        const float wdt = ImGui::CalcTextSize(text, textEnd).x + extra;
        const float low = std::min(wdt, ImGui::CalcTextSize(text, firstEnd).x + extra);
        tabs.push_back(&w);
        widths.push_back(wdt);
        least.push_back(low);
        total += wdt;
        totalLeast += low;
    }
    const float gapX = 1.0f;
    const float avail = leaf.tabBar.GetWidth() - gapX * float(tabs.size());
    // Too narrow for every whole title: each tab gives up the same share of what it has beyond
    // its first word; narrower still, the tabs keep their first words and the strip clips them.
    float keep = 1.0f;
    // Titles of 120 and 80 with first words of 60 and 40 in a strip of 150: keep is (150 - 100) /
    // (200 - 100) = 0.5, so the tabs become 90 and 60. When no title can shrink, the test avoids
    // dividing by zero.
    if (total > avail) keep = total > totalLeast ? std::max(0.0f, (avail - totalLeast) / (total - totalLeast)) : 0.0f;
    float x = leaf.tabBar.Min.x;
    for (size_t i = 0; i < tabs.size(); ++i) {
        float wdt = std::floor(least[i] + (widths[i] - least[i]) * keep);
        tabs[i]->tab = ImRect(ImVec2(x, leaf.tabBar.Min.y), ImVec2(x + wdt, leaf.tabBar.Max.y));
        tabs[i]->tabFrame = frameCount();
        x += wdt + gapX;
    }
}

// --- Layout text ---------------------------------------------------------------------------

void settingsClearAll(ImGuiContext*, ImGuiSettingsHandler*) {
    Ctx& c = ctx();
    c.nodes.clear();
    for (auto& [id, w] : c.wins) w.node = 0;
    c.splitter = c.tabDrag = c.floatDrag = 0;
}

// Called by the library before it parses a text, so nothing staged from an earlier one gets mixed
// in.
void settingsReadInit(ImGuiContext*, ImGuiSettingsHandler*) {
    Ctx& c = ctx();
    c.stagedAny = false;
    c.stagedBad = false;
    c.stagedNodes.clear();
    c.stagedWins.clear();
}

// A null result makes the library skip the section's lines; any other result is passed to the line
// reader, which here takes its state from ctx instead.
void* settingsReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
    Ctx& c = ctx();
    if (std::strcmp(name, "Layout") != 0) return nullptr;
    c.stagedAny = true;
    return &c;
}

// Stages one line without touching the tree in use. A line of unknown kind marks the text as bad;
// an empty one is ignored.
void settingsReadLine(ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line) {
    Ctx& c = ctx();
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == 0) return;
    unsigned id = 0, parent = 0, selected = 0, nodeId = 0;
    int childIndex = 0, axis = 0, central = 0, consumed = 0;
    float ratio = 0, sx = 0, sy = 0;
    if (std::strncmp(line, "Node=", 5) == 0) {
        int n = std::sscanf(
            line, "Node=0x%X Parent=0x%X Child=%d Axis=%d Ratio=%f Central=%d Selected=0x%X Size=%f,%f%n",
            &id, &parent, &childIndex, &axis, &ratio, &central, &selected, &sx, &sy, &consumed);
        // The final %n gives the number of characters read and is not part of the count, so a full
        // match is 9 fields with nothing after them. Text such as nan or inf parses as a float and
        // is refused here.
        if (n != 9 || line[consumed] != 0 || id == 0 || !std::isfinite(ratio) || !std::isfinite(sx) ||
            !std::isfinite(sy)) {
            c.stagedBad = true;
            return;
        }
        StagedNode s;
        s.node.id = id;
        s.node.parent = parent;
        s.node.axis = axis;
        s.node.ratio = ratio;
        s.node.central = central != 0;
        s.node.selected = selected;
        s.node.sizeRef = ImVec2(sx, sy);
        s.childIndex = childIndex;
        c.stagedNodes.push_back(s);
    } else if (std::strncmp(line, "Window=", 7) == 0) {
        int n = std::sscanf(line, "Window=0x%X Node=0x%X%n", &id, &nodeId, &consumed);
        if (n != 2 || line[consumed] != 0 || id == 0 || nodeId == 0) {
            c.stagedBad = true;
            return;
        }
        c.stagedWins.emplace_back(id, nodeId);
    } else {
        c.stagedBad = true;
    }
}

// Builds the staged tree into `out`; false when the text does not describe a sound tree.
bool buildStaged(Ctx& c, std::map<ImGuiID, Node>& out) {
    for (const StagedNode& s : c.stagedNodes) {
        if (out.count(s.node.id)) return false;
        out[s.node.id] = s.node;
    }
    for (const StagedNode& s : c.stagedNodes) {
        if (s.node.parent == 0) continue;
        auto p = out.find(s.node.parent);
        if (p == out.end() || s.childIndex < 0 || s.childIndex > 1) return false;
        // Two nodes that claim the same place under a parent would lose one of them, so the text
        // is refused.
        if (p->second.child[s.childIndex] != 0) return false;
        p->second.child[s.childIndex] = s.node.id;
    }
    std::map<ImGuiID, int> centralPerRoot;
    for (auto& [id, n] : out) {
        // Keeps the rule isLeaf depends on: both children or none.
        if ((n.child[0] == 0) != (n.child[1] == 0)) return false;
        if (!n.isLeaf()) {
            if (n.axis != 0 && n.axis != 1) return false;
            n.ratio = std::clamp(n.ratio, 0.01f, 0.99f);
            if (n.central) return false;
            n.selected = 0;
        }
        // Every node must reach a root without a cycle.
        const Node* walk = &n;
        size_t steps = 0;
        while (walk->parent != 0) {
            auto p = out.find(walk->parent);
            // A path to a root cannot have more steps than there are nodes, so a longer one is a
            // ring.
            if (p == out.end() || ++steps > out.size()) return false;
            walk = &p->second;
        }
        if (n.central && ++centralPerRoot[walk->id] > 1) return false;
    }
    std::map<ImGuiID, bool> seenWin;
    for (auto& [wid, nid] : c.stagedWins) {
        auto n = out.find(nid);
        // A window may sit in one leaf only, and windows belong to leaves, not to splits.
        if (n == out.end() || !n->second.isLeaf() || seenWin[wid]) return false;
        seenWin[wid] = true;
        n->second.windows.push_back(wid);
    }
    for (auto& [id, n] : out)
        if (n.selected && std::find(n.windows.begin(), n.windows.end(), n.selected) == n.windows.end())
            n.selected = 0;
    return true;
}

// Called after the whole text is read. The new tree is built aside and moved in only when sound; a
// text without this section changes nothing.
void settingsApplyAll(ImGuiContext*, ImGuiSettingsHandler*) {
    Ctx& c = ctx();
    if (!c.stagedAny) return;
    std::map<ImGuiID, Node> fresh;
    const bool ok = !c.stagedBad && buildStaged(c, fresh);
    c.stagedNodes.clear();
    c.stagedWins.clear();
    c.stagedAny = false;
    if (!ok) return;  // a damaged layout keeps the arrangement in use
    c.nodes = std::move(fresh);
    // The records still name nodes of the old tree. All are set floating first, and then the
    // windows listed in the new leaves are docked.
    for (auto& [id, w] : c.wins) w.node = 0;
    for (auto& [id, n] : c.nodes)
        for (ImGuiID wid : n.windows) winEntry(c, wid).node = id;
    // The drags refer to nodes of the tree just replaced.
    c.splitter = c.tabDrag = c.floatDrag = 0;
}

// The loan on split `id` still in force (the user has not moved the splitter since), or null.
const Loan* activeLoan(Ctx& c, ImGuiID id) {
    auto it = c.loans.find(id);
    const Node* n = node(c, id);
    return it != c.loans.end() && n && n->ratio == it->second.lentRatio ? &it->second : nullptr;
}

// Writes a node and then its subtree. A loan changed the split's ratio and the sizes of its two
// children, so the old ratio is taken from the node's own loan and the old size from its parent's.
void writeNode(Ctx& c, ImGuiTextBuffer* buf, ImGuiID id, int childIndex) {
    Node* n = node(c, id);
    if (!n) return;
    const Loan* own = activeLoan(c, n->id);
    const Loan* parents = activeLoan(c, n->parent);
    const float ratio = own ? own->ratio : n->ratio;
    const ImVec2 sizeRef = parents && childIndex >= 0 ? parents->sizeRef[childIndex] : n->sizeRef;
    buf->appendf(
        "Node=0x%08X Parent=0x%08X Child=%d Axis=%d Ratio=%.6f Central=%d Selected=0x%08X Size=%.1f,%.1f\n",
        n->id, n->parent, childIndex, n->axis, ratio, n->central ? 1 : 0, n->selected, sizeRef.x, sizeRef.y);
    if (!n->isLeaf()) {
        ImGuiID a = n->child[0], b = n->child[1];
        writeNode(c, buf, a, 0);
        writeNode(c, buf, b, 1);
    }
}

// Lists windows in tab order, which is the order buildStaged appends them in, so the strip comes
// back as it was.
void writeWindows(Ctx& c, ImGuiTextBuffer* buf, ImGuiID id) {
    Node* n = node(c, id);
    if (!n) return;
    for (ImGuiID wid : n->windows) buf->appendf("Window=0x%08X Node=0x%08X\n", wid, n->id);
    if (!n->isLeaf()) {
        ImGuiID a = n->child[0], b = n->child[1];
        writeWindows(c, buf, a);
        writeWindows(c, buf, b);
    }
}

void settingsWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buf) {
    Ctx& c = ctx();
    std::vector<ImGuiID> roots;
    for (auto& [id, n] : c.nodes)
        if (n.parent == 0) roots.push_back(id);
    // With no dock space there is nothing to keep, so not even a section header is written.
    if (roots.empty()) return;
    buf->appendf("[%s][Layout]\n", handler->TypeName);
    for (ImGuiID r : roots) writeNode(c, buf, r, 0);
    for (ImGuiID r : roots) writeWindows(c, buf, r);
    buf->append("\n");
}

void contextShutdown(ImGuiContext* g, ImGuiContextHook*) { contexts().erase(g); }

// The UI library's reader of its own "[Table][0x<id>,<columns>]" sections sizes the stored
// column settings by the count in the header unchecked: a negative or huge count in a damaged
// layout file wrote through a null block. Sections with a count no table can have are skipped
// here (their lines are ignored, as for any unknown section); the others go to the library.
using ReadOpen = void* (*)(ImGuiContext*, ImGuiSettingsHandler*, const char*);
// The library's own reader, saved when the guard is installed and called for sections that pass.
ReadOpen libraryTableReadOpen = nullptr;

void* tableReadOpen(ImGuiContext* g, ImGuiSettingsHandler* h, const char* name) {
    ImGuiID id = 0;
    long long columns = 0;
    // Both fields must be read; the count is parsed in a wider type so that a number too big for
    // an int is still compared as it stands.
    if (std::sscanf(name, "0x%08X,%lld", &id, &columns) < 2) return nullptr;
    if (columns < 1 || columns > IMGUI_TABLE_MAX_COLUMNS) return nullptr;
    return libraryTableReadOpen(g, h, name);
}

void guardLibraryTableReader() {
    ImGuiSettingsHandler* h = ImGui::FindSettingsHandler("Table");
    // Wrapping twice would store the guard as its own target, and it would then call itself
    // without end.
    if (!h || h->ReadOpenFn == tableReadOpen) return;
    libraryTableReadOpen = h->ReadOpenFn;
    h->ReadOpenFn = tableReadOpen;
}

}  // namespace

// Sets up docking for the current context; a second call does nothing. To have a saved layout
// restored it must run before the library loads its layout text, as a section without a registered
// handler is skipped.
void init() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    IM_ASSERT(g != nullptr);
    auto& map = contexts();
    if (map.count(g)) return;
    // Stored before the handler is registered, so that ctx finds it and does not enter init again.
    map[g] = std::make_unique<Ctx>();

    ImGuiSettingsHandler h;
    h.TypeName = "TavroDock";
    h.TypeHash = ImHashStr("TavroDock");
    h.ClearAllFn = settingsClearAll;
    h.ReadInitFn = settingsReadInit;
    h.ReadOpenFn = settingsReadOpen;
    h.ReadLineFn = settingsReadLine;
    h.ApplyAllFn = settingsApplyAll;
    h.WriteAllFn = settingsWriteAll;
    ImGui::AddSettingsHandler(&h);
    guardLibraryTableReader();

    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = contextShutdown;
    ImGui::AddContextHook(g, &hook);
}

ImGuiID spaceId(const char* name) { return ImHashStr(name); }
// The library hashes a window's name the same way, so this id equals ImGuiWindow::ID and the two
// can be looked up with each other. Text after ### alone decides the hash, which lets a title
// change without losing its place.
ImGuiID windowId(const char* name) { return ImHashStr(name); }

// A copy of the node's state, which later changes to the tree do not affect. A node counts as
// visible only when the last or the current frame laid it out.
NodeInfo findNode(ImGuiID id) {
    NodeInfo info;
    Ctx& c = ctx();
    Node* n = node(c, id);
    if (!n) return info;
    info.exists = true;
    info.isLeaf = n->isLeaf();
    info.hasChildNodes = !n->isLeaf();
    info.hasWindows = !n->windows.empty();
    info.isCentral = n->central;
    info.visible = n->visible && n->layoutFrame >= frameCount() - 1;
    info.parent = n->parent;
    info.children[0] = n->child[0];
    info.children[1] = n->child[1];
    info.rect = n->rect;
    info.windows = n->windows;
    info.selected = n->selected;
    return info;
}

// Removes a node with its subtree; the windows in it float from then on. For a root that is all,
// while a split that loses a child is folded into the other one and keeps its own id.
void builderRemoveNode(ImGuiID id) {
    Ctx& c = ctx();
    Node* n = node(c, id);
    if (!n) return;
    ImGuiID parent = n->parent;
    removeSubtree(c, id);
    if (Node* p = node(c, parent)) {
        // A split node that lost a child becomes its remaining child.
        ImGuiID other = p->child[0] == id ? p->child[1] : p->child[0];
        // Copied before the sibling is erased; if there is none, the defaults turn the parent into
        // an empty leaf.
        Node keep;
        if (Node* o = node(c, other)) keep = *o;
        p->child[0] = keep.child[0];
        p->child[1] = keep.child[1];
        p->axis = keep.axis;
        p->ratio = keep.ratio;
        p->central = keep.central;
        p->windows = keep.windows;
        p->selected = keep.selected;
        for (ImGuiID k : p->child)
            if (Node* kn = node(c, k)) kn->parent = p->id;
        for (ImGuiID wid : p->windows) winEntry(c, wid).node = p->id;
        c.nodes.erase(other);
    }
    // Either drag may refer to a node that is gone.
    c.splitter = c.tabDrag = 0;
    ImGui::MarkIniSettingsDirty();
}

// Starts a fresh root with the caller's id as one central leaf, clearing what was there. Id 0 is
// refused because it stands for no node.
ImGuiID builderAddNode(ImGuiID id) {
    Ctx& c = ctx();
    if (id == 0) return 0;
    if (node(c, id)) builderRemoveNode(id);
    Node n;
    n.id = id;
    n.central = true;
    c.nodes[id] = n;
    ImGui::MarkIniSettingsDirty();
    return id;
}

// Has to come before the splits to have an effect on them: splitLeaf derives the pixel sizes of
// the new leaves from it.
void builderSetNodeSize(ImGuiID id, ImVec2 size) {
    if (Node* n = node(ctx(), id)) n->sizeRef = size;
}

ImGuiID builderSplitNode(ImGuiID id, Dir dir, float ratio, ImGuiID* outAtDir, ImGuiID* outOther) {
    Ctx& c = ctx();
    ImGuiID r = splitLeaf(c, id, dir, ratio, outAtDir, outOther);
    if (r) ImGui::MarkIniSettingsDirty();
    return r;
}

// Assigns a window by name, which may be done before it has begun. A target that is missing or is
// a split leaves the window floating.
void builderDockWindow(const char* windowName, ImGuiID nodeId) {
    Ctx& c = ctx();
    Win& w = winEntry(c, windowId(windowName));
    Node* n = node(c, nodeId);
    if (!n || !n->isLeaf()) {
        undock(c, w);
        return;
    }
    ImGuiID old = w.node;
    undock(c, w);
    if (old != nodeId) pruneLeaf(c, old);
    dockInto(c, w, nodeId);
}

// Docking does not choose a front tab, so a leaf built in code may have none or one that moved
// away; the first window takes that role.
void builderFinish(ImGuiID id) {
    Ctx& c = ctx();
    std::vector<Node*> leaves;
    collectLeaves(c, id, leaves, 0);
    for (Node* l : leaves)
        if (std::find(l->windows.begin(), l->windows.end(), l->selected) == l->windows.end())
            l->selected = l->windows.empty() ? 0 : l->windows.front();
    ImGui::MarkIniSettingsDirty();
}

void dockSpaceOverViewport(ImGuiID id) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    dockSpace(id, vp->WorkPos, vp->WorkSize);
}

namespace {

// What every phase of one dock space's frame reads.
struct SpaceFrame {
    Ctx& c;
    ImGuiContext& g;
    ImGuiID id;
    ImGuiWindow* host;
    ImVec2 mouse;
    bool mouseDown;
    // Docked windows lie above the host and may cover part of a splitter's grab area, so hovering
    // one of them has to count too; a floating window on top does not.
    bool overDock;  // the mouse is over the host or over a docked window
};

// The host window that covers the space, behind every other window; the root learns it.
ImGuiWindow* beginHost(Ctx& c, ImGuiID id, ImVec2 pos, ImVec2 size) {
    ImGuiContext& g = *GImGui;
    char hostName[40];
    std::snprintf(hostName, sizeof hostName, "##TavroDockHost_%08X", id);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags hostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin(hostName, nullptr, hostFlags);
    ImGui::PopStyleVar(3);
    ImGuiWindow* host = ImGui::GetCurrentWindow();
    // Other windows may have been put behind the host since the last frame, and its background
    // would then paint over them.
    if (!g.Windows.empty() && g.Windows.front() != host) ImGui::BringWindowToDisplayBack(host);
    Node* root = node(c, id);
    root->host = host;
    // begin compares this with the current frame, so a window docked in a space that is not drawn
    // stays hidden.
    root->hostFrame = frameCount();
    return host;
}

// A floating window moved by its title bar: where it would land (for the preview), and
// docked there on release.
Target trackFloatingDrag(const SpaceFrame& f) {
    Ctx& c = f.c;
    ImGuiContext& g = f.g;
    const ImGuiID id = f.id;
    const ImVec2 mouse = f.mouse;
    const bool mouseDown = f.mouseDown;
    Target preview;
    ImGuiWindow* moving = g.MovingWindow ? g.MovingWindow->RootWindow : nullptr;
    if (moving) {
        // Child windows were resolved to their root above; windows without a record here, and
        // docked ones, are no candidates for docking.
        auto it = c.wins.find(moving->ID);
        if (it != c.wins.end() && it->second.node == 0) c.floatDrag = moving->ID;
    }
    if (c.floatDrag) {
        auto it = c.wins.find(c.floatDrag);
        if (it == c.wins.end() || it->second.node != 0) {
            c.floatDrag = 0;
        } else if (mouseDown && moving && moving->ID == c.floatDrag) {
            preview = hitTarget(c, id, mouse);
        } else if (!mouseDown) {
            // The button is up, so the window lands where the mouse is now; the tree changes here,
            // before this frame's layout, and the preview stays empty.
            Target t = hitTarget(c, id, mouse);
            if (t.leaf) dropWindow(c, it->second, t);
            c.floatDrag = 0;
        } else {
            c.floatDrag = 0;  // the move was taken over by something else
        }
    }
    return preview;
}

// Splitters, from the last layout: a press starts a drag that resizes both sides.
void handleSplitters(const SpaceFrame& f) {
    Ctx& c = f.c;
    ImGuiContext& g = f.g;
    const ImGuiID id = f.id;
    ImGuiWindow* host = f.host;
    const ImVec2 mouse = f.mouse;
    const bool mouseDown = f.mouseDown;
    const bool overDock = f.overDock;
    std::vector<Node*> splits;
    collectSplits(c, id, splits);
    for (Node* s : splits) {
        const ImGuiID sid = splitterItemId(s->id);
        if (c.splitter == s->id) {
            // The library drops an active id that no one confirms in a frame, and the widgets
            // below could then react to the drag.
            ImGui::KeepAliveID(sid);
            ImGui::SetMouseCursor(s->axis == 0 ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            if (!mouseDown) {
                c.splitter = 0;
                if (g.ActiveId == sid) ImGui::ClearActiveID();
                continue;
            }
            const int ax = s->axis;
            const float total = s->rect.Max[ax] - s->rect.Min[ax];
            const float avail = std::max(1.0f, total - separator());
            const float minSz = std::min(minNodeSize(ax), avail * 0.5f);
            // Counted from the press and not from the last frame, so rounding does not add up. A
            // first child of 300 pressed at 400 with the mouse now at 450 becomes 350; with 1000
            // to share the ratio is 0.35.
            float s0 = c.splitterStartSize + (mouse[ax] - c.splitterPress);
            s0 = std::floor(std::clamp(s0, minSz, avail - minSz));
            const float ratio = s0 / avail;
            if (std::fabs(ratio - s->ratio) > 1e-6f) {
                // Both forms are updated because layout reads the fixed side's pixels when one
                // side holds the central leaf, and the ratio otherwise.
                s->ratio = ratio;
                if (Node* a = node(c, s->child[0])) a->sizeRef[ax] = s0;
                if (Node* b = node(c, s->child[1])) b->sizeRef[ax] = avail - s0;
                ImGui::MarkIniSettingsDirty();
            }
            continue;
        }
        if (s->layoutFrame < frameCount() - 1 || s->gap.GetWidth() <= 0 || s->gap.GetHeight() <= 0) continue;
        ImRect hit = s->gap;
        // Widens a thin gap to an easy grab area: a separator of 1 gets 3.5 on both sides and one
        // of 2 gets 3, which makes 8 in total either way.
        const float extend = std::max(3.0f, 4.0f - separator() * 0.5f);
        hit.Min[s->axis] -= extend;
        hit.Max[s->axis] += extend;
        // An active id means that some widget already owns the mouse, so the splitter does not
        // react under it.
        if (c.splitter == 0 && c.tabDrag == 0 && g.ActiveId == 0 && overDock && hit.Contains(mouse)) {
            ImGui::SetMouseCursor(s->axis == 0 ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                c.splitter = s->id;
                const Node* a = node(c, s->child[0]);
                c.splitterStartSize =
                    a ? a->rect.Max[s->axis] - a->rect.Min[s->axis] : 0.0f;  // size of child 0
                c.splitterPress = mouse[s->axis];
                ImGui::SetActiveID(sid, host);
            }
        }
    }
}

// Tabs, from the last layout: a press selects (or closes) and starts a drag that reorders
// the tabs or, once outside the strip, floats the window.
void handleTabs(const SpaceFrame& f) {
    Ctx& c = f.c;
    ImGuiContext& g = f.g;
    const ImGuiID id = f.id;
    ImGuiWindow* host = f.host;
    const ImVec2 mouse = f.mouse;
    const bool mouseDown = f.mouseDown;
    std::vector<Node*> leaves;
    collectLeaves(c, id, leaves, 0);
    if (c.tabDrag == 0 && c.splitter == 0 && g.ActiveId == 0 && g.HoveredWindow == host &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        for (Node* l : leaves) {
            if (l->layoutFrame < frameCount() - 1) continue;
            for (ImGuiID wid : l->windows) {
                Win& w = c.wins[wid];
                // A tab stamped before the last frame is no longer on screen, though its old
                // rectangle may still contain the mouse.
                if (w.tabFrame < frameCount() - 1 || !winVisible(w) || !w.tab.Contains(mouse)) continue;
                if (w.closable && closeRect(w.tab).Contains(mouse)) {
                    w.closeRequest = true;  // the window's next begin clears its flag
                } else {
                    l->selected = wid;
                    if (ImGuiWindow* pw = ImGui::FindWindowByID(wid)) ImGui::FocusWindow(pw);
                    c.tabDrag = wid;
                    // Kept to notice when the window leaves this leaf during the drag, for
                    // instance through a layout change in code; the drag then ends.
                    c.tabDragNode = l->id;
                    c.tabPress = mouse;
                    c.tabOffset = ImVec2(mouse.x - w.tab.Min.x, mouse.y - w.tab.Min.y);
                    ImGui::SetActiveID(tabItemId(wid), host);
                    ImGui::MarkIniSettingsDirty();
                }
                break;
            }
        }
    }
    if (c.tabDrag) {
        const ImGuiID tid = tabItemId(c.tabDrag);
        Win& w = c.wins[c.tabDrag];
        Node* l = node(c, c.tabDragNode);
        if (!mouseDown || !l || w.node != c.tabDragNode) {
            if (g.ActiveId == tid) ImGui::ClearActiveID();
            c.tabDrag = 0;
        } else {
            ImGui::KeepAliveID(tid);
            const ImRect strip = l->tabBar;
            const float th = tabHeight();
            // The margin, three quarters of a strip height above and below and a full one at the
            // sides, keeps a slightly unsteady drag from tearing the window off.
            const bool outside = mouse.y < strip.Min.y - th * 0.75f || mouse.y > strip.Max.y + th * 0.75f ||
                                 mouse.x < strip.Min.x - th || mouse.x > strip.Max.x + th;
            if (outside) {
                c.tabDrag = 0;
                // The grab height is limited to half a strip so that the mouse ends up over the
                // floating window's title bar.
                floatFromTab(c, w, ImVec2(c.tabOffset.x, std::min(c.tabOffset.y, th * 0.5f)));
            } else if (ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
                // Reorder: swap with a neighbour once the dragged tab would sit under the mouse.
                auto& ws = l->windows;
                auto cur = std::find(ws.begin(), ws.end(), w.id);
                for (auto it = ws.begin(); it != ws.end() && cur != ws.end(); ++it) {
                    Win& v = c.wins[*it];
                    if (*it == w.id || !winVisible(v) || v.tabFrame < frameCount() - 1) continue;
                    if (mouse.x < v.tab.Min.x || mouse.x >= v.tab.Max.x) continue;
                    const bool right = it > cur;
                    const float wW = w.tab.GetWidth();
                    // Without this test a narrow tab would swap back and forth with a wide one.
                    // With the dragged tab 60 wide and a neighbour from 61 to 161 the swap waits
                    // for 101; the dragged tab then lies from 101 to 161, under the mouse.
                    if ((right && mouse.x >= v.tab.Max.x - wW) || (!right && mouse.x <= v.tab.Min.x + wW)) {
                        ImGuiID moved = w.id;
                        // The target's index is taken before the erase, which shifts later tabs
                        // down. Moving A onto B in A, B, C erases A and inserts it at 1, giving B,
                        // A, C.
                        const ptrdiff_t to = it - ws.begin();
                        ws.erase(cur);
                        ws.insert(ws.begin() + to, moved);
                        ImGui::MarkIniSettingsDirty();
                    }
                    break;
                }
            }
        }
    }
}

// This frame's layout of the whole tree over the space; gives the leaves laid out.
std::vector<Node*> layoutSpace(const SpaceFrame& f, ImVec2 pos, ImVec2 size) {
    Node* root = node(f.c, f.id);
    subtreeVisible(f.c, *root);
    // A root has to be laid out even when nothing in it is visible, so that its background and
    // drop target exist.
    root->visible = true;
    layout(f.c, *root, ImRect(pos, ImVec2(pos.x + size.x, pos.y + size.y)));
    std::vector<Node*> leaves;
    collectLeaves(f.c, f.id, leaves, frameCount());
    for (Node* l : leaves) layoutTabs(f.c, *l);
    return leaves;
}

// The hovered or dragged splitter.
void drawSplitters(const SpaceFrame& f, ImDrawList* dl) {
    Ctx& c = f.c;
    ImGuiContext& g = f.g;
    const ImGuiID id = f.id;
    const ImVec2 mouse = f.mouse;
    const bool overDock = f.overDock;
    std::vector<Node*> splits;
    collectSplits(c, id, splits);
    for (Node* s : splits) {
        // Only gaps of this frame's layout are drawn, as a split hidden just now keeps its old
        // one.
        if (s->layoutFrame != frameCount() || s->gap.GetWidth() <= 0 || s->gap.GetHeight() <= 0) continue;
        ImRect hit = s->gap;
        hit.Min[s->axis] -= 3.0f;
        hit.Max[s->axis] += 3.0f;
        const bool active = c.splitter == s->id;
        const bool hovered = !active && c.splitter == 0 && c.tabDrag == 0 && overDock && g.ActiveId == 0 &&
                             hit.Contains(mouse);
        if (active || hovered)
            dl->AddRectFilled(
                s->gap.Min, s->gap.Max,
                ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
    }
}

// A tab's title in `r`: whole when it fits, else the longest run of whole words that fits with
// "..." after it, else the first word alone (the tab is never narrower than that word).
void drawTabTitle(ImDrawList* dl, const ImRect& r, const char* text) {
    const char* end = ImGui::FindRenderedTextEnd(text);
    // Half a pixel of slack, because layoutTabs rounds the tab width down and a title that fits
    // should not be cut for a fraction.
    const float room = r.GetWidth() + 0.5f;
    if (ImGui::CalcTextSize(text, end).x <= room) {
        dl->AddText(r.Min, ImGui::GetColorU32(ImGuiCol_Text), text, end);
        return;
    }
    const float dots = ImGui::CalcTextSize("...").x;
    const char* cut = text;
    while (cut < end && *cut != ' ') ++cut;
    std::string shown(text, cut);
    for (const char* p = cut; p < end;) {
        const char* next = p + 1;
        while (next < end && *next != ' ') ++next;
        // The dots are counted in, as a run of words that stops before the end needs them after
        // it.
        if (ImGui::CalcTextSize(text, next).x + dots > room) break;
        shown.assign(text, next);
        p = next;
    }
    // The loop did not measure the first word with dots, so that case is checked here; when it
    // does not fit, the word stands alone.
    if (ImGui::CalcTextSize(shown.c_str()).x + dots <= room) shown += "...";
    dl->PushClipRect(r.Min, ImVec2(r.Max.x, r.Max.y), true);
    dl->AddText(r.Min, ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
    dl->PopClipRect();
}

// Each leaf's tab strip (or the empty-leaf background).
void drawTabBars(const SpaceFrame& f, ImDrawList* dl, const std::vector<Node*>& leaves) {
    Ctx& c = f.c;
    ImGuiContext& g = f.g;
    ImGuiWindow* host = f.host;
    const ImVec2 mouse = f.mouse;
    const ImGuiStyle& st = ImGui::GetStyle();
    // The leaf that holds the focused window, or 0 when the focus is on a floating window or none;
    // no leaf has id 0, so none is then highlighted.
    const ImGuiID focusedLeaf = [&]() -> ImGuiID {
        if (!g.NavWindow) return 0;
        auto it = c.wins.find(g.NavWindow->RootWindow->ID);
        return it == c.wins.end() ? 0 : it->second.node;
    }();
    for (Node* l : leaves) {
        if (l->tabBar.GetWidth() <= 0) {
            dl->AddRectFilled(l->rect.Min, l->rect.Max, colorU32(DockColors::DockingEmptyBg, 1.0f));
            continue;
        }
        const bool focused = l->id == focusedLeaf;
        dl->AddRectFilled(l->tabBar.Min, l->tabBar.Max, ImGui::GetColorU32(ImGuiCol_Tab));
        for (ImGuiID wid : l->windows) {
            Win& w = c.wins[wid];
            if (!winVisible(w) || w.tabFrame != frameCount()) continue;
            const bool sel = wid == l->selected;
            const bool hov =
                g.HoveredWindow == host && c.tabDrag == 0 && c.splitter == 0 && w.tab.Contains(mouse);
            ImU32 bg = sel ? ImGui::GetColorU32(focused ? ImGuiCol_TabActive : ImGuiCol_TabUnfocusedActive)
                           : ImGui::GetColorU32(hov ? ImGuiCol_TabHovered
                                                    : (focused ? ImGuiCol_Tab : ImGuiCol_TabUnfocused));
            dl->AddRectFilled(w.tab.Min, w.tab.Max, bg, st.TabRounding, ImDrawFlags_RoundCornersTop);
            if (sel) {
                const float line = std::max(1.0f, std::floor(2.0f * st.FramePadding.y / 4.0f));
                dl->AddRectFilled(w.tab.Min, ImVec2(w.tab.Max.x, w.tab.Min.y + line),
                                  colorU32(focused ? DockColors::TabSelectedOverline
                                                   : DockColors::TabDimmedSelectedOverline,
                                           1.0f),
                                  st.TabRounding, ImDrawFlags_RoundCornersTop);
            }
            const float padX = st.FramePadding.x * 1.5f;
            const float textY = w.tab.Min.y + std::floor((w.tab.GetHeight() - ImGui::GetFontSize()) * 0.5f);
            ImRect textR(ImVec2(w.tab.Min.x + padX, textY), ImVec2(w.tab.Max.x - padX, w.tab.Max.y));
            const bool showClose = w.closable && (sel || hov);
            // The room for the mark is kept even while it is not shown, so the title does not
            // change its length when the mouse enters the tab.
            if (w.closable) textR.Max.x = closeRect(w.tab).Min.x - 2.0f;
            // drawTabTitle takes its colour from the style, so the choice between front and other
            // tabs is passed to it this way.
            ImGui::PushStyleColor(ImGuiCol_Text, colorU32(sel ? ThemeColor::Text : ThemeColor::Muted, 1.0f));
            drawTabTitle(dl, textR, w.label.c_str());
            ImGui::PopStyleColor();
            if (showClose) {
                const ImRect cr = closeRect(w.tab);
                const bool ch = hov && cr.Contains(mouse);
                if (ch)
                    dl->AddCircleFilled(cr.GetCenter(), cr.GetWidth() * 0.5f,
                                        ImGui::GetColorU32(ImGuiCol_ButtonHovered));
                const float e = cr.GetWidth() * 0.22f;
                const ImVec2 m = cr.GetCenter();
                const ImU32 xc = colorU32(ch ? ThemeColor::Text : ThemeColor::Muted, 1.0f);
                dl->AddLine(ImVec2(m.x - e, m.y - e), ImVec2(m.x + e, m.y + e), xc, 1.0f);
                dl->AddLine(ImVec2(m.x + e, m.y - e), ImVec2(m.x - e, m.y + e), xc, 1.0f);
            }
        }
        if (st.TabBarBorderSize > 0)
            dl->AddRectFilled(ImVec2(l->tabBar.Min.x, l->tabBar.Max.y - st.TabBarBorderSize), l->tabBar.Max,
                              ImGui::GetColorU32(focused ? ImGuiCol_TabActive : ImGuiCol_TabUnfocusedActive));
    }
}

// Drop targets over the leaf under a moving floating window.
void drawDropTargets(const SpaceFrame& f, const Target& dropPreview) {
    Ctx& c = f.c;
    const ImVec2 mouse = f.mouse;
    if (!c.floatDrag) return;
    std::vector<Node*> visibleLeaves;
    collectLeaves(c, f.id, visibleLeaves, frameCount());
    // The foreground list is drawn above all windows, otherwise the dragged window itself would
    // cover the targets.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (Node* l : visibleLeaves) {
        if (!l->rect.Contains(mouse)) continue;
        if (dropPreview.leaf == l->id) {
            ImRect p = previewRect(*l, dropPreview.zone);
            fg->AddRectFilled(p.Min, p.Max,
                              colorU32(DockColors::DockingPreview, DockColors::DockingPreviewAlpha));
            fg->AddRect(p.Min, p.Max, colorU32(DockColors::DockingPreview, 1.0f), 0, 0, 2.0f);
        }
        for (Zone z : {Zone::Center, Zone::Left, Zone::Right, Zone::Up, Zone::Down}) {
            ImRect t = targetRect(*l, z);
            const bool on = dropPreview.leaf == l->id && dropPreview.zone == z;
            fg->AddRectFilled(t.Min, t.Max, colorU32(on ? ThemeColor::Accent : ThemeColor::PanelBg, 0.92f),
                              3.0f);
            fg->AddRect(t.Min, t.Max, colorU32(ThemeColor::Accent, 1.0f), 3.0f, 0, 1.0f);
            // A small picture of the half (or whole) that the target fills.
            ImRect in(ImVec2(t.Min.x + 4, t.Min.y + 4), ImVec2(t.Max.x - 4, t.Max.y - 4));
            const ImVec2 m = in.GetCenter();
            if (z == Zone::Left) in.Max.x = m.x;
            if (z == Zone::Right) in.Min.x = m.x;
            if (z == Zone::Up) in.Max.y = m.y;
            if (z == Zone::Down) in.Min.y = m.y;
            fg->AddRectFilled(in.Min, in.Max, colorU32(on ? ThemeColor::DeepBg : ThemeColor::Accent, 0.85f),
                              1.0f);
        }
        break;
    }
}

}  // namespace

// Runs one frame of a dock space. A space without a tree, on first use or after a layout load that
// did not contain it, gets a single central leaf.
void dockSpace(ImGuiID id, ImVec2 pos, ImVec2 size) {
    Ctx& c = ctx();
    ImGuiContext& g = *GImGui;
    size.x = std::max(0.0f, size.x);
    size.y = std::max(0.0f, size.y);
    if (!node(c, id)) builderAddNode(id);

    ImGuiWindow* host = beginHost(c, id, pos, size);
    const SpaceFrame f{c,
                       g,
                       id,
                       host,
                       g.IO.MousePos,
                       g.IO.MouseDown[0],
                       g.HoveredWindow && (g.HoveredWindow == host || isDockedWindow(c, g.HoveredWindow))};

    // Input first, against the last frame's layout; then this frame's layout and drawing.
    const Target dropPreview = trackFloatingDrag(f);
    handleSplitters(f);
    handleTabs(f);
    const std::vector<Node*> leaves = layoutSpace(f, pos, size);
    ImDrawList* dl = host->DrawList;
    // Looked up again because the input phases may have changed the tree. It is still there, since
    // pruning folds children into the root and does not remove it.
    const Node* root = node(c, id);
    dl->AddRectFilled(root->rect.Min, root->rect.Max, colorU32(ThemeColor::DeepBg, 1.0f));
    drawSplitters(f, dl);
    drawTabBars(f, dl, leaves);
    drawDropTargets(f, dropPreview);

    ImGui::End();
}

// Begins a window either floating or in its leaf. Each path pushes one entry for end, so end must
// be called once per begin, also when the result is false.
bool begin(const char* name, bool* open, ImGuiWindowFlags flags) {
    Ctx& c = ctx();
    ImGuiContext& g = *GImGui;
    const ImGuiID wid = windowId(name);
    Win& w = winEntry(c, wid);
    const char* labelEnd = ImGui::FindRenderedTextEnd(name);
    w.label.assign(name, labelEnd);
    w.closable = open != nullptr;
    // Hands a click on the close mark over to the caller's flag; the test below then treats the
    // window as closed in this same call.
    if (w.closeRequest) {
        w.closeRequest = false;
        if (open) *open = false;
    }
    if (open && !*open) {
        w.closedSince = true;
        c.beginStack.push_back(0);
        return false;
    }
    // Noted before any decision about docking, because this is what makes the next layout reserve
    // room for the window.
    w.lastBegin = frameCount();
    const bool reopened = w.closedSince;
    w.closedSince = false;

    Node* leaf = node(c, w.node);
    Node* root = leaf ? node(c, rootOf(c, leaf->id)) : nullptr;
    if (!leaf || !root) {
        if (w.pendingPlace) {
            ImGui::SetNextWindowPos(w.placePos);
            ImGui::SetNextWindowSize(w.placeSize);
            w.pendingPlace = false;
        }
        w.dockedLastBegin = false;
        const bool r = ImGui::Begin(name, open, flags);
        c.beginStack.push_back(1);
        return r;
    }

    // A window that is given focus (by code or by keyboard window switching) comes to the front.
    const bool focused = g.NavWindow && g.NavWindow->RootWindow && g.NavWindow->RootWindow->ID == wid;
    const bool gainedFocus = focused && !w.hadFocus;
    w.hadFocus = focused;
    if (reopened || (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasFocus) ||
        (gainedFocus && c.tabDrag == 0)) {
        // The layout text is marked for saving only when the front tab really changes, not in each
        // frame in which the window has focus.
        if (leaf->selected != wid) ImGui::MarkIniSettingsDirty();
        leaf->selected = wid;
    }
    // The leaf must have a rectangle from this very frame, which requires dockSpace to have run
    // already; without it the window would appear at an outdated place.
    const bool laidOut = leaf->layoutFrame == frameCount() && leaf->visible &&
                         root->hostFrame == frameCount() && leaf->content.GetWidth() > 0 &&
                         leaf->content.GetHeight() > 0;
    if (!laidOut) {
        // Shown from the next frame on, once the layout knows the window is visible.
        c.beginStack.push_back(0);
        return false;
    }
    ImGui::SetNextWindowPos(leaf->content.Min);
    ImGui::SetNextWindowSize(leaf->content.GetSize());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    const ImGuiWindowFlags dockedFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;
    // Automatic resizing is taken out because it would override the leaf's size. No close flag is
    // passed, as the tab carries the close mark.
    bool r = ImGui::Begin(name, nullptr, (flags & ~ImGuiWindowFlags_AlwaysAutoResize) | dockedFlags);
    ImGui::PopStyleVar();
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    if (!w.dockedLastBegin) {
        // Docked windows sit just above their dock space and below every floating window.
        ImGui::BringWindowToDisplayBack(win);
        if (root->host) ImGui::BringWindowToDisplayBack(root->host);
    }
    w.dockedLastBegin = true;
    if (leaf->selected != wid) {
        // Windows behind the front tab are begun but hidden, so they count as visible for the
        // layout and keep their tabs.
        ImGui::SetWindowHiddenAndSkipItemsForCurrentFrame(win);
        r = false;
    }
    c.beginStack.push_back(1);
    return r;
}

// Closes the latest begin, calling the library's End only if that begin reached its Begin.
void end() {
    Ctx& c = ctx();
    IM_ASSERT(!c.beginStack.empty() && "dock::end without dock::begin");
    if (c.beginStack.empty()) return;
    const bool began = c.beginStack.back() != 0;
    c.beginStack.pop_back();
    if (began) ImGui::End();
}

// Makes a window taller for a while at the expense of its neighbour above or below, and returns
// what giveBack needs to undo it. When nothing can be lent, the result is a default Loan. The text
// is not marked for saving, as a loan is not meant to be stored.
Loan lendHeight(const char* name, float extra, float keep) {
    Loan loan;
    Ctx& c = ctx();
    auto it = c.wins.find(windowId(name));
    // Written as a negated comparison so that a NaN is refused too.
    if (it == c.wins.end() || !(extra > 0.0f)) return loan;
    Node* side = node(c, it->second.node);
    if (!side || side->layoutFrame < frameCount() - 1) return loan;
    Node* split = node(c, side->parent);
    // Climbs to the nearest stacked split; side ends up as its child that contains the window,
    // which may be a whole row of panels.
    while (split && split->axis != 1) {
        side = split;
        split = node(c, split->parent);
    }
    if (!split || split->layoutFrame < frameCount() - 1) return loan;
    Node* a = node(c, split->child[0]);
    Node* b = node(c, split->child[1]);
    if (!a || !b || !a->visible || !b->visible) return loan;
    const float avail = std::max(1.0f, split->rect.GetHeight() - separator());
    const int mine = side == a ? 0 : 1;
    const float other = (mine == 0 ? b : a)->rect.GetHeight();
    // The neighbour keeps the larger of keep and the general minimum. If it is 300 high and keep
    // is 120, it can give 180, so a wish for 100 is met in full.
    const float given = std::min(extra, other - std::max(keep, minNodeSize(1)));
    if (given < 1.0f) return loan;
    loan.split = split->id;
    loan.ratio = split->ratio;
    loan.sizeRef[0] = a->sizeRef, loan.sizeRef[1] = b->sizeRef;
    // Only the first child's height is computed. With heights of 300 and 200 and 100 lent to the
    // second, it becomes 200, the ratio 200 / 500 = 0.4, and the second gets 300.
    const float s0 = std::floor(a->rect.GetHeight() + (mine == 0 ? given : -given));
    split->ratio = loan.lentRatio = s0 / avail;
    a->sizeRef.y = s0;
    b->sizeRef.y = avail - s0;
    c.loans[split->id] = loan;
    return loan;
}

// Undoes a loan only while the split still has the lent ratio; a splitter the user has moved since
// stays where it is. The record is dropped and the caller's loan reset either way.
void giveBack(Loan& loan) {
    Ctx& c = ctx();
    Node* split = node(c, loan.split);
    if (split && split->ratio == loan.lentRatio) {
        split->ratio = loan.ratio;
        if (Node* a = node(c, split->child[0])) a->sizeRef = loan.sizeRef[0];
        if (Node* b = node(c, split->child[1])) b->sizeRef = loan.sizeRef[1];
    }
    c.loans.erase(loan.split);
    loan = Loan();
}

ImGuiID windowNode(const char* name) {
    Ctx& c = ctx();
    auto it = c.wins.find(windowId(name));
    return it == c.wins.end() ? 0 : it->second.node;
}

// Where a window's content can be seen now, or an empty rectangle when it is behind another tab,
// hidden or not begun lately. A docked window gets its leaf's content area, a floating one its
// full frame.
ImRect windowRect(const char* name) {
    Ctx& c = ctx();
    const ImGuiID wid = windowId(name);
    auto it = c.wins.find(wid);
    if (it == c.wins.end()) return ImRect();
    Win& w = it->second;
    if (Node* leaf = node(c, w.node)) {
        if (leaf->layoutFrame >= frameCount() - 1 && leaf->visible && leaf->selected == wid && winVisible(w))
            return leaf->content;
        return ImRect();
    }
    ImGuiWindow* win = ImGui::FindWindowByID(wid);
    if (!win || !win->WasActive || win->Hidden) return ImRect();
    return win->Rect();
}

ImRect tabRect(const char* name) {
    Ctx& c = ctx();
    auto it = c.wins.find(windowId(name));
    if (it == c.wins.end() || it->second.node == 0 || it->second.tabFrame < frameCount() - 1) return ImRect();
    return it->second.tab;
}

ImRect splitterRect(ImGuiID id) {
    Node* n = node(ctx(), id);
    if (!n || n->isLeaf()) return ImRect();
    return n->gap;
}

ImRect dropTargetRect(ImGuiID id, Zone zone) {
    Node* n = node(ctx(), id);
    if (!n || !n->isLeaf()) return ImRect();
    return targetRect(*n, zone);
}

}  // namespace tavro::dock
