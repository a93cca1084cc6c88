// The playlist's editing from one frame's input record (playlist_edit.h). Each drag goes
// through the gesture form of App::edit: the press keeps a copy of the project, the first real
// change records it as the drag's one undo step. A clip move puts back only the moved clips each
// frame (from the press copy) before applying the whole offset (Project::moveClipsFrom), so
// whatever else reaches the project meanwhile stays and keeps its own step. UI thread only.
#include "panels/playlist_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "app/app.h"
#include "foundation/text.h"
#include "panels/playlist.h"

namespace tavro {

namespace {

// Decides which drag a press on a clip starts: Body moves, the edges trim, the other two change a
// fade. Body is also what remains when no clip is hit, so it has meaning only while Hover::box is
// set.
enum class Zone { Body, LeftEdge, RightEdge, FadeIn, FadeOut };

// Frames of the grabbed clip's source: unlimited for MIDI, the decoded length when loaded.
int64_t mediaFrames(const App& app, const Clip& c) {
    // A quarter of the int64 range, so a start or an offset can be added to it without overflow.
    if (c.midi) return std::numeric_limits<int64_t>::max() / 4;
    auto it = app.media.find(c.mediaId);
    const MediaItem* m = it == app.media.end() ? nullptr : it->second.get();
    if (m && m->buffer) return m->buffer->frames;
    // With no decoded buffer, the known source ends where the clip's own part ends: offset 1000
    // and length 4000 give 5000.
    return c.offset + c.length;
}

// What the pointer rests on.
struct Hover {
    int track = -1;  // by y, at any x, while the canvas is hovered
    bool inTimeline = false;
    // Indexes into hits.spans, the span track's volumeAutomation and hits.clips, -1 for none. A
    // point needs a span, and span and box are never both set.
    int span = -1, point = -1, box = -1;
    Zone zone = Zone::Body;
};

// Finds what is under the pointer from this frame's hit lists, automation spans before clips. The
// indexes fit only the hits and project passed in, so a result must not be kept for a later frame.
Hover hoverOf(const App& app, const PlaylistInput& in, const PlaylistGeometry& g, const PlaylistHits& hits) {
    const Project& project = app.project;
    const float s = g.s, T = g.T;
    const double S = app.playlist.scrollSamples, Z = app.playlist.samplesPerPixel;
    const float mx = in.mx, my = in.my;
    Hover h;
    h.track = in.hovered ? playlistLaneAt(hits.lanes, g, my) : -1;
    // Callers index project.tracks with this value directly, so a lane beyond the present tracks
    // must count as none.
    if (h.track >= int(project.tracks.size())) h.track = -1;
    // Leaves out the track headers, the ruler and the strip under the lanes; there span, point and
    // box stay -1 while track may still be set.
    h.inTimeline = in.hovered && mx >= T && my >= g.tracksTop && my < g.lanesBottom;
    if (!h.inTimeline) return h;
    // A span reaches 4 scaled pixels beyond its drawn height on both sides. The loop runs on after
    // a hit, so the last of two overlapping spans wins.
    for (size_t i = 0; i < hits.spans.size(); ++i)
        if (my >= hits.spans[i].top - 4.0f * s && my <= hits.spans[i].bottom + 4.0f * s) h.span = int(i);
    if (h.span >= 0) {
        const PlaylistAutomationSpan& sp = hits.spans[size_t(h.span)];
        if (const Track* t = project.findTrack(sp.trackId)) {
            // Starts at the grab radius, then shrinks to the nearest point found. At scale 1,
            // points 8 and 5 pixels away lower it from 9 to 8 to 5, and the second is taken; on a
            // tie the earlier point stays.
            float best = 9.0f * s;
            for (size_t k = 0; k < t->volumeAutomation.size(); ++k) {
                const VolumePoint& p = t->volumeAutomation[k];
                const float dx = float(playlistX(double(p.frame), T, S, Z)) - mx;
                const float dy = automationY(p.db, sp.top, sp.bottom) - my;
                const float d = std::sqrt(dx * dx + dy * dy);
                if (d < best) best = d, h.point = int(k);
            }
        }
        // Returns even if the track is gone or no point is near, so a clip under an automation
        // span is never grabbed through it.
        return h;
    }
    // Runs backwards, so where boxes overlap the one listed later gets the pointer.
    for (int i = int(hits.clips.size()) - 1; i >= 0; --i) {
        const PlaylistClipBox& b = hits.clips[size_t(i)];
        if (mx >= b.left && mx <= b.right && my >= b.top && my <= b.bottom) {
            h.box = i;
            break;
        }
    }
    if (h.box >= 0) {
        const PlaylistClipBox& b = hits.clips[size_t(h.box)];
        const Clip* c = project.findClip(b.clipId);
        bool fade = false;
        // Fade handles answer only in the top 15 scaled pixels of audio clips. They are tested
        // before the edges, so a handle close to an edge wins over the trim.
        if (c && !c->midi && my < b.top + 15.0f * s) {
            if (std::fabs(mx - fadeInHandleX(*c, T, S, Z, s)) < 7.0f * s)
                h.zone = Zone::FadeIn, fade = true;
            else if (std::fabs(mx - fadeOutHandleX(*c, T, S, Z, s)) < 7.0f * s)
                h.zone = Zone::FadeOut, fade = true;
        }
        if (!fade) {
            // The left edge is asked first. In a box 8 pixels wide at scale 1, a pointer 3 pixels
            // in is within reach of both edges and trims the start.
            if (mx - b.left < 6.0f * s)
                h.zone = Zone::LeftEdge;
            else if (b.right - mx < 6.0f * s)
                h.zone = Zone::RightEdge;
        }
    }
    return h;
}

// Finds the span drawn for a track this frame, or null if there is none. With several it returns
// the last, the same preference as hoverOf. The pointer leads into hits and lives no longer than
// it.
const PlaylistAutomationSpan* spanOf(const PlaylistHits& hits, const std::string& trackId) {
    const PlaylistAutomationSpan* found = nullptr;
    for (const PlaylistAutomationSpan& sp : hits.spans)
        if (sp.trackId == trackId) found = &sp;
    return found;
}

}  // namespace

// Stacks one lane per track, in track order, so a lane index is also a track index. With tracksTop
// 100, trackScroll 30, scale 1 and heights 60 and 80, the lanes are 70 to 130 and 130 to 210; tops
// above the canvas are normal once scrolled.
std::vector<PlaylistLane> playlistLanes(const App& app, const PlaylistGeometry& g) {
    const Project& project = app.project;
    std::vector<PlaylistLane> lanes(project.tracks.size());
    float y = g.tracksTop - app.playlist.trackScroll;
    for (size_t i = 0; i < project.tracks.size(); ++i) {
        lanes[i] = {y, y + project.tracks[i].height * g.s};
        y = lanes[i].bottom;
    }
    return lanes;
}

// The top belongs to a lane and the bottom to the next, so a shared border gives one answer. A
// scrolled lane can reach above tracksTop, hence the first test. lanesBottom is not tested here; a
// caller that cares must do so.
int playlistLaneAt(const std::vector<PlaylistLane>& lanes, const PlaylistGeometry& g, float y) {
    if (y < g.tracksTop) return -1;
    for (size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i].top <= y && y < lanes[i].bottom) return int(i);
    return -1;
}

// Applies follow, wheel, pinch and sideways wheel to the view state in place, then limits the
// result once. Anything new that moves the view belongs before those limits.
void playlistScrollZoom(App& app, const PlaylistInput& in, const PlaylistGeometry& g) {
    double& S = app.playlist.scrollSamples;
    double& Z = app.playlist.samplesPerPixel;
    const float s = g.s, T = g.T, R = g.R, W = g.W;
    const double rate = double(std::max(1, app.project.sampleRate));
    // Following the playhead waits while a drag is active, so the view does not slide away under
    // the held pointer.
    if (app.playlist.followPlayhead && in.playing && app.playlist.gesture.mode == PlaylistDragMode::Idle)
        S = followScroll(S, Z, T, W, in.playhead);
    if (in.hovered && in.wheel != 0.0f) {
        const float v = in.wheel;
        // Ctrl is asked before Shift, so holding both zooms.
        if (in.ctrl) {
            const ScrollZoom n = wheelZoom(S, Z, v, in.mx, T, rate);
            S = n.S;
            Z = n.Z;
        } else if (in.shift) {
            // 80 scaled pixels per wheel unit, turned into samples by Z: one unit at scale 1 and
            // 100 samples per pixel moves 8000 samples.
            S -= double(v) * 80.0 * double(s) * Z;
        } else {
            app.playlist.trackScroll -= v * 60.0f * s;
        }
    }
    if (app.pinchZoom != 1.0f) {
        if (app.pinchFocusX >= T && app.pinchFocusX <= R && app.pinchFocusY >= g.originY &&
            app.pinchFocusY <= g.originY + g.availH) {
            const ScrollZoom n = pinchZoomAt(S, Z, app.pinchZoom, app.pinchFocusX, T, rate);
            S = n.S;
            Z = n.Z;
        }
        // The factor is used up even when the pinch was centred outside the canvas; left in place,
        // it would be applied again on the next frame.
        app.pinchZoom = 1.0f;
    }
    if (in.hovered && in.wheelH != 0.0f) S -= double(in.wheelH) * 80.0 * double(s) * Z;
    S = std::max(0.0, S);
    float lanesHeight = 0;
    for (const Track& t : app.project.tracks) lanesHeight += t.height * s;
    // The inner max keeps the upper limit from falling below zero, which std::clamp requires. At
    // scale 1, 700 pixels of lanes in a 500 pixel view may scroll 240, and 300 pixels of lanes not
    // at all. Being redone on each call, it also pulls the view back after tracks are removed.
    app.playlist.trackScroll =
        std::clamp(app.playlist.trackScroll, 0.0f,
                   std::max(0.0f, lanesHeight - (g.lanesBottom - g.tracksTop) + 40.0f * s));
}

// Takes one frame in a fixed order: hover, left press, held drag, release, right press, drops. A
// press can thus already act as a held drag in its own frame, and a release still applies the last
// pointer position before the gesture is closed. Hover is worked out once, before any of these
// change the project. A null out is allowed.
void playlistEdit(App& app, const PlaylistInput& in, const PlaylistGeometry& g, const PlaylistHits& hits,
                  PlaylistEditResult* out) {
    PlaylistEditResult scratch;
    PlaylistEditResult& res = out ? *out : scratch;
    res = PlaylistEditResult{};
    Project& project = app.project;
    PlaylistGesture& gesture = app.playlist.gesture;
    double& S = app.playlist.scrollSamples;
    const double Z = app.playlist.samplesPerPixel;
    const float s = g.s, T = g.T, R = g.R, W = g.W;
    const float mx = in.mx, my = in.my;
    const double rate = double(std::max(1, project.sampleRate));
    // These helpers hold S by reference, so after a scroll in this same frame they convert with
    // the new position.
    auto X = [&](double frame) { return float(playlistX(frame, T, S, Z)); };
    auto frameAt = [&](float x) { return playlistFrameAt(x, T, S, Z); };
    auto snapAt = [&](float x) {
        // Floors to a whole frame and stops at zero before snapping, so the snap never starts from
        // a negative position.
        return app.snapPosition(std::max<int64_t>(0, int64_t(std::floor(frameAt(x)))));
    };
    const double total = scrollTotal(rate, S, Z, W, shownEndFrame(app));

    // --- Hover: the cursor and the automation value's tooltip.
    const Hover hover = hoverOf(app, in, g, hits);
    if (hover.inTimeline) {
        if (gesture.mode == PlaylistDragMode::Idle && hover.box >= 0 && hover.zone != Zone::Body)
            res.cursor = PlaylistCursor::ResizeEW;
        if (hover.point >= 0) res.cursor = PlaylistCursor::Hand;
        if (gesture.mode == PlaylistDragMode::Idle && hover.span >= 0) {
            const PlaylistAutomationSpan& sp = hits.spans[size_t(hover.span)];
            float v = automationValueAt(my, sp.top, sp.bottom);
            // On a point the tooltip shows its stored level, since the pointer may rest some
            // pixels away from it; elsewhere on the span it shows the level at the pointer's
            // height.
            if (hover.point >= 0)
                if (const Track* t = project.findTrack(sp.trackId))
                    v = t->volumeAutomation[size_t(hover.point)].db;
            res.tooltips.push_back(automationValueText(v));
        }
    }
    // A running drag sets the cursor over the hover's choice, so it stays the same when the
    // pointer leaves the thing it grabbed.
    switch (gesture.mode) {
        case PlaylistDragMode::TrimStart:
        case PlaylistDragMode::TrimEnd:
        case PlaylistDragMode::FadeIn:
        case PlaylistDragMode::FadeOut: res.cursor = PlaylistCursor::ResizeEW; break;
        case PlaylistDragMode::MoveClips: res.cursor = PlaylistCursor::ResizeAll; break;
        case PlaylistDragMode::VolumePoint: res.cursor = PlaylistCursor::Hand; break;
        default: break;
    }

    // --- Left press.
    if (in.hovered && in.pressed[0]) {
        // Every press starts from a blank gesture, so no ids, anchors or flags of an earlier one
        // can reach this drag.
        gesture = PlaylistGesture{};
        gesture.pressX = mx, gesture.pressY = my;
        const bool dbl = in.doubleClicked;
        const bool additive = in.ctrl || in.shift;
        // The order of these branches is the priority: scroll bar, ruler, track header,
        // automation, clip, empty lane. Branches that leave the mode Idle are finished with the
        // press and start no drag.
        if (my >= g.lanesBottom + 2.0f * s && mx >= T) {
            gesture.mode = PlaylistDragMode::ScrollBar;
            gesture.scrollAtPress = S;
            const ThumbSpan th = scrollThumb(S, Z, T, W, s, total);
            if (mx < th.x0 || mx > th.x1) {
                // Centres the view on the pressed place. With W 1000, total 1000000 and Z 100, a
                // press 500 pixels right of T gives 500000 less half a view, 450000. The new
                // scroll then becomes the drag's base, or the next held frame would jump back to
                // the old one.
                S = std::max(0.0, double(mx - T) / double(W) * total - Z * double(W) * 0.5);
                gesture.scrollAtPress = S;
            }
        } else if (my < g.tracksTop && mx >= T) {
            if (in.shift) {
                gesture.mode = PlaylistDragMode::LoopRegion;
                app.beginEditGesture();
                // Only the anchor is set here. The loop itself changes once the pointer snaps to
                // another position, so a plain Shift click leaves it alone.
                gesture.loopAnchor = snapAt(mx);
            } else {
                gesture.mode = PlaylistDragMode::Scrub;
                app.seek(snapAt(mx));
            }
        } else if (mx < T && hover.track >= 0) {
            app.selectedTrackId = project.tracks[size_t(hover.track)].id;
            app.activeClipId.clear();
            if (dbl) {
                playlistStartRename(app, app.selectedTrackId);
                res.openRename = true;
            }
        } else if (hover.span >= 0) {
            const PlaylistAutomationSpan& sp = hits.spans[size_t(hover.span)];
            if (Track* t = project.findTrack(sp.trackId)) {
                app.selectedTrackId = t->id;
                if (hover.point < 0) {
                    gesture.mode = PlaylistDragMode::VolumePoint;
                    gesture.automationTrackId = t->id;
                    app.beginEditGesture();
                    // -2 stands for a point still to be added: the first real movement creates it,
                    // or the release does if there was none.
                    gesture.pointIndex = -2;
                } else if (dbl) {
                    playlistRemoveVolumePoint(app, t->id, hover.point);
                } else {
                    gesture.mode = PlaylistDragMode::VolumePoint;
                    gesture.automationTrackId = t->id;
                    app.beginEditGesture();
                    gesture.pointIndex = hover.point;
                }
            }
        } else if (hover.box >= 0 && dbl && project.findClip(hits.clips[size_t(hover.box)].clipId) &&
                   project.findClip(hits.clips[size_t(hover.box)].clipId)->midi) {
            // A double click on a MIDI clip opens it in the piano roll, alone selected.
            const std::string id = hits.clips[size_t(hover.box)].clipId;
            app.selectClip(id, false);
            app.openPianoRoll(id);
        } else if (hover.box >= 0) {
            const std::string id = hits.clips[size_t(hover.box)].clipId;
            bool setUp = true;
            if (additive) {
                app.selectClip(id, true);
                // An additive click can also take the clip out of the selection. Then there is
                // nothing to drag, and the gesture goes back to blank.
                if (!app.isClipSelected(id)) {
                    gesture = PlaylistGesture{};
                    setUp = false;
                }
            } else if (app.isClipSelected(id)) {
                if (app.currentClipSelection().size() <= 1) {
                    app.selectClip(id, false);
                } else {
                    // The clip is one of several selected. The group is kept so that it can be
                    // dragged together, and is reduced to this clip on release only if nothing
                    // changed.
                    app.activeClipId = id;
                    Track* t = nullptr;
                    project.findClipAndTrack(id, &t);
                    if (t) app.selectedTrackId = t->id;
                    gesture.collapseOnRelease = true;
                }
            } else {
                app.selectClip(id, false);
            }
            if (setUp) {
                Track* t = nullptr;
                if (Clip* c = project.findClipAndTrack(id, &t); c && t) {
                    // Read after the selection was settled above, so it holds the clips that this
                    // press leaves selected.
                    gesture.moveIds = app.currentClipSelection();
                    gesture.originTrackIndex = project.trackIndexOfClip(id);
                    gesture.mode = hover.zone == Zone::Body        ? PlaylistDragMode::MoveClips
                                   : hover.zone == Zone::LeftEdge  ? PlaylistDragMode::TrimStart
                                   : hover.zone == Zone::RightEdge ? PlaylistDragMode::TrimEnd
                                   : hover.zone == Zone::FadeIn    ? PlaylistDragMode::FadeIn
                                                                   : PlaylistDragMode::FadeOut;
                    gesture.clipId = id;
                    // The clip as it was at the press. Held frames work out trims, fades and move
                    // offsets from this copy, not from the previous frame's result.
                    gesture.clip = *c;
                    gesture.clipTrackId = t->id;
                    app.beginEditGesture();
                }
            }
        } else if (hover.inTimeline) {
            const Track* over = hover.track >= 0 ? &project.tracks[size_t(hover.track)] : nullptr;
            if (dbl && over && over->kind == TrackKind::Instrument) {
                app.newMidiClip(over->id, std::max<int64_t>(0, int64_t(frameAt(mx))));
            } else {
                if (additive) {
                    // The marquee adds to this list. Without Ctrl or Shift it stays empty and the
                    // old selection is cleared at once.
                    gesture.baseSelection = app.currentClipSelection();
                } else {
                    app.clearSelection();
                }
                if (over) app.selectedTrackId = over->id;
                gesture.mode = PlaylistDragMode::Marquee;
                // Lets a plain click on empty space, with no marquee drawn, become a seek on
                // release.
                gesture.collapseOnRelease = !additive;
                // The anchor is kept as a frame and a vertical scroll value rather than a screen
                // position, so the corner stays with the content if the view scrolls during the
                // drag.
                gesture.marqueeAnchor = frameAt(mx);
                gesture.scrollAtPressY = app.playlist.trackScroll;
            }
        }
    }

    // --- While held.
    if (gesture.mode != PlaylistDragMode::Idle && in.down[0]) {
        const float dx = mx - gesture.pressX, dy = my - gesture.pressY;
        // The pointer's whole way since the press, in samples: 12 pixels at 256 samples per pixel
        // are 3072.
        const int64_t tf = std::llround(double(dx) * Z);
        const bool moved = gestureMoved(dx, dy, gesture.changed);
        // Each frame's change of a drag; its first one records the press as the drag's step.
        auto step = [&](const char* label, const std::function<void()>& change) {
            app.gestureEdit(label, [&](Project&) {
                change();
                return true;
            });
            // Tells the release that this was a drag, not a click: no collapse of the selection,
            // no seek, no point added by click.
            gesture.changed = true;
        };
        switch (gesture.mode) {
            case PlaylistDragMode::Scrub:
                if (mx >= T) app.seek(snapAt(mx));
                break;
            case PlaylistDragMode::ScrollBar:
                // Worked out from the scroll at the press, so nothing adds up between frames. With
                // W 1000 and total 2000000, 50 pixels move the view 100000 samples.
                S = std::max(0.0, double(dx) / double(W) * total + gesture.scrollAtPress);
                break;
            case PlaylistDragMode::Marquee:
                if (moved) {
                    // Set directly rather than through step, because selecting is not a project
                    // edit and must leave no undo step.
                    gesture.changed = true;
                    const float ax = X(gesture.marqueeAnchor);
                    // Moves the pressed corner along with the lanes: a press at y 300, with the
                    // scroll gone from 40 to 100 since, is now at 240.
                    const float ay = gesture.pressY - (app.playlist.trackScroll - gesture.scrollAtPressY);
                    res.marquee = true;
                    res.marqueeX0 = std::min(ax, mx), res.marqueeY0 = std::min(ay, my);
                    res.marqueeX1 = std::max(ax, mx), res.marqueeY1 = std::max(ay, my);
                    // Rebuilt from the base each frame, so clips the rectangle no longer touches
                    // drop out again. Touching an edge is enough, and the find keeps clips of the
                    // base from being listed twice.
                    std::vector<std::string> sel = gesture.baseSelection;
                    for (const PlaylistClipBox& b : hits.clips)
                        if (b.right >= res.marqueeX0 && b.left <= res.marqueeX1 &&
                            b.bottom >= res.marqueeY0 && b.top <= res.marqueeY1 &&
                            std::find(sel.begin(), sel.end(), b.clipId) == sel.end())
                            sel.push_back(b.clipId);
                    app.setClipSelection(sel);
                }
                break;
            case PlaylistDragMode::MoveClips:
            case PlaylistDragMode::TrimStart:
            case PlaylistDragMode::TrimEnd:
            case PlaylistDragMode::FadeIn:
            case PlaylistDragMode::FadeOut: {
                Track* holder = nullptr;
                // Looked up by id each frame, since the clip may have been removed during the
                // drag; then nothing is edited.
                Clip* c = project.findClipAndTrack(gesture.clipId, &holder);
                if (moved && c) {
                    const Clip& o = gesture.clip;
                    const int64_t mf = mediaFrames(app, o);
                    // Indexed by the mode's integer value, so MoveClips to FadeOut must keep the
                    // values 1 to 5 in this order. A mode inserted among them needs its label here
                    // too.
                    static const char* const labels[] = {
                        "", "Mover clip", "Recortar inicio", "Recortar final", "Fundido", "Fundido"};
                    step(labels[int(gesture.mode)], [&] {
                        switch (gesture.mode) {
                            case PlaylistDragMode::MoveClips: {
                                // Only the grabbed clip's start is snapped; the others take the
                                // same offset and keep their distances. A start of 10000 dragged
                                // by 1500 and snapped to 12000 moves them all by 2000.
                                const int64_t newStart = app.snapPosition(o.start + tf);
                                // The origin track is looked up again: tracks may have arrived meanwhile.
                                int home = gesture.originTrackIndex;
                                for (size_t i = 0; i < project.tracks.size(); ++i)
                                    if (project.tracks[i].id == gesture.clipTrackId) home = int(i);
                                // Lanes are counted from the grabbed clip's own track: home 2 with
                                // the pointer on lane 4 gives 2. Over no lane it is 0, which means
                                // the tracks they had at the press.
                                const int32_t delta = hover.track >= 0 ? hover.track - home : 0;
                                project.moveClipsFrom(app.gesturePress(), gesture.moveIds, newStart - o.start,
                                                      delta);
                                Track* now = nullptr;
                                if (project.findClipAndTrack(gesture.clipId, &now) && now)
                                    app.selectedTrackId = now->id;
                                break;
                            }
                            case PlaylistDragMode::TrimStart:
                                // The clip goes back to its state at the press before the whole
                                // offset is trimmed. Otherwise each held frame would cut further
                                // from an already trimmed clip.
                                c->start = o.start, c->offset = o.offset, c->length = o.length;
                                c->fadeIn = o.fadeIn, c->fadeOut = o.fadeOut;
                                project.trimClipStart(gesture.clipId, app.snapPosition(o.start + tf));
                                break;
                            case PlaylistDragMode::TrimEnd:
                                // Start and offset are not touched by this trim, so only the
                                // length and the fades are put back.
                                c->length = o.length, c->fadeIn = o.fadeIn, c->fadeOut = o.fadeOut;
                                project.trimClipEnd(gesture.clipId, app.snapPosition(o.start + o.length + tf),
                                                    mf);
                                break;
                            case PlaylistDragMode::FadeIn:
                                // The limit from the other fade is applied last, so the two never
                                // overlap. With length 1000, a fade out of 300 and a fade in of
                                // 200, dragging by 900 asks for 1100 and gets 700.
                                c->fadeIn =
                                    std::min(std::max<int64_t>(0, o.fadeIn + tf), c->length - c->fadeOut);
                                break;
                            case PlaylistDragMode::FadeOut:
                                // The sign is turned round because this fade grows to the left:
                                // 200 dragged by -150 becomes 350.
                                c->fadeOut =
                                    std::min(std::max<int64_t>(0, o.fadeOut - tf), c->length - c->fadeIn);
                                break;
                            default: break;
                        }
                    });
                }
                if (gesture.mode == PlaylistDragMode::MoveClips ||
                    gesture.mode == PlaylistDragMode::TrimStart ||
                    gesture.mode == PlaylistDragMode::TrimEnd) {
                    // Within 20 scaled pixels of either side the view moves 8 scaled pixels each
                    // held frame, even if the pointer rests. Only the move to the left can pass
                    // zero and needs the limit.
                    if (mx > R - 20.0f * s)
                        S += 8.0 * double(s) * Z;
                    else if (mx < T + 20.0f * s)
                        S = std::max(0.0, S - 8.0 * double(s) * Z);
                }
                break;
            }
            case PlaylistDragMode::LoopRegion: {
                const int64_t p = snapAt(mx);
                // Skipping equal positions means this drag never writes an empty loop; back at the
                // anchor, the last range stays.
                if (p != gesture.loopAnchor) {
                    step("Region de loop", [&] {
                        // The drag may go either way: anchor 48000 with the pointer at 24000 gives
                        // 24000 to 48000.
                        project.loopStart = std::min(gesture.loopAnchor, p);
                        project.loopEnd = std::max(gesture.loopAnchor, p);
                        project.loopEnabled = true;
                    });
                }
                break;
            }
            case PlaylistDragMode::VolumePoint: {
                Track* t = project.findTrack(gesture.automationTrackId);
                if (moved && t) {
                    const PlaylistAutomationSpan* sp = spanOf(hits, t->id);
                    step(gesture.pointIndex == -2 ? "Punto de volumen" : "Mover punto de volumen", [&] {
                        // Without a drawn span there is no height to read a level from, so the
                        // point stays as it is.
                        if (!sp) return;
                        const float v = automationValueAt(my, sp->top, sp->bottom);
                        // The new point's index replaces the -2, so later frames move this point
                        // instead of adding another.
                        if (gesture.pointIndex == -2) gesture.pointIndex = t->setVolumePoint(snapAt(mx), v);
                        if (gesture.pointIndex >= 0 &&
                            size_t(gesture.pointIndex) < t->volumeAutomation.size()) {
                            // The index is carried from frame to frame, not looked up again, so it
                            // relies on the list keeping its order. Pass the frame through
                            // clampPointFrame before storing it.
                            const int64_t f =
                                clampPointFrame(t->volumeAutomation, gesture.pointIndex, snapAt(mx));
                            VolumePoint& p = t->volumeAutomation[size_t(gesture.pointIndex)];
                            p.frame = f;
                            p.db = v;
                            res.tooltips.push_back(automationValueText(v));
                        }
                    });
                }
                break;
            }
            default: break;
        }
    }

    // --- Release, wherever the pointer is.
    if (in.released[0]) {
        // Read and cleared on every left release, so it cannot affect the next one. When set, the
        // click actions below are skipped.
        const bool touch = app.touchRightClick;
        app.touchRightClick = false;
        if (gesture.collapseOnRelease && !gesture.changed && !touch) {
            if (gesture.mode == PlaylistDragMode::Marquee)
                app.seek(app.snapPosition(std::max<int64_t>(0, int64_t(std::floor(gesture.marqueeAnchor)))));
            else if (!gesture.clipId.empty() && project.findClip(gesture.clipId))
                app.selectClip(gesture.clipId, false);
        }
        // The click that adds a point: the button came up without a drag, so the point goes where
        // the press was, as a separate edit.
        if (gesture.mode == PlaylistDragMode::VolumePoint && gesture.pointIndex == -2 && !gesture.changed &&
            !touch) {
            Track* t = project.findTrack(gesture.automationTrackId);
            const PlaylistAutomationSpan* sp = t ? spanOf(hits, t->id) : nullptr;
            if (t && sp) {
                app.edit("Punto de volumen", [&](Project& p) {
                    if (Track* tt = p.findTrack(gesture.automationTrackId))
                        tt->setVolumePoint(snapAt(gesture.pressX),
                                           automationValueAt(gesture.pressY, sp->top, sp->bottom));
                    return true;
                });
            }
        }
        // The clips are sorted once, after a move that really changed something, and before the
        // edit gesture is closed.
        if (gesture.mode == PlaylistDragMode::MoveClips && gesture.changed) project.sortClips();
        if (gesture.mode != PlaylistDragMode::Idle) app.endEditGesture();
        gesture = PlaylistGesture{};
    }

    // --- Right click: the menu of what it rests on.
    if (in.hovered && in.pressed[1]) {
        if (hover.span >= 0) {
            const PlaylistAutomationSpan& sp = hits.spans[size_t(hover.span)];
            if (Track* t = project.findTrack(sp.trackId)) {
                if (hover.point >= 0) {
                    // A right click on a point removes it at once; the menu opens only beside the
                    // points.
                    playlistRemoveVolumePoint(app, sp.trackId, hover.point);
                } else {
                    app.selectedTrackId = t->id;
                    res.menu = PlaylistMenu::Automation;
                }
            }
        } else if (hover.box >= 0) {
            const std::string id = hits.clips[size_t(hover.box)].clipId;
            // A clip that is already selected keeps the whole selection, so the menu opens with
            // the group intact; any other clip is first selected alone.
            if (!app.isClipSelected(id)) app.selectClip(id, false);
            app.activeClipId = id;
            Track* t = nullptr;
            project.findClipAndTrack(id, &t);
            if (t) app.selectedTrackId = t->id;
            res.menu = PlaylistMenu::Clip;
        } else if (hover.track >= 0) {
            app.selectedTrackId = project.tracks[size_t(hover.track)].id;
            app.activeClipId.clear();
            res.menu = PlaylistMenu::Track;
        }
    }

    // --- Drops. The position for files dropped from the system, every hovered frame; a file
    // dragged inside the program lands on the lane under the pointer (the dragged row keeps its
    // own widget active, so the canvas is not hovered then).
    if (in.hovered && mx >= T) {
        const int lane = playlistLaneAt(hits.lanes, g, my);
        // Over no lane the id is emptied, so a track from an earlier frame is not kept as the
        // target.
        app.dropTargetTrack = lane >= 0 && size_t(lane) < project.tracks.size()
                                  ? project.tracks[size_t(lane)].id
                                  : std::string();
        app.dropTargetPos = snapAt(mx);
        app.dropTargetTime = in.time;
    }
    if (in.fileDropped) {
        // As hover cannot be relied on here, the bounds are tested by hand. A drop on a track
        // header counts for its lane, while one at or below lanesBottom gets no track id.
        const int lane = mx >= g.originX && mx <= R ? playlistLaneAt(hits.lanes, g, my) : -1;
        const std::string trackId = lane >= 0 && size_t(lane) < project.tracks.size() && my < g.lanesBottom
                                        ? project.tracks[size_t(lane)].id
                                        : "";
        // Left of the timeline the position is taken at T, so a drop on a header lands at the
        // first visible frame, then snapped.
        app.importFiles({in.droppedPath}, trackId, snapAt(std::max(T, mx)));
    }
}

// The track is looked up inside the edit, and the callback returns false when the id is unknown.
// Solo below works the same way.
bool playlistToggleTrackMute(App& app, const std::string& trackId) {
    return app.edit("Mute", [&](Project& p) {
        Track* t = p.findTrack(trackId);
        if (t) t->mute = !t->mute;
        return t != nullptr;
    });
}

bool playlistToggleTrackSolo(App& app, const std::string& trackId) {
    return app.edit("Solo", [&](Project& p) {
        Track* t = p.findTrack(trackId);
        if (t) t->solo = !t->solo;
        return t != nullptr;
    });
}

// Moves a track by a number of places and stops at the ends: the last of four tracks moved by 1
// aims at index 3, where it already is. The index is read before the edit, from the project as it
// stands.
bool playlistMoveTrack(App& app, const std::string& trackId, int by) {
    Project& project = app.project;
    const int32_t index = int32_t(std::find_if(project.tracks.begin(), project.tracks.end(),
                                               [&](const Track& x) { return x.id == trackId; }) -
                                  project.tracks.begin());
    return app.edit("Mover pista", [&](Project& p) {
        p.moveTrack(trackId, std::clamp<int32_t>(index + by, 0, int32_t(p.tracks.size()) - 1));
        return true;
    });
}

bool playlistSetTrackRole(App& app, const std::string& trackId, TrackRole role) {
    return app.edit("Tipo de pista", [&](Project& p) {
        if (Track* t = p.findTrack(trackId)) {
            t->role = role;
            // A new role always brings its own colour and replaces the one the track had.
            t->color = roleColor(role);
        }
        return true;
    });
}

bool playlistClearAutomation(App& app, const std::string& trackId) {
    return app.edit("Borrar automatizacion", [&](Project& p) {
        if (Track* t = p.findTrack(trackId)) t->volumeAutomation.clear();
        return true;
    });
}

// The index counts in the track's volumeAutomation as it is at the call, so take it from the
// current frame's hover, not from an earlier one.
bool playlistRemoveVolumePoint(App& app, const std::string& trackId, int index) {
    return app.edit("Borrar punto de volumen", [&](Project& p) {
        if (Track* t = p.findTrack(trackId)) t->removeVolumePoint(index);
        return true;
    });
}

// Fills the rename buffer and remembers the track, which playlistRenameTrack later reads back;
// call this first. An unknown track gives an empty text.
void playlistStartRename(App& app, const std::string& trackId) {
    PlaylistViewState& st = app.playlist;
    st.renameTrackId = trackId;
    const Track* t = app.project.findTrack(trackId);
    // One byte less than the buffer, to leave room for the closing zero that the memcpy below
    // copies along.
    const std::string cut = cutUtf8(t ? t->name : std::string(), st.renameBuffer.size() - 1);
    std::memcpy(st.renameBuffer.data(), cut.c_str(), cut.size() + 1);
}

bool playlistRenameTrack(App& app) {
    const PlaylistViewState& st = app.playlist;
    const std::string text(st.renameBuffer.data());
    const std::string id = st.renameTrackId;
    // Refuses the rename before any edit starts if the track has gone meanwhile, or if the text is
    // empty or not valid UTF-8; the old name then stays.
    if (!app.project.findTrack(id) || text.empty() || !isValidUtf8(text)) return false;
    return app.edit("Renombrar pista", [&](Project& p) {
        if (Track* t = p.findTrack(id)) t->name = text;
        return true;
    });
}

}  // namespace tavro
