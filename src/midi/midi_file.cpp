// Standard MIDI File reader and writer. One linear pass over the bytes in each direction;
// the reader pairs note-ons and note-offs per channel and pitch, first in first out.
#include "midi/midi_file.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string_view>
#include <system_error>

#include "foundation/files.h"
#include "foundation/paths.h"

namespace tavro {

namespace {

namespace fs = std::filesystem;

// The largest value that four groups of seven bits can hold.
constexpr int64_t kMaxVarLen = 0x0FFFFFFF;

// Does no bounds check: the caller makes sure that four bytes exist from `at`.
uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

uint32_t be16(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1]));
}

// Reads one track chunk's events; `b` is the chunk's data only.
class TrackReader {
public:
    // Holds a view of the chunk and a reference to the file, so both must outlive the reader.
    // Tick, running status and open notes belong to one track, which is why each track gets a new
    // reader.
    TrackReader(std::string_view data, MidiFile& file) : b_(data), file_(file) {}

    // Each round reads a delta time and one event. A chunk that simply ends after a complete event
    // is accepted like one with an end-of-track event. A failure returns before the open notes are
    // closed, leaving the track incomplete.
    bool read(MidiTrack& track, std::string& error) {
        while (p_ < b_.size()) {
            int64_t delta = 0;
            if (!readVarLen(delta)) return fail(error, "Pista MIDI danada");
            tick_ += delta;
            // A delta time must be followed by an event, and the status read below needs a byte to
            // look at.
            if (p_ >= b_.size()) return fail(error, "Pista MIDI danada");
            const uint8_t status = byte(p_);
            if (status >= 0x80 && status <= 0xEF) {
                ++p_;
                // channelMessage reads its first data byte without a check and relies on this one.
                if (p_ >= b_.size()) return fail(error, "Pista MIDI danada");
                // Kept for running status: in 90 3C 40 00 3E 40 the second event begins with the
                // data byte 3E and reuses 0x90.
                running_ = status;
                if (!channelMessage(status, track, error)) return false;
            } else if (status == 0xFF) {
                ++p_;
                bool endOfTrack = false;
                if (!metaEvent(track, endOfTrack, error)) return false;
                // Meta and system exclusive events cancel running status, so the next channel
                // message has to bring its own status byte.
                running_ = -1;
                // Any bytes left in the chunk after the end-of-track event are ignored.
                if (endOfTrack) break;
            } else if (status == 0xF0 || status == 0xF7) {
                ++p_;
                int64_t length = 0;
                // The length is compared with the bytes left before p_ moves. Since p_ never
                // passes the end, the unsigned subtraction cannot wrap.
                if (!readVarLen(length) || length > int64_t(b_.size() - p_))
                    return fail(error, "Pista MIDI danada");
                p_ += size_t(length);
                running_ = -1;
            } else if (status >= 0xF1) {
                return fail(error, "Evento de sistema no valido en un archivo MIDI");
            } else {
                // The byte is data, not a status, and nothing has been consumed: channelMessage
                // reads it as its first data byte. Without an earlier status in force it has no
                // meaning.
                if (running_ < 0) return fail(error, "Evento MIDI sin estado");
                if (!channelMessage(uint8_t(running_), track, error)) return false;
            }
        }
        closeOpenNotes(track);
        return true;
    }

private:
    // A note-on still waiting for its note-off; start is in absolute ticks from the beginning of
    // the track.
    struct Open {
        int64_t start;
        int32_t pitch, velocity, channel;
    };

    uint8_t byte(size_t at) const { return uint8_t(b_[at]); }

    static bool fail(std::string& error, const char* message) {
        error = message;
        return false;
    }

    // At most four bytes; false when it runs past the chunk or its fourth byte goes on.
    bool readVarLen(int64_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= b_.size()) return false;
            const uint8_t c = byte(p_++);
            // Seven bits per byte, highest group first: 81 48 gives (1 << 7) | 0x48 = 200. A clear
            // top bit marks the last byte.
            value = (value << 7) | (c & 0x7F);
            if (!(c & 0x80)) return true;
        }
        return false;
    }

    // The message's first data byte is at the reading position.
    bool channelMessage(uint8_t status, MidiTrack& track, std::string& error) {
        const int type = status & 0xF0, channel = status & 0x0F;
        const uint8_t d1 = byte(p_++);
        if (d1 & 0x80) return fail(error, "Dato MIDI no valido");
        uint8_t d2 = 0;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
        // messages two. A wrong count here would misread everything that follows.
        if (type != 0xC0 && type != 0xD0) {
            if (p_ >= b_.size()) return fail(error, "Pista MIDI danada");
            d2 = byte(p_++);
            if (d2 & 0x80) return fail(error, "Dato MIDI no valido");
        }
        // Pitches stay below 128, so keys never collide: channel 2, pitch 60 gives 316. The map's
        // key order is therefore channel first, then pitch.
        const int key = channel * 128 + d1;
        // A note-on with velocity 0 counts as a note-off and falls to the branch below.
        // Controllers, pitch bend and the like match neither branch and are just stepped over.
        if (type == 0x90 && d2 > 0) {
            open_[key].push_back({tick_, d1, d2, channel});
        } else if (type == 0x80 || type == 0x90) {
            auto it = open_.find(key);
            // A note-off with nothing open is ignored. The queue test is needed because a key
            // stays in the map after its last note is popped.
            if (it != open_.end() && !it->second.empty()) {
                // Copied, because pop_front destroys the element. Taking the oldest makes
                // overlapping notes of one pitch end in the order they began.
                const Open o = it->second.front();
                it->second.pop_front();
                const int64_t length = tick_ - o.start;
                // A note that ends on its starting tick is dropped, yet it still uses up its
                // note-off.
                if (length > 0) track.notes.push_back({o.start, length, o.pitch, o.velocity, o.channel});
            }
        }
        return true;
    }

    bool metaEvent(MidiTrack& track, bool& endOfTrack, std::string& error) {
        if (p_ >= b_.size()) return fail(error, "Evento meta cortado");
        const uint8_t type = byte(p_++);
        int64_t length = 0;
        if (!readVarLen(length) || length > int64_t(b_.size() - p_))
            return fail(error, "Evento meta cortado");
        const std::string_view data = b_.substr(p_, size_t(length));
        // Moved past the payload before the type is looked at, so unknown types and payloads of
        // unexpected size leave the reader at the next event.
        p_ += size_t(length);
        switch (type) {
            case 0x03:
                // The first non-empty name wins; later ones are ignored.
                if (track.name.empty()) track.name = std::string(data);
                break;
            case 0x51:
                if (data.size() == 3) {
                    const uint32_t us = (uint32_t(uint8_t(data[0])) << 16) |
                                        (uint32_t(uint8_t(data[1])) << 8) | uint32_t(uint8_t(data[2]));
                    // Tempos from any track go into the file's one list, so their order across
                    // tracks is settled later in parseMidiFile. 500000 microseconds per quarter
                    // give 120 bpm; zero is skipped to avoid dividing by it.
                    if (us != 0) file_.tempos.push_back({tick_, 60000000.0 / double(us)});
                }
                break;
            case 0x58:
                // Only a signature at tick 0 is used, and the last one there wins; later changes
                // of metre are ignored.
                if (data.size() >= 2 && tick_ == 0) {
                    const int num = uint8_t(data[0]);
                    file_.timeSigNum = num == 0 ? 1 : std::min(num, 32);
                    const int power = uint8_t(data[1]);
                    // The byte is an exponent of two: 3 means eighths. From 6 up the result is
                    // held at 32, which also keeps the shift in range.
                    file_.timeSigDen = power >= 6 ? 32 : 1 << power;
                }
                break;
            case 0x2F: endOfTrack = true; break;
            default: break;
        }
        return true;
    }

    // Notes still open at the track's end close there: keys in ascending order, within a
    // key oldest first; then the notes are sorted by start, ties in closing order.
    void closeOpenNotes(MidiTrack& track) {
        for (auto& [key, queue] : open_) {
            for (const Open& o : queue) {
                // Ends the note at the last tick reached, under the same rule as a normal
                // note-off: no length, no note.
                const int64_t length = tick_ - o.start;
                if (length > 0) track.notes.push_back({o.start, length, o.pitch, o.velocity, o.channel});
            }
        }
        open_.clear();
        std::stable_sort(track.notes.begin(), track.notes.end(),
                         [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    }

    std::string_view b_;
    MidiFile& file_;
    // Next unread byte of the chunk; never beyond its size.
    size_t p_ = 0;
    // Sum of the delta times so far, that is, absolute time within this track.
    int64_t tick_ = 0;
    // Last channel status byte, or -1 when none is in force.
    int running_ = -1;
    // Open notes by channel and pitch, oldest at the front of each queue.
    std::map<int, std::deque<Open>> open_;
};

// Appends a few literal bytes (push_back keeps GCC 12's overflow warning quiet, which
// vector::insert of a short list trips falsely).
void put(std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes) {
    for (uint8_t c : bytes) b.push_back(c);
}

void appendBe32(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void appendBe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Microseconds per quarter note of a tempo, as 24 bits.
uint32_t tempoMicros(double bpm) {
    if (!std::isfinite(bpm)) return 500000;  // a tempo that is not a number is written as 120 bpm
    // Tempos are held to 20 to 999 bpm, the range parseMidiFile also uses. The longest value,
    // 3000000, fits the three bytes a tempo event has.
    if (bpm < 20.0) return 3000000;
    if (bpm > 999.0) return 60060;
    return uint32_t(std::llround(60000000.0 / bpm));
}

// The exponent for a time signature event. A value between powers of two goes to the next one up:
// 6 gives 3, meaning 8. Anything above 16 gives 5, meaning 32.
int denominatorPower(int den) {
    if (den < 2) return 0;
    if (den == 2) return 1;
    if (den <= 4) return 2;
    if (den <= 8) return 3;
    if (den <= 16) return 4;
    return 5;
}

// Stops at the end of the range instead of overflowing, which is undefined for signed integers.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

}  // namespace

bool readMidiFile(const std::string& path, MidiFile& out, std::string& error) {
    fs::path p;
    try {
        p = utf8ToPath(path);
    } catch (const std::exception&) {
        error = "No se pudo abrir el archivo MIDI";
        return false;
    }
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    // Folders, devices and pipes are turned away here, before anything tries to size or read them.
    if (ec || !fs::is_regular_file(st)) {
        error = "No se pudo abrir el archivo MIDI";
        return false;
    }
    const uintmax_t size = fs::file_size(p, ec);
    if (ec) {
        error = "No se pudo abrir el archivo MIDI";
        return false;
    }
    // Checked before reading, so an oversized file is not loaded into memory first.
    if (size > uintmax_t(kMaxMidiFileBytes)) {
        error = "El archivo MIDI es demasiado grande";
        return false;
    }
    std::string bytes, readError;
    if (!readFile(p, bytes, readError)) {
        error = "No se pudo abrir el archivo MIDI";
        return false;
    }
    // The file may have grown between the size check and the read.
    if (bytes.size() > size_t(kMaxMidiFileBytes)) {
        error = "El archivo MIDI es demasiado grande";
        return false;
    }
    return parseMidiFile(bytes, out, error);
}

bool parseMidiFile(std::string_view b, MidiFile& out, std::string& error) {
    // Earlier contents are discarded at once, and a later failure leaves whatever was parsed so
    // far. Use `out` only when the result is true.
    out = MidiFile{};
    // 14 bytes are the chunk name, its length and three 16-bit fields, so the fixed-position reads
    // below stay inside the data.
    if (b.size() < 14 || b.substr(0, 4) != "MThd") {
        error = "No es un archivo MIDI (falta la cabecera MThd)";
        return false;
    }
    const uint32_t headerLength = be32(b, 4);
    if (headerLength < 6) {
        error = "Cabecera MIDI no valida";
        return false;
    }
    // Added in 64 bits, because a length near 2^32 would wrap in 32 and pass the test.
    if (uint64_t(headerLength) + 8 > b.size()) {
        error = "Archivo MIDI cortado";
        return false;
    }
    const uint32_t format = be16(b, 8), trackCount = be16(b, 10), division = be16(b, 12);
    if (format > 2) {
        error = "Formato MIDI desconocido (" + std::to_string(format) + ")";
        return false;
    }
    if (format == 2) {
        error = "Los archivos MIDI de formato 2 (patrones independientes) no se pueden importar";
        return false;
    }
    // A set top bit means time is counted in frames rather than quarter notes. With it clear, the
    // resolution is at most 32767.
    if (division & 0x8000) {
        error = "Los archivos MIDI con tiempo SMPTE no se pueden importar";
        return false;
    }
    if (division == 0) {
        error = "Resolucion MIDI no valida";
        return false;
    }
    out.format = int32_t(format);
    out.ticksPerQuarter = int32_t(division);

    // Uses the declared length, so a header longer than six bytes has its extra fields skipped.
    size_t pos = 8 + size_t(headerLength);
    uint32_t read = 0;
    // A header with no chunk after it is accepted and gives a file without tracks.
    if (trackCount > 0 && b.size() - pos >= 8) {
        for (;;) {
            const std::string_view type = b.substr(pos, 4);
            const uint32_t length = be32(b, pos + 4);
            // At least eight bytes remain at the top of each round, so the subtraction cannot
            // wrap.
            if (uint64_t(length) > b.size() - pos - 8) {
                error = "Pista MIDI cortada";
                return false;
            }
            // Chunks of other types are skipped and do not count towards the declared number of
            // tracks.
            if (type == "MTrk") {
                MidiTrack track;
                // The reader sees this chunk alone, so a wrong length inside an event cannot run
                // into the next track.
                TrackReader reader(b.substr(pos + 8, length), out);
                if (!reader.read(track, error)) return false;
                out.tracks.push_back(std::move(track));
                ++read;
            }
            pos += 8 + size_t(length);
            // Stops at the declared count or when no chunk header fits any more; a file with fewer
            // tracks than it declares still succeeds.
            if (read >= trackCount || b.size() - pos < 8) break;
        }
    }
    // The list was filled track by track, so ticks can go backwards where a new track begins. The
    // stable sort keeps the file's order for tempos on the same tick.
    std::stable_sort(out.tempos.begin(), out.tempos.end(),
                     [](const MidiTempo& x, const MidiTempo& y) { return x.tick < y.tick; });
    for (MidiTempo& t : out.tempos) t.bpm = std::clamp(t.bpm, 20.0, 999.0);
    return true;
}

void appendVarLen(std::vector<uint8_t>& bytes, int64_t value) {
    // Out-of-range values are held to 0 and kMaxVarLen, so four groups always suffice.
    const uint32_t v = uint32_t(std::clamp<int64_t>(value, 0, kMaxVarLen));
    uint8_t groups[4];
    int count = 0;
    uint32_t rest = v;
    // Groups come out lowest first and are written highest first, with the top bit on all but the
    // last: 200 gives 0x48 and 0x01, written as 81 48. The body runs at least once, so 0 becomes a
    // single 00 byte.
    do {
        groups[count++] = uint8_t(rest & 0x7F);
        rest >>= 7;
    } while (rest != 0);
    for (int i = count - 1; i >= 0; --i) bytes.push_back(uint8_t(groups[i] | (i > 0 ? 0x80 : 0x00)));
}

void appendTrackChunk(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& trackData) {
    put(bytes, {'M', 'T', 'r', 'k'});
    // The length goes before the data, which is why each track is finished in its own buffer
    // first.
    appendBe32(bytes, uint32_t(trackData.size()));
    bytes.insert(bytes.end(), trackData.begin(), trackData.end());
}

std::vector<uint8_t> buildMidiFileBytes(const MidiFile& file) {
    std::vector<uint8_t> out;
    put(out, {'M', 'T', 'h', 'd'});
    appendBe32(out, 6);
    // The output is format 1 whatever file.format says, since the tempos always get a track of
    // their own.
    appendBe16(out, 1);
    appendBe16(out, uint32_t(std::min<size_t>(file.tracks.size() + 1, 0xFFFF)));
    // The upper limit keeps the top bit clear; with it set, the field would be read as frame-based
    // time.
    appendBe16(out, uint32_t(std::clamp(file.ticksPerQuarter, 24, 32767)));

    // Conductor track: time signature, then the tempos (120 bpm when there are none).
    std::vector<uint8_t> conductor = {0x00,
                                      0xFF,
                                      0x58,
                                      0x04,
                                      uint8_t(std::clamp(file.timeSigNum, 1, 32)),
                                      uint8_t(denominatorPower(file.timeSigDen)),
                                      0x18,
                                      0x08};
    std::vector<MidiTempo> tempos = file.tempos;
    if (tempos.empty()) tempos.push_back({0, 120.0});
    int64_t latest = 0;
    for (const MidiTempo& t : tempos) {
        // Delta times cannot be negative, so a tempo listed after a later one is written at the
        // latest tick reached: ticks 0, 960, 480 give deltas 0, 960, 0.
        appendVarLen(conductor, t.tick > latest ? t.tick - latest : 0);
        latest = std::max(latest, t.tick);
        const uint32_t us = tempoMicros(t.bpm);
        // The three bytes go highest first: 120 bpm is 500000, written as 07 A1 20.
        put(conductor, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    }
    put(conductor, {0x00, 0xFF, 0x2F, 0x00});
    appendTrackChunk(out, conductor);

    struct Event {
        int64_t tick;
        int32_t order;  // 0 note-off, 1 note-on: offs first at one tick
        uint8_t status, d1, d2;
    };
    std::vector<Event> events;
    for (const MidiTrack& track : file.tracks) {
        std::vector<uint8_t> data;
        if (!track.name.empty()) {
            const size_t n = std::min<size_t>(track.name.size(), 127);
            put(data, {0x00, 0xFF, 0x03});
            appendVarLen(data, int64_t(n));
            data.insert(data.end(), track.name.begin(), track.name.begin() + std::ptrdiff_t(n));
        }
        events.clear();
        events.reserve(track.notes.size() * 2);
        for (const MidiNote& note : track.notes) {
            const uint8_t channel = uint8_t(std::clamp(note.channel, 0, 15));
            const uint8_t pitch = uint8_t(std::clamp(note.pitch, 0, 127));
            // At least 1, because a note-on with velocity 0 would be read as a note-off.
            const uint8_t velocity = uint8_t(std::clamp(note.velocity, 1, 127));
            const int64_t start = std::max<int64_t>(note.start, 0);
            // A length of at least one tick keeps the note-off behind its own note-on, which the
            // offs-first order would otherwise reverse.
            const int64_t end = saturatingAdd(start, std::max<int64_t>(note.length, 1));
            events.push_back({start, 1, uint8_t(0x90 | channel), pitch, velocity});
            events.push_back({end, 0, uint8_t(0x80 | channel), pitch, 64});
        }
        // With a note from 0 to 480 and another of the same pitch from 480 to 960, the off at 480
        // has to come before the on, or a player could end the new note at once.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        int64_t previous = 0;
        for (const Event& e : events) {
            // The sort makes ticks ascend from 0 upwards, so the difference is never negative.
            appendVarLen(data, e.tick - previous);
            previous = e.tick;
            put(data, {e.status, e.d1, e.d2});
        }
        put(data, {0x00, 0xFF, 0x2F, 0x00});
        appendTrackChunk(out, data);
    }
    return out;
}

void MidiFile::addTrackFromFrames(const std::string& name, const std::vector<MidiFrameNote>& notes,
                                  int64_t origin, double ticksPerFrame) {
    MidiTrack track;
    track.name = name;
    track.notes.reserve(notes.size());
    for (const MidiFrameNote& n : notes) {
        // Frames are counted from origin and scaled to ticks: with origin 48000 and 0.02 ticks per
        // frame, a start at 72000 becomes tick 480.
        const int64_t start = std::llround(double(n.start - origin) * ticksPerFrame);
        // A note that begins before the origin is left out whole, not shortened. One that rounds
        // to tick 0 stays.
        if (start < 0) continue;
        // Very short notes keep one tick; a length of 0 would be lost on reading the file back.
        const int64_t length = std::max<int64_t>(1, std::llround(double(n.end - n.start) * ticksPerFrame));
        track.notes.push_back({start, length, n.pitch, n.velocity, 0});
    }
    std::stable_sort(track.notes.begin(), track.notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    tracks.push_back(std::move(track));
}

bool writeMidiFile(const std::string& path, const MidiFile& file, std::string& error) {
    const std::vector<uint8_t> bytes = buildMidiFileBytes(file);
    fs::path target;
    try {
        target = utf8ToPath(path);
    } catch (const std::exception&) {
        error = "No se pudo crear el archivo MIDI";
        return false;
    }
    std::error_code ec;
    // An empty file name means the path ends in a separator or is itself empty, so there is no
    // file to write.
    if (fs::is_directory(target, ec) || target.filename().empty()) {
        error = "No se pudo crear el archivo MIDI";
        return false;
    }
    std::string writeError;
    // The whole file is already built in memory, so a failure while building it cannot touch an
    // existing file at the target.
    if (!writeFileAtomic(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         writeError)) {
        // The temporary beside the destination could not be created, or writing or the
        // final replacement failed.
        error = writeError.rfind("No se puede escribir en", 0) == 0 ? "No se pudo crear el archivo MIDI"
                                                                    : "No se pudo escribir el archivo MIDI";
        return false;
    }
    return true;
}

}  // namespace tavro
