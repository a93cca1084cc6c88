// MIDI files into project tracks and project notes into MIDI files (see midi_project.h).
#include "midi/midi_project.h"

#include <algorithm>
#include <cmath>

#include "foundation/ids.h"
#include "foundation/text.h"
#include "model/model_ops.h"

namespace tavro {

namespace {

// A track name of a file as project text: UTF-8 as it is; anything else is taken as Latin-1,
// the usual text of older files (byte 0xF3 is an accented o), so a name never carries bytes
// the project file could not keep.
std::string nameText(const std::string& bytes) {
    if (isValidUtf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The least length of a note (the clip clamps shorter ones up to it).
constexpr int64_t kMinMidiNoteFrames = 16;

double projectTempo(const Project& project) { return project.bpm > 0.0 ? project.bpm : 120.0; }

MidiFile exportSkeleton(const Project& project) {
    MidiFile file;
    file.format = 1;
    file.ticksPerQuarter = 960;
    file.timeSigNum = project.timeSigNum;
    file.timeSigDen = project.timeSigDen;
    file.tempos = {{0, projectTempo(project)}};
    return file;
}

std::vector<MidiFrameNote> frameNotes(const Clip& clip) {
    std::vector<MidiFrameNote> out;
    for (const PlaybackNote& n : clip.playbackNotes()) out.push_back({n.start, n.end, n.pitch, n.velocity});
    return out;
}

}  // namespace

MidiFrameGrid midiFrameGrid(const Project& project, int32_t ticksPerQuarter) {
    MidiFrameGrid g;
    g.framesPerBeat = double(project.sampleRate) * 60.0 / projectTempo(project);
    g.framesPerTick = g.framesPerBeat / double(std::max(1, ticksPerQuarter));
    // A record without a usable time signature is read as 4/4 rather than as bars of no length.
    const int32_t num = project.timeSigNum > 0 ? project.timeSigNum : 4;
    const int32_t den = project.timeSigDen > 0 ? project.timeSigDen : 4;
    g.framesPerBar = g.framesPerBeat * double(num) * 4.0 / double(den);
    return g;
}

size_t countMidiNotes(const MidiFile& file) {
    size_t n = 0;
    for (const MidiTrack& t : file.tracks) n += t.notes.size();
    return n;
}

size_t midiImportTrackCount(const MidiFile& file) {
    size_t n = 0;
    for (const MidiTrack& source : file.tracks) {
        bool used[16] = {};
        for (const MidiNote& note : source.notes) used[std::clamp(note.channel, 0, 15)] = true;
        n += size_t(std::count(std::begin(used), std::end(used), true));
    }
    return n;
}

std::vector<std::string> importMidiIntoProject(const MidiFile& file, Project& project, int64_t insertionFrame,
                                               const std::string& fallbackName, MidiImportCuts* cuts) {
    std::vector<std::string> created;
    MidiImportCuts cut;
    const MidiFrameGrid grid = midiFrameGrid(project, file.ticksPerQuarter);
    const int64_t insertion = std::clamp<int64_t>(insertionFrame, 0, kMaxTimelineFrames);
    // Room on the source axis of every clip: its notes sound at the insertion frame plus their
    // start, and nothing may end past the timeline's end.
    const int64_t room = kMaxTimelineFrames - insertion;
    const int64_t wholeBar = std::max<int64_t>(1, int64_t(grid.framesPerBar));
    std::vector<ClipNote> kept;

    for (const MidiTrack& source : file.tracks) {
        bool used[16] = {};
        int channelsUsed = 0;
        for (const MidiNote& n : source.notes) {
            const int c = std::clamp(n.channel, 0, 15);
            if (!used[c]) ++channelsUsed;
            used[c] = true;
        }
        std::string base = !source.name.empty()    ? nameText(source.name)
                           : !fallbackName.empty() ? nameText(fallbackName)
                                                   : "MIDI";
        for (int channel = 0; channel < 16; ++channel) {
            if (!used[channel]) continue;
            std::string name = base;
            if (channel == 9)
                name += " (percusion)";
            else if (channelsUsed > 1)
                name += " (canal " + std::to_string(channel + 1) + ")";

            // The channel's notes in frames, within the timeline; in doubles first, so a tick
            // count no 64-bit frame could hold is still only a note out of range.
            kept.clear();
            int64_t firstStart = INT64_MAX, lastEnd = 0;
            for (const MidiNote& n : source.notes) {
                if (std::clamp(n.channel, 0, 15) != channel) continue;
                const double at = std::max(0.0, std::round(double(n.start) * grid.framesPerTick));
                if (!(at <= double(room - kMinMidiNoteFrames))) {
                    ++cut.dropped;
                    continue;
                }
                ClipNote note;
                note.start = int64_t(at);
                const double length = std::max(double(kMinMidiNoteFrames), std::round(double(n.length) * grid.framesPerTick));
                if (!(double(note.start) + length <= double(room))) {
                    note.length = room - note.start;
                    ++cut.shortened;
                } else {
                    note.length = int64_t(length);
                }
                note.pitch = n.pitch;
                note.velocity = n.velocity;
                kept.push_back(note);
                firstStart = std::min(firstStart, n.start);
                lastEnd = std::max(lastEnd, n.start + n.length);
            }
            if (kept.empty()) continue;
            const double firstBar = std::floor(double(firstStart) * grid.framesPerTick / grid.framesPerBar);
            const int64_t f = std::llround(firstBar * grid.framesPerBar);
            const int64_t g = std::llround(std::min(double(lastEnd) * grid.framesPerTick, double(room)));
            const int64_t bars = std::max<int64_t>(1, int64_t(std::ceil(double(g - f) / grid.framesPerBar)));
            const int64_t clipStart = std::max<int64_t>(f + insertion, 0);
            const int64_t clipLength = std::max<int64_t>(1, std::min(wholeBar * bars, kMaxTimelineFrames - clipStart));

            // The clip goes straight onto the track just appended (the last one): looking the
            // track and the clip up by id would make a file of many tracks cost their square.
            Track* track = project.addInstrumentTrack(name, InstrumentKind::Synth);
            const std::string trackId = track->id;
            Clip clip;
            clip.id = newId();
            clip.name = name;
            clip.midi = true;
            clip.start = clipStart;
            clip.length = clipLength;
            clip.offset = f;
            clip.notes.reserve(kept.size());
            for (const ClipNote& note : kept) clip.addNote(note);
            clip.fitLengthToNotes(clipLength);
            track->clips.push_back(std::move(clip));
            created.push_back(trackId);
        }
    }
    if (cuts) *cuts = cut;
    return created;
}

std::string midiImportCutsText(const MidiImportCuts& cuts) {
    if (cuts.dropped == 0 && cuts.shortened == 0) return {};
    std::string text = " (pasaban del final de la linea de tiempo: ";
    if (cuts.dropped > 0) text += std::to_string(cuts.dropped) + " notas no se importaron";
    if (cuts.dropped > 0 && cuts.shortened > 0) text += " y ";
    if (cuts.shortened > 0) text += std::to_string(cuts.shortened) + " notas se acortaron";
    return text + ")";
}

MidiFile midiFileFromClip(const Project& project, const std::string& clipId) {
    MidiFile file = exportSkeleton(project);
    const Clip* clip = project.findClip(clipId);
    if (clip && clip->midi) {
        const double ticksPerFrame = 960.0 / midiFrameGrid(project, 960).framesPerBeat;
        file.addTrackFromFrames(clip->name, frameNotes(*clip), clip->start, ticksPerFrame);
    }
    return file;
}

MidiFile midiFileFromTracks(const Project& project, const std::vector<std::string>& trackIds) {
    MidiFile file = exportSkeleton(project);
    const double ticksPerFrame = 960.0 / midiFrameGrid(project, 960).framesPerBeat;
    for (const Track& track : project.tracks) {
        if (track.kind != TrackKind::Instrument) continue;
        const bool listed = std::find(trackIds.begin(), trackIds.end(), track.id) != trackIds.end();
        if (!trackIds.empty() && !listed) continue;
        std::vector<MidiFrameNote> notes;
        for (const Clip& clip : track.clips) {
            if (!clip.midi || clip.muted) continue;
            const std::vector<MidiFrameNote> more = frameNotes(clip);
            notes.insert(notes.end(), more.begin(), more.end());
        }
        file.addTrackFromFrames(track.name, notes, 0, ticksPerFrame);
    }
    return file;
}

}  // namespace tavro
