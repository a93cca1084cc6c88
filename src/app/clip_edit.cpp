// The window-wide clip selection (active clip, selected list, selected track), the clip
// clipboard, and the edits on them: cut, paste, delete, duplicate, split at the playhead and
// track creation, and the clip mute, gain and loop that the clip menu, the inspector, the keys
// and the commands share. Every edit goes through App::edit, so it is one undo step that is recorded
// only when the project really changed. UI thread only.
#include <algorithm>
#include <unordered_set>

#include "app/app.h"

namespace tavro {

namespace {

// Keeps the selection as ids and reads it through currentClipSelection, which drops those the
// project no longer has; copy, delete and split start from that list. Changes to the project run
// in a callback given to App::edit, whose result tells whether anything changed. Ids of new clips
// or tracks are carried out of the callback by reference and become the next selection.
bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Singular label for one clip, plural for more.
std::string countLabel(size_t n, const char* one, const char* many) { return n > 1 ? many : one; }

// Both ends are excluded: a clip at 100 with length 50 can be cut from 101 to 149, but at 100 or
// 150 one half would be empty.
bool strictlyAround(const Clip& c, int64_t frame) { return c.start < frame && frame < c.start + c.length; }

}  // namespace

// The list counts only while it contains the active clip. With "c" active and a leftover list of
// "a" and "b", only "c" is selected, which matches currentClipSelection.
bool App::isClipSelected(const std::string& id) const {
    if (id.empty()) return false;
    if (id == activeClipId) return true;
    return !activeClipId.empty() && contains(selectedClipIds, activeClipId) && contains(selectedClipIds, id);
}

// The active clip is the anchor: once it is gone from the project the whole selection reads as
// empty, whatever the list holds. Otherwise the list's order is kept, and unknown or repeated ids
// are dropped.
std::vector<std::string> App::currentClipSelection() const {
    if (activeClipId.empty() || !project.findClip(activeClipId)) return {};
    if (!contains(selectedClipIds, activeClipId)) return {activeClipId};
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& id : selectedClipIds)
        if (project.findClip(id) && seen.insert(id).second) out.push_back(id);
    return out;
}

void App::setClipSelection(const std::vector<std::string>& ids) {
    selectedClipIds = ids;
    activeClipId = ids.empty() ? std::string() : ids.front();
    // An empty selection leaves the selected track as it was, so track actions still have their
    // target.
    if (ids.empty()) return;
    const int32_t ti = project.trackIndexOfClip(ids.front());
    if (ti >= 0) selectedTrackId = project.tracks[size_t(ti)].id;
}

void App::selectClip(const std::string& id, bool toggle) {
    if (!toggle) {
        setClipSelection({id});
        return;
    }
    std::vector<std::string> sel = currentClipSelection();
    const auto at = std::find(sel.begin(), sel.end(), id);
    if (at != sel.end()) {
        sel.erase(at);
        setClipSelection(sel);
        return;
    }
    // setClipSelection would make the first clip active; here the clip just added, last in the
    // list, must become the active one.
    sel.push_back(id);
    selectedClipIds = sel;
    activeClipId = id;
    const int32_t ti = project.trackIndexOfClip(id);
    if (ti >= 0) selectedTrackId = project.tracks[size_t(ti)].id;
}

void App::selectAllClips() {
    std::vector<std::string> ids;
    for (const Track& t : project.tracks)
        for (const Clip& c : t.clips) ids.push_back(c.id);
    setClipSelection(ids);
    if (!ids.empty()) toast(std::to_string(ids.size()) + " clips seleccionados", toast_colour::kInfo, 2.0);
}

void App::copyClips(bool cut) {
    const std::vector<std::string> sel = currentClipSelection();
    if (sel.empty()) {
        const std::string what = cut ? "cortar" : "copiar";
        toast("Selecciona uno o varios clips para " + what, toast_colour::kInfo, 4.0);
        return;
    }
    // Copied before a cut deletes anything, because the copies are read from the project.
    clipboard = project.copyClips(sel);
    if (cut) {
        edit(countLabel(sel.size(), "Cortar clip", "Cortar clips"), [&](Project& p) {
            bool changed = false;
            // deleteClip stands first so that it runs for every id; with the operands swapped, the
            // first success would short-circuit the rest.
            for (const std::string& id : sel) changed = p.deleteClip(id) || changed;
            return changed;
        });
        clearSelection();
    }
    const size_t n = clipboard.size();
    std::string text = std::to_string(n) + (n == 1 ? " clip " : " clips ") + (cut ? "cortado" : "copiado");
    if (n != 1) text += "s";
    text += ": se pega en el cursor (Ctrl+V o menu Edicion de clips)";
    toast(text, toast_colour::kInfo, 3.0);
}

void App::pasteClips() {
    if (clipboard.empty()) {
        toast("No hay clips copiados", toast_colour::kInfo, 4.0);
        return;
    }
    // Track 0 is the target when no track is selected or the selected one no longer exists.
    int32_t target = 0;
    for (size_t i = 0; i < project.tracks.size(); ++i)
        if (!selectedTrackId.empty() && project.tracks[i].id == selectedTrackId) target = int32_t(i);
    const int64_t at = engine.published.playhead.load();
    std::vector<std::string> ids;
    edit(countLabel(clipboard.size(), "Pegar clip", "Pegar clips"), [&](Project& p) {
        const size_t tracksBefore = p.tracks.size();
        ids = p.pasteClips(clipboard, target, at);
        // Missing target tracks are made even when no clip fits them.
        return !ids.empty() || p.tracks.size() != tracksBefore;
    });
    // If nothing was pasted, ids is empty and this clears the clip selection.
    setClipSelection(ids);
}

void App::deleteSelection() {
    const std::vector<std::string> sel = currentClipSelection();
    if (!sel.empty()) {
        edit(countLabel(sel.size(), "Eliminar clip", "Eliminar clips"), [&](Project& p) {
            bool changed = false;
            for (const std::string& id : sel) changed = p.deleteClip(id) || changed;
            return changed;
        });
        clearSelection();
        return;
    }
    // Reached only without selected clips, so a track is never deleted while clips are there to
    // delete.
    if (selectedTrackId.empty()) return;
    const std::string track = selectedTrackId;
    const bool deleted = edit("Eliminar pista", [&](Project& p) { return p.deleteTrack(track); });
    selectedTrackId.clear();
    if (deleted) toast("Pista eliminada (Ctrl+Z para recuperarla)", toast_colour::kInfo, 4.0);
}

void App::duplicateSelection() {
    const std::vector<std::string> sel = currentClipSelection();
    if (sel.size() > 1) {
        // The block is repeated right after itself on the same tracks: it lands at the end of
        // its last clip, its uppermost track at its own index (the copies hold only relative
        // places, so both are read from the project).
        const std::vector<ClipCopy> copies = project.copyClips(sel);
        int64_t end = 0;
        int32_t track = -1;
        for (const std::string& id : sel) {
            // Not null: currentClipSelection returns only ids found in the project, and nothing
            // has changed since. Clips at 0 to 100 on track 2 and 50 to 200 on track 1 give end
            // 200 and track 1.
            const Clip* c = project.findClip(id);
            const int32_t ti = project.trackIndexOfClip(id);
            end = std::max(end, c->start + c->length);
            if (track < 0 || ti < track) track = ti;
        }
        std::vector<std::string> ids;
        edit("Duplicar clips", [&](Project& p) {
            const size_t tracksBefore = p.tracks.size();
            ids = p.pasteClips(copies, track, end);
            return !ids.empty() || p.tracks.size() != tracksBefore;
        });
        setClipSelection(ids);
        return;
    }
    // An active clip settles the choice even when its duplication yields no id: the track is not
    // duplicated in its place.
    if (!activeClipId.empty()) {
        const std::string clip = activeClipId;
        std::string id;
        edit("Duplicar clip", [&](Project& p) {
            id = p.duplicateClip(clip);
            return !id.empty();
        });
        if (!id.empty()) setClipSelection({id});
        return;
    }
    if (!selectedTrackId.empty()) {
        const std::string track = selectedTrackId;
        std::string id;
        edit("Duplicar pista", [&](Project& p) {
            id = p.duplicateTrack(track);
            return !id.empty();
        });
        if (!id.empty()) selectedTrackId = id;
    }
}

void App::splitAtCursor() {
    const int64_t a = engine.published.playhead.load();
    std::vector<std::string> targets;
    for (const std::string& id : currentClipSelection())
        if (strictlyAround(*project.findClip(id), a)) targets.push_back(id);
    // The selected track's clips are tried only when no selected clip lies around the playhead.
    if (targets.empty() && !selectedTrackId.empty()) {
        if (const Track* t = project.findTrack(selectedTrackId))
            for (const Clip& c : t->clips)
                if (strictlyAround(c, a)) targets.push_back(c.id);
    }
    if (targets.empty()) {
        toast("Coloca el cursor sobre un clip seleccionado para dividirlo", toast_colour::kInfo, 4.0);
        return;
    }
    // Every take of a group is cut at the same frame.
    const size_t found = targets.size();
    // The list grows inside the loop, so it is walked by index and only up to the clips found
    // first. The contains check keeps a clip from being listed twice when two targets share a take
    // group.
    for (size_t i = 0; i < found; ++i) {
        const std::vector<std::string> takes = project.takeGroupClips(targets[i]);
        for (const std::string& id : takes) {
            const Clip* c = project.findClip(id);
            if (c && strictlyAround(*c, a) && !contains(targets, id)) targets.push_back(id);
        }
    }
    std::vector<std::string> rights, audible;
    edit(countLabel(targets.size(), "Dividir clip", "Dividir clips"), [&](Project& p) {
        for (const std::string& id : targets) {
            const std::string right = p.splitClip(id, a);
            if (right.empty()) continue;
            rights.push_back(right);
            if (!p.findClip(right)->muted) audible.push_back(right);
        }
        return !rights.empty();
    });
    // The right halves become the selection, without the muted ones unless all of them are muted.
    if (!rights.empty()) setClipSelection(audible.empty() ? rights : audible);
}

std::string App::createTrack(TrackRole role, const std::string& name) {
    // The default number is the track count plus one: with three tracks the new one ends in 4.
    // After a deletion a number can come up again, so names are not unique; the id is what
    // identifies a track.
    const std::string trackName =
        name.empty() ? std::string(roleLabel(role)) + " " + std::to_string(project.tracks.size() + 1) : name;
    std::string id;
    edit("Crear pista", [&](Project& p) {
        id = p.addTrack(trackName, role)->id;
        return true;
    });
    selectedTrackId = id;
    // Without an active clip the selection reads as empty even if selectedClipIds still holds ids,
    // so delete and duplicate now act on the new track.
    activeClipId.clear();
    return id;
}

// Unknown ids are skipped, and no change is reported when every clip found already has the wanted
// state.
bool App::setClipMute(const std::vector<std::string>& ids, bool muted) {
    return edit("Silenciar clip", [&](Project& p) {
        bool changed = false;
        for (const std::string& id : ids)
            if (Clip* c = p.findClip(id)) {
                changed = changed || c->muted != muted;
                c->muted = muted;
            }
        return changed;
    });
}

// If the first clip is muted and the second is not, both end up unmuted. An unknown first id
// changes nothing, even if later ids exist.
bool App::toggleClipMute(const std::vector<std::string>& ids) {
    const Clip* first = ids.empty() ? nullptr : project.findClip(ids.front());
    if (!first) return false;
    // The first clip decides, so a mixed set becomes uniform.
    return setClipMute(ids, !first->muted);
}

// The gain is stored as given, so any range limit is up to the caller.
bool App::setClipGain(const std::string& id, float db) {
    return edit("Ganancia de clip", [&](Project& p) {
        Clip* c = p.findClip(id);
        if (!c) return false;
        c->gainDb = db;
        return true;
    });
}

// Sets the region to the clip's exact span and turns looping on: a clip at 1000 with length 500
// loops from 1000 to 1500. Later moves of the clip do not go through here, so the region is a
// snapshot.
bool App::loopFromClip(const std::string& id) {
    return edit("Region de loop", [&](Project& p) {
        const Clip* c = p.findClip(id);
        if (!c) return false;
        p.loopStart = c->start;
        p.loopEnd = c->start + c->length;
        p.loopEnabled = true;
        return true;
    });
}

}  // namespace tavro
