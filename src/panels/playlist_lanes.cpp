// The playlist's lane painters (playlist_lanes.h): the plan of a lane's shown clips, the audio
// clips (one lane picture, or clip by clip with waveform textures), the MIDI clips (note
// pictures kept for clips of very many notes), the recording overlay, the crossfade marks and
// the volume automation, with the caches they keep between frames. UI thread only.
#include "panels/playlist_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "audio/peak_cache.h"
#include "foundation/text.h"
#include <SDL_opengl.h>

#include "imgui.h"
#include "panels/piano_roll_rules.h"
#include "panels/playlist.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// One vertex pair of a waveform band; the list is kept between frames so drawing allocates
// nothing once it has grown.
struct WaveEdge {
    float x, y0, y1;
    ImU32 colour;
};
std::vector<WaveEdge> waveBand;
// The MIDI notes of one clip too narrow to tell apart, per pixel column and pitch row.
NoteCells noteCells;

// What a MIDI clip of very many notes draws, kept while nothing it is made of changes (the
// project, known by the engine's graph serial that every change of it moves on, the clip's notes
// and window, and the view): such a clip is then read once a change, not once a frame.
struct NotePicture {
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
    bool same(const NotePicture& o) const {
        return source == o.source && start == o.start &&
               offset == o.offset && length == o.length && S == o.S && Z == o.Z && T == o.T && R == o.R &&
               x0 == o.x0 && x1 == o.x1;
    }
};
std::map<std::string, NotePicture> notePictures;

// The clips of a track of very many clips in start order, with the furthest end of the clips up
// to each one, kept until the project changes (the engine's graph serial, the clip list): the
// clips a view shows are then found by two binary searches instead of a walk of the whole list.
constexpr size_t kLaneIndexClips = 2000;
struct LaneIndex {
    int64_t serial = -1;
    const Clip* clips = nullptr;
    size_t count = 0;
    bool sorted = false;                 // starts never decrease (else the lane is walked whole)
    std::vector<int64_t> starts, reach;  // each clip's start; the furthest end up to it
    int frame = 0;                       // last frame that used it
};
std::map<std::string, LaneIndex> laneIndexes;

}  // namespace

// The index range of `track`'s clips that may show between frames `from` and `to`: all of them
// for a short or unsorted list.
std::pair<size_t, size_t> laneCandidates(const App& app, const Track& track, double from, double to) {
    const size_t n = track.clips.size();
    if (n < kLaneIndexClips) return {0, n};
    LaneIndex& ix = laneIndexes[track.id];
    ix.frame = ImGui::GetFrameCount();
    if (ix.serial != app.engine.nextSerial || ix.clips != track.clips.data() || ix.count != n) {
        ix.serial = app.engine.nextSerial, ix.clips = track.clips.data(), ix.count = n;
        ix.starts.resize(n), ix.reach.resize(n);
        ix.sorted = true;
        int64_t reach = INT64_MIN;
        for (size_t i = 0; i < n; ++i) {
            const Clip& c = track.clips[i];
            ix.starts[i] = c.start;
            reach = std::max(reach, c.start + c.length);
            ix.reach[i] = reach;
            if (i > 0 && c.start < ix.starts[i - 1]) ix.sorted = false;
        }
    }
    if (!ix.sorted) return {0, n};
    // The first clip whose furthest end reaches the view, and the first that starts after it.
    const size_t lo = size_t(std::lower_bound(ix.reach.begin(), ix.reach.end(), from,
                                              [](int64_t r, double f) { return double(r) < f; }) -
                             ix.reach.begin());
    const size_t hi = size_t(std::upper_bound(ix.starts.begin(), ix.starts.end(), to,
                                              [](double t, int64_t st) { return t < double(st); }) -
                             ix.starts.begin());
    return {lo, std::max(lo, hi)};
}

namespace {


// The note picture of a MIDI clip in the view `pic` names: the pitch range of the notes that
// play and every box to draw, the narrow notes gathered in cells.
void makeNotePicture(const Clip& c, NotePicture& pic) {
    pic.boxes.clear();
    const int64_t windowEnd = c.start + c.length;
    int lo = 128, hi = -1;
    for (const ClipNote& n : c.notes) {
        const int64_t at = c.start + n.start - c.offset;
        if (n.length <= 0 || at < c.start || at >= windowEnd) continue;
        lo = std::min(lo, int(n.pitch)), hi = std::max(hi, int(n.pitch));
    }
    pic.lo = lo, pic.hi = hi;
    if (hi < 0) return;
    lo = pic.lo = std::max(0, lo - 2);
    hi = pic.hi = std::min(127, hi + 2);
    noteCells.reset(pic.x0, pic.x1, hi - lo + 1);
    // The frames the timeline shows (a note there may still be drawn 1.5 pixels wide from its
    // start), and x by one multiplication.
    const double perPixel = 1.0 / pic.Z, firstShown = pic.S - 2.0 * pic.Z,
                 lastShown = pic.S + double(pic.R - pic.T) * pic.Z;
    const auto xOf = [&](int64_t frame) { return float(double(pic.T) + (double(frame) - pic.S) * perPixel); };
    for (const ClipNote& n : c.notes) {
        const int64_t at = c.start + n.start - c.offset;
        if (n.length <= 0 || at < c.start || at >= windowEnd) continue;
        const int64_t end = std::min(at + n.length, windowEnd);
        if (double(end) < firstShown || double(at) > lastShown) continue;
        const float xs = xOf(at);
        const float xe = std::max(xOf(end), xs + 1.5f);
        if (xe < pic.T || xs > pic.R) continue;
        if (xe - xs < 4.0f)
            noteCells.add(int(n.pitch) - lo, xs, xe, 1);
        else
            pic.boxes.push_back({int(n.pitch) - lo, std::max(xs, pic.x0 - 4.0f), std::min(xe, pic.x1 + 4.0f)});
    }
    noteCells.runs([&](int row, float a, float b, uint16_t) { pic.boxes.push_back({row, a, b}); });
}

ImU32 col(uint32_t rgb, float a = 1.0f) { return colorU32(rgb, a); }

bool mediaMissing(const App& app, const Clip& c) {
    if (c.midi) return false;
    auto it = app.media.find(c.mediaId);
    return it == app.media.end() || !it->second || it->second->missing;
}

const MediaItem* mediaOf(const App& app, const Clip& c) {
    auto it = app.media.find(c.mediaId);
    return it == app.media.end() ? nullptr : it->second.get();
}

// --- Waveform textures. A clip's visible waveform is drawn once into a texture of its own
// (one texel a screen pixel) and shown as one quad while nothing it depends on changes: the
// view, the clip's fields, its lane's place and its colour. A software renderer pays per
// triangle, and a column a quad made every frame cost far more than the pixels. Entries not
// drawn in a frame are dropped at its end; each holds its peak cache, so the cache it was made
// from cannot be freed and replaced at the same address while the entry lives.
struct WaveKey {
    const PeakCache* peaks = nullptr;
    WaveClip clip;
    uint32_t colour = 0;
    double S = 0, Z = 0;
    float T = 0;
    int px0 = 0, px1 = 0;
    float titleBottom = 0, rowH = 0;
    int channels = 0;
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
    int yBase = 0, height = 0;
    std::shared_ptr<PeakCache> hold;
    int frame = -1;
};

std::map<std::string, WaveTexture> waveTextures;
std::vector<uint32_t> wavePixels;

// Straight-alpha "over" of a colour (0xRRGGBB, alpha a) onto a texel (ImGui's packed RGBA).
void blendTexel(uint32_t& dst, uint32_t rgb, float a) {
    const float da = float(dst >> 24) / 255.0f;
    const float oa = a + da * (1.0f - a);
    if (oa <= 0.0f) return;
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
    if (width <= 0 || width > 8192) return false;
    WaveTexture& e = waveTextures[clipId];
    e.frame = ImGui::GetFrameCount();
    if (e.texture == 0 || !(e.key == key)) {
        if (e.texture == 0) {
            glGenTextures(1, &e.texture);
            if (e.texture == 0) {
                waveTextures.erase(clipId);
                return false;
            }
        }
        e.key = key;
        e.hold = peaks;
        const float top = key.titleBottom + 1.0f;
        e.yBase = int(std::floor(top));
        e.height = int(std::ceil(top + key.rowH * float(key.channels))) - e.yBase + 1;
        wavePixels.assign(size_t(width) * size_t(e.height), 0u);
        const float half = 0.47f * key.rowH;
        const double gain = std::pow(10.0, double(key.clip.gainDb) / 20.0);
        for (int i = 0; i < key.channels; ++i) {
            const float cy = top + (float(i) + 0.5f) * key.rowH;
            const int line = int(std::floor(cy)) - e.yBase;
            if (line >= 0 && line < e.height)
                for (int x = 0; x < width; ++x) blendTexel(wavePixels[size_t(line) * size_t(width) + size_t(x)], key.colour, 0.25f);
        }
        for (int px = key.px0; px < key.px1; ++px) {
            const WaveColumnRange range = waveColumnRange(key.clip, px, key.T, key.S, key.Z);
            if (range.skip) continue;
            for (int i = 0; i < key.channels; ++i) {
                const WaveColumn wcol = waveColumnOf(*peaks, i, range, gain, half);
                const float cy = top + (float(i) + 0.5f) * key.rowH;
                const int y0 = int(std::round(cy - wcol.top)) - e.yBase;
                const int y1 = std::max(int(std::round(cy - wcol.bottom)) - e.yBase, y0 + 1);
                const uint32_t rgb = wcol.red ? 0xFF455D : key.colour;
                const float alpha = wcol.red ? 0.95f : 0.92f;
                for (int y = std::max(0, y0); y < std::min(e.height, y1); ++y)
                    blendTexel(wavePixels[size_t(y) * size_t(width) + size_t(px - key.px0)], rgb, alpha);
            }
        }
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, e.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, e.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, wavePixels.data());
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    }
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture)), ImVec2(float(key.px0), float(e.yBase)),
                 ImVec2(float(key.px1), float(e.yBase + e.height)));
    return true;
}

// Drops the entries (and their textures) of a texture cache not drawn in this frame.
template <class Entry>
void dropUnusedTextures(std::map<std::string, Entry>& cache) {
    const int frame = ImGui::GetFrameCount();
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.frame != frame) {
            if (it->second.texture) glDeleteTextures(1, &it->second.texture);
            it = cache.erase(it);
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
    std::vector<LanePictureClip> clips;
    std::vector<std::shared_ptr<PeakCache>> hold;
    GLuint texture = 0;
    int texW = 0, texH = 0;
    int frame = -1;
};

std::map<std::string, LaneTexture> laneTextures;
std::vector<uint32_t> lanePixels;
bool lanePicturesOn = true;

// Shows the lane's picture, painting it first when it changed; false when no texture can be
// had (the caller draws the clips one by one).
bool drawLanePicture(ImDrawList* dl, const std::string& trackId, const LanePictureStrip& strip,
                     std::vector<LanePictureClip>& clips, std::vector<std::shared_ptr<PeakCache>>& hold) {
    if (!lanePictureFits(strip)) return false;
    LaneTexture& e = laneTextures[trackId];
    e.frame = ImGui::GetFrameCount();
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
        e.clips.swap(clips);
        e.hold.swap(hold);
    }
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(e.texture));
    const float w = float(strip.width);
    for (const auto& [a, b] : lanePictureRuns(strip, e.clips))
        dl->AddImage(id, ImVec2(float(strip.x0 + a), float(strip.y0)),
                     ImVec2(float(strip.x0 + b), float(strip.y0 + strip.height)), ImVec2(float(a) / w, 0.0f),
                     ImVec2(float(b) / w, 1.0f));
    return true;
}


// A clip's title line: its name, a gain other than 0 dB, and whether it is muted or one of
// several takes.
std::string labelOf(const Project& project, const Clip& c) {
    std::string label = c.name;
    if (c.gainDb != 0.0f) label += "  " + formatDb(c.gainDb) + " dB";
    if (c.muted)
        label += c.takeGroup.empty() ? "  (silenciado)" : "  (toma alternativa)";
    else if (!c.takeGroup.empty() && project.takeGroupClips(c.id).size() > 1)
        label += "  [tomas]";
    return label;
}

// The clip's colour: its track's, red while its media is missing.
uint32_t clipColour(const App& app, const Track& track, const Clip& c) {
    return mediaMissing(app, c) ? 0xFF455D : track.color;
}

// What every clip drawn by itself begins with: body, title bar, and (inside the clip's box, left
// pushed as the clip rectangle for the caller's content) the label.
void beginClipBox(const App& app, const LaneView& v, const LaneClip& d, const ClipRows& rows, uint32_t cc) {
    ImDrawList* dl = v.dl;
    const Clip& c = *d.clip;
    const float s = v.s;
    dl->AddRectFilled(ImVec2(d.left, rows.top), ImVec2(d.right, rows.bottom),
                      col(mixColor(0x11141B, cc, c.muted ? 0.08f : 0.2f)), 3.0f);
    dl->AddRectFilled(ImVec2(d.left, rows.top), ImVec2(d.right, rows.titleBottom),
                      col(mixColor(0x1D2330, cc, c.muted ? 0.2f : 0.55f)), 3.0f, ImDrawFlags_RoundCornersTop);
    const ImVec2 cmin(std::max(v.T, d.left), rows.top), cmax(std::min(v.R, d.right), rows.bottom);
    dl->PushClipRect(cmin, cmax, true);
    const std::string label = labelOf(app.project, c);
    dl->AddText(ImVec2(cmin.x + 5.0f * s, rows.top + s), col(0xF3F5FA, c.muted ? 0.5f : 0.95f), label.c_str());
}

// Where a clip's content text goes (below the title).
ImVec2 clipTextAt(const LaneView& v, const LaneClip& d, const ClipRows& rows) {
    return ImVec2(std::max(v.T, d.left) + 5.0f * v.s, rows.titleBottom + 4.0f * v.s);
}

// The clip's outline after its content: white while selected.
void clipOutline(const App& app, const LaneView& v, const LaneClip& d, const ClipRows& rows, uint32_t cc) {
    if (app.isClipSelected(d.clip->id))
        v.dl->AddRect(ImVec2(d.left, rows.top), ImVec2(d.right, rows.bottom), col(0xF3F5FA), 3.0f, 0, 2.0f);
    else
        v.dl->AddRect(ImVec2(d.left, rows.top), ImVec2(d.right, rows.bottom), col(mixColor(cc, 0x0B0D12, 0.2f), 0.8f),
                      3.0f, 0, 1.0f);
}

// A waveform drawn column by column when no texture can be had: each channel's columns become
// one band of quads.
void paintWaveColumns(const LaneView& v, const PeakCache& peaks, const WaveClip& wc, int n, float titleBottom,
                      float rowH, int px0, int px1, uint32_t w) {
    ImDrawList* dl = v.dl;
    const float T = v.T;
    const double S = v.S, Z = v.Z;
    const float half = 0.47f * rowH;
    const ImU32 waveCol = col(w, 0.92f), redCol = col(0xFF455D, 0.95f);
    const double gain = std::pow(10.0, double(wc.gainDb) / 20.0);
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
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    auto flushBand = [&]() {
        if (band.size() >= 2) {
            const int quads = int(band.size()) - 1;
            dl->PrimReserve(quads * 6, int(band.size()) * 2);
            const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
            for (const Edge& e : band) {
                dl->PrimWriteVtx(ImVec2(e.x, e.y0), uv, e.colour);
                dl->PrimWriteVtx(ImVec2(e.x, e.y1), uv, e.colour);
            }
            for (int q = 0; q < quads; ++q) {
                const ImDrawIdx vi = ImDrawIdx(base + q * 2);
                dl->PrimWriteIdx(vi), dl->PrimWriteIdx(ImDrawIdx(vi + 1)), dl->PrimWriteIdx(ImDrawIdx(vi + 3));
                dl->PrimWriteIdx(vi), dl->PrimWriteIdx(ImDrawIdx(vi + 3)), dl->PrimWriteIdx(ImDrawIdx(vi + 2));
            }
        }
        band.clear();
    };
    auto add = [&](const Edge& e) {
        // A middle vertex equal to its two neighbours adds nothing to the shape.
        if (band.size() >= 2) {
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
                if (open) add(Edge{float(px), last.y0, last.y1, last.colour}), flushBand();
                open = false;
                continue;
            }
            const WaveColumn wcol = waveColumnOf(peaks, i, range, gain, half);
            const float y0 = std::round(cy - wcol.top);
            const float y1 = std::max(std::round(cy - wcol.bottom), y0 + 1.0f);
            last = Edge{float(px), y0, y1, wcol.red ? redCol : waveCol};
            add(last);
            open = true;
        }
        if (open) add(Edge{float(px1), last.y0, last.y1, last.colour});
        flushBand();
    }
}

}  // namespace

void setPlaylistLanePictures(bool on) { lanePicturesOn = on; }

ClipRows clipRowsOf(const PlaylistLane& lane, float s) {
    ClipRows rows;
    rows.top = lane.top + 2.0f * s;
    rows.bottom = lane.bottom - 3.0f * s;
    rows.titleBottom = rows.top + 15.0f * s;
    return rows;
}

LanePlan planLane(const App& app, const Track& track, const PlaylistLane& lane, const LaneView& v) {
    LanePlan plan;
    const float s = v.s, T = v.T, R = v.R;
    const double S = v.S, Z = v.Z;
    const ClipRows rows = clipRowsOf(lane, s);
    // A margin of two pixels each side: the exact test below decides.
    const auto [first, last] = laneCandidates(app, track, S - 2.0 * Z, S + double(R - T + 2.0f) * Z);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = first; k < last; ++k) {
            const Clip& c = track.clips[k];
            if (c.muted != (pass == 0)) continue;
            const float left = v.x(double(c.start));
            const float endX = v.x(double(c.start + c.length));
            if (endX < T || left > R) continue;
            plan.drawn.push_back({&c, left, std::max(left + 2.0f, endX)});
        }
    plan.picture = lanePicturesOn && !plan.drawn.empty();
    std::vector<std::pair<float, float>> spansX;
    for (const LaneClip& d : plan.drawn) {
        if (d.clip->midi) plan.picture = false;
        spansX.push_back({d.left, d.right});
    }
    std::sort(spansX.begin(), spansX.end());
    for (size_t k = 1; k < spansX.size() && plan.picture; ++k)
        if (spansX[k].first < spansX[k - 1].second) plan.picture = false;
    LanePictureStrip& strip = plan.strip;
    strip.x0 = int(std::floor(T));
    strip.width = int(std::ceil(R)) - strip.x0;
    strip.y0 = int(std::floor(rows.top)) - 2;
    strip.height = int(std::ceil(rows.bottom)) + 2 - strip.y0;
    strip.clipTop = rows.top, strip.clipBottom = rows.bottom, strip.titleBottom = rows.titleBottom;
    strip.s = s;
    strip.T = T, strip.R = R, strip.S = S, strip.Z = Z;
    if (!lanePictureFits(strip)) plan.picture = false;
    return plan;
}

bool paintAudioLanePicture(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane,
                           const LanePlan& plan) {
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R;
    const double S = v.S, Z = v.Z;
    const ClipRows rows = clipRowsOf(lane, s);
    std::vector<LanePictureClip> pics;
    std::vector<std::shared_ptr<PeakCache>> hold;
    pics.reserve(plan.drawn.size());
    for (const LaneClip& d : plan.drawn) {
        const Clip& c = *d.clip;
        const MediaItem* media = mediaOf(app, c);
        const uint32_t cc = clipColour(app, track, c);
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
        p.fadeInEndX = c.fadeIn > 0 ? v.x(double(c.start + c.fadeIn)) : 0.0f;
        p.fadeOutStartX = c.fadeOut > 0 ? v.x(double(c.start + c.length - c.fadeOut)) : 0.0f;
        if (!mediaMissing(app, c) && media->buffer && media->peaks) {
            p.peaks = media->peaks.get();
            p.channels = std::max<int>(1, int(media->buffer->channels.size()));
            p.clip = WaveClip{c.start, c.offset, c.length, c.fadeIn, c.fadeOut, c.gainDb};
            p.wave = c.muted ? 0x626B7C : mixColor(cc, 0xFFFFFF, 0.25f);
            hold.push_back(media->peaks);
        }
        pics.push_back(p);
    }
    if (!drawLanePicture(dl, track.id, plan.strip, pics, hold)) return false;
    // The texts over the picture, cut at the clip's box on the CPU (no clip rectangle of their
    // own, so the lane stays a few draw calls); the label stops short of the outline as it did
    // when the outline was drawn over it.
    ImFont* font = ImGui::GetFont();
    for (const LaneClip& d : plan.drawn) {
        const Clip& c = *d.clip;
        const bool selectedClip = app.isClipSelected(c.id);
        const float cx0 = std::max(T, d.left), cx1 = std::min(R, d.right);
        const ImVec4 box(cx0, rows.top, cx1, rows.bottom);
        const ImVec4 labelBox(cx0, rows.top, d.right <= R ? cx1 - (selectedClip ? 2.0f : 1.0f) : cx1, rows.bottom);
        const std::string label = labelOf(app.project, c);
        dl->AddText(font, v.fontSize, ImVec2(cx0 + 5.0f * s, rows.top + s), col(0xF3F5FA, c.muted ? 0.5f : 0.95f),
                    label.c_str(), nullptr, 0.0f, &labelBox);
        const ImVec2 textAt(cx0 + 5.0f * s, rows.titleBottom + 4.0f * s);
        const MediaItem* media = mediaOf(app, c);
        if (mediaMissing(app, c))
            dl->AddText(font, v.fontSize, textAt, col(0xFF455D), "Medio ausente: el clip se conserva", nullptr, 0.0f,
                        &box);
        else if (!media->buffer)
            dl->AddText(font, v.fontSize, textAt, col(0x9CA5B8), "Cargando audio...", nullptr, 0.0f, &box);
    }
    return true;
}

namespace {

// What every clip drawn by itself ends with: the fade lines inside its box, then (outside it)
// the fade handles of an audio clip and the outline.
void endClipBox(const App& app, const LaneView& v, const LaneClip& d, const ClipRows& rows, uint32_t cc,
                bool handles) {
    ImDrawList* dl = v.dl;
    const Clip& c = *d.clip;
    const float s = v.s;
    if (c.fadeIn > 0)
        dl->AddLine(ImVec2(d.left, rows.bottom), ImVec2(v.x(double(c.start + c.fadeIn)), rows.titleBottom),
                    col(0xF3F5FA, 0.7f), 1.2f);
    if (c.fadeOut > 0)
        dl->AddLine(ImVec2(v.x(double(c.start + c.length - c.fadeOut)), rows.titleBottom), ImVec2(d.right, rows.bottom),
                    col(0xF3F5FA, 0.7f), 1.2f);
    dl->PopClipRect();
    if (handles) {
        for (float hx : {fadeInHandleX(c, v.T, v.S, v.Z, s), fadeOutHandleX(c, v.T, v.S, v.Z, s)})
            dl->AddRectFilled(ImVec2(hx - 4.0f * s, rows.top + 2.0f * s), ImVec2(hx + 4.0f * s, rows.top + 10.0f * s),
                              col(0xF3F5FA, 0.8f), 1.0f);
    }
    clipOutline(app, v, d, rows, cc);
}

}  // namespace

void paintAudioClip(const App& app, const LaneView& v, const Track& track, const LaneClip& d, const ClipRows& rows) {
    ImDrawList* dl = v.dl;
    const Clip& c = *d.clip;
    const bool missing = mediaMissing(app, c);
    const MediaItem* media = mediaOf(app, c);
    const uint32_t cc = clipColour(app, track, c);
    beginClipBox(app, v, d, rows, cc);
    const ImVec2 textAt = clipTextAt(v, d, rows);
    if (missing) {
        dl->AddText(textAt, col(0xFF455D), "Medio ausente: el clip se conserva");
    } else if (!media->buffer) {
        dl->AddText(textAt, col(0x9CA5B8), "Cargando audio...");
    } else if (media->peaks) {
        const uint32_t w = c.muted ? 0x626B7C : mixColor(cc, 0xFFFFFF, 0.25f);
        const int n = std::max<int>(1, int(media->buffer->channels.size()));
        const float rowH = (rows.bottom - 1.0f - (rows.titleBottom + 1.0f)) / float(n);
        const int px0 = int(std::max(v.T, std::floor(d.left)));
        const int px1 = int(std::min(v.R, std::ceil(d.right)));
        const WaveClip wc{c.start, c.offset, c.length, c.fadeIn, c.fadeOut, c.gainDb};
        const WaveKey key{media->peaks.get(), wc, w, v.S, v.Z, v.T, px0, px1, rows.titleBottom, rowH, n};
        if (!drawCachedWave(dl, c.id, key, media->peaks))
            paintWaveColumns(v, *media->peaks, wc, n, rows.titleBottom, rowH, px0, px1, w);
    }
    endClipBox(app, v, d, rows, cc, true);
}

void paintMidiClip(const App& app, const LaneView& v, const Track& track, const LaneClip& d, const ClipRows& rows) {
    ImDrawList* dl = v.dl;
    const Clip& c = *d.clip;
    const float s = v.s;
    const uint32_t cc = clipColour(app, track, c);
    beginClipBox(app, v, d, rows, cc);
    // The notes that play (those starting inside the clip's window, cut at its end), read in
    // place: no copy, no sort. Notes narrower than the view can tell apart share one cell per
    // pixel column and pitch row.
    NotePicture fresh;
    fresh.source = {app.engine.nextSerial, c.notes.data(), c.notes.size()};
    fresh.start = c.start, fresh.offset = c.offset, fresh.length = c.length;
    fresh.S = v.S, fresh.Z = v.Z, fresh.T = v.T, fresh.R = v.R;
    fresh.x0 = std::max(v.T, d.left), fresh.x1 = std::min(v.R, d.right);
    NotePicture* pic = &fresh;
    if (c.notes.size() >= kKeptNotesDrawing) {
        NotePicture& kept = notePictures[c.id];
        if (!kept.same(fresh)) {
            kept = std::move(fresh);
            makeNotePicture(c, kept);
        }
        pic = &kept;
    } else {
        makeNotePicture(c, fresh);
    }
    pic->frame = ImGui::GetFrameCount();
    if (pic->hi < 0) {
        dl->AddText(clipTextAt(v, d, rows), col(0x9CA5B8), "Clip MIDI vacio: doble clic para abrir el piano roll");
    } else {
        const float base = rows.bottom - 3.0f * s;
        const float r = std::max(1.5f, (base - (rows.titleBottom + 3.0f * s)) / float(pic->hi - pic->lo + 1));
        const ImU32 nc = c.muted ? col(0x626B7C) : col(mixColor(cc, 0xFFFFFF, 0.35f));
        const float noteH = std::max(r - 1.0f, 1.5f);
        for (const NotePicture::Box& b : pic->boxes) {
            const float y = base - float(b.row + 1) * r;
            dl->AddRectFilled(ImVec2(b.a, y), ImVec2(b.b, y + noteH), nc);
        }
    }
    endClipBox(app, v, d, rows, cc, false);
}

void paintRecordingOverlay(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane,
                           int64_t playhead) {
    const int64_t firstRecorded = app.engine.published.firstRecordedFrame.load();
    if (!app.recording.active || app.recording.trackId != track.id || firstRecorded < 0) return;
    const ClipRows rows = clipRowsOf(lane, v.s);
    int64_t start = firstRecorded;
    if (app.recording.loopTakes && playhead < firstRecorded) start = app.recording.loopStart;
    const float x0 = std::max(v.x(double(start)), v.T), x1 = std::min(v.x(double(playhead)), v.R);
    if (x1 <= x0) return;
    v.dl->AddRectFilled(ImVec2(x0, rows.top), ImVec2(x1, rows.bottom), col(0xFF455D, 0.22f), 3.0f);
    v.dl->AddRect(ImVec2(x0, rows.top), ImVec2(x1, rows.bottom), col(0xFF455D, 0.8f), 3.0f, 0, 1.0f);
    v.dl->AddText(ImVec2(x0 + 5.0f * v.s, lane.top + 3.0f * v.s), col(0xF3F5FA), "Grabando...");
}

void paintCrossfades(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane) {
    const ClipRows rows = clipRowsOf(lane, v.s);
    // Only pairs whose later clip may show can draw a mark; the one before the first of them is
    // its neighbour still.
    const auto [first, last] = laneCandidates(app, track, v.S - 2.0 * v.Z, v.S + double(v.R - v.T + 2.0f) * v.Z);
    const Clip* prev = nullptr;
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
            if (b.start < aEnd && aEnd < bEnd && a.start < b.start) {
                const float xa = v.x(double(aEnd)), xb = v.x(double(b.start));
                if (xa >= v.T && xb <= v.R) {
                    v.dl->AddRectFilled(ImVec2(xb, rows.titleBottom), ImVec2(xa, rows.bottom), col(0x0B0D12, 0.35f));
                    v.dl->AddLine(ImVec2(xb, rows.titleBottom), ImVec2(xa, rows.bottom), col(0x34D7EF, 0.9f), 1.5f);
                    v.dl->AddLine(ImVec2(xb, rows.bottom), ImVec2(xa, rows.titleBottom), col(0x34D7EF, 0.9f), 1.5f);
                }
            }
        }
        prev = &b;
    }
}

void paintAutomationLane(const LaneView& v, const Track& track, const PlaylistLane& lane,
                         const PlaylistAutomationSpan& span) {
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R;
    const float top = span.top, bottom = span.bottom;
    dl->AddRectFilled(ImVec2(T, lane.top), ImVec2(R, lane.bottom - 1), col(0x0B0D12, 0.55f));
    const float zeroY = automationY(0.0f, top, bottom);
    dl->AddLine(ImVec2(T, zeroY), ImVec2(R, zeroY), col(0x9CA5B8, 0.25f), 1.0f);
    const auto& pts = track.volumeAutomation;
    if (pts.empty()) {
        dl->AddLine(ImVec2(T, zeroY), ImVec2(R, zeroY), col(0xF5BB4B, 0.6f), 1.5f);
        dl->AddText(ImVec2(T + 8.0f * s, bottom - v.fontSize), col(0x9CA5B8), "Volumen: toca o haz clic para anadir puntos");
        return;
    }
    ImVec2 prev(T, automationY(pts.front().db, top, bottom));
    for (size_t k : automationPointsInView(pts, T, v.S, v.Z, T, R)) {
        const VolumePoint& p = pts[k];
        const float px = v.x(double(p.frame)), py = automationY(p.db, top, bottom);
        if (px >= T) {
            dl->AddLine(prev, ImVec2(px, py), col(0xF5BB4B), 2.0f);
            prev = ImVec2(px, py);
        } else {
            prev = ImVec2(T, py);
        }
        if (px > R) break;
    }
    if (prev.x < R) dl->AddLine(prev, ImVec2(R, prev.y), col(0xF5BB4B), 2.0f);
    const float radius = 4.5f * s;
    for (size_t k : automationHandlesInView(pts, T, v.S, v.Z, T - 8.0f * s, R + 8.0f * s, 2.0f * radius)) {
        const VolumePoint& p = pts[k];
        const ImVec2 c(v.x(double(p.frame)), automationY(p.db, top, bottom));
        dl->AddCircleFilled(c, radius, col(0xF5BB4B));
        dl->AddCircle(c, radius, col(0x0B0D12), 0, 1.5f);
    }
    dl->AddText(ImVec2(T + 8.0f * s, bottom - v.fontSize), col(0x9CA5B8), "Volumen (automatizacion)");
}

void dropUnusedLaneCaches() {
    dropUnusedTextures(waveTextures);
    for (auto it = notePictures.begin(); it != notePictures.end();)
        it = it->second.frame != ImGui::GetFrameCount() ? notePictures.erase(it) : std::next(it);
    for (auto it = laneIndexes.begin(); it != laneIndexes.end();)
        it = it->second.frame != ImGui::GetFrameCount() ? laneIndexes.erase(it) : std::next(it);
    dropUnusedTextures(laneTextures);
}

}  // namespace tavro
