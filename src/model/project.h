// The song the user edits: plain value records that refer to each other by id, so a
// project can be copied whole (undo checkpoints, gestures, auto-mix, mastering and
// offline renders all take such copies). Decoded audio is not part of a project: it
// lives in the media pool beside it and clips name it by media id.
//
// Only the UI thread touches the live project; jobs work on copies. The member
// operations declared here are defined in model_ops.cpp (lookups, tracks, buses,
// sends, effects, placing converted audio and stems), clip_attach.cpp (pitch
// correction and restoration), clip_edit.cpp (trim, copy, paste, move, split),
// takes.cpp (recorded takes) and midi_notes.cpp (MIDI notes). None of them takes an
// undo checkpoint or throws; a refusal is false, null, -1 or an empty id with the
// project left unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "dsp/fx_kinds.h"
#include "dsp/instrument_kinds.h"
#include "dsp/pitch_track.h"

namespace tavro {

// Musical role of a track; drives auto-mix, the assistant's track choice and the
// default lane colour. Stored in files by its key (roleKey / roleFromKey).
enum class TrackRole : int32_t {
    LeadVocal = 0,
    SecondVocal = 1,
    Doubles = 2,
    Harmonies = 3,
    Adlibs = 4,
    Instrumental = 5,
    Drums = 6,
    Bass = 7,
    Ambience = 8,
    Other = 9,
};

// Spanish label ("Voz principal", ...); "Otra" for any value outside 0..8.
const char* roleLabel(TrackRole role);
// File key ("lead_vocal", ...); "other" for any value outside 0..8.
const char* roleKey(TrackRole role);
// The role whose key equals the text exactly (case-sensitive); Other for anything else.
TrackRole roleFromKey(const std::string& key);
// Lane colour 0xRRGGBB of the role; 0x9CA5B8 for any value outside 0..8.
uint32_t roleColor(TrackRole role);

enum class TrackKind : int32_t {
    Audio = 0,
    Instrument = 1,  // plays its MIDI clips through its built-in instrument
};

// Pitch correction attached to a clip. Present when `source` is not empty; while
// active the clip plays `tuned` and its offset counts render frames (source frame f is
// render frame f - sourceOffset).
struct ClipTune {
    std::string source;        // media id of the untuned source audio
    std::string tuned;         // media id of the tuned render
    int64_t sourceOffset = 0;  // source frame at which the render begins
    int64_t length = 0;        // source frames covered by the render
    bool active = true;
    int32_t key = 9;    // 0..11 from C; 9 = A
    int32_t scale = 2;  // scale type of the pitch library; 2 = minor
    float amount = 1.0f;
    float flatten = 0.0f;
    float transitionMs = 40.0f;
    std::vector<pitch::NoteSegment> notes;  // analysed notes with their edited targets

    // Field by field, the notes included (written out because the pitch library's
    // segment record has no comparison of its own).
    bool operator==(const ClipTune& other) const;
};

// Restoration attached to a clip. Present when `source` is not empty; the restored
// render is aligned frame for frame with its source, so the clip's offset is the same
// with either.
struct ClipRestore {
    std::string source;    // media id of the unprocessed audio
    std::string restored;  // media id of the restored render
    bool active = true;
    bool noise = false;
    float noiseDb = 12.0f;
    float noiseSensitivity = 1.0f;
    int64_t profileStart = 0;
    int64_t profileLength = 0;
    bool clicks = false;
    float clickSensitivity = 1.0f;
    int32_t humHz = 0;
    int32_t humHarmonics = 8;
    bool declip = false;

    bool operator==(const ClipRestore&) const = default;
};

// One note of a MIDI clip, on the clip's source axis (a note at s sounds at timeline
// frame clip.start - clip.offset + s).
struct ClipNote {
    int64_t start = 0;
    int64_t length = 0;    // the note operations keep it at least 16
    int32_t pitch = 0;     // 0..127
    int32_t velocity = 0;  // 1..127

    bool operator==(const ClipNote&) const = default;
};

// One note placed on the timeline (end exclusive), as playback and drawing use it.
struct PlaybackNote {
    int64_t start = 0;
    int64_t end = 0;
    int32_t pitch = 0;
    int32_t velocity = 0;

    bool operator==(const PlaybackNote&) const = default;
};

struct Track;

struct Clip {
    std::string id;
    std::string mediaId;  // empty for MIDI clips
    std::string name;
    int64_t start = 0;   // timeline frame of the clip's first frame
    int64_t offset = 0;  // media (or note-axis) frame that plays at `start`
    int64_t length = 0;
    float gainDb = 0.0f;
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    bool muted = false;
    std::string takeGroup;  // shared by the takes of one group; empty = none
    int32_t takeNo = 0;     // number inside the group, 1 and up; 0 = not numbered
    ClipTune tune;
    ClipRestore restore;
    bool midi = false;
    std::vector<ClipNote> notes;

    bool operator==(const Clip&) const = default;

    // Offset counted in frames of the untuned source (clip_attach.cpp).
    int64_t sourceOffset() const;
    // A MIDI clip fits an instrument track, an audio clip an audio track.
    bool fitsTrack(const Track& track) const;

    // MIDI notes (midi_notes.cpp). A note is named by its index in `notes`; index
    // lists are cleaned with validNoteIndices first.
    int32_t addNote(ClipNote note);
    int32_t noteAt(int64_t position, int32_t pitch) const;
    std::vector<int32_t> allNoteIndices() const;
    std::vector<int32_t> validNoteIndices(const std::vector<int32_t>& indices) const;
    std::vector<int32_t> notesInRect(int64_t positionA, int64_t positionB, int32_t pitchA,
                                     int32_t pitchB) const;
    std::vector<PlaybackNote> playbackNotes() const;
    void fitLengthToNotes(int64_t minimumLength);
    bool moveNotes(const std::vector<int32_t>& indices, int64_t positionDelta, int32_t pitchDelta);
    bool resizeNotes(const std::vector<int32_t>& indices, int64_t lengthDelta);
    bool setNotesVelocity(const std::vector<int32_t>& indices, int32_t velocity);
    int32_t quantizeNotes(const std::vector<int32_t>& indices, int64_t grid, float strength,
                          bool quantizeEnds);
    int32_t deleteNotes(const std::vector<int32_t>& indices);
};

struct Send {
    std::string bus;       // id of the target bus
    float levelDb = 0.0f;  // -60..+6
    bool preFader = false;

    bool operator==(const Send&) const = default;
};

struct VolumePoint {
    int64_t frame = 0;
    float db = 0.0f;  // -60..+6

    bool operator==(const VolumePoint&) const = default;
};

// Saved identity and state of a hosted VST3 effect.
struct PluginRef {
    std::string path;  // bundle path
    std::string uid;   // class id
    std::string name;
    std::string vendor;
    std::string state;  // byte buffer: the plug-in's saved state blob
    // The file's "state" text when it was empty or not base64: kept exactly as read and
    // written back unchanged, until a state captured from the plug-in takes its place.
    std::optional<std::string> undecodedState;

    bool operator==(const PluginRef&) const = default;
};

// One slot of an effect chain (a track's or bus's inserts, or the master chain).
struct Effect {
    std::string id;
    FxKind type = FxKind::Eq;
    bool enabled = true;
    ParamValues params{};  // descriptor order; entries beyond the kind's count are 0
    PluginRef plugin;      // filled only for FxKind::Vst3

    bool operator==(const Effect&) const = default;
};

struct TrackInstrument {
    InstrumentKind type = InstrumentKind::Synth;
    ParamValues params = instrumentDefaults(static_cast<int>(InstrumentKind::Synth));
    std::string sample;  // media id of the sampler's sample; empty = none

    bool operator==(const TrackInstrument&) const = default;
};

struct Track {
    std::string id;
    std::string name;
    TrackRole role = TrackRole::Other;
    uint32_t color = 0x8965FF;
    float volumeDb = 0.0f;
    float pan = 0.0f;  // -1..+1
    bool mute = false;
    bool solo = false;
    bool armed = false;  // never saved
    bool polarityInvert = false;
    float height = 84.0f;
    std::vector<Clip> clips;                    // sorted by start
    std::vector<VolumePoint> volumeAutomation;  // sorted by frame, distinct frames
    std::vector<Effect> inserts;                // at most 8
    std::vector<Send> sends;                    // at most 8, at most one per bus
    std::string output;                         // bus id; empty = the master
    TrackKind kind = TrackKind::Audio;
    TrackInstrument instrument;  // meaningful for instrument tracks

    bool operator==(const Track&) const = default;

    // Writes a point (level limited to -60..+6 dB, frame raised to 0), replacing the
    // level of a point already at that frame. Returns the point's index.
    int32_t setVolumePoint(int64_t frame, float db);
    bool removeVolumePoint(int32_t index);
    // Puts the clips back in start order; clips of equal start keep their order (clip_edit.cpp).
    void sortClips();
};

struct Bus {
    std::string id;
    std::string name;
    uint32_t color = 0x3FB8FF;
    float volumeDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    std::vector<Effect> inserts;  // at most 8

    bool operator==(const Bus&) const = default;
};

struct Marker {
    std::string id;
    std::string name;
    int64_t position = 0;

    bool operator==(const Marker&) const = default;
};

struct LyricLine {
    int64_t position = 0;  // frame; negative = a line without a time
    std::string text;

    bool operator==(const LyricLine&) const = default;
};

// Mastering result kept with the project; the file carries it only when applied.
struct ProjectMastering {
    bool applied = false;
    std::string preset;
    double targetLufs = -14.0;
    double ceilingDb = -1.0;
    bool tonal = true;
    bool glue = true;
    std::vector<std::string> fxIds;  // effects that mastering appended to masterInserts
    double lufsBefore = -200.0;      // -200 = not measured
    double lufsAfter = -200.0;
    double tpBefore = -200.0;
    double tpAfter = -200.0;
    double maxGrDb = 0.0;
    std::vector<std::string> notes;

    bool operator==(const ProjectMastering&) const = default;
};

// One audio source of the open project, shared by the pool, render graphs and jobs.
// The model reads only whether it has a buffer and the buffer's frame count.
struct MediaItem {
    std::string id;
    std::string path;  // UTF-8
    std::string name;
    AudioProbe probe{};
    std::shared_ptr<AudioBuffer> buffer;  // null until decoded or when decoding failed
    bool generated = false;               // a tuned or restored render that can be made again
    bool unsaved = false;                 // a render that exists only in memory
    std::shared_ptr<PeakCache> peaks;
    bool missing = false;
    std::string error;
};

// Media items of the open project by id. Lives beside the project, never inside it:
// copying a project or undoing copies no audio.
using MediaPool = std::map<std::string, std::shared_ptr<MediaItem>>;

// One media entry as the project file reader found it.
struct MediaRef {
    std::string id;
    std::string name;
    std::string path;          // stored path relative to the project folder
    std::string absolutePath;  // stored absolute path
    std::string resolvedPath;  // the stored path that exists; empty when neither does
};

// Entry of the clip clipboard: start relative to the earliest copied clip, track
// index relative to the uppermost copied track.
struct ClipCopy {
    Clip clip;
    int32_t trackOffset = 0;
};

// A piece of a recorded take.
struct TakeSegment {
    int64_t start = 0;   // timeline frame
    int64_t offset = 0;  // frame of the recording
    int64_t length = 0;

    bool operator==(const TakeSegment&) const = default;
};

// One separated stem to place as a track.
struct StemPlacement {
    const MediaItem* media = nullptr;  // not owned
    std::string name;
    TrackRole role = TrackRole::Other;
};

// What a placement created.
struct TrackClipIds {
    std::string trackId;
    std::string clipId;
};

struct Project {
    std::string id;
    std::string name = "Proyecto sin titulo";
    std::string createdAt;
    int32_t sampleRate = 48000;
    double bpm = 120.0;
    int32_t timeSigNum = 4;
    int32_t timeSigDen = 4;
    std::string key;  // as typed; empty = not set
    float masterVolumeDb = 0.0f;
    bool loopEnabled = false;
    bool autoCrossfades = true;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    std::vector<Track> tracks;          // top to bottom
    std::vector<Bus> buses;             // at most 32
    std::vector<Effect> masterInserts;  // at most 8
    std::vector<Marker> markers;
    std::vector<LyricLine> lyrics;
    ProjectMastering mastering;

    bool operator==(const Project&) const = default;

    // --- Lookups: linear scans in list order, first match wins. A pointer stays valid
    // until the list holding the record changes.
    Track* findTrack(const std::string& trackId);
    const Track* findTrack(const std::string& trackId) const;
    Clip* findClip(const std::string& clipId);
    const Clip* findClip(const std::string& clipId) const;
    // The clip, and its track through *outTrack when given (untouched when absent).
    Clip* findClipAndTrack(const std::string& clipId, Track** outTrack = nullptr);
    Bus* findBus(const std::string& busId);
    const Bus* findBus(const std::string& busId) const;
    int32_t busIndex(const std::string& busId) const;
    int32_t trackIndexOfClip(const std::string& clipId) const;
    // Searches track inserts, then bus inserts, then the master chain.
    Effect* findEffect(const std::string& effectId, std::vector<Effect>** outChain = nullptr);
    // Largest start + length over every clip; 0 without clips.
    int64_t endFrame() const;

    // --- Tracks.
    Track* addTrack(const std::string& trackName, TrackRole role);
    Track* addInstrumentTrack(const std::string& trackName, InstrumentKind type);
    bool moveTrack(const std::string& trackId, int32_t targetIndex);
    std::string duplicateTrack(const std::string& trackId);
    bool deleteTrack(const std::string& trackId);
    bool deleteClip(const std::string& clipId);

    // --- Buses, routing and sends.
    std::string addBus(const std::string& busName);
    bool deleteBus(const std::string& busId);
    bool setTrackOutput(const std::string& trackId, const std::string& busId);
    bool setSend(const std::string& trackId, const std::string& busId, float levelDb, bool preFader);
    bool removeSend(const std::string& trackId, const std::string& busId);

    // --- Effects in any chain of the project.
    bool removeEffect(const std::string& effectId);
    bool moveEffect(const std::string& effectId, int32_t places);

    // --- Placing the results of voice conversion and stem separation.
    TrackClipIds addConvertedTrack(const std::string& clipId, const MediaItem& converted,
                                   const std::string& trackName, bool muteSource);
    std::vector<TrackClipIds> addStemTracks(const std::string& clipId,
                                            const std::vector<StemPlacement>& stems, bool muteSource);

    // --- Pitch-correction and restoration attachments (clip_attach.cpp). The given
    // record's strings and notes are moved into the clip only when accepted.
    bool applyClipTune(const std::string& clipId, const std::string& tunedMediaId, ClipTune&& tune);
    bool setClipTuneActive(const std::string& clipId, bool active);
    bool removeClipTune(const std::string& clipId);
    bool applyClipRestore(const std::string& clipId, ClipRestore&& restore);
    bool setClipRestoreActive(const std::string& clipId, bool active);
    bool removeClipRestore(const std::string& clipId);

    // --- Clip editing (clip_edit.cpp). Every affected track stays stably sorted by
    // clip start.
    bool trimClipStart(const std::string& clipId, int64_t frame);
    bool trimClipEnd(const std::string& clipId, int64_t frame, int64_t sourceLength);
    std::vector<ClipCopy> copyClips(const std::vector<std::string>& clipIds) const;
    std::vector<std::string> pasteClips(const std::vector<ClipCopy>& copies, int32_t trackIndex,
                                        int64_t frame);
    bool moveClips(const std::vector<std::string>& clipIds, int64_t frameDelta, int32_t trackDelta);
    // One frame of a dragged move: the listed clips (only those) back at their start and track
    // in `press` (the project as the drag began), then moveClips by the drag's whole offset.
    // Whatever else reached the project since stays. A clip gone from either project, or whose
    // press track is gone, is skipped. True when the project holds a moved clip.
    bool moveClipsFrom(const Project& press, const std::vector<std::string>& clipIds, int64_t frameDelta,
                       int32_t trackDelta);
    // Every track's clips back in start order (Track::sortClips).
    void sortClips();
    std::string duplicateClip(const std::string& clipId);
    std::string splitClip(const std::string& clipId, int64_t frame);
    std::string addMidiClip(const std::string& trackId, int64_t start, int64_t length,
                            const std::string& clipName);
    std::string addMediaClip(const std::string& trackId, const MediaItem& media, int64_t start);

    // --- Recorded takes (takes.cpp).
    std::vector<std::string> addTake(const std::string& trackId, const MediaItem& media,
                                     const std::vector<TakeSegment>& segments, const std::string& baseName);
    std::vector<std::string> takeGroupClips(const std::string& clipId) const;
    bool selectTake(const std::string& clipId);
};

}  // namespace tavro
