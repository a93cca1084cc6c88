// MIDI files into project tracks and project notes into MIDI files (see midi_project.h).
#include "midi/midi_project.h"

#include <algorithm>
#include <cmath>

#include "foundation/ids.h"
#include "foundation/text.h"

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
                                               const std::string& fallbackName) {
    std::vector<std::string> created;
    const MidiFrameGrid grid = midiFrameGrid(project, file.ticksPerQuarter);
    const int64_t insertion = std::max<int64_t>(0, insertionFrame);
    const int64_t wholeBar = std::max<int64_t>(1, int64_t(grid.framesPerBar));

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

            int64_t firstStart = INT64_MAX, lastEnd = 0;
            for (const MidiNote& n : source.notes) {
                if (std::clamp(n.channel, 0, 15) != channel) continue;
                firstStart = std::min(firstStart, n.start);
                lastEnd = std::max(lastEnd, n.start + n.length);
            }
            const double firstBar = std::floor(double(firstStart) * grid.framesPerTick / grid.framesPerBar);
            const int64_t f = std::llround(firstBar * grid.framesPerBar);
            const int64_t g = std::llround(double(lastEnd) * grid.framesPerTick);
            const int64_t bars = std::max<int64_t>(1, int64_t(std::ceil(double(g - f) / grid.framesPerBar)));
            const int64_t clipLength = std::max<int64_t>(1, wholeBar * bars);

            // The clip goes straight onto the track just appended (the last one): looking the
            // track and the clip up by id would make a file of many tracks cost their square.
            Track* track = project.addInstrumentTrack(name, InstrumentKind::Synth);
            const std::string trackId = track->id;
            Clip clip;
            clip.id = newId();
            clip.name = name;
            clip.midi = true;
            clip.start = std::max<int64_t>(f + insertion, 0);
            clip.length = clipLength;
            clip.offset = f;
            for (const MidiNote& n : source.notes) {
                if (std::clamp(n.channel, 0, 15) != channel) continue;
                ClipNote note;
                note.start = std::llround(double(n.start) * grid.framesPerTick);
                note.length = std::max<int64_t>(16, std::llround(double(n.length) * grid.framesPerTick));
                note.pitch = n.pitch;
                note.velocity = n.velocity;
                clip.addNote(note);
            }
            clip.fitLengthToNotes(clipLength);
            track->clips.push_back(std::move(clip));
            created.push_back(trackId);
        }
    }
    return created;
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
