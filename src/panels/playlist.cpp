// The playlist: the arrangement window. A toolbar, the ruler with bar numbers, loop and
// markers, one lane per track with its header, the clips with their waveforms or MIDI notes,
// the recording overlay, crossfade marks and volume automation, and the scroll bar; then every
// pointer gesture on the canvas (select, marquee, move, trim, fade, scrub, loop, volume points,
// scroll), the context menus, the rename popup and the two ways files arrive (drag and drop
// inside the program, and the drop position for files dropped from the system).
//
// Each drag goes through one gesture record that copies the project at the press and pushes
// that copy onto the undo history at the first real change, so a drag is one undo step. A clip
// move puts back only the moved clips each frame (from the press copy) before applying the
// whole offset, so whatever else reaches the project meanwhile stays and keeps its own step.
// The arithmetic is in playlist_rules. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "audio/peak_cache.h"
#include "foundation/text.h"
#include <SDL_opengl.h>

#include "imgui.h"
#include "imgui_internal.h"
#include "panels/piano_roll_rules.h"
#include "panels/playlist.h"
#include "panels/playlist_picture.h"
#include "panels/playlist_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

// The values from MoveClips to FadeOut (1 to 5) also index the table of undo labels in the held
// part of drawPlaylist, so inserting or reordering a mode there needs the table changed with it.
// Those five are also the modes that work on a grabbed clip.
enum class PlaylistDragMode : int {
    None = 0,
    MoveClips = 1,
    TrimStart = 2,
    TrimEnd = 3,
    FadeIn = 4,
    FadeOut = 5,
    Scrub = 6,
    LoopRegion = 7,
    ScrollBar = 8,
    Marquee = 9,
    VolumePoint = 10,
};

// The one gesture of the playlist; reset at every left press and release.
struct PlaylistGesture {
    // None means that no drag is under way. Following the playhead, the resize cursor over clip
    // edges and the automation tooltip are all held back while another mode is set, so a gesture
    // must end in resetGesture.
    PlaylistDragMode mode = PlaylistDragMode::None;
    // Empty unless a clip was grabbed. The clip is looked up again by this id on each held frame,
    // because a pointer kept since the press could outlive the clip list it pointed into.
    std::string clipId;
    std::string automationTrackId;
    // The grabbed clip as it was at the press. Moves, trims and fades are computed from this copy
    // plus the whole mouse distance, so rounding and snapping do not add up from one frame to the
    // next.
    Clip clip;
    // The home track is remembered by id as well as by index: the index is only a fallback for
    // when no track carries this id any more.
    std::string clipTrackId;
    ImVec2 pressPoint{0, 0};
    // Becomes true at the first real change. It is passed to gestureMoved while the button is
    // held, and at the release it separates a drag from a plain click.
    bool changed = false;
    // The snapped frame of the press. The loop region spans from here to the pointer, whichever of
    // the two comes first.
    int64_t loopAnchor = 0;
    double scrollAtPress = 0;
    // The clip selection taken after the press has settled it, so what is moved stays the same for
    // the length of the drag.
    std::vector<std::string> moveIds;
    int originTrackIndex = 0;
    // Serves two gestures when the button comes up without a drag: an empty-space press then seeks
    // to the press position, and a press on one of several selected clips reduces the selection to
    // that clip.
    bool collapseOnRelease = false;
    // Held in frames, not pixels, so the rectangle's first corner stays on the same moment when
    // the view scrolls sideways or zooms during the drag. pressY with scrollAtPressY does the same
    // for vertical scrolling.
    double marqueeAnchor = 0;
    float pressY = 0, scrollAtPressY = 0;
    // What was selected before a Ctrl or Shift marquee. The rectangle's clips are added to it; for
    // a plain marquee it stays empty.
    std::vector<std::string> baseSelection;
    // From 0 up it is the index of the dragged point; -1 means none. -2 marks a press on a free
    // place of the automation lane: the point is then created at the first movement, or at the
    // release if there was none.
    int pointIndex = -1;
};

// Where a clip was drawn this frame, in screen pixels. The boxes are gathered in drawing order, so
// the last one that contains the pointer is the one on top. Left and right are not cut to the
// view, and right is at least two pixels past left.
struct PlaylistClipBox {
    std::string clipId, trackId;
    float left = 0, right = 0, top = 0, bottom = 0;
};

// The height range that the decibel values of a shown automation lane are mapped onto. Drawing,
// hit testing and dragging must all use the same top and bottom, or a point would jump when it is
// grabbed.
struct PlaylistAutomationSpan {
    std::string trackId;
    float top = 0, bottom = 0;
};

// Names the track being renamed while the popup stays open over many frames. It is an id because
// the track list can change before Enter is pressed.
std::string playlistRenameTrackId;
// Holds up to 127 bytes of name and the terminator. Names are cut with cutUtf8 to that size before
// they are copied in.
char playlistRenameBuffer[128] = "";

namespace {

PlaylistGesture gesture;
// The geometry of the latest frame that reached the canvas. It keeps its old value while the
// window is hidden or too small to draw.
PlaylistGeometry lastGeometry;

// One vertex pair of a waveform band; the list is kept between frames so drawing allocates
// nothing once it has grown.
struct WaveEdge {
    float x, y0, y1;
    ImU32 colour;
};
// Shared by the clips and channels drawn without a texture. flushBand empties it after each band,
// and clearing a vector keeps its capacity.
std::vector<WaveEdge> waveBand;
// The MIDI notes of one clip too narrow to tell apart, per pixel column and pitch row.
NoteCells noteCells;

// What a MIDI clip of very many notes draws, kept while nothing it is made of changes (the
// project, known by the engine's graph serial that every change of it moves on, the clip's notes
// and window, and the view): such a clip is then read once a change, not once a frame.
struct NotePicture {
    // From here to x1 lie the inputs that decide whether a kept picture still holds; lo, hi, boxes
    // and frame are results or bookkeeping. A new input of makeNotePicture has to be added to
    // same() too, or a stale picture would be shown.
    NotesSource source;
    int64_t start = 0, offset = 0, length = 0;
    double S = 0, Z = 0;
    float T = 0, R = 0, x0 = 0, x1 = 0;
    int lo = 128, hi = -1;  // pitch range of the notes that play; hi < 0: none
    struct Box {
        int row;  // pitch - lo
        float a, b;
    };
    std::vector<Box> boxes;  // wide notes, then the runs of cells, in drawing order
    int frame = 0;           // last frame that drew it
    // Compares the inputs alone, and compares them exactly: the smallest scroll or zoom makes a
    // difference and so a new picture.
    bool same(const NotePicture& o) const {
        return source == o.source && start == o.start &&
               offset == o.offset && length == o.length && S == o.S && Z == o.Z && T == o.T && R == o.R &&
               x0 == o.x0 && x1 == o.x1;
    }
};
// Keyed by clip id and filled only for clips of at least kKeptNotesDrawing notes. Entries whose
// frame stamp is not the current one are erased at the end of drawPlaylist.
std::map<std::string, NotePicture> notePictures;

// The clips of a track of very many clips in start order, with the furthest end of the clips up
// to each one, kept until the project changes (the engine's graph serial, the clip list): the
// clips a view shows are then found by two binary searches instead of a walk of the whole list.
constexpr size_t kLaneIndexClips = 2000;
// reach is a running maximum, so it cannot decrease even where a long clip is followed by short
// ones. With clips 0 to 500, 100 to 110 and 200 to 210, reach is 500, 500, 500, and a view
// starting at 300 still finds the long first clip.
struct LaneIndex {
    int64_t serial = -1;
    const Clip* clips = nullptr;
    size_t count = 0;
    bool sorted = false;                 // starts never decrease (else the lane is walked whole)
    std::vector<int64_t> starts, reach;  // each clip's start; the furthest end up to it
    int frame = 0;                       // last frame that used it
};
std::map<std::string, LaneIndex> laneIndexes;

// The index range of `track`'s clips that may show between frames `from` and `to`: all of them
// for a short or unsorted list.
std::pair<size_t, size_t> laneCandidates(const App& app, const Track& track, double from, double to) {
    const size_t n = track.clips.size();
    // Below 2000 clips no index is made. The full range is a correct answer because the callers
    // test each candidate against the view themselves.
    if (n < kLaneIndexClips) return {0, n};
    LaneIndex& ix = laneIndexes[track.id];
    ix.frame = ImGui::GetFrameCount();
    // A changed serial, list address or count means the copied starts and ends may be out of date,
    // so the whole index is built again. In a frame without changes the cost is just these
    // comparisons.
    if (ix.serial != app.engine.nextSerial || ix.clips != track.clips.data() || ix.count != n) {
        ix.serial = app.engine.nextSerial, ix.clips = track.clips.data(), ix.count = n;
        ix.starts.resize(n), ix.reach.resize(n);
        ix.sorted = true;
        // The lowest possible value lets the first clip's end replace it, wherever that clip lies.
        int64_t reach = INT64_MIN;
        for (size_t i = 0; i < n; ++i) {
            const Clip& c = track.clips[i];
            ix.starts[i] = c.start;
            reach = std::max(reach, c.start + c.length);
            ix.reach[i] = reach;
            // Equal starts still count as sorted; one clip that starts before its predecessor is
            // enough to rule out the binary search on starts.
            if (i > 0 && c.start < ix.starts[i - 1]) ix.sorted = false;
        }
    }
    if (!ix.sorted) return {0, n};
    // The first clip whose furthest end reaches the view, and the first that starts after it.
    const size_t lo = size_t(std::lower_bound(ix.reach.begin(), ix.reach.end(), from,
                                              [](int64_t r, double f) { return double(r) < f; }) -
                             ix.reach.begin());
    // Both searches take frames as double, since the view's edges fall between whole frames. For
    // the example of reach above, a view from 300 to 400 gives lo 0 and hi 3: the two short clips
    // are included although they have ended, and the caller's exact test drops them.
    const size_t hi = size_t(std::upper_bound(ix.starts.begin(), ix.starts.end(), to,
                                              [](double t, int64_t st) { return t < double(st); }) -
                             ix.starts.begin());
    // Keeps the range well formed: should hi fall below lo, the result is an empty range at lo
    // instead of a reversed one.
    return {lo, std::max(lo, hi)};
}

// The note picture of a MIDI clip in the view `pic` names: the pitch range of the notes that
// play and every box to draw, the narrow notes gathered in cells.
void makeNotePicture(const Clip& c, NotePicture& pic) {
    // Works in two passes over the notes. The first takes the pitch range from the whole clip, not
    // from the visible part, so the rows do not change height while the view scrolls; the second
    // builds boxes just for what the view shows.
    pic.boxes.clear();
    const int64_t windowEnd = c.start + c.length;
    int lo = 128, hi = -1;
    for (const ClipNote& n : c.notes) {
        // The note's place on the timeline. With a clip at 1000 and an offset of 200, a note at
        // 150 lands on 950, before the clip, and is left out even if it would last into the
        // window; a note at 300 lands on 1100.
        const int64_t at = c.start + n.start - c.offset;
        if (n.length <= 0 || at < c.start || at >= windowEnd) continue;
        lo = std::min(lo, int(n.pitch)), hi = std::max(hi, int(n.pitch));
    }
    pic.lo = lo, pic.hi = hi;
    // No note plays in the window. The caller reads hi below 0 as an empty clip and writes a hint,
    // so boxes must stay empty and the cells are not touched.
    if (hi < 0) return;
    // Two spare rows above and below keep the notes off the clip's edges, within pitches 0 to 127.
    // A clip with just pitch 60 gets rows 58 to 62, five in all; one with just pitch 127 gets 125
    // to 127.
    lo = pic.lo = std::max(0, lo - 2);
    hi = pic.hi = std::min(127, hi + 2);
    // The cells are sized after the range was widened, because rows are counted from the widened
    // lo; with the earlier value the row numbers below would not match.
    noteCells.reset(pic.x0, pic.x1, hi - lo + 1);
    // The frames the timeline shows (a note there may still be drawn 1.5 pixels wide from its
    // start), and x by one multiplication.
    const double perPixel = 1.0 / pic.Z, firstShown = pic.S - 2.0 * pic.Z,
                 lastShown = pic.S + double(pic.R - pic.T) * pic.Z;
    // The same mapping as the rest of the canvas. With T 200, S 48000 and Z 100, frame 58000 lies
    // 10000 frames past the left edge, which is 100 pixels, so x is 300.
    const auto xOf = [&](int64_t frame) { return float(double(pic.T) + (double(frame) - pic.S) * perPixel); };
    for (const ClipNote& n : c.notes) {
        const int64_t at = c.start + n.start - c.offset;
        if (n.length <= 0 || at < c.start || at >= windowEnd) continue;
        // A note that rings past the clip's end is cut there, as the clip itself stops playing it.
        const int64_t end = std::min(at + n.length, windowEnd);
        // Tests in frames first, so the notes outside the view of a very long clip cost no
        // conversion to pixels.
        if (double(end) < firstShown || double(at) > lastShown) continue;
        const float xs = xOf(at);
        const float xe = std::max(xOf(end), xs + 1.5f);
        if (xe < pic.T || xs > pic.R) continue;
        // Notes under 4 pixels go to the cells with the same value 1, so touching neighbours in a
        // row merge into one rectangle. Wider notes keep their own box, cut 4 pixels outside the
        // visible span so that a long note does not produce far-off coordinates.
        if (xe - xs < 4.0f)
            noteCells.add(int(n.pitch) - lo, xs, xe, 1);
        else
            pic.boxes.push_back({int(n.pitch) - lo, std::max(xs, pic.x0 - 4.0f), std::min(xe, pic.x1 + 4.0f)});
    }
    // The runs are appended after the wide notes, and both kinds share one list, so the drawing
    // loop need not know which is which.
    noteCells.runs([&](int row, float a, float b, uint16_t) { pic.boxes.push_back({row, a, b}); });
}

void resetGesture() { gesture = PlaylistGesture{}; }

ImU32 col(uint32_t rgb, float a = 1.0f) { return colorU32(rgb, a); }

// Which part of a clip the pointer is on. The press turns it directly into a drag mode. The fade
// zones exist just in the title strip of audio clips and take precedence there over the edges.
enum class Zone { Body, LeftEdge, RightEdge, FadeIn, FadeOut };

// Screen heights of a track's lane after scrolling. The top belongs to the lane and the bottom to
// the next one, so a pointer on the border hits one lane.
struct Lane {
    float top = 0, bottom = 0;
};

// Three cases count as missing: an unknown media id, an entry with no object, and an object marked
// missing. For an audio clip a false result therefore also means that mediaOf gives a valid
// pointer, which the drawing code relies on before it reads media->buffer.
bool mediaMissing(const App& app, const Clip& c) {
    if (c.midi) return false;
    auto it = app.media.find(c.mediaId);
    return it == app.media.end() || !it->second || it->second->missing;
}

// Null when the id is unknown or the entry is empty; check mediaMissing first, or the pointer
// itself.
const MediaItem* mediaOf(const App& app, const Clip& c) {
    auto it = app.media.find(c.mediaId);
    return it == app.media.end() ? nullptr : it->second.get();
}

// Frames of the grabbed clip's source: unlimited for MIDI, the decoded length when loaded.
int64_t mediaFrames(const App& app, const Clip& c) {
    // A quarter of the largest value stands for no limit and leaves room to add clip positions to
    // it without overflow.
    if (c.midi) return std::numeric_limits<int64_t>::max() / 4;
    const MediaItem* m = mediaOf(app, c);
    if (m && m->buffer) return m->buffer->frames;
    // Until the audio is decoded, the part of the source the clip already uses is the only length
    // known.
    return c.offset + c.length;
}

// Without a fade the handle is shifted 4 scaled pixels inwards. It is drawn 4 to each side of this
// x, so it then starts exactly at the clip's left edge. Drawing and hit testing both call this,
// which keeps the visible square and the grab zone together.
float fadeInHandleX(const Clip& c, double T, double S, double Z, float s) {
    return float(playlistX(double(c.start + c.fadeIn), T, S, Z)) + (c.fadeIn == 0 ? 4.0f * s : 0.0f);
}
// The mirror of the fade-in handle: a clip with no fade-out has its handle shifted left, so that
// the square ends at the clip's right edge.
float fadeOutHandleX(const Clip& c, double T, double S, double Z, float s) {
    return float(playlistX(double(c.start + c.length - c.fadeOut), T, S, Z)) - (c.fadeOut == 0 ? 4.0f * s : 0.0f);
}

void tooltip(const std::string& text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.c_str());
    ImGui::EndTooltip();
}

void menuTextLine(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }


// --- Waveform textures. A clip's visible waveform is drawn once into a texture of its own
// (one texel a screen pixel) and shown as one quad while nothing it depends on changes: the
// view, the clip's fields, its lane's place and its colour. A software renderer pays per
// triangle, and a column a quad made every frame cost far more than the pixels. Entries not
// drawn in a frame are dropped at its end; each holds its peak cache, so the cache it was made
// from cannot be freed and replaced at the same address while the entry lives.
struct WaveKey {
    // Compared by address, not content. That is sound because WaveTexture keeps the same cache
    // alive through hold for as long as this key is stored.
    const PeakCache* peaks = nullptr;
    WaveClip clip;
    uint32_t colour = 0;
    double S = 0, Z = 0;
    float T = 0;
    int px0 = 0, px1 = 0;
    float titleBottom = 0, rowH = 0;
    int channels = 0;
    // Every input that changes a texel has to appear here. The comparison is exact, so the texture
    // is reused in a still view and remade for any scroll, zoom, fade or gain change.
    bool operator==(const WaveKey& o) const {
        return peaks == o.peaks && clip.start == o.clip.start && clip.offset == o.clip.offset &&
               clip.length == o.clip.length && clip.fadeIn == o.clip.fadeIn && clip.fadeOut == o.clip.fadeOut &&
               clip.gainDb == o.clip.gainDb && colour == o.colour && S == o.S && Z == o.Z && T == o.T &&
               px0 == o.px0 && px1 == o.px1 && titleBottom == o.titleBottom && rowH == o.rowH &&
               channels == o.channels;
    }
};

struct WaveTexture {
    WaveKey key;
    GLuint texture = 0;
    // The screen row of the texture's first line and its number of lines. Both are whole pixels,
    // so texels and screen pixels coincide.
    int yBase = 0, height = 0;
    std::shared_ptr<PeakCache> hold;
    int frame = -1;
};

std::map<std::string, WaveTexture> waveTextures;
// One work buffer for the waveform textures. It is refilled for each texture and may be reused as
// soon as glTexImage2D has returned, since OpenGL copies the data during the call.
std::vector<uint32_t> wavePixels;

// Straight-alpha "over" of a colour (0xRRGGBB, alpha a) onto a texel (ImGui's packed RGBA).
void blendTexel(uint32_t& dst, uint32_t rgb, float a) {
    // The new alpha is a plus what still shows through of the old one. A wave at 0.92 over the
    // centre line's 0.25 (stored as 64 of 255) gives 0.92 + 0.251 x 0.08 = 0.94, stored as 240.
    const float da = float(dst >> 24) / 255.0f;
    const float oa = a + da * (1.0f - a);
    // Nothing on nothing stays transparent, and the division by oa below needs a value above 0.
    if (oa <= 0.0f) return;
    // Averages the two colours by the share each has in the result, then divides by the new alpha
    // because the texel stores colour not multiplied by alpha. The shifts differ since red is the
    // lowest byte in the texel but the highest of the three in 0xRRGGBB.
    auto channel = [&](int shiftDst, int shiftSrc) {
        const float d = float((dst >> shiftDst) & 0xFF), sc = float((rgb >> shiftSrc) & 0xFF);
        return uint32_t(std::lround((sc * a + d * da * (1.0f - a)) / oa)) & 0xFF;
    };
    const uint32_t r = channel(0, 16), g = channel(8, 8), b = channel(16, 0);
    dst = r | (g << 8) | (b << 16) | (uint32_t(std::lround(oa * 255.0f)) << 24);
}

// Draws the clip's waveform from its texture, making or remaking the texture when the key
// changed; false when no texture can be had (the caller draws the columns itself).
bool drawCachedWave(ImDrawList* dl, const std::string& clipId, const WaveKey& key,
                    const std::shared_ptr<PeakCache>& peaks) {
    const int width = key.px1 - key.px0;
    // An empty span has nothing to cache, and a span above 8192 pixels is left to the caller's own
    // column drawing instead of asking for so wide a texture.
    if (width <= 0 || width > 8192) return false;
    WaveTexture& e = waveTextures[clipId];
    // Stamped before anything else, so that dropUnusedWaves keeps the entry at the end of this
    // frame.
    e.frame = ImGui::GetFrameCount();
    if (e.texture == 0 || !(e.key == key)) {
        if (e.texture == 0) {
            glGenTextures(1, &e.texture);
            // Without a texture name the entry is removed again, and e must not be used after that
            // erase. The next frame simply tries once more.
            if (e.texture == 0) {
                waveTextures.erase(clipId);
                return false;
            }
        }
        e.key = key;
        // Must change together with the key: the key's raw peaks pointer stays meaningful only
        // while this reference is held. Assigning it releases the cache of the previous picture.
        e.hold = peaks;
        const float top = key.titleBottom + 1.0f;
        // The drawing area starts at a fraction of a pixel, so the texture is widened to whole
        // rows around it. With top 121.4 and two channels of 30, yBase is 121, the end rounds up
        // to 182, and the height is 62.
        e.yBase = int(std::floor(top));
        e.height = int(std::ceil(top + key.rowH * float(key.channels))) - e.yBase + 1;
        wavePixels.assign(size_t(width) * size_t(e.height), 0u);
        // Slightly less than half the row, so the loudest columns of two channels do not touch.
        const float half = 0.47f * key.rowH;
        // Decibels to a factor: 0 dB gives 1, and -20 dB gives 0.1. It is worked out once for the
        // texture, not per column.
        const double gain = std::pow(10.0, double(key.clip.gainDb) / 20.0);
        for (int i = 0; i < key.channels; ++i) {
            const float cy = top + (float(i) + 0.5f) * key.rowH;
            // The faint centre line goes in before the columns, so that the wave is blended over
            // it and it stays visible where the wave is skipped.
            const int line = int(std::floor(cy)) - e.yBase;
            if (line >= 0 && line < e.height)
                for (int x = 0; x < width; ++x) blendTexel(wavePixels[size_t(line) * size_t(width) + size_t(x)], key.colour, 0.25f);
        }
        for (int px = key.px0; px < key.px1; ++px) {
            const WaveColumnRange range = waveColumnRange(key.clip, px, key.T, key.S, key.Z);
            // A column without audio of the clip stays transparent apart from the centre line.
            if (range.skip) continue;
            for (int i = 0; i < key.channels; ++i) {
                const WaveColumn wcol = waveColumnOf(*peaks, i, range, gain, half);
                const float cy = top + (float(i) + 0.5f) * key.rowH;
                // Screen heights grow downwards, so the column's upper value is subtracted from
                // the centre. y1 is at least one row below y0, which leaves a one-pixel trace
                // where the signal is silent.
                const int y0 = int(std::round(cy - wcol.top)) - e.yBase;
                const int y1 = std::max(int(std::round(cy - wcol.bottom)) - e.yBase, y0 + 1);
                const uint32_t rgb = wcol.red ? 0xFF455D : key.colour;
                const float alpha = wcol.red ? 0.95f : 0.92f;
                // The limits keep a column that leaves the texture from writing outside
                // wavePixels.
                for (int y = std::max(0, y0); y < std::min(e.height, y1); ++y)
                    blendTexel(wavePixels[size_t(y) * size_t(width) + size_t(px - key.px0)], rgb, alpha);
            }
        }
        // The binding found here is put back after the upload, so whatever else draws with OpenGL
        // does not find this texture bound in place of its own.
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, e.texture);
        // One texel covers one screen pixel, so nearest filtering reproduces it exactly where
        // linear filtering could blur it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Allocates the storage anew at each change, because the width and height may differ from
        // those of the last picture.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, e.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, wavePixels.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    }
    // The draw list stores just the texture name and is rendered later. The texture must therefore
    // live until the frame has been rendered, which is why cleaning up spares the entries stamped
    // in this frame.
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture)), ImVec2(float(key.px0), float(e.yBase)),
                 ImVec2(float(key.px1), float(e.yBase + e.height)));
    return true;
}

// Drops the textures of clips not drawn in this frame.
void dropUnusedWaves() {
    // Compares stamps, so it has to run after the tracks are drawn; run earlier, it would delete
    // pictures that are about to be used. The OpenGL name is freed before the entry, which is the
    // only place that knows it.
    const int frame = ImGui::GetFrameCount();
    for (auto it = waveTextures.begin(); it != waveTextures.end();) {
        if (it->second.frame != frame) {
            if (it->second.texture) glDeleteTextures(1, &it->second.texture);
            it = waveTextures.erase(it);
        } else {
            ++it;
        }
    }
}


// --- Lane pictures. A lane whose clips neither overlap nor hold MIDI is painted on the CPU
// into one texture (playlist_picture) and shown as a few quads of that texture, so the
// renderer gets a handful of draw calls a lane instead of a hundred triangles and a texture
// switch per clip. The texture is painted again only when the view, the lane's place or one of
// its clips changed. Textures of lanes not drawn in a frame are dropped at its end; each entry
// holds the peak caches it was painted from, so none is freed and replaced at the same address
// while the entry lives.
struct LaneTexture {
    LanePictureStrip strip;
    // The clips as they were painted. They serve as the key for the next frame and as the input of
    // lanePictureRuns.
    std::vector<LanePictureClip> clips;
    std::vector<std::shared_ptr<PeakCache>> hold;
    GLuint texture = 0;
    // The size of the storage now allocated, which tells whether a repaint can reuse it.
    int texW = 0, texH = 0;
    int frame = -1;
};

std::map<std::string, LaneTexture> laneTextures;
std::vector<uint32_t> lanePixels;
// Switched by setPlaylistLanePictures. When false, planLane marks no lane as a picture and the
// clips are drawn one by one.
bool lanePicturesOn = true;

// Shows the lane's picture, painting it first when it changed; false when no texture can be
// had (the caller draws the clips one by one).
bool drawLanePicture(ImDrawList* dl, const std::string& trackId, const LanePictureStrip& strip,
                     std::vector<LanePictureClip>& clips, std::vector<std::shared_ptr<PeakCache>>& hold) {
    // The size is checked before the map is touched, so a lane that does not fit leaves no entry
    // behind.
    if (!lanePictureFits(strip)) return false;
    LaneTexture& e = laneTextures[trackId];
    e.frame = ImGui::GetFrameCount();
    // A change in the strip (view and place) or in one clip's description repaints the whole lane.
    // Anything new that paintLanePicture reads must be part of one of these two comparisons.
    if (e.texture == 0 || !(e.strip == strip) || e.clips != clips) {
        if (e.texture == 0) {
            glGenTextures(1, &e.texture);
            if (e.texture == 0) {
                laneTextures.erase(trackId);
                return false;
            }
        }
        paintLanePicture(lanePixels, strip, clips);
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, e.texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // New storage is needed just when the size differs, which includes the first time, when
        // both are 0. A scroll keeps the size and goes through the cheaper glTexSubImage2D; the
        // filter settings belong to the texture and need not be repeated.
        if (e.texW != strip.width || e.texH != strip.height) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, strip.width, strip.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         lanePixels.data());
            e.texW = strip.width, e.texH = strip.height;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, strip.width, strip.height, GL_RGBA, GL_UNSIGNED_BYTE,
                            lanePixels.data());
        }
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        e.strip = strip;
        // Swapped, not copied: after a repaint the caller's two vectors hold the previous
        // picture's clips and caches. The old caches are then released with the caller's vector,
        // after the new ones are already held here.
        e.clips.swap(clips);
        e.hold.swap(hold);
    }
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture));
    const float w = float(strip.width);
    // Draws just the column ranges that hold clips, so the empty parts of the lane cost no pixels.
    // Run edges a and b are texture columns: added to x0 they give the screen position, divided by
    // the width the texture coordinate.
    for (const auto& [a, b] : lanePictureRuns(strip, e.clips))
        dl->AddImage(id, ImVec2(float(strip.x0 + a), float(strip.y0)),
                     ImVec2(float(strip.x0 + b), float(strip.y0 + strip.height)), ImVec2(float(a) / w, 0.0f),
                     ImVec2(float(b) / w, 1.0f));
    return true;
}

// The lane counterpart of dropUnusedWaves, with the same need to run after drawing. Erasing the
// entry also releases the peak caches it holds.
void dropUnusedLanePictures() {
    const int frame = ImGui::GetFrameCount();
    for (auto it = laneTextures.begin(); it != laneTextures.end();) {
        if (it->second.frame != frame) {
            if (it->second.texture) glDeleteTextures(1, &it->second.texture);
            it = laneTextures.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

PlaylistGeometry playlistLastGeometry() { return lastGeometry; }

// Remembers the project's end, since both the fit button and the scroll bar ask for it. The clip
// count is summed over the tracks on each call, which is cheap; p.endFrame() runs only when the
// serial, the track list or one of the counts differs.
int64_t shownEndFrame(App& app) {
    struct Known {
        int64_t serial = -1;
        const Track* tracks = nullptr;
        size_t trackCount = 0, clipCount = 0;
        int64_t end = 0;
    };
    static Known known;
    const Project& p = app.project;
    size_t clips = 0;
    for (const Track& t : p.tracks) clips += t.clips.size();
    const Known now{app.engine.nextSerial, p.tracks.data(), p.tracks.size(), clips, 0};
    if (now.serial != known.serial || now.tracks != known.tracks || now.trackCount != known.trackCount ||
        now.clipCount != known.clipCount) {
        // Copying now also sets end to 0, so the real end has to be stored after it.
        known = now;
        known.end = p.endFrame();
    }
    return known.end;
}
void setPlaylistLanePictures(bool on) { lanePicturesOn = on; }

// Draws and handles one frame from top to bottom: toolbar, view input, lanes, then hit testing,
// press, hold, release, menus and drops. The order matters: the lanes fill boxes and spans with
// what was drawn, and the pointer code reads them in the same frame, so a click meets what the
// user sees. Most edits made by the pointer code therefore show in the next frame.
void drawPlaylist(App& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool visible = dock::begin("Playlist###playlist", &app.showPlaylist,
                                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (!visible) {
        // dock::end pairs with dock::begin on the early exits too.
        dock::end();
        return;
    }
    Project& project = app.project;
    const float s = app.uiScaleFactor();
    // At least 1, so that a project without a usable sample rate causes no division by zero in the
    // times and zoom limits.
    const double rate = double(std::max(1, project.sampleRate));
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;

    // --- Toolbar.
    const ImVec2 content = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(content.x + 8.0f * s, content.y + 6.0f * s));
    const float h = ImGui::GetFrameHeight();
    // Split, duplicate and delete act on a clip or a track, so their buttons are disabled while
    // neither is chosen.
    const bool noTarget = app.activeClipId.empty() && app.selectedTrackId.empty();
    struct Tool {
        const char* id;
        int icon;
        const char* tip;
        bool disabled;
    };
    const Tool tools[] = {
        {"addtrack", IconAdd, "Nueva pista de audio", false},
        {"addvocal", IconMicrophone, "Nueva pista vocal", false},
        {"addinst", IconKeyboard, "Nueva pista de instrumento (TAVRO Synth)", false},
        {"import", IconFolder, "Importar audio (Ctrl+I)", false},
        {"split", IconSplit, "Dividir en el cursor (S)", noTarget},
        {"dup", IconDuplicate, "Duplicar (Ctrl+D)", noTarget},
        {"del", IconDelete, "Eliminar seleccion (Supr) - reversible", noTarget},
    };
    for (size_t i = 0; i < std::size(tools); ++i) {
        if (i > 0) ImGui::SameLine();
        if (!iconButton(tools[i].id, tools[i].icon, h, false, tools[i].disabled, tools[i].tip, ThemeColor::Accent))
            continue;
        // The case numbers are the positions in tools, so a button added in the middle shifts the
        // ones after it.
        switch (i) {
            case 0: app.createTrack(TrackRole::Other, ""); break;
            case 1: app.createTrack(TrackRole::LeadVocal, "Voz principal"); break;
            case 2: app.createInstrumentTrack(0); break;
            case 3: app.requestImportDialog(); break;
            case 4: app.splitAtCursor(); break;
            case 5: app.duplicateSelection(); break;
            case 6: app.deleteSelection(); break;
        }
    }
    // References into the app, not copies: S is the frame at the left edge of the lanes and Z the
    // frames per pixel. Writing to them changes the view for the rest of this frame and for the
    // next ones.
    double& S = app.scrollSamples;
    double& Z = app.samplesPerPixel;
    ImGui::SameLine();
    ImGui::TextUnformatted("  |  ");
    ImGui::SameLine();
    if (ImGui::Button("-", ImVec2(h, h))) Z = zoomOutStep(Z, rate);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Alejar (Ctrl + rueda)");
    ImGui::SameLine();
    if (ImGui::Button("+", ImVec2(h, h))) Z = zoomInStep(Z);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Acercar (Ctrl + rueda). Se puede llegar a ver muestras individuales.");
    ImGui::SameLine();
    if (ImGui::Button("Ajustar", ImVec2(0, h))) {
        // The view goes back to the start as well, since a zoom that fits the project shows it
        // whole only from frame 0.
        S = 0;
        Z = fitZoom(ImGui::GetWindowWidth(), s, rate, shownEndFrame(app));
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Ver todo el proyecto (F)");
    ImGui::SameLine();
    ImGui::Checkbox("Seguir", &app.followPlayhead);
    ImGui::SameLine();
    ImGui::Text("  %.1f muestras/px", Z);

    // --- Canvas.
    const ImVec2 origin(content.x, content.y + 6.0f * s + h + 6.0f * s);
    ImGui::SetCursorScreenPos(origin);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (avail.x < 50.0f || avail.y < 50.0f) {
        dock::end();
        return;
    }
    // The header buttons are placed on top of this canvas-wide button later. Without allowing
    // overlap, the canvas would take their clicks.
    ImGui::SetNextItemAllowOverlap();
    ImGui::InvisibleButton("##canvas", avail, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const PlaylistGeometry g = playlistGeometry(origin.x, origin.y, avail.x, avail.y, s);
    lastGeometry = g;
    const float T = g.T, R = g.R, W = g.W;
    const float canvasBottom = origin.y + avail.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Read once, so the follow scroll, the recording overlay and the playhead line of one frame
    // agree although the audio side keeps moving it.
    const int64_t playhead = app.engine.published.playhead.load();
    const bool playing = app.engine.published.playing.load();

    // --- View input before drawing.
    if (app.followPlayhead && playing && gesture.mode == PlaylistDragMode::None) S = followScroll(S, Z, T, W, playhead);
    if (hovered && io.MouseWheel != 0.0f) {
        const float v = io.MouseWheel;
        // Ctrl zooms around the pointer, Shift scrolls in time and the plain wheel scrolls the
        // tracks. The step in time is multiplied by Z, so one notch moves 80 scaled pixels at
        // whatever zoom.
        if (io.KeyCtrl) {
            const ScrollZoom n = wheelZoom(S, Z, v, mouse.x, T, rate);
            S = n.S;
            Z = n.Z;
        } else if (io.KeyShift) {
            S -= double(v) * 80.0 * double(s) * Z;
        } else {
            app.trackScroll -= v * 60.0f * s;
        }
    }
    if (app.pinchZoom != 1.0f) {
        if (app.pinchFocusX >= T && app.pinchFocusX <= R && app.pinchFocusY >= origin.y &&
            app.pinchFocusY <= canvasBottom) {
            const ScrollZoom n = pinchZoomAt(S, Z, app.pinchZoom, app.pinchFocusX, T, rate);
            S = n.S;
            Z = n.Z;
        }
        // Put back to 1 even when the pinch was centred outside the lanes; otherwise it would
        // still be waiting and act on a later frame.
        app.pinchZoom = 1.0f;
    }
    if (hovered && io.MouseWheelH != 0.0f) S -= double(io.MouseWheelH) * 80.0 * double(s) * Z;
    // One lower limit after all the inputs above, which may each have pushed S below 0. There is
    // no upper limit, so the view may go past the end of the project.
    S = std::max(0.0, S);
    float lanesHeight = 0;
    for (const Track& t : project.tracks) lanesHeight += t.height * s;
    // The scroll range leaves 40 scaled pixels free below the last track. With 600 pixels of lanes
    // in an area of 400 at scale 1, the limit is 240; when the lanes fit with room to spare, it is
    // 0.
    app.trackScroll = std::clamp(app.trackScroll, 0.0f,
                                 std::max(0.0f, lanesHeight - (g.lanesBottom - g.tracksTop) + 40.0f * s));
    // X, frameAt and snapAt capture S and Z by reference, so they follow a change made later in
    // the frame, such as a scroll by the scroll bar.
    auto X = [&](double frame) { return float(playlistX(frame, T, S, Z)); };
    auto frameAt = [&](float x) { return playlistFrameAt(x, T, S, Z); };
    // The position is limited to frame 0 before it is snapped, since a pointer left of the first
    // frame would give a negative one.
    auto snapAt = [&](float x) { return app.snapPosition(std::max<int64_t>(0, int64_t(std::floor(frameAt(x))))); };

    // Lanes of every track, and the hovered track (by y, at any x, while the canvas is hovered).
    std::vector<Lane> lanes(project.tracks.size());
    {
        // The first lane starts above tracksTop by the amount scrolled; the lanes follow each
        // other without gaps, in track order.
        float y = g.tracksTop - app.trackScroll;
        for (size_t i = 0; i < project.tracks.size(); ++i) {
            lanes[i] = {y, y + project.tracks[i].height * s};
            y = lanes[i].bottom;
        }
    }
    auto laneAtY = [&](float y) -> int {
        // A lane scrolled partly behind the ruler must not react there. The lower end of the area
        // is not tested here, so a caller that can be below it compares with lanesBottom itself.
        if (y < g.tracksTop) return -1;
        for (size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i].top <= y && y < lanes[i].bottom) return int(i);
        return -1;
    };
    const int hoveredTrack = hovered ? laneAtY(mouse.y) : -1;

    // The clips of lane i in drawing order (muted takes first, so the clips that play are
    // drawn over them) with their boxes, and whether the lane is shown as one picture: when
    // its clips neither overlap (a label would show over its neighbour) nor hold MIDI notes.
    struct Drawn {
        // Points into the track's clip list, so a plan is good only while that list is neither
        // changed nor moved.
        const Clip* clip;
        float left, right;
    };
    struct LanePlan {
        std::vector<Drawn> drawn;
        bool picture = false;
        LanePictureStrip strip;
    };
    // Lists what lane ti has to draw and decides between one picture and single clips. It changes
    // nothing in the project, so it can be run again if the first plan has gone stale.
    auto planLane = [&](size_t ti) {
        LanePlan plan;
        const Track& track = project.tracks[ti];
        const float clipTop = lanes[ti].top + 2.0f * s, clipBottom = lanes[ti].bottom - 3.0f * s;
        // A margin of two pixels each side: the exact test below decides.
        const auto [first, last] = laneCandidates(app, track, S - 2.0 * Z, S + double(R - T + 2.0f) * Z);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t k = first; k < last; ++k) {
                const Clip& c = track.clips[k];
                // The first pass keeps the muted clips and the second the others, so the two
                // passes together take each clip once.
                if (c.muted != (pass == 0)) continue;
                const float left = X(double(c.start));
                const float endX = X(double(c.start + c.length));
                if (endX < T || left > R) continue;
                // Even a clip far shorter than a pixel is 2 pixels wide, so it stays visible and
                // can be clicked. The overlap test below uses these widened boxes, as they are
                // what is drawn.
                plan.drawn.push_back({&c, left, std::max(left + 2.0f, endX)});
            }
        plan.picture = lanePicturesOn && !plan.drawn.empty();
        std::vector<std::pair<float, float>> spansX;
        for (const Drawn& d : plan.drawn) {
            if (d.clip->midi) plan.picture = false;
            spansX.push_back({d.left, d.right});
        }
        // After sorting by left edge it is enough to compare neighbours: if two boxes overlap, the
        // first of them also overlaps the one right after it. Boxes that just touch, such as 100
        // to 200 and 200 to 300, do not count.
        std::sort(spansX.begin(), spansX.end());
        for (size_t k = 1; k < spansX.size() && plan.picture; ++k)
            if (spansX[k].first < spansX[k - 1].second) plan.picture = false;
        LanePictureStrip& strip = plan.strip;
        strip.x0 = int(std::floor(T));
        strip.width = int(std::ceil(R)) - strip.x0;
        // Rounded outwards to whole pixels with 2 more above and below, which leaves room for
        // outlines. A clip area from 50.6 to 110.2 gives y0 48 and a height of 65.
        strip.y0 = int(std::floor(clipTop)) - 2;
        strip.height = int(std::ceil(clipBottom)) + 2 - strip.y0;
        strip.clipTop = clipTop, strip.clipBottom = clipBottom, strip.titleBottom = clipTop + 15.0f * s;
        strip.s = s;
        strip.T = T, strip.R = R, strip.S = S, strip.Z = Z;
        if (!lanePictureFits(strip)) plan.picture = false;
        return plan;
    };

    // Each shown lane is planned once a frame: the background pass makes the plan, the lane's
    // pass takes it (a lane's clips are read once however many there are).
    std::vector<std::optional<LanePlan>> plans(project.tracks.size());
    std::vector<const Clip*> planned(project.tracks.size(), nullptr);
    std::vector<size_t> plannedSize(project.tracks.size(), 0);
    // The address and size of each clip list are noted before the buttons run; the lane pass
    // compares them to see whether a plan still points at valid clips.
    for (size_t ti = 0; ti < project.tracks.size(); ++ti)
        planned[ti] = project.tracks[ti].clips.data(), plannedSize[ti] = project.tracks[ti].clips.size();

    // --- Background, grid and loop shading. The canvas fill leaves out the solid middle of
    // every clip a lane picture will cover (inside its rounded corners and edges): the opaque
    // picture hides whatever lies there, and a software renderer pays for every layer of
    // pixels. The grid drawn there is hidden the same way.
    {
        struct Band {
            float y0, y1;
            std::vector<std::pair<float, float>> holes;
        };
        std::vector<Band> bands;
        for (size_t ti = 0; ti < project.tracks.size(); ++ti) {
            if (lanes[ti].bottom <= g.tracksTop || lanes[ti].top >= g.lanesBottom) continue;
            // Made only for lanes that show, so a hidden track's clips are not read. The plan is
            // stored even when the lane is not a picture, for the lane pass to use.
            plans[ti] = planLane(ti);
            const LanePlan& plan = *plans[ti];
            if (!plan.picture) continue;
            Band b;
            // The band leaves out the rounded corners and the outline at the top and bottom of the
            // clips, where the background still shows through.
            b.y0 = std::max(g.tracksTop, std::ceil(plan.strip.clipTop + 3.0f * s + 1.0f));
            b.y1 = std::min(g.lanesBottom, std::floor(plan.strip.clipBottom - 3.0f * s - 1.0f));
            if (b.y1 <= b.y0) continue;
            for (const Drawn& d : plan.drawn) {
                // Inset by 2 whole pixels on both sides for the same reason: a clip from 100.3 to
                // 200.7 gives a hole from 103 to 198. A clip too narrow to leave a middle gives no
                // hole and is filled behind as usual.
                const float x0 = std::max(T, std::ceil(d.left) + 2.0f), x1 = std::min(R, std::floor(d.right) - 2.0f);
                if (x1 > x0) b.holes.push_back({x0, x1});
            }
            std::sort(b.holes.begin(), b.holes.end());
            if (!b.holes.empty()) bands.push_back(std::move(b));
        }
        const ImU32 bg = col(0x0B0D12);
        // Sweeps downwards: a full-width fill up to the next band, then the pieces between that
        // band's holes, then on below it. This works because the bands follow the lane order and
        // the holes were sorted by their left edge.
        float y = origin.y;
        for (const Band& b : bands) {
            if (b.y0 > y) dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(R, b.y0), bg);
            float x = origin.x;
            for (const auto& [h0, h1] : b.holes) {
                if (h0 > x) dl->AddRectFilled(ImVec2(x, b.y0), ImVec2(h0, b.y1), bg);
                x = std::max(x, h1);
            }
            if (R > x) dl->AddRectFilled(ImVec2(x, b.y0), ImVec2(R, b.y1), bg);
            y = b.y1;
        }
        if (canvasBottom > y) dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(R, canvasBottom), bg);
    }
    dl->AddRectFilled(ImVec2(origin.x, g.tracksTop), ImVec2(T, g.lanesBottom), col(0x11141B));
    const PlaylistGrid grid = playlistGrid(rate, project.bpm, project.timeSigNum, project.timeSigDen, Z, s);
    const double barW = grid.bar / Z, beatW = grid.beat / Z;
    dl->PushClipRect(ImVec2(T, origin.y), ImVec2(R, g.lanesBottom), true);
    // Starts with the bar at or before the left edge, so that the beats of a bar cut by the edge
    // are drawn too. With S 100000 and bars of 96000 frames that is bar 1. The loop ends at the
    // first bar past the right edge.
    for (int64_t b = std::max<int64_t>(0, int64_t(std::floor(S / grid.bar)));; ++b) {
        const float x = X(double(b) * grid.bar);
        if (x > R) break;
        float alpha = 0;
        // Bars on the ruler's step are strong, the ones between are fainter and disappear at 12
        // scaled pixels or less. Beats need more than 14, so zooming out removes the finest lines
        // first.
        if (b % grid.barStep == 0)
            alpha = 0.9f;
        else if (barW > 12.0 * s)
            alpha = 0.45f;
        if (alpha > 0) dl->AddLine(ImVec2(x, g.tracksTop), ImVec2(x, g.lanesBottom), col(0x2A3140, alpha), 1.0f);
        if (beatW > 14.0 * s && project.timeSigNum > 1)
            for (int k = 1; k < project.timeSigNum; ++k) {
                const float bx = X(double(b) * grid.bar + double(k) * grid.beat);
                dl->AddLine(ImVec2(bx, g.tracksTop), ImVec2(bx, g.lanesBottom), col(0x2A3140, 0.22f), 1.0f);
            }
    }
    if (project.loopStart < project.loopEnd)
        dl->AddRectFilled(ImVec2(X(double(project.loopStart)), g.tracksTop),
                          ImVec2(X(double(project.loopEnd)), g.lanesBottom),
                          col(0x34D7EF, project.loopEnabled ? 0.06f : 0.025f));
    dl->PopClipRect();

    // --- Tracks.
    std::vector<PlaylistClipBox> boxes;
    std::vector<PlaylistAutomationSpan> spans;
    const float fontSize = ImGui::GetFontSize();
    const bool wideHeader = g.headerWidth >= 190.0f * s;
    for (size_t ti = 0; ti < project.tracks.size(); ++ti) {
        Track& track = project.tracks[ti];
        const float laneTop = lanes[ti].top, laneBottom = lanes[ti].bottom;
        if (laneBottom <= g.tracksTop || laneTop >= g.lanesBottom) continue;
        const bool selected = track.id == app.selectedTrackId;

        // Header.
        ImGui::PushClipRect(ImVec2(origin.x, g.tracksTop), ImVec2(T, g.lanesBottom), true);
        dl->AddRectFilled(ImVec2(origin.x, laneTop), ImVec2(T, laneBottom), col(selected ? 0x1D2330 : 0x171B24));
        dl->AddRectFilled(ImVec2(origin.x, laneTop), ImVec2(origin.x + 4.0f * s, laneBottom), col(track.color));
        dl->AddLine(ImVec2(origin.x, laneBottom - 1), ImVec2(T, laneBottom - 1), col(0x2A3140));
        {
            ImFont* bold = uiFonts().bold ? uiFonts().bold : ImGui::GetFont();
            // The wide header keeps its right part free for the button row; in a narrow header the
            // buttons go below the name, so the name may use nearly the full width.
            const float clipRight = wideHeader ? T - 114.0f * s : T - 4.0f * s;
            const ImVec4 clip(origin.x, laneTop, clipRight, laneBottom);
            dl->AddText(bold, fontSize, ImVec2(origin.x + 12.0f * s, laneTop + 7.0f * s),
                        col(track.mute ? 0x626B7C : 0xF3F5FA), track.name.c_str(), nullptr, 0.0f, &clip);
        }
        ImVec2 row;
        if (wideHeader) {
            dl->AddText(ImVec2(origin.x + 12.0f * s, laneTop + 8.0f * s + fontSize), col(0x9CA5B8),
                        roleLabel(track.role));
            row = ImVec2(T - 110.0f * s, laneTop + 7.0f * s);
        } else {
            row = ImVec2(origin.x + 12.0f * s, laneTop + 12.0f * s + fontSize);
        }
        // The row is offered only when it fits whole between the ruler and the lane's lower part,
        // which keeps 10 scaled pixels for the meter. A button half outside could otherwise still
        // be clicked under the ruler.
        if (row.y >= g.tracksTop && row.y + 18.0f * s <= g.lanesBottom && row.y + 18.0f * s <= laneBottom - 10.0f * s) {
            // The buttons have the same labels in each header; the track id on the ID stack is
            // what tells one track's buttons from another's.
            ImGui::PushID(track.id.c_str());
            const ImVec2 size(22.0f * s, 18.0f * s);
            const bool shown = app.automationLanes.count(track.id) > 0;
            ImGui::SetCursorScreenPos(row);
            // The button also lights up when the track has points but its lane is hidden, so
            // existing automation does not go unnoticed.
            if (toggleButton("A", shown || !track.volumeAutomation.empty(), shown ? 0x34D7EF : 0x626B7C, size,
                             "Automatizacion de volumen: mostrar/ocultar y editar")) {
                if (shown)
                    app.automationLanes.erase(track.id);
                else
                    app.automationLanes.insert(track.id);
            }
            // Copied, because an edit by one button may change the project; the buttons after it
            // find the track again by this id.
            const std::string id = track.id;
            ImGui::SetCursorScreenPos(ImVec2(row.x + 26.0f * s, row.y));
            if (toggleButton("M", track.mute, 0xF5BB4B, size, "Silenciar (M)")) {
                app.edit("Mute", [&](Project&) {
                    if (Track* t = project.findTrack(id)) t->mute = !t->mute;
                    return true;
                });
            }
            ImGui::SetCursorScreenPos(ImVec2(row.x + 52.0f * s, row.y));
            if (const Track* t = project.findTrack(id);
                t && toggleButton("S", t->solo, 0x3DDA92, size, "Solo")) {
                app.edit("Solo", [&](Project&) {
                    if (Track* tt = project.findTrack(id)) tt->solo = !tt->solo;
                    return true;
                });
            }
            ImGui::SetCursorScreenPos(ImVec2(row.x + 78.0f * s, row.y));
            if (const Track* t = project.findTrack(id);
                t && toggleButton("R", t->armed, 0xFF455D, size, "Armar para grabar (solo una pista a la vez)"))
                app.armTrack(id, !t->armed);
            ImGui::PopID();
        }
        // The buttons may have changed the track list (never its length here, but be safe).
        if (ti >= project.tracks.size()) {
            ImGui::PopClipRect();
            break;
        }
        if (laneBottom - laneTop > 50.0f * s) {
            const float y = laneBottom - 9.0f * s;
            if (y > g.tracksTop && y < g.lanesBottom) {
                float level = -120.0f, fraction = 0.0f;
                uint32_t c = 0x3DDA92;
                bool show = false;
                if (track.armed && app.engine.isInputActive()) {
                    // An armed track shows the input while the input is active, instead of its own
                    // output level. The bar covers -60 to 0 dB, so a peak of -15 dB fills 45 of
                    // 60, or 0.75.
                    level = std::max(app.inputMeter.peakDb[0], app.inputMeter.peakDb[1]);
                    c = level > -0.5f ? 0xFF455D : level > -6.0f ? 0xF5BB4B : 0x3DDA92;
                    fraction = std::clamp((level + 60.0f) / 60.0f, 0.0f, 1.0f);
                    show = true;
                } else if (const int slot = meterSlotOf(app.meterSlots, track.id); slot >= 0) {
                    const MeterState& m = app.meters[slot];
                    level = std::max(m.peakL, m.peakR);
                    c = level > 0.0f ? 0xFF455D : level > -6.0f ? 0xF5BB4B : 0x3DDA92;
                    // The track meter reaches up to +6 dB, hence the 66: a peak of 0 dB fills 60
                    // of 66, about 0.91, and the rest is left for levels above full scale.
                    fraction = std::clamp((level + 60.0f) / 66.0f, 0.0f, 1.0f);
                    show = true;
                }
                if (show) {
                    const float x0 = origin.x + 12.0f * s, x1 = T - 12.0f * s;
                    dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 4.0f * s), col(0x0B0D12), 2.0f);
                    if (fraction > 0)
                        dl->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + (x1 - x0) * fraction, y + 4.0f * s), col(c), 2.0f);
                }
            }
        }
        ImGui::PopClipRect();

        // Lane.
        ImGui::PushClipRect(ImVec2(T, g.tracksTop), ImVec2(R, g.lanesBottom), true);
        dl->AddLine(ImVec2(T, laneBottom - 1), ImVec2(R, laneBottom - 1), col(0x2A3140, 0.6f));
        if (selected) dl->AddRectFilled(ImVec2(T, laneTop), ImVec2(R, laneBottom - 1), col(0x8965FF, 0.035f));

        // Clips: muted takes first, so the clips that play are drawn over them.
        const float clipTop = laneTop + 2.0f * s, clipBottom = laneBottom - 3.0f * s;
        const float titleBottom = clipTop + 15.0f * s;
        // The plan of the background pass, unless the header's buttons changed the project.
        const bool planKept = project.tracks.size() == plans.size() && plans[ti] &&
                              planned[ti] == track.clips.data() && plannedSize[ti] == track.clips.size();
        // Taken out of plans by moving, so plans[ti] must not be read afterwards. A plan that no
        // longer matches is made again, since its clip pointers may lead nowhere.
        const LanePlan plan = planKept ? std::move(*plans[ti]) : planLane(ti);
        const std::vector<Drawn>& drawn = plan.drawn;
        // Recorded for picture lanes and single clips alike, because hit testing and the marquee
        // need the boxes however the clips are painted.
        for (const Drawn& d : drawn) boxes.push_back({d.clip->id, track.id, d.left, d.right, clipTop, clipBottom});
        auto labelOf = [&](const Clip& c) {
            std::string label = c.name;
            if (c.gainDb != 0.0f) label += "  " + formatDb(c.gainDb) + " dB";
            // A muted clip that belongs to a take group is labelled as the other take and not
            // merely as silenced. The mark for takes on a playing clip appears only when its group
            // has more than one clip.
            if (c.muted)
                label += c.takeGroup.empty() ? "  (silenciado)" : "  (toma alternativa)";
            else if (!c.takeGroup.empty() && project.takeGroupClips(c.id).size() > 1)
                label += "  [tomas]";
            return label;
        };

        bool asPicture = plan.picture;
        if (asPicture) {
            const LanePictureStrip& strip = plan.strip;
            std::vector<LanePictureClip> pics;
            std::vector<std::shared_ptr<PeakCache>> hold;
            pics.reserve(drawn.size());
            for (const Drawn& d : drawn) {
                const Clip& c = *d.clip;
                const MediaItem* media = mediaOf(app, c);
                // A missing file turns the clip red whatever the track's colour, in the picture
                // and in single drawing.
                const uint32_t cc = mediaMissing(app, c) ? 0xFF455D : track.color;
                LanePictureClip p;
                p.left = d.left, p.right = d.right;
                p.body = mixColor(0x11141B, cc, c.muted ? 0.08f : 0.2f);
                p.title = mixColor(0x1D2330, cc, c.muted ? 0.2f : 0.55f);
                if (app.isClipSelected(c.id))
                    p.outline = 0xF3F5FA, p.outlineAlpha = 1.0f, p.outlineThickness = 2.0f;
                else
                    p.outline = mixColor(cc, 0x0B0D12, 0.2f), p.outlineAlpha = 0.8f, p.outlineThickness = 1.0f;
                p.handles = true;
                p.fadeInHandleX = fadeInHandleX(c, T, S, Z, s);
                p.fadeOutHandleX = fadeOutHandleX(c, T, S, Z, s);
                p.fadeInLine = c.fadeIn > 0, p.fadeOutLine = c.fadeOut > 0;
                p.fadeInEndX = c.fadeIn > 0 ? X(double(c.start + c.fadeIn)) : 0.0f;
                p.fadeOutStartX = c.fadeOut > 0 ? X(double(c.start + c.length - c.fadeOut)) : 0.0f;
                // The test for missing media comes first because it guarantees that media is not
                // null. A clip still loading has no buffer and goes into the picture without a
                // wave.
                if (!mediaMissing(app, c) && media->buffer && media->peaks) {
                    p.peaks = media->peaks.get();
                    p.channels = std::max<int>(1, int(media->buffer->channels.size()));
                    p.clip = WaveClip{c.start, c.offset, c.length, c.fadeIn, c.fadeOut, c.gainDb};
                    p.wave = c.muted ? 0x626B7C : mixColor(cc, 0xFFFFFF, 0.25f);
                    // The picture's clip keeps a raw pointer to the peaks; this vector carries the
                    // ownership that goes with it into the lane texture.
                    hold.push_back(media->peaks);
                }
                pics.push_back(p);
            }
            // When no picture could be made this becomes false and the loop over single clips
            // below takes over in the same frame, so the lane is not left empty.
            asPicture = drawLanePicture(dl, track.id, strip, pics, hold);
        }
        if (asPicture) {
            // The texts over the picture, cut at the clip's box on the CPU (no clip rectangle
            // of their own, so the lane stays a few draw calls); the label stops short of the
            // outline as it did when the outline was drawn over it.
            ImFont* font = ImGui::GetFont();
            for (const Drawn& d : drawn) {
                const Clip& c = *d.clip;
                const bool selectedClip = app.isClipSelected(c.id);
                const float cx0 = std::max(T, d.left), cx1 = std::min(R, d.right);
                const ImVec4 box(cx0, clipTop, cx1, clipBottom);
                // The label gives way to the outline, 2 pixels for a selected clip and 1
                // otherwise, but only where the clip's right edge is in view; a clip running past
                // the view has no outline there.
                const ImVec4 labelBox(cx0, clipTop, d.right <= R ? cx1 - (selectedClip ? 2.0f : 1.0f) : cx1, clipBottom);
                const std::string label = labelOf(c);
                dl->AddText(font, fontSize, ImVec2(cx0 + 5.0f * s, clipTop + s), col(0xF3F5FA, c.muted ? 0.5f : 0.95f),
                            label.c_str(), nullptr, 0.0f, &labelBox);
                const ImVec2 textAt(cx0 + 5.0f * s, titleBottom + 4.0f * s);
                // Not null once mediaMissing has said no, because lanes with MIDI clips do not
                // come this way.
                const MediaItem* media = mediaOf(app, c);
                if (mediaMissing(app, c))
                    dl->AddText(font, fontSize, textAt, col(0xFF455D), "Medio ausente: el clip se conserva", nullptr,
                                0.0f, &box);
                else if (!media->buffer)
                    dl->AddText(font, fontSize, textAt, col(0x9CA5B8), "Cargando audio...", nullptr, 0.0f, &box);
            }
        }
        for (const Drawn& d : drawn) {
            if (asPicture) break;
            const Clip& c = *d.clip;
            const float left = d.left, right = d.right;
            const bool missing = mediaMissing(app, c);
            // Null for MIDI clips. The branches below test midi and missing before they read
            // media, and that order has to stay.
            const MediaItem* media = c.midi ? nullptr : mediaOf(app, c);
            const uint32_t cc = missing ? 0xFF455D : track.color;
            dl->AddRectFilled(ImVec2(left, clipTop), ImVec2(right, clipBottom),
                              col(mixColor(0x11141B, cc, c.muted ? 0.08f : 0.2f)), 3.0f);
            dl->AddRectFilled(ImVec2(left, clipTop), ImVec2(right, titleBottom),
                              col(mixColor(0x1D2330, cc, c.muted ? 0.2f : 0.55f)), 3.0f, ImDrawFlags_RoundCornersTop);
            // Everything inside the clip is cut to its visible part. The label starts at the
            // visible left edge, so it can be read while the clip's beginning is scrolled away.
            const ImVec2 cmin(std::max(T, left), clipTop), cmax(std::min(R, right), clipBottom);
            dl->PushClipRect(cmin, cmax, true);
            const std::string label = labelOf(c);
            dl->AddText(ImVec2(cmin.x + 5.0f * s, clipTop + s), col(0xF3F5FA, c.muted ? 0.5f : 0.95f), label.c_str());
            const ImVec2 textAt(cmin.x + 5.0f * s, titleBottom + 4.0f * s);
            if (c.midi) {
                // The notes that play (those starting inside the clip's window, cut at its end),
                // read in place: no copy, no sort. Notes narrower than the view can tell apart
                // share one cell per pixel column and pitch row.
                NotePicture fresh;
                // First filled with the inputs alone, so that it can serve as the question to a
                // kept picture. The boxes are computed only when needed.
                fresh.source = {app.engine.nextSerial, c.notes.data(), c.notes.size()};
                fresh.start = c.start, fresh.offset = c.offset, fresh.length = c.length;
                fresh.S = S, fresh.Z = Z, fresh.T = T, fresh.R = R;
                fresh.x0 = std::max(T, left), fresh.x1 = std::min(R, right);
                NotePicture* pic = &fresh;
                if (c.notes.size() >= kKeptNotesDrawing) {
                    NotePicture& kept = notePictures[c.id];
                    if (!kept.same(fresh)) {
                        // The inputs are moved in first and the boxes built from them. fresh is
                        // not used after this, and pic is pointed at the kept picture instead.
                        kept = std::move(fresh);
                        makeNotePicture(c, kept);
                    }
                    pic = &kept;
                } else {
                    makeNotePicture(c, fresh);
                }
                // The stamp keeps a stored picture from being erased at the end of this frame.
                pic->frame = ImGui::GetFrameCount();
                if (pic->hi < 0) {
                    dl->AddText(textAt, col(0x9CA5B8), "Clip MIDI vacio: doble clic para abrir el piano roll");
                } else {
                    const float base = clipBottom - 3.0f * s;
                    // The rows share the height between title and bottom. With 50 pixels and 5
                    // rows a row is 10 and a note 9, leaving a gap of one. A row is at least 1.5
                    // pixels, so with very many rows the top ones may run out of the clip and are
                    // cut by its clip rectangle.
                    const float r = std::max(1.5f, (base - (titleBottom + 3.0f * s)) / float(pic->hi - pic->lo + 1));
                    const ImU32 nc = c.muted ? col(0x626B7C) : col(mixColor(cc, 0xFFFFFF, 0.35f));
                    const float noteH = std::max(r - 1.0f, 1.5f);
                    for (const NotePicture::Box& b : pic->boxes) {
                        // Rows are counted upwards from the base, which puts low pitches at the
                        // bottom; the + 1 turns a row's lower edge into its upper one.
                        const float y = base - float(b.row + 1) * r;
                        dl->AddRectFilled(ImVec2(b.a, y), ImVec2(b.b, y + noteH), nc);
                    }
                }
            } else if (missing) {
                dl->AddText(textAt, col(0xFF455D), "Medio ausente: el clip se conserva");
            } else if (!media->buffer) {
                dl->AddText(textAt, col(0x9CA5B8), "Cargando audio...");
            } else if (media->peaks) {
                const uint32_t w = c.muted ? 0x626B7C : mixColor(cc, 0xFFFFFF, 0.25f);
                const int n = std::max<int>(1, int(media->buffer->channels.size()));
                // The same area as in drawCachedWave, which starts 1 pixel below the title. The
                // two must agree, or the wave would shift when drawing falls back from the texture
                // to the columns.
                const float rowH = (clipBottom - 1.0f - (titleBottom + 1.0f)) / float(n);
                const float half = 0.47f * rowH;
                const int px0 = int(std::max(T, std::floor(left)));
                const int px1 = int(std::min(R, std::ceil(right)));
                const WaveClip wc{c.start, c.offset, c.length, c.fadeIn, c.fadeOut, c.gainDb};
                const ImU32 waveCol = col(w, 0.92f), redCol = col(0xFF455D, 0.95f);
                const double gain = std::pow(10.0, double(c.gainDb) / 20.0);
                // Carries the already rounded pixel span and the row height, so the texture is
                // made with just the values this frame would use itself.
                const WaveKey key{media->peaks.get(), wc, w, S, Z, T, px0, px1, titleBottom, rowH, n};
                if (drawCachedWave(dl, c.id, key, media->peaks)) {
                    // drawn from the clip's texture
                } else {
                for (int i = 0; i < n; ++i) {
                    const float cy = titleBottom + 1.0f + (float(i) + 0.5f) * rowH;
                    dl->AddLine(ImVec2(float(px0), cy), ImVec2(float(px1), cy), col(w, 0.25f));
                }
                // Each channel's columns become one band of quads: a column's top and bottom
                // are the vertices at its left edge, the band closes at the last column's right
                // edge, and columns equal to both neighbours add no vertex. Four vertices per
                // column would cost the software renderer twice as much for the same picture.
                using Edge = WaveEdge;
                std::vector<Edge>& band = waveBand;
                // The font texture has a white spot at this place. Using it for the vertices keeps
                // plain colours on the texture that ImGui has bound already.
                const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
                auto flushBand = [&]() {
                    if (band.size() >= 2) {
                        // Each pair of neighbouring edges spans one quad. Five edges give 4 quads
                        // with 24 indices and 10 vertices, where separate quads would need 16
                        // vertices.
                        const int quads = int(band.size()) - 1;
                        dl->PrimReserve(quads * 6, int(band.size()) * 2);
                        // Read after PrimReserve, because reserving may start a new vertex offset
                        // and with it a new current index.
                        const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
                        for (const Edge& e : band) {
                            dl->PrimWriteVtx(ImVec2(e.x, e.y0), uv, e.colour);
                            dl->PrimWriteVtx(ImVec2(e.x, e.y1), uv, e.colour);
                        }
                        for (int q = 0; q < quads; ++q) {
                            // An edge writes its upper vertex first and then the lower one, so v
                            // and v + 1 are the left side and v + 2 and v + 3 the right. The two
                            // triangles are v, v + 1, v + 3 and v, v + 3, v + 2.
                            const ImDrawIdx v = ImDrawIdx(base + q * 2);
                            dl->PrimWriteIdx(v), dl->PrimWriteIdx(ImDrawIdx(v + 1)), dl->PrimWriteIdx(ImDrawIdx(v + 3));
                            dl->PrimWriteIdx(v), dl->PrimWriteIdx(ImDrawIdx(v + 3)), dl->PrimWriteIdx(ImDrawIdx(v + 2));
                        }
                    }
                    band.clear();
                };
                auto add = [&](const Edge& e) {
                    // A middle vertex equal to its two neighbours adds nothing to the shape.
                    if (band.size() >= 2) {
                        // When the new edge equals the last two, the last one is moved to the new
                        // x instead of adding another. Five equal columns from 10 to 14 leave just
                        // the edges at 10 and 14.
                        const Edge& p = band[band.size() - 1];
                        const Edge& q = band[band.size() - 2];
                        if (p.y0 == q.y0 && p.y1 == q.y1 && p.colour == q.colour && e.y0 == p.y0 && e.y1 == p.y1 &&
                            e.colour == p.colour)
                            band.back().x = e.x;
                        else
                            band.push_back(e);
                    } else {
                        band.push_back(e);
                    }
                    // Keep one reservation within the 16-bit index range.
                    if (band.size() >= 8000) {
                        // The last edge starts the next band as well as ending this one, so the
                        // two join without a gap. 8000 edges are 16000 vertices, well under the
                        // 65536 that a 16-bit index can reach.
                        const Edge last = band.back();
                        flushBand();
                        band.push_back(last);
                    }
                };
                for (int i = 0; i < n; ++i) {
                    const float cy = titleBottom + 1.0f + (float(i) + 0.5f) * rowH;
                    Edge last{0, 0, 0, 0};
                    bool open = false;
                    for (int px = px0; px < px1; ++px) {
                        const WaveColumnRange range = waveColumnRange(wc, px, T, S, Z);
                        if (range.skip) {
                            // Closes the band at the start of the gap with the height of the last
                            // column, and flushes it; without the flush the next column would be
                            // joined to it by a quad across the gap.
                            if (open) add(Edge{float(px), last.y0, last.y1, last.colour}), flushBand();
                            open = false;
                            continue;
                        }
                        const WaveColumn wcol = waveColumnOf(*media->peaks, i, range, gain, half);
                        // Rounded to whole pixels with a height of at least one, as in the
                        // texture, so silence is a thin line and equal columns really compare
                        // equal in add.
                        const float y0 = std::round(cy - wcol.top);
                        const float y1 = std::max(std::round(cy - wcol.bottom), y0 + 1.0f);
                        last = Edge{float(px), y0, y1, wcol.red ? redCol : waveCol};
                        add(last);
                        open = true;
                    }
                    // A column is drawn from its own left edge to the next edge. The last one has
                    // no successor, so this closing edge at px1 gives it its width.
                    if (open) add(Edge{float(px1), last.y0, last.y1, last.colour});
                    flushBand();
                }
                }
            }
            if (c.fadeIn > 0)
                dl->AddLine(ImVec2(left, clipBottom), ImVec2(X(double(c.start + c.fadeIn)), titleBottom),
                            col(0xF3F5FA, 0.7f), 1.2f);
            if (c.fadeOut > 0)
                dl->AddLine(ImVec2(X(double(c.start + c.length - c.fadeOut)), titleBottom), ImVec2(right, clipBottom),
                            col(0xF3F5FA, 0.7f), 1.2f);
            dl->PopClipRect();
            // The handles and the outline are drawn after the clip's own clip rectangle is
            // removed, since they may extend a little beyond it. MIDI clips have no handles,
            // matching the hit test.
            if (!c.midi) {
                for (float hx : {fadeInHandleX(c, T, S, Z, s), fadeOutHandleX(c, T, S, Z, s)})
                    dl->AddRectFilled(ImVec2(hx - 4.0f * s, clipTop + 2.0f * s), ImVec2(hx + 4.0f * s, clipTop + 10.0f * s),
                                      col(0xF3F5FA, 0.8f), 1.0f);
            }
            if (app.isClipSelected(c.id))
                dl->AddRect(ImVec2(left, clipTop), ImVec2(right, clipBottom), col(0xF3F5FA), 3.0f, 0, 2.0f);
            else
                dl->AddRect(ImVec2(left, clipTop), ImVec2(right, clipBottom), col(mixColor(cc, 0x0B0D12, 0.2f), 0.8f),
                            3.0f, 0, 1.0f);
        }

        // The take being recorded into this track.
        const int64_t firstRecorded = app.engine.published.firstRecordedFrame.load();
        // The first recorded frame is negative until something has been recorded, and nothing is
        // shown until then.
        if (app.recording.active && app.recording.trackId == track.id && firstRecorded >= 0) {
            int64_t start = firstRecorded;
            // With loop takes the playhead jumps back. If recording began at 5000 in a loop from 0
            // and the playhead is now at 1000, the current take runs from the loop's start, so the
            // overlay covers 0 to 1000.
            if (app.recording.loopTakes && playhead < firstRecorded) start = app.recording.loopStart;
            const float x0 = std::max(X(double(start)), T), x1 = std::min(X(double(playhead)), R);
            if (x1 > x0) {
                dl->AddRectFilled(ImVec2(x0, clipTop), ImVec2(x1, clipBottom), col(0xFF455D, 0.22f), 3.0f);
                dl->AddRect(ImVec2(x0, clipTop), ImVec2(x1, clipBottom), col(0xFF455D, 0.8f), 3.0f, 0, 1.0f);
                dl->AddText(ImVec2(x0 + 5.0f * s, laneTop + 3.0f * s), col(0xF3F5FA), "Grabando...");
            }
        }

        // Automatic crossfades between neighbours in start order.
        if (project.autoCrossfades) {
            // Only pairs whose later clip may show can draw a mark; the one before the first
            // of them is its neighbour still.
            const auto [first, last] = laneCandidates(app, track, S - 2.0 * Z, S + double(R - T + 2.0f) * Z);
            const Clip* prev = nullptr;
            // Walks back from the clip before the first candidate to the nearest one that plays
            // and has a length. With first 0 the loop body does not run and prev stays null.
            for (size_t k = first; k-- > 0;)
                if (!track.clips[k].muted && track.clips[k].length != 0) {
                    prev = &track.clips[k];
                    break;
                }
            for (size_t k = first; k < last; ++k) {
                const Clip& b = track.clips[k];
                if (b.muted || b.length == 0) continue;
                if (prev) {
                    const Clip& a = *prev;
                    const int64_t aEnd = a.start + a.length, bEnd = b.start + b.length;
                    // Marks just a partial overlap in which the later clip outlasts the earlier.
                    // Clips 0 to 1000 and 800 to 2000 give a cross from 800 to 1000; a clip from
                    // 200 to 500 inside the first gives none, and neither do two equal starts.
                    if (b.start < aEnd && aEnd < bEnd && a.start < b.start) {
                        const float xa = X(double(aEnd)), xb = X(double(b.start));
                        if (xa >= T && xb <= R) {
                            dl->AddRectFilled(ImVec2(xb, titleBottom), ImVec2(xa, clipBottom), col(0x0B0D12, 0.35f));
                            dl->AddLine(ImVec2(xb, titleBottom), ImVec2(xa, clipBottom), col(0x34D7EF, 0.9f), 1.5f);
                            dl->AddLine(ImVec2(xb, clipBottom), ImVec2(xa, titleBottom), col(0x34D7EF, 0.9f), 1.5f);
                        }
                    }
                }
                prev = &b;
            }
        }

        // Volume automation lane.
        if (app.automationLanes.count(track.id)) {
            PlaylistAutomationSpan span{track.id, laneTop + 4.0f * s, laneBottom - 5.0f * s};
            // Recorded only for lanes drawn with their automation showing; the pointer code later
            // finds the lane through this list.
            spans.push_back(span);
            const float top = span.top, bottom = span.bottom;
            dl->AddRectFilled(ImVec2(T, laneTop), ImVec2(R, laneBottom - 1), col(0x0B0D12, 0.55f));
            const float zeroY = automationY(0.0f, top, bottom);
            dl->AddLine(ImVec2(T, zeroY), ImVec2(R, zeroY), col(0x9CA5B8, 0.25f), 1.0f);
            const auto& pts = track.volumeAutomation;
            if (pts.empty()) {
                dl->AddLine(ImVec2(T, zeroY), ImVec2(R, zeroY), col(0xF5BB4B, 0.6f), 1.5f);
                dl->AddText(ImVec2(T + 8.0f * s, bottom - fontSize), col(0x9CA5B8),
                            "Volumen: toca o haz clic para anadir puntos");
            } else {
                // Before the first point the level is that of the first point, so the line begins
                // at the left edge at its height.
                ImVec2 prev(T, automationY(pts.front().db, top, bottom));
                for (size_t k : automationPointsInView(pts, T, S, Z, T, R)) {
                    const VolumePoint& p = pts[k];
                    const float px = X(double(p.frame)), py = automationY(p.db, top, bottom);
                    if (px >= T) {
                        dl->AddLine(prev, ImVec2(px, py), col(0xF5BB4B), 2.0f);
                        prev = ImVec2(px, py);
                    } else {
                        prev = ImVec2(T, py);
                    }
                    // The first point past the right edge is still joined, so that the line leaves
                    // the view at the right slope; the ones after it cannot show.
                    if (px > R) break;
                }
                // After the last point the level stays, so the line goes on flat to the right
                // edge.
                if (prev.x < R) dl->AddLine(prev, ImVec2(R, prev.y), col(0xF5BB4B), 2.0f);
                // A second pass, so that the dots lie over the line. The range is 8 scaled pixels
                // wider on both sides, because a dot whose centre is just outside still reaches
                // into the view.
                for (size_t k : automationPointsInView(pts, T, S, Z, T - 8.0f * s, R + 8.0f * s)) {
                    const VolumePoint& p = pts[k];
                    const float px = X(double(p.frame));
                    if (px < T - 8.0f * s || px > R + 8.0f * s) continue;
                    const ImVec2 c(px, automationY(p.db, top, bottom));
                    dl->AddCircleFilled(c, 4.5f * s, col(0xF5BB4B));
                    dl->AddCircle(c, 4.5f * s, col(0x0B0D12), 0, 1.5f);
                }
                dl->AddText(ImVec2(T + 8.0f * s, bottom - fontSize), col(0x9CA5B8), "Volumen (automatizacion)");
            }
        }
        ImGui::PopClipRect();
    }

    // --- After the tracks: hint, ruler, readout, playhead, scroll bar.
    if (project.tracks.empty()) {
        const char* hint = "Arrastra aqui archivos de audio o pulsa Importar";
        const float tw = ImGui::CalcTextSize(hint).x;
        dl->AddText(ImVec2(T + (W - tw) * 0.5f, g.tracksTop + 80.0f * s), col(0x9CA5B8), hint);
    }
    const float rulerBottom = origin.y + 30.0f * s;
    dl->AddRectFilled(origin, ImVec2(R, rulerBottom), col(0x171B24));
    dl->AddLine(ImVec2(origin.x, rulerBottom - 1), ImVec2(R, rulerBottom - 1), col(0x2A3140));
    dl->PushClipRect(ImVec2(T, origin.y), ImVec2(R, rulerBottom), true);
    if (project.loopStart < project.loopEnd)
        dl->AddRectFilled(ImVec2(X(double(project.loopStart)), origin.y + 23.0f * s),
                          ImVec2(X(double(project.loopEnd)), rulerBottom - 1), col(0x34D7EF, project.loopEnabled ? 0.8f : 0.3f),
                          2.0f);
    {
        ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
        const int64_t first = std::max<int64_t>(0, int64_t(std::floor(S / grid.bar)));
        // Goes back to a multiple of the step, so the numbers stay on the same bars while
        // scrolling. If the view starts in bar 6 and the step is 4, it begins at 4; counted from 1
        // for the user, the labels read 5, 9, 13.
        for (int64_t b = first - first % grid.barStep;; b += grid.barStep) {
            const float x = X(double(b) * grid.bar);
            if (x > R) break;
            dl->AddLine(ImVec2(x, origin.y + 13.5f * s), ImVec2(x, rulerBottom - 1), col(0x9CA5B8));
            char num[32];
            std::snprintf(num, sizeof num, "%lld", static_cast<long long>(b + 1));
            dl->AddText(mono, fontSize, ImVec2(x + 3.0f * s, origin.y + 2.0f * s), col(0x9CA5B8), num);
        }
    }
    {
        // Only the markers in view (and those just left of it whose name may reach in), one a
        // pixel column; a name is left out where the one before it still runs.
        float nameEnd = -std::numeric_limits<float>::infinity();
        for (size_t i : playlistMarkersInView(project.markers, T, S, Z, T - 240.0f * s, R)) {
            const Marker& m = project.markers[i];
            const float x = X(double(m.position));
            dl->AddTriangleFilled(ImVec2(x, origin.y + 6.0f * s), ImVec2(x + 8.0f * s, origin.y + 6.0f * s),
                                  ImVec2(x, rulerBottom - 2), col(0xF5BB4B));
            // The triangle is drawn anyway; just the name is left out. At scale 1 a name 50 pixels
            // wide for a marker at 100 ends at 164 with its margin, so a marker at 150 shows no
            // name and one at 155 does.
            if (x + 10.0f * s < nameEnd) continue;
            const ImVec2 at(x + 10.0f * s, origin.y + 12.0f * s);
            const char* end = m.name.c_str() + m.name.size();
            dl->AddText(ImGui::GetFont(), fontSize, at, col(0xF5BB4B), m.name.c_str(), end, 0.0f,
                        nullptr);
            nameEnd = at.x + ImGui::CalcTextSize(m.name.c_str(), end).x + 4.0f * s;
        }
    }
    dl->PopClipRect();
    // Covers the ruler above the headers and so gives a clean ground for the time and bar under
    // the pointer.
    dl->AddRectFilled(origin, ImVec2(T, rulerBottom), col(0x171B24));
    if (hovered && mouse.x > T) {
        const int64_t p = std::max<int64_t>(0, int64_t(frameAt(mouse.x)));
        const std::string text = formatTime(double(p) / rate) + "   " + app.formatBarBeat(p);
        ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
        dl->AddText(mono, fontSize, ImVec2(origin.x + 10.0f * s, origin.y + 7.0f * s), col(0x9CA5B8), text.c_str());
    }
    {
        const float x = X(double(playhead));
        if (x >= T && x <= R) {
            const ImU32 pc = col(playing ? 0x3DDA92 : 0xF3F5FA);
            dl->AddLine(ImVec2(x, origin.y), ImVec2(x, g.lanesBottom), pc, 1.5f);
            dl->AddTriangleFilled(ImVec2(x - 6.0f * s, origin.y), ImVec2(x + 6.0f * s, origin.y),
                                  ImVec2(x, origin.y + 9.0f * s), pc);
        }
    }
    // Computed before the pointer code and used there too, so the thumb on screen and the
    // conversion from pixels to frames in a scroll drag share one length.
    const double total = scrollTotal(rate, S, Z, W, shownEndFrame(app));
    {
        dl->AddRectFilled(ImVec2(T, g.lanesBottom + 2.0f * s), ImVec2(R, g.lanesBottom + 10.0f * s), col(0x11141B), 3.0f);
        const ThumbSpan th = scrollThumb(S, Z, T, W, s, total);
        const bool overBar = hovered && mouse.y >= g.lanesBottom + 2.0f * s && mouse.x >= T;
        dl->AddRectFilled(ImVec2(th.x0, g.lanesBottom + 2.0f * s), ImVec2(th.x1, g.lanesBottom + 10.0f * s),
                          col(overBar || gesture.mode == PlaylistDragMode::ScrollBar ? 0x8965FF : 0x2A3140), 3.0f);
    }

    // --- Pointer: hover of spans, points and clips.
    const bool inTimeline = hovered && mouse.x >= T && mouse.y >= g.tracksTop && mouse.y < g.lanesBottom;
    int hoveredSpan = -1;
    int hoveredPoint = -1;
    int hoveredBox = -1;
    Zone zone = Zone::Body;
    if (inTimeline) {
        // The spans reach 4 scaled pixels further for the pointer than for the drawing, so that
        // points at the very top and bottom can be grabbed. While a span is hit, the clips beneath
        // it are not tested.
        for (size_t i = 0; i < spans.size(); ++i)
            if (mouse.y >= spans[i].top - 4.0f * s && mouse.y <= spans[i].bottom + 4.0f * s) hoveredSpan = int(i);
        if (hoveredSpan >= 0) {
            if (const Track* t = project.findTrack(spans[size_t(hoveredSpan)].trackId)) {
                // The starting value is the grab radius, 9 scaled pixels. Each nearer point lowers
                // it, so the closest one within the radius wins.
                float best = 9.0f * s;
                for (size_t k = 0; k < t->volumeAutomation.size(); ++k) {
                    const VolumePoint& p = t->volumeAutomation[k];
                    const float dx = X(double(p.frame)) - mouse.x;
                    const float dy = automationY(p.db, spans[size_t(hoveredSpan)].top, spans[size_t(hoveredSpan)].bottom) - mouse.y;
                    const float d = std::sqrt(dx * dx + dy * dy);
                    if (d < best) best = d, hoveredPoint = int(k);
                }
            }
        } else {
            // Backwards through the drawing order, so the clip on top is hit, which puts playing
            // clips before the muted ones under them.
            for (int i = int(boxes.size()) - 1; i >= 0; --i) {
                const PlaylistClipBox& b = boxes[size_t(i)];
                if (mouse.x >= b.left && mouse.x <= b.right && mouse.y >= b.top && mouse.y <= b.bottom) {
                    hoveredBox = i;
                    break;
                }
            }
            if (hoveredBox >= 0) {
                const PlaylistClipBox& b = boxes[size_t(hoveredBox)];
                const Clip* c = project.findClip(b.clipId);
                bool fade = false;
                // Fade handles are looked for in the title strip first. At scale 1, a pointer 5
                // pixels inside a clip without a fade is 1 pixel from the handle and grabs the
                // fade; lower down at the same x it grabs the left edge.
                if (c && !c->midi && mouse.y < b.top + 15.0f * s) {
                    if (std::fabs(mouse.x - fadeInHandleX(*c, T, S, Z, s)) < 7.0f * s)
                        zone = Zone::FadeIn, fade = true;
                    else if (std::fabs(mouse.x - fadeOutHandleX(*c, T, S, Z, s)) < 7.0f * s)
                        zone = Zone::FadeOut, fade = true;
                }
                if (!fade) {
                    if (mouse.x - b.left < 6.0f * s)
                        zone = Zone::LeftEdge;
                    else if (b.right - mouse.x < 6.0f * s)
                        zone = Zone::RightEdge;
                }
            }
        }
        if (gesture.mode == PlaylistDragMode::None && hoveredBox >= 0 && zone != Zone::Body)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (hoveredPoint >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (gesture.mode == PlaylistDragMode::None && hoveredSpan >= 0) {
            const PlaylistAutomationSpan& sp = spans[size_t(hoveredSpan)];
            // The tooltip gives the value at the pointer's height, where a click would put a new
            // point, or the stored value when the pointer is on a point.
            float v = automationValueAt(mouse.y, sp.top, sp.bottom);
            if (hoveredPoint >= 0)
                if (const Track* t = project.findTrack(sp.trackId)) v = t->volumeAutomation[size_t(hoveredPoint)].db;
            tooltip(automationValueText(v));
        }
    }
    // During a drag the cursor follows the gesture and not what lies under the pointer, so it does
    // not flicker when the pointer leaves the clip.
    switch (gesture.mode) {
        case PlaylistDragMode::TrimStart:
        case PlaylistDragMode::TrimEnd:
        case PlaylistDragMode::FadeIn:
        case PlaylistDragMode::FadeOut: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
        case PlaylistDragMode::MoveClips: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll); break;
        case PlaylistDragMode::VolumePoint: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
        default: break;
    }
    // Null when the track's automation was not drawn this frame, for example after scrolling it
    // out of view; the callers have to allow for that.
    auto spanOf = [&](const std::string& trackId) -> const PlaylistAutomationSpan* {
        const PlaylistAutomationSpan* found = nullptr;
        for (const PlaylistAutomationSpan& sp : spans)
            if (sp.trackId == trackId) found = &sp;
        return found;
    };

    // --- Left press.
    bool openRename = false;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // Starts from a clean record, so nothing of an earlier gesture leaks into this one. The
        // tests that follow run from the frame of the window inwards: scroll bar, ruler, headers,
        // automation, clips, empty lane.
        resetGesture();
        gesture.pressPoint = mouse;
        const bool dbl = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        const bool additive = io.KeyCtrl || io.KeyShift;
        if (mouse.y >= g.lanesBottom + 2.0f * s && mouse.x >= T) {
            gesture.mode = PlaylistDragMode::ScrollBar;
            gesture.scrollAtPress = S;
            const ThumbSpan th = scrollThumb(S, Z, T, W, s, total);
            // A press beside the thumb first centres the view there. With a width of 1000, a total
            // of 1000000 frames and Z 100, a press in the middle gives 500000 less half a view, so
            // S becomes 450000. The drag then goes on from that place.
            if (mouse.x < th.x0 || mouse.x > th.x1) {
                S = std::max(0.0, double(mouse.x - T) / double(W) * total - Z * double(W) * 0.5);
                gesture.scrollAtPress = S;
            }
        } else if (mouse.y < rulerBottom && mouse.x >= T) {
            if (io.KeyShift) {
                gesture.mode = PlaylistDragMode::LoopRegion;
                // Called at the press, before a change is made, so that the gesture starts from
                // the project as it is now. The other editing gestures below do the same.
                app.beginEditGesture();
                gesture.loopAnchor = snapAt(mouse.x);
            } else {
                gesture.mode = PlaylistDragMode::Scrub;
                app.seek(snapAt(mouse.x));
            }
        } else if (mouse.x < T && hoveredTrack >= 0) {
            app.selectedTrackId = project.tracks[size_t(hoveredTrack)].id;
            app.activeClipId.clear();
            if (dbl) {
                playlistRenameTrackId = app.selectedTrackId;
                // Cut at a whole character to at most 127 bytes; with the terminator, the copy
                // below fits the buffer exactly at worst.
                const std::string cut = cutUtf8(project.tracks[size_t(hoveredTrack)].name, sizeof playlistRenameBuffer - 1);
                std::memcpy(playlistRenameBuffer, cut.c_str(), cut.size() + 1);
                openRename = true;
            }
        } else if (hoveredSpan >= 0) {
            const PlaylistAutomationSpan& sp = spans[size_t(hoveredSpan)];
            if (Track* t = project.findTrack(sp.trackId)) {
                app.selectedTrackId = t->id;
                // A press on free space does not add a point yet. Waiting for the movement or the
                // release lets the first step of the drag create the point, so that creating and
                // moving it belong to one gesture.
                if (hoveredPoint < 0) {
                    gesture.mode = PlaylistDragMode::VolumePoint;
                    gesture.automationTrackId = t->id;
                    app.beginEditGesture();
                    gesture.pointIndex = -2;
                } else if (dbl) {
                    app.edit("Borrar punto de volumen", [&](Project&) {
                        t->removeVolumePoint(hoveredPoint);
                        return true;
                    });
                } else {
                    gesture.mode = PlaylistDragMode::VolumePoint;
                    gesture.automationTrackId = t->id;
                    app.beginEditGesture();
                    gesture.pointIndex = hoveredPoint;
                }
            }
        } else if (hoveredBox >= 0 && dbl && project.findClip(boxes[size_t(hoveredBox)].clipId) &&
                   project.findClip(boxes[size_t(hoveredBox)].clipId)->midi) {
            // A double click on a MIDI clip opens it in the piano roll, alone selected.
            const std::string id = boxes[size_t(hoveredBox)].clipId;
            // Not additive: a group selected before is given up for the clip being opened.
            app.selectClip(id, false);
            app.openPianoRoll(id);
        } else if (hoveredBox >= 0) {
            const std::string id = boxes[size_t(hoveredBox)].clipId;
            bool setUp = true;
            if (additive) {
                app.selectClip(id, true);
                // Ctrl or Shift took this clip out of the selection, so there is nothing to drag
                // from here and the gesture is dropped.
                if (!app.isClipSelected(id)) {
                    resetGesture();
                    setUp = false;
                }
            } else if (app.isClipSelected(id)) {
                // A press on one of several selected clips must not break up the group, since a
                // drag of the whole group may follow. The clip becomes the active one, and the
                // reduction to it waits for a release without movement.
                if (app.currentClipSelection().size() <= 1) {
                    app.selectClip(id, false);
                } else {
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
                    // Taken after the selection was settled above; earlier it could miss the clip
                    // just pressed.
                    gesture.moveIds = app.currentClipSelection();
                    gesture.originTrackIndex = project.trackIndexOfClip(id);
                    // The zone found while hovering decides the drag. The chain ends in FadeOut,
                    // so a new zone needs its own branch or it would act as a fade-out.
                    gesture.mode = zone == Zone::Body       ? PlaylistDragMode::MoveClips
                                   : zone == Zone::LeftEdge ? PlaylistDragMode::TrimStart
                                   : zone == Zone::RightEdge ? PlaylistDragMode::TrimEnd
                                   : zone == Zone::FadeIn    ? PlaylistDragMode::FadeIn
                                                             : PlaylistDragMode::FadeOut;
                    gesture.clipId = id;
                    // A copy on purpose: c points into the live project, which the drag is about
                    // to change.
                    gesture.clip = *c;
                    gesture.clipTrackId = t->id;
                    app.beginEditGesture();
                }
            }
        } else if (inTimeline) {
            const Track* over = hoveredTrack >= 0 ? &project.tracks[size_t(hoveredTrack)] : nullptr;
            // The second click on empty space of an instrument track makes a clip at the unsnapped
            // pointer position; on other tracks a double click behaves as a plain press.
            if (dbl && over && over->kind == TrackKind::Instrument) {
                app.newMidiClip(over->id, std::max<int64_t>(0, int64_t(frameAt(mouse.x))));
            } else {
                if (additive) {
                    // With Ctrl or Shift the old selection is the base that the rectangle adds to.
                    // Without them it is cleared at the press, and a release without movement
                    // moves the playhead here.
                    gesture.baseSelection = app.currentClipSelection();
                } else {
                    app.clearSelection();
                }
                if (over) app.selectedTrackId = over->id;
                gesture.mode = PlaylistDragMode::Marquee;
                gesture.collapseOnRelease = !additive;
                gesture.marqueeAnchor = frameAt(mouse.x);
                gesture.pressY = mouse.y;
                gesture.scrollAtPressY = app.trackScroll;
            }
        }
    }

    // --- While held.
    if (gesture.mode != PlaylistDragMode::None && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const float dx = mouse.x - gesture.pressPoint.x, dy = mouse.y - gesture.pressPoint.y;
        // The whole distance since the press, in frames: 12 pixels at Z 100 are 1200. Since it is
        // applied to the values at the press, a drag back to the start restores them.
        const int64_t tf = std::llround(double(dx) * Z);
        const bool moved = gestureMoved(dx, dy, gesture.changed);
        // Each frame's change of a drag; its first one records the press as the drag's step.
        auto step = [&](const char* label, const std::function<void()>& change) {
            // Wraps a change of the project in the app's gesture edit and notes that the gesture
            // did something. Once changed is set, the release no longer treats the press as a
            // click.
            app.gestureEdit(label, [&](Project&) {
                change();
                return true;
            });
            gesture.changed = true;
        };
        switch (gesture.mode) {
            case PlaylistDragMode::Scrub:
                if (mouse.x >= T) app.seek(snapAt(mouse.x));
                break;
            case PlaylistDragMode::ScrollBar:
                // The thumb's travel is scaled by the total over the width, the reverse of how the
                // thumb is placed, and added to the scroll at the press.
                S = std::max(0.0, double(dx) / double(W) * total + gesture.scrollAtPress);
                break;
            case PlaylistDragMode::Marquee:
                if (moved) {
                    gesture.changed = true;
                    // The anchor is turned back into pixels with the current view, so the
                    // rectangle grows correctly when the wheel scrolls during the drag.
                    const ImVec2 a(X(gesture.marqueeAnchor), gesture.pressY - (app.trackScroll - gesture.scrollAtPressY));
                    const ImVec2 rmin(std::min(a.x, mouse.x), std::min(a.y, mouse.y));
                    const ImVec2 rmax(std::max(a.x, mouse.x), std::max(a.y, mouse.y));
                    // Rebuilt from the base each frame, not extended, so a clip that the shrinking
                    // rectangle leaves is deselected again. The search keeps a clip of the base
                    // from being listed twice.
                    std::vector<std::string> sel = gesture.baseSelection;
                    for (const PlaylistClipBox& b : boxes)
                        if (b.right >= rmin.x && b.left <= rmax.x && b.bottom >= rmin.y && b.top <= rmax.y &&
                            std::find(sel.begin(), sel.end(), b.clipId) == sel.end())
                            sel.push_back(b.clipId);
                    app.setClipSelection(sel);
                    dl->PushClipRect(ImVec2(T, g.tracksTop), ImVec2(R, g.lanesBottom), true);
                    dl->AddRectFilled(rmin, rmax, col(0x8965FF, 0.12f));
                    dl->AddRect(rmin, rmax, col(0xA88AFF, 0.9f), 0.0f, 0, 1.0f);
                    dl->PopClipRect();
                }
                break;
            case PlaylistDragMode::MoveClips:
            case PlaylistDragMode::TrimStart:
            case PlaylistDragMode::TrimEnd:
            case PlaylistDragMode::FadeIn:
            case PlaylistDragMode::FadeOut: {
                Track* holder = nullptr;
                // Looked up again on each frame. If the clip has been removed in the meantime c is
                // null and the drag does nothing.
                Clip* c = project.findClipAndTrack(gesture.clipId, &holder);
                if (moved && c) {
                    const Clip& o = gesture.clip;
                    const int64_t mf = mediaFrames(app, o);
                    // Indexed by the drag mode from 1 to 5; the empty first entry stands for None,
                    // which cannot get here.
                    static const char* const labels[] = {"", "Mover clip", "Recortar inicio", "Recortar final",
                                                         "Fundido", "Fundido"};
                    step(labels[int(gesture.mode)], [&] {
                    switch (gesture.mode) {
                        case PlaylistDragMode::MoveClips: {
                            // Only the grabbed clip is snapped, and the resulting offset goes to
                            // the whole group, which keeps its spacing. If the clip began at 10000
                            // and 11200 snaps to 11000, all of them move by 1000.
                            const int64_t newStart = app.snapPosition(o.start + tf);
                            // The origin track is looked up again: tracks may have arrived meanwhile.
                            int home = gesture.originTrackIndex;
                            for (size_t i = 0; i < project.tracks.size(); ++i)
                                if (project.tracks[i].id == gesture.clipTrackId) home = int(i);
                            // Outside the lanes the clips stay on their own tracks, or go back to
                            // them; otherwise the difference in lanes applies to the group.
                            const int32_t delta = hoveredTrack >= 0 ? hoveredTrack - home : 0;
                            applyClipMove(project, app.gesturePress(), gesture.moveIds, newStart - o.start, delta);
                            Track* now = nullptr;
                            // The selected track follows the grabbed clip, which may have been
                            // moved to another track just now.
                            if (project.findClipAndTrack(gesture.clipId, &now) && now) app.selectedTrackId = now->id;
                            break;
                        }
                        case PlaylistDragMode::TrimStart:
                            // The values at the press are restored before trimming. Otherwise the
                            // trims of successive frames would build on each other, and a fade
                            // shortened by a deep trim would not come back when the pointer
                            // returns.
                            c->start = o.start, c->offset = o.offset, c->length = o.length;
                            c->fadeIn = o.fadeIn, c->fadeOut = o.fadeOut;
                            project.trimClipStart(gesture.clipId, app.snapPosition(o.start + tf));
                            break;
                        case PlaylistDragMode::TrimEnd:
                            // The end trim restores just the length and the fades, as start and
                            // offset are not what it changes. mf passes on how much source there
                            // is to extend into.
                            c->length = o.length, c->fadeIn = o.fadeIn, c->fadeOut = o.fadeOut;
                            project.trimClipEnd(gesture.clipId, app.snapPosition(o.start + o.length + tf), mf);
                            break;
                        case PlaylistDragMode::FadeIn:
                            // Between 0 and what the other fade leaves free. With a length of 1000
                            // and a fade-out of 300, a drag to 900 stops at 700, so the two fades
                            // cannot overlap.
                            c->fadeIn = std::min(std::max<int64_t>(0, o.fadeIn + tf), c->length - c->fadeOut);
                            break;
                        case PlaylistDragMode::FadeOut:
                            // Subtracted, because the handle moves left to make this fade longer.
                            // The limit is the mirror of the one for the fade-in.
                            c->fadeOut = std::min(std::max<int64_t>(0, o.fadeOut - tf), c->length - c->fadeIn);
                            break;
                        default: break;
                    }
                    });
                }
                if (gesture.mode == PlaylistDragMode::MoveClips || gesture.mode == PlaylistDragMode::TrimStart ||
                    gesture.mode == PlaylistDragMode::TrimEnd) {
                    // Within 20 scaled pixels of a side the view scrolls by 8 per frame, even
                    // while the mouse rests, so a clip can be taken beyond the visible part.
                    if (mouse.x > R - 20.0f * s)
                        S += 8.0 * double(s) * Z;
                    else if (mouse.x < T + 20.0f * s)
                        S = std::max(0.0, S - 8.0 * double(s) * Z);
                }
                break;
            }
            case PlaylistDragMode::LoopRegion: {
                const int64_t p = snapAt(mouse.x);
                // While the pointer snaps to the anchor nothing is changed, so a Shift click alone
                // leaves the old loop as it was, and the drag cannot store an empty region.
                if (p != gesture.loopAnchor) {
                    step("Region de loop", [&] {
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
                    const PlaylistAutomationSpan* sp = spanOf(t->id);
                    step(gesture.pointIndex == -2 ? "Punto de volumen" : "Mover punto de volumen", [&] {
                        // Without a drawn span there is no height to turn into decibels, so the
                        // project stays as it is for this frame.
                        if (!sp) return;
                        const float v = automationValueAt(mouse.y, sp->top, sp->bottom);
                        // The first movement creates the point and stores its index, so from the
                        // next frame on the same drag moves it and carries the other label.
                        if (gesture.pointIndex == -2) gesture.pointIndex = t->setVolumePoint(snapAt(mouse.x), v);
                        // The index dates from an earlier frame, and the list may have become
                        // shorter since, so it is checked before use.
                        if (gesture.pointIndex >= 0 && size_t(gesture.pointIndex) < t->volumeAutomation.size()) {
                            const int64_t f = clampPointFrame(t->volumeAutomation, gesture.pointIndex, snapAt(mouse.x));
                            VolumePoint& p = t->volumeAutomation[size_t(gesture.pointIndex)];
                            p.frame = f;
                            p.db = v;
                            tooltip(automationValueText(v));
                        }
                    });
                }
                break;
            }
            default: break;
        }
    }

    // --- Release, wherever the pointer is.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        // Read and cleared at once, so the mark applies to this release alone. With it set, the
        // release counts as neither a seek, nor a reduction of the selection, nor a new point.
        const bool touch = app.touchRightClick;
        app.touchRightClick = false;
        if (gesture.collapseOnRelease && !gesture.changed && !touch) {
            if (gesture.mode == PlaylistDragMode::Marquee)
                app.seek(app.snapPosition(std::max<int64_t>(0, int64_t(std::floor(gesture.marqueeAnchor)))));
            else if (!gesture.clipId.empty() && project.findClip(gesture.clipId))
                app.selectClip(gesture.clipId, false);
        }
        // A click without a drag on free space of the automation lane adds its point here, at the
        // place of the press and not of the release.
        if (gesture.mode == PlaylistDragMode::VolumePoint && gesture.pointIndex == -2 && !gesture.changed && !touch) {
            Track* t = project.findTrack(gesture.automationTrackId);
            const PlaylistAutomationSpan* sp = t ? spanOf(t->id) : nullptr;
            if (t && sp) {
                app.edit("Punto de volumen", [&](Project& p) {
                    if (Track* tt = p.findTrack(gesture.automationTrackId))
                        tt->setVolumePoint(snapAt(gesture.pressPoint.x),
                                           automationValueAt(gesture.pressPoint.y, sp->top, sp->bottom));
                    return true;
                });
            }
        }
        // The moved clips may have changed their order in time. The lists are sorted once at the
        // end, since laneCandidates can search just a list in start order; a stable sort keeps
        // clips with equal starts in their relative order.
        if (gesture.mode == PlaylistDragMode::MoveClips && gesture.changed)
            for (Track& t : project.tracks)
                std::stable_sort(t.clips.begin(), t.clips.end(),
                                 [](const Clip& a, const Clip& b) { return a.start < b.start; });
        if (gesture.mode != PlaylistDragMode::None) app.endEditGesture();
        resetGesture();
    }

    // --- Right click.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        if (hoveredSpan >= 0) {
            const PlaylistAutomationSpan& sp = spans[size_t(hoveredSpan)];
            if (Track* t = project.findTrack(sp.trackId)) {
                if (hoveredPoint >= 0) {
                    app.edit("Borrar punto de volumen", [&](Project&) {
                        if (Track* tt = project.findTrack(sp.trackId)) tt->removeVolumePoint(hoveredPoint);
                        return true;
                    });
                } else {
                    // The popup finds its track through the selected one, so it has to be set
                    // before the popup opens.
                    app.selectedTrackId = t->id;
                    ImGui::OpenPopup("##autoctx");
                }
            }
        } else if (hoveredBox >= 0) {
            const std::string id = boxes[size_t(hoveredBox)].clipId;
            // A right click on a clip of the selection keeps the group for the menu's commands; on
            // another clip it selects that one alone.
            if (!app.isClipSelected(id)) app.selectClip(id, false);
            app.activeClipId = id;
            Track* t = nullptr;
            project.findClipAndTrack(id, &t);
            if (t) app.selectedTrackId = t->id;
            ImGui::OpenPopup("##clipctx");
        } else if (hoveredTrack >= 0) {
            app.selectedTrackId = project.tracks[size_t(hoveredTrack)].id;
            app.activeClipId.clear();
            ImGui::OpenPopup("##trackctx");
        }
    }

    // --- "##autoctx".
    if (ImGui::BeginPopup("##autoctx")) {
        // The menu stays open over many frames, so its track is looked up on each of them; if it
        // is gone the popup shows nothing.
        if (Track* t = project.findTrack(app.selectedTrackId)) {
            const std::string id = t->id;
            menuTextLine("Volumen de " + t->name);
            ImGui::Separator();
            ImGui::TextUnformatted("Clic: anadir o arrastrar puntos. Doble clic o clic derecho: borrar.");
            if (ImGui::MenuItem("Borrar toda la automatizacion", nullptr, false, !t->volumeAutomation.empty())) {
                app.edit("Borrar automatizacion", [&](Project&) {
                    if (Track* tt = project.findTrack(id)) tt->volumeAutomation.clear();
                    return true;
                });
            }
            if (ImGui::MenuItem("Ocultar automatizacion")) app.automationLanes.erase(id);
        }
        ImGui::EndPopup();
    }

    // --- "##clipctx".
    if (ImGui::BeginPopup("##clipctx")) {
        Track* t = nullptr;
        if (Clip* c = project.findClipAndTrack(app.activeClipId, &t); c && t) {
            // The id is copied because a command further up may change the clip list and leave c
            // pointing nowhere. The items below look the clip up again before they read it.
            const std::string id = c->id;
            const bool midi = c->midi;
            menuTextLine(clipMenuTitle(app.currentClipSelection().size(), c->name));
            ImGui::Separator();
            if (ImGui::MenuItem("Copiar", "Ctrl+C")) app.copyClips(false);
            if (ImGui::MenuItem("Cortar", "Ctrl+X")) app.copyClips(true);
            if (ImGui::MenuItem("Pegar en el cursor", "Ctrl+V", false, !app.clipboard.empty())) app.pasteClips();
            ImGui::Separator();
            if (ImGui::MenuItem("Dividir en el cursor", "S")) app.splitAtCursor();
            if (ImGui::MenuItem("Duplicar", "Ctrl+D")) app.duplicateSelection();
            // Mute, gain and loop act on the clicked clip, whatever else is selected.
            if (Clip* cc = project.findClip(id)) {
                if (ImGui::MenuItem(cc->muted ? "Activar clip" : "Silenciar clip", "M")) app.toggleClipMute({id});
            }
            if (Clip* cc = project.findClip(id)) {
                if (ImGui::MenuItem("Ganancia a 0 dB", nullptr, false, cc->gainDb != 0.0f)) app.setClipGain(id, 0.0f);
            }
            if (project.findClip(id)) {
                if (ImGui::MenuItem("Usar como region de loop")) app.loopFromClip(id);
            }
            if (midi) {
                if (ImGui::MenuItem("Abrir piano roll")) app.openPianoRoll(id);
                if (ImGui::MenuItem("Exportar como archivo .mid...")) app.exportMidi(id, "");
            } else if (const Clip* cc = project.findClip(id)) {
                const bool tuned = !cc->tune.source.empty();
                const bool restored = !cc->restore.source.empty();
                if (ImGui::MenuItem(tuned ? "Editar afinacion (TAVRO TUNE)" : "Afinar con TAVRO TUNE"))
                    app.tuneOpen(id, true);
                if (ImGui::MenuItem(restored ? "Editar restauracion" : "Restaurar audio (ruido, clics...)"))
                    app.restoreOpen(id, true);
                if (ImGui::MenuItem("Separar pistas (voz, bateria, bajo...)")) app.stemsOpen(id);
                if (ImGui::MenuItem("Analizar nivel y sonoridad")) {
                    std::string result;
                    app.runCommand("audio.analyze", result);
                    app.toast(result, 0x34D7EF, 10.0);
                }
            }
            ImGui::Separator();
            if (ImGui::MenuItem("Eliminar", "Supr")) app.deleteSelection();
        }
        ImGui::EndPopup();
    }

    // --- "##trackctx".
    if (ImGui::BeginPopup("##trackctx")) {
        if (Track* t = project.findTrack(app.selectedTrackId)) {
            // Taken out before the items run, for the same reason as in the clip menu: after an
            // edit t may no longer be valid.
            const std::string id = t->id;
            const bool instrument = t->kind == TrackKind::Instrument;
            const bool sampler = instrument && t->instrument.type == InstrumentKind::Sampler;
            const TrackRole role = t->role;
            menuTextLine(t->name);
            ImGui::Separator();
            if (ImGui::MenuItem("Renombrar...")) {
                playlistRenameTrackId = id;
                const std::string cut = cutUtf8(t->name, sizeof playlistRenameBuffer - 1);
                std::memcpy(playlistRenameBuffer, cut.c_str(), cut.size() + 1);
                ImGui::CloseCurrentPopup();
                openRename = true;
            } else {
                bool closed = false;
                // Limited to the existing places, so moving the first track up or the last one
                // down asks for the place it already has.
                auto moveBy = [&](int d) {
                    const int32_t index = int32_t(std::find_if(project.tracks.begin(), project.tracks.end(),
                                                               [&](const Track& x) { return x.id == id; }) -
                                                  project.tracks.begin());
                    app.edit("Mover pista", [&](Project&) {
                        project.moveTrack(id, std::clamp<int32_t>(index + d, 0, int32_t(project.tracks.size()) - 1));
                        return true;
                    });
                };
                if (ImGui::MenuItem("Pegar aqui en el cursor", "Ctrl+V", false, !app.clipboard.empty())) app.pasteClips();
                if (ImGui::MenuItem("Seleccionar todos los clips", "Ctrl+A")) app.selectAllClips();
                if (ImGui::MenuItem("Duplicar pista")) {
                    // The active clip is cleared so that the command applies to the selected track
                    // and not to a clip on it. The delete item at the end does likewise.
                    app.activeClipId.clear();
                    app.duplicateSelection();
                }
                if (ImGui::MenuItem("Subir")) moveBy(-1);
                if (ImGui::MenuItem("Bajar")) moveBy(+1);
                if (instrument) {
                    if (ImGui::MenuItem("Nuevo clip MIDI en el cursor"))
                        app.newMidiClip(id, app.engine.published.playhead.load());
                    if (sampler && ImGui::MenuItem("Cargar muestra del Sampler...")) app.loadSamplerSample(id);
                    if (ImGui::MenuItem("Exportar sus notas como .mid...")) app.exportMidi("", id);
                } else {
                    if (app.beginMenu("Tipo de pista")) {
                        // The ten roles are addressed by their number, so this limit has to follow
                        // the TrackRole list. Choosing a role also replaces the track's colour by
                        // the role's own.
                        for (int r = 0; r <= 9; ++r) {
                            const TrackRole tr = TrackRole(r);
                            if (ImGui::MenuItem(roleLabel(tr), nullptr, role == tr)) {
                                app.edit("Tipo de pista", [&](Project& p) {
                                    if (Track* tt = p.findTrack(id)) {
                                        tt->role = tr;
                                        tt->color = roleColor(tr);
                                    }
                                    return true;
                                });
                            }
                        }
                        app.endMenu();
                    }
                    if (ImGui::MenuItem("Importar audio en esta pista...")) {
                        app.selectedTrackId = id;
                        ImGui::CloseCurrentPopup();
                        // This item closes the popup itself, so the rest of the menu is skipped
                        // for the frame.
                        closed = true;
                        app.requestImportDialog(id);
                    }
                }
                if (!closed) {
                    ImGui::Separator();
                    if (ImGui::MenuItem("Eliminar pista")) {
                        app.activeClipId.clear();
                        app.deleteSelection();
                    }
                }
            }
        }
        ImGui::EndPopup();
    }

    // --- "##rename".
    if (openRename) ImGui::OpenPopup("##rename");
    if (ImGui::BeginPopup("##rename")) {
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        // True only when Enter is pressed, so closing the popup another way leaves the name
        // unchanged.
        if (ImGui::InputText("##rn", playlistRenameBuffer, sizeof playlistRenameBuffer,
                             ImGuiInputTextFlags_EnterReturnsTrue)) {
            const std::string text(playlistRenameBuffer);
            // A name is stored only whole: never empty, never a cut character.
            if (project.findTrack(playlistRenameTrackId) && !text.empty() && isValidUtf8(text)) {
                app.edit("Renombrar pista", [&](Project&) {
                    if (Track* t = project.findTrack(playlistRenameTrackId)) t->name = text;
                    return true;
                });
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // --- Drops. The position for files dropped from the system, every hovered frame.
    if (hovered && mouse.x >= T) {
        // An empty id stands for a place without a track. The position is the snapped frame under
        // the pointer, and the time stored with them shows how recent they are.
        app.dropTargetTrack = hoveredTrack >= 0 ? project.tracks[size_t(hoveredTrack)].id : std::string();
        app.dropTargetPos = snapAt(mouse.x);
        app.dropTargetTime = ImGui::GetTime();
    }
    // Files dragged inside the program. The dragged row keeps its own widget active, so the
    // canvas is not hovered: the lane is found from the pointer's position instead.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(1, 1));
    if (ImGui::BeginDragDropTargetCustom(ImRect(origin, ImVec2(R, canvasBottom)), ImGui::GetID("##pldrop"))) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TAVRO_FILE")) {
            // Built from the payload's stated size, since the bytes need not end in a terminator.
            // The size is a signed int, so a negative one is treated as empty.
            const std::string path(static_cast<const char*>(p->Data), size_t(std::max(0, p->DataSize)));
            const int lane = mouse.x >= origin.x && mouse.x <= R ? laneAtY(mouse.y) : -1;
            // laneAtY does not know the lower limit of the lanes, so a drop on the scroll bar is
            // excluded here and passes no track.
            const std::string trackId = lane >= 0 && mouse.y < g.lanesBottom ? project.tracks[size_t(lane)].id : "";
            // A drop over the headers counts as one at the left edge of the lanes, so the file
            // lands at the first visible position of that track.
            app.importFiles({path}, trackId, snapAt(std::max(T, mouse.x)));
        }
        ImGui::EndDragDropTarget();
    }
    // The four clean-ups come after the drawing, when what is still in use carries this frame's
    // number. What has scrolled out of view or been deleted loses its texture or index here, which
    // keeps the maps as small as the view.
    dropUnusedWaves();
    for (auto it = notePictures.begin(); it != notePictures.end();)
        it = it->second.frame != ImGui::GetFrameCount() ? notePictures.erase(it) : std::next(it);
    for (auto it = laneIndexes.begin(); it != laneIndexes.end();)
        it = it->second.frame != ImGui::GetFrameCount() ? laneIndexes.erase(it) : std::next(it);
    dropUnusedLanePictures();
    dock::end();
}

}  // namespace tavro
