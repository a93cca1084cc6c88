// Standard MIDI File reader and writer: hand-made byte strings for every refusal and the
// pairing rules, the writer's bytes and clamps, and mido (Debian's python3-mido) as an
// independent reader of what we write and writer of what we read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "midi/midi_file.h"
#include "support/mido.h"
#include "support/test_support.h"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The string is built from the byte range, not from a C string, so zero bytes inside a file stay
// in it. MIDI headers are full of them, and a constructor that stops at the first zero would cut
// the test data short.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Most significant byte first, the order MIDI chunk lengths use. Each cast keeps only the low 8
// bits of the shifted value, so be32(0x01020304) gives 01 02 03 04.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The `length` argument is what the header declares. The three 16-bit fields are written whatever
// it says, so length 5 gives a header that declares less than it holds, and length 10 gives 4 + 4
// + 10 = 18 bytes.
Bytes header(uint32_t format, uint32_t tracks, uint32_t division, uint32_t length = 6) {
    Bytes h = {'M', 'T', 'h', 'd'};
    for (uint8_t c : be32(length)) h.push_back(c);
    h.insert(h.end(), {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                       uint8_t(division >> 8), uint8_t(division)});
    // Only a declared length above the six standard bytes adds padding; for 5 or 6 the loop does
    // not run.
    for (uint32_t i = 6; i < length; ++i) h.push_back(0);
    return h;
}

// `type` must point to at least four characters, since exactly four are copied and a terminator is
// never looked for. The length is taken from `data`, so a test that needs a wrong length cuts the
// result afterwards.
Bytes chunk(const char* type, const Bytes& data) {
    Bytes c(type, type + 4);
    for (uint8_t v : be32(uint32_t(data.size()))) c.push_back(v);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// A format-1 file at 480 ticks with the given track chunks' event data.
std::string smf(const std::vector<Bytes>& tracks, uint32_t declared = 0xFFFF) {
    // 0xFFFF stands for "as many as given"; another value goes into the header as it is, whatever
    // number of chunks follows. Nothing adds an end-of-track event here, so each test's bytes end
    // exactly as it writes them.
    Bytes f = header(1, declared == 0xFFFF ? uint32_t(tracks.size()) : declared, 480);
    for (const Bytes& t : tracks) {
        const Bytes c = chunk("MTrk", t);
        f.insert(f.end(), c.begin(), c.end());
    }
    return str(f);
}

// One row of the refusal table: the label shown when it fails, the whole file, and the exact text
// the reader must give. `bytes` is a std::string because the files contain zero bytes.
struct Refusal {
    const char* name;
    std::string bytes;
    const char* message;
};

// Apart from the rows about the start of the file, each row is sound up to its one damaged spot,
// so the message shows which check stopped the reader. The texts are compared whole, so rewording
// a message in the reader means changing it here too.
TEST(MidiReader, RefusesEachDamageWithItsMessage) {
    // Fourteen bytes, as long as a complete MIDI header, so this row is refused for its first four
    // letters and not for being too short.
    const Bytes rmid = {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D', 0, 0};
    // The header declares 10 bytes and loses its last two, leaving 16 of 18. The six bytes with
    // format, track count and division are whole; only the extra part that the reader has to skip
    // runs past the end.
    Bytes longHeaderCut = header(1, 1, 480, 10);
    longHeaderCut.resize(longHeaderCut.size() - 2);
    Bytes cutChunk = header(1, 1, 480);
    // The chunk declares four bytes of events and only three remain after the pop, so its declared
    // end lies one byte beyond the file.
    for (uint8_t c : chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00})) cutChunk.push_back(c);
    cutChunk.pop_back();
    Bytes cutOther = header(1, 1, 480);
    // The same cut in a chunk type the reader would skip. The length has to be checked before the
    // type decides anything, otherwise skipping would move the position past the end of the data.
    for (uint8_t c : chunk("XFIH", {1, 2, 3, 4})) cutOther.push_back(c);
    cutOther.pop_back();
    // In the SMPTE row the division 0xE728 has its top bit set, which marks time code instead of
    // ticks per quarter. The rows with four continuing bytes have bit 7 set in all four, while a
    // MIDI variable-length number has to end by its fourth byte.
    const std::vector<Refusal> cases = {
        {"empty", "", "No es un archivo MIDI (falta la cabecera MThd)"},
        {"13 bytes", str(header(1, 0, 480)).substr(0, 13), "No es un archivo MIDI (falta la cabecera MThd)"},
        {"RIFF", str(rmid), "No es un archivo MIDI (falta la cabecera MThd)"},
        {"header length 5", str(header(1, 0, 480, 5)) + std::string(1, '\0'), "Cabecera MIDI no valida"},
        {"header extra cut", str(longHeaderCut), "Archivo MIDI cortado"},
        {"format 3", str(header(3, 0, 480)), "Formato MIDI desconocido (3)"},
        {"format 2", str(header(2, 0, 480)),
         "Los archivos MIDI de formato 2 (patrones independientes) no se pueden importar"},
        {"SMPTE", str(header(1, 0, 0xE728)), "Los archivos MIDI con tiempo SMPTE no se pueden importar"},
        {"division 0", str(header(1, 0, 0)), "Resolucion MIDI no valida"},
        {"track past the end", str(cutChunk), "Pista MIDI cortada"},
        {"other chunk past the end", str(cutOther), "Pista MIDI cortada"},
        {"delta of four continuing bytes", smf({{0xFF, 0xFF, 0xFF, 0xFF, 0x00}}), "Pista MIDI danada"},
        {"nothing after a delta", smf({{0x00}}), "Pista MIDI danada"},
        {"status without data", smf({{0x00, 0x90}}), "Pista MIDI danada"},
        {"second data byte missing", smf({{0x00, 0x90, 0x3C}}), "Pista MIDI danada"},
        {"sysex longer than the chunk", smf({{0x00, 0xF0, 0x05, 0x01}}), "Pista MIDI danada"},
        {"sysex length missing", smf({{0x00, 0xF0}}), "Pista MIDI danada"},
        {"meta type missing", smf({{0x00, 0xFF}}), "Evento meta cortado"},
        {"meta length past the chunk", smf({{0x00, 0xFF, 0x03, 0x09, 'a'}}), "Evento meta cortado"},
        {"meta length of four continuing bytes", smf({{0x00, 0xFF, 0x03, 0x81, 0x81, 0x81, 0x81}}),
         "Evento meta cortado"},
        {"system status F1", smf({{0x00, 0xF1}}), "Evento de sistema no valido en un archivo MIDI"},
        {"system status FE", smf({{0x00, 0xFE}}), "Evento de sistema no valido en un archivo MIDI"},
        {"data byte first", smf({{0x00, 0x3C, 0x40}}), "Evento MIDI sin estado"},
        {"data after a meta event", smf({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x00}}),
         "Evento MIDI sin estado"},
        {"data after sysex", smf({{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x00}}),
         "Evento MIDI sin estado"},
        {"data byte with bit 7", smf({{0x00, 0x90, 0x3C, 0x90}}), "Dato MIDI no valido"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile out;
        // The text starts out filled so that a refusal that forgets to set its message fails the
        // comparison below instead of passing with something left over.
        std::string error = "old text";
        EXPECT_FALSE(parseMidiFile(c.bytes, out, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST(MidiReader, HeaderAndChunkRules) {
    MidiFile f;
    std::string error;
    // A longer header is skipped; a declared track with nothing after the header is fine.
    ASSERT_TRUE(parseMidiFile(str(header(0, 1, 96, 10)), f, error)) << error;
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.ticksPerQuarter, 96);
    EXPECT_TRUE(f.tracks.empty());
    // A track count of 0 reads no chunk even when some follow.
    Bytes zero = header(1, 0, 480);
    // The chunk is a valid track named "x", so an empty result can only come from the count of 0
    // and not from a track that had nothing to offer.
    for (uint8_t c : chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'x', 0x00, 0xFF, 0x2F, 0x00})) zero.push_back(c);
    ASSERT_TRUE(parseMidiFile(str(zero), f, error));
    EXPECT_TRUE(f.tracks.empty());
    // Another chunk type is skipped and not counted; only the declared two MTrk are read.
    Bytes mixed = header(1, 2, 480);
    for (const Bytes& c :
         {chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'a'}), chunk("XYZW", {9, 9}),
          chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'b'}), chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'c'})})
        mixed.insert(mixed.end(), c.begin(), c.end());
    ASSERT_TRUE(parseMidiFile(str(mixed), f, error)) << error;
    // The chunks come as a, XYZW, b, c with two declared. Counting XYZW would leave only "a", and
    // ignoring the declared count would bring in "c" as well.
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].name, "a");
    EXPECT_EQ(f.tracks[1].name, "b");
    // An empty chunk is a track with no name and no notes.
    ASSERT_TRUE(parseMidiFile(smf({{}}), f, error));
    // `f` held tracks "a" and "b" just before, so a size of 1 also shows that a successful parse
    // replaces the old content instead of adding to it.
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_TRUE(f.tracks[0].name.empty());
    EXPECT_TRUE(f.tracks[0].notes.empty());
}

// Runs the events as the only track of a file and returns the notes the reader paired. Times are
// in ticks, and the bytes need no end-of-track event.
std::vector<MidiNote> notesOf(const Bytes& events) {
    MidiFile f;
    std::string error;
    // A non-fatal check, because googletest's ASSERT macros only work in functions returning void.
    // Execution therefore goes on after a refusal, and the empty test on the next line keeps
    // tracks[0] from being read when there is no track.
    EXPECT_TRUE(parseMidiFile(smf({events}), f, error)) << error;
    return f.tracks.empty() ? std::vector<MidiNote>{} : f.tracks[0].notes;
}

TEST(MidiReader, PairsNotesFirstInFirstOutPerChannelAndPitch) {
    // Running status: two note-ons on channel 0, closed at the end of the track.
    auto n = notesOf({0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x64, 0x20, 0xFF, 0x2F, 0x00});
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].pitch, 60);
    // The end of track falls at 0x10 + 0x20 = 0x30 and closes both open notes: the first lasts
    // 0x30 ticks, and the second, opened at 0x10, lasts 0x20.
    EXPECT_EQ(n[0].length, 0x30);
    EXPECT_EQ(n[1].pitch, 62);
    EXPECT_EQ(n[1].start, 0x10);
    // On 0, on 10, off 20, off 30: (0, 20) and (10, 20).
    n = notesOf({0x00, 0x90, 60, 100, 10, 0x90, 60, 90, 10, 0x80, 60, 0, 10, 0x80, 60, 0});
    // The off at 20 closes the older note and the off at 30 the newer one. Pairing the last note
    // first would give (10, 10) and (0, 30) instead, so the two lengths of 20 pin the rule down.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].start, 0);
    EXPECT_EQ(n[0].length, 20);
    EXPECT_EQ(n[0].velocity, 100);
    EXPECT_EQ(n[1].start, 10);
    EXPECT_EQ(n[1].length, 20);
    EXPECT_EQ(n[1].velocity, 90);
    // An off on its own tick drops the note; an off without an on changes nothing;
    // 90 3C 00 closes like 80 3C 40.
    EXPECT_TRUE(notesOf({0x00, 0x90, 60, 100, 0x00, 0x80, 60, 64}).empty());
    n = notesOf({0x00, 0x80, 61, 64, 0x00, 0x90, 60, 100, 0x20, 0x90, 60, 0x00});
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].length, 0x20);
    // Channels 0 and 9 are paired apart; equal starts keep their closing order.
    n = notesOf({0x00, 0x90, 60, 100, 0x00, 0x99, 60, 110, 0x05, 0x89, 60, 0, 0x05, 0x80, 60, 0});
    ASSERT_EQ(n.size(), 2u);
    // Channel 0 opens first in the file but closes at tick 10, while channel 9 closes at tick 5.
    // Both start at 0, so the note that closed first leads the list.
    EXPECT_EQ(n[0].channel, 9);
    EXPECT_EQ(n[0].length, 5);
    EXPECT_EQ(n[0].velocity, 110);
    EXPECT_EQ(n[1].channel, 0);
    EXPECT_EQ(n[1].length, 10);
    // Open at 40, end of track at 100: length 60; one opened at 100 itself is dropped.
    n = notesOf({40, 0x90, 60, 100, 60, 0x90, 62, 100, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 64, 100});
    // Pitch 62 opens at 40 + 60 = 100, the same tick as the end of track, and would have length 0,
    // so it goes. Pitch 64 comes after the end of track and is not read at all.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].start, 40);
    EXPECT_EQ(n[0].length, 60);
    // Controllers, program change, pressure and pitch bend between notes are dropped.
    n = notesOf({0x00, 0xB0, 7,  100,  0x00, 0xC0, 5,   0x00, 0xD0, 9,  0x00,
                 0xE0, 0,    64, 0x00, 0x90, 60,   100, 0x08, 0x80, 60, 0});
    // These events differ in size: B0 and E0 carry two data bytes, C0 and D0 only one. Taking the
    // wrong number would shift the bytes after them, and the note-on would be lost or the track
    // refused.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].length, 8);
}

TEST(MidiReader, TemposTimeSignatureAndNames) {
    MidiFile f;
    std::string error;
    const Bytes conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,     // 120 bpm
                             0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00,     // 0: ignored
                             0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0,  // length 4: ignored
                             0x10, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01,     // 999 after clamping
                             0x10, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF};    // 20 after clamping
    // The denominator is stored as a power of two, so 06 03 means 6/8. The signature sits in the
    // second track, which shows that the reader does not look for it in the first track alone. The
    // delta 83 60 is 3 x 128 + 96 = 480 ticks.
    const Bytes second = {0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8 at tick 0
                          0x00, 0xFF, 0x03, 0x00,                          // empty name
                          0x00, 0xFF, 0x03, 0x03, 'V',  'o',  'z',  0x00, 0xFF, 0x03, 0x01,
                          'X',  0x83, 0x60, 0xFF, 0x58, 0x04, 0x02, 0x02, 0x18, 0x08};  // at 480: ignored
    ASSERT_TRUE(parseMidiFile(smf({conductor, second}), f, error)) << error;
    // Five tempo events go in and three come out: the zero value and the one with the wrong length
    // leave no entry behind.
    ASSERT_EQ(f.tempos.size(), 3u);
    EXPECT_DOUBLE_EQ(f.tempos[0].bpm, 120.0);
    // The file gives microseconds per quarter note and bpm is 60,000,000 divided by that. One
    // microsecond would be 60,000,000 bpm and is held at 999; 0xFFFFFF gives about 3.6 bpm and is
    // raised to 20.
    EXPECT_DOUBLE_EQ(f.tempos[1].bpm, 999.0);
    EXPECT_EQ(f.tempos[1].tick, 0x10);
    EXPECT_DOUBLE_EQ(f.tempos[2].bpm, 20.0);
    EXPECT_EQ(f.timeSigNum, 6);
    EXPECT_EQ(f.timeSigDen, 8);
    // The empty name does not count, and the first name with text wins, so the later "X" does not
    // replace "Voz".
    EXPECT_EQ(f.tracks[1].name, "Voz");
    struct Sig {
        uint8_t num, power;
        int wantNum, wantDen;
    };
    // The numerator is held to 1..32 and the denominator to at most 32: power 7 means 128 and
    // power 6 means 64, and both become 32, while power 0 gives a denominator of 1.
    for (const Sig s :
         {Sig{0, 2, 1, 4}, Sig{40, 2, 32, 4}, Sig{3, 7, 3, 32}, Sig{5, 6, 5, 32}, Sig{7, 0, 7, 1}}) {
        SCOPED_TRACE(int(s.num) * 100 + s.power);
        // The event carries only two data bytes instead of the usual four. Numerator and power are
        // enough for the reader.
        ASSERT_TRUE(parseMidiFile(smf({{0x00, 0xFF, 0x58, 0x02, s.num, s.power}}), f, error));
        EXPECT_EQ(f.timeSigNum, s.wantNum);
        EXPECT_EQ(f.timeSigDen, s.wantDen);
    }
    // Bytes after the end of track are ignored; a track may end without one.
    ASSERT_TRUE(parseMidiFile(
        smf({{0x00, 0xFF, 0x2F, 0x00, 0xF1, 0xF1}, {0x00, 0x90, 60, 1, 0x01, 0x80, 60, 0}}), f, error))
        << error;
    // F1 is refused as a system status when it is read, as the refusal table shows, so this parse
    // succeeds only because the first track stops at its end-of-track event. The second track has
    // no such event and still gives its note.
    EXPECT_EQ(f.tracks[1].notes.size(), 1u);
}

TEST(MidiReader, FileSizeLimitIsCheckedBeforeReading) {
    const fs::path dir = test::makeTempDir("midi");
    const fs::path exact = dir / "exacto.mid", over = dir / "grande.mid";
    // A valid file padded to exactly 64 MiB with a trailing unknown chunk.
    Bytes f = header(1, 1, 480);
    const Bytes track = chunk("MTrk", {0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0});
    f.insert(f.end(), track.begin(), track.end());
    // The padding is made of zeros after the single declared track. The reader stops once it has
    // its one track, so these bytes bring the file to the exact limit without being read as
    // events.
    const size_t padding = size_t(kMaxMidiFileBytes) - f.size();
    {
        // The inner block closes the stream before the file is copied and measured; without it
        // some bytes could still be waiting in the buffer.
        std::ofstream o(exact, std::ios::binary);
        o.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        o.write(std::string(padding, '\0').data(), std::streamsize(padding));
    }
    fs::copy_file(exact, over);
    // Growing the copy by one byte leaves the MIDI content the same, so size alone separates the
    // accepted file from the refused one.
    fs::resize_file(over, fs::file_size(exact) + 1);
    MidiFile out;
    std::string error;
    EXPECT_TRUE(readMidiFile(exact.string(), out, error)) << error;
    EXPECT_EQ(out.tracks.size(), 1u);
    EXPECT_FALSE(readMidiFile(over.string(), out, error));
    EXPECT_EQ(error, "El archivo MIDI es demasiado grande");
    EXPECT_FALSE(readMidiFile((dir / "no existe.mid").string(), out, error));
    EXPECT_EQ(error, "No se pudo abrir el archivo MIDI");
    EXPECT_FALSE(readMidiFile(dir.string(), out, error));
    EXPECT_EQ(error, "No se pudo abrir el archivo MIDI");
    fs::remove_all(dir);
}

// Two digits, a space and the terminator fill the four bytes of `buf`. The last space is dropped
// so that results compare with plain literals, and the guard is there because pop_back on an empty
// string is undefined.
std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

TEST(MidiWriter, WorkedExampleByteForByte) {
    MidiFile f;
    // A file without tracks or tempos still gets its conductor track: 14 bytes of header, 8 of
    // chunk header and 0x13 = 19 of events (time signature 8, tempo 7, end of track 4), 41 in all.
    // The defaults are 960 ticks, 4/4 and 120 bpm.
    const std::vector<uint8_t> empty = buildMidiFileBytes(f);
    EXPECT_EQ(empty.size(), 41u);
    EXPECT_EQ(
        hex(empty),
        "4D 54 68 64 00 00 00 06 00 01 00 01 03 C0 4D 54 72 6B 00 00 00 13 00 FF 58 04 04 02 18 08 00 FF 51 "
        "03 07 A1 20 00 FF 2F 00");
    // One quarter note on pitch 36 (0x24). The header now counts two tracks. The off comes 960 = 7
    // x 128 + 64 ticks later, written 87 40, with its own status byte 80 and release velocity 64
    // (0x40). The new chunk holds 8 + 4 + 5 + 4 = 21 (0x15) bytes.
    f.tracks.push_back({"MIDI", {{0, 960, 36, 100, 0}}});
    const std::vector<uint8_t> one = buildMidiFileBytes(f);
    EXPECT_EQ(hex(one),
              "4D 54 68 64 00 00 00 06 00 01 00 02 03 C0 4D 54 72 6B 00 00 00 13 00 FF 58 04 04 02 18 08 "
              "00 FF 51 03 07 A1 20 00 FF 2F 00 4D 54 72 6B 00 00 00 15 00 FF 03 04 4D 49 44 49 00 90 24 64 "
              "87 40 80 24 40 00 FF 2F 00");
}

TEST(MidiWriter, VarLenAndClamps) {
    struct V {
        int64_t value;
        const char* bytes;
    };
    // Each byte carries seven bits, highest group first, with bit 7 set on all but the last, so
    // 128 becomes 81 00. Four bytes hold 28 bits; a larger value is written as the largest that
    // fits, and a negative one as 0.
    for (const V v : {V{0, "00"}, V{127, "7F"}, V{128, "81 00"}, V{960, "87 40"},
                      V{0x0FFFFFFF, "FF FF FF 7F"}, V{0x10000000, "FF FF FF 7F"}, V{-5, "00"}}) {
        SCOPED_TRACE(v.value);
        std::vector<uint8_t> b;
        appendVarLen(b, v.value);
        EXPECT_EQ(hex(b), v.bytes);
    }
    auto division = [](int32_t tpq) {
        MidiFile f;
        f.ticksPerQuarter = tpq;
        const auto b = buildMidiFileBytes(f);
        // The division is the last field of the header, after the type (4 bytes), length (4),
        // format (2) and track count (2), high byte first.
        return (b[12] << 8) | b[13];
    };
    EXPECT_EQ(division(10), 24);
    // 32767 is the largest value that leaves the top bit clear. With that bit set the field would
    // mean SMPTE time, which the reader refuses.
    EXPECT_EQ(division(40000), 32767);
    auto signature = [](int32_t num, int32_t den) {
        MidiFile f;
        f.timeSigNum = num;
        f.timeSigDen = den;
        const auto b = buildMidiFileBytes(f);
        // The first event begins at 14 + 8 = 22 with 00 FF 58 04, so the numerator is byte 26 and
        // the power of the denominator byte 27.
        return std::make_pair(int(b[26]), int(b[27]));
    };
    // A denominator that is not a power of two goes up to the next one: 6 is written as 8 (power
    // 3) and 3 as 4 (power 2). A numerator of 0 becomes 1, and 64 is held at 32 (power 5).
    EXPECT_EQ(signature(0, 6), std::make_pair(1, 3));
    EXPECT_EQ(signature(40, 1), std::make_pair(32, 0));
    EXPECT_EQ(signature(3, 64), std::make_pair(3, 5));
    EXPECT_EQ(signature(7, 3), std::make_pair(7, 2));
    auto tempoBytes = [](double bpm) {
        MidiFile f;
        f.tempos.push_back({0, bpm});
        const auto b = buildMidiFileBytes(f);
        // The tempo event follows the 8-byte time signature, so it begins at byte 30. After 00 FF
        // 51 03 its three data bytes are 34 to 36.
        return hex({b[34], b[35], b[36]});
    };
    // The writer keeps tempos within 20..999 bpm. 10 is written as 20, 60,000,000 / 20 = 3,000,000
    // = 2D C6 C0; 1000 is written as 999, about 60,060 microseconds = 00 EA 9C.
    EXPECT_EQ(tempoBytes(10), "2D C6 C0");
    EXPECT_EQ(tempoBytes(1000), "00 EA 9C");
    EXPECT_EQ(tempoBytes(120), "07 A1 20");

    // Note clamps and the order of events at one tick.
    MidiFile f;
    std::string name(200, 'n');
    // The first note breaks every range at once (start -50, length 0, pitch 200, velocity 0,
    // channel 20). The writer brings each value to its nearest limit instead of leaving the note
    // out, which is why three notes come back.
    f.tracks.push_back({name, {{-50, 0, 200, 0, 20}, {0, 480, 60, 90, 0}, {480, 480, 60, 91, 0}}});
    const auto bytes = buildMidiFileBytes(f);
    MidiFile back;
    std::string error;
    ASSERT_TRUE(parseMidiFile(str(bytes), back, error)) << error;
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_TRUE(back.tracks[0].name.empty());
    EXPECT_TRUE(back.tracks[0].notes.empty());
    EXPECT_EQ(back.tracks[1].name, std::string(127, 'n'));
    const auto& n = back.tracks[1].notes;
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].channel, 15);  // channel 20 written as 15 (9F / 8F)
    EXPECT_EQ(n[0].pitch, 127);
    EXPECT_EQ(n[0].velocity, 1);
    EXPECT_EQ(n[0].start, 0);
    EXPECT_EQ(n[0].length, 1);   // a length of 0 gives an off one tick later
    EXPECT_EQ(n[2].start, 480);  // the first note's off at 480 comes before the second's on
    EXPECT_EQ(n[2].length, 480);
    EXPECT_EQ(n[2].velocity, 91);
    // `f` has no tempo of its own; the one read back is the 120 bpm the writer puts in when the
    // list is empty.
    EXPECT_EQ(back.tempos.size(), 1u);
    // A gap beyond the largest delta is written as 0x0FFFFFFF.
    MidiFile far;
    far.tracks.push_back({"", {{int64_t(0x20000000), 1, 60, 100, 0}}});
    const auto farBytes = buildMidiFileBytes(far);
    const std::string farText = hex(farBytes);
    // 0x20000000 is beyond what four bytes can hold, so the note-on moves forward to tick
    // 0x0FFFFFFF. The bytes are searched directly, with the note-on right after the delta, to see
    // exactly what was written.
    EXPECT_NE(farText.find("FF FF FF 7F 90 3C 64"), std::string::npos);
}

TEST(MidiWriter, FailedWriteLeavesThePreviousFileWhole) {
    const fs::path dir = test::makeTempDir("midi");
    const fs::path target = dir / "tema.mid";
    MidiFile f;
    f.tracks.push_back({"Bajo", {{0, 480, 40, 100, 0}}});
    std::string error;
    ASSERT_TRUE(writeMidiFile(target.string(), f, error)) << error;
    std::string before;
    ASSERT_TRUE(readFile(target, before, error));
    EXPECT_EQ(before, str(buildMidiFileBytes(f)));
    // The writer works through a neighbouring file with .tmp added to the name, and nothing of it
    // may remain after a successful write.
    EXPECT_FALSE(fs::exists(dir / "tema.mid.tmp"));
    // A missing folder and a folder as the destination cannot be created.
    EXPECT_FALSE(writeMidiFile((dir / "no" / "x.mid").string(), f, error));
    EXPECT_EQ(error, "No se pudo crear el archivo MIDI");
    EXPECT_FALSE(writeMidiFile(dir.string(), f, error));
    EXPECT_EQ(error, "No se pudo crear el archivo MIDI");
    // A temporary that cannot be created (a folder in its place) leaves the old file whole.
    fs::create_directory(dir / "tema.mid.tmp");
    // The inner folder keeps tema.mid.tmp from being empty, so an ordinary remove cannot clear it
    // out of the way before the write.
    fs::create_directory(dir / "tema.mid.tmp" / "x");
    // An empty MidiFile gives different bytes from `f`, so the comparison below would notice if
    // the old file had been replaced or cut.
    MidiFile other;
    EXPECT_FALSE(writeMidiFile(target.string(), other, error));
    std::string after;
    ASSERT_TRUE(readFile(target, after, error));
    EXPECT_EQ(after, before);
    fs::remove_all(dir);
}

using test::haveMido;
using test::kMidoPython;

// mido reads the whole of a project-like export: type 1, 960 ticks, the conductor and two
// tracks with their names, the time signature, the tempo and every note's ticks.
TEST(MidiWriter, MidoReadsWhatWeWrite) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    const fs::path dir = test::makeTempDir("midi");
    MidiFile f;
    f.timeSigNum = 3;
    f.timeSigDen = 4;
    f.tempos.push_back({0, 100.0});
    f.tracks.push_back({"Synth", {{0, 960, 60, 100, 0}, {960, 480, 64, 90, 0}, {960, 480, 67, 80, 0}}});
    f.tracks.push_back({"Bateria", {{0, 240, 36, 120, 9}, {480, 240, 38, 110, 9}}});
    const fs::path path = dir / "proyecto.mid";
    std::string error;
    ASSERT_TRUE(writeMidiFile(path.string(), f, error)) << error;
    // The note messages as mido lists them.
    const std::vector<std::string> notes = {
        R"(elif msg.type in ("note_on", "note_off"): )"
        R"(print(i, msg.type, tick, msg.note, msg.velocity, msg.channel))"};
    std::string out;
    // The snippet begins with elif because midoListing puts it into a chain of conditions in its
    // own script. The status is checked first, with the collected output as the message, so that a
    // Python error shows up as itself and not as a text difference.
    ASSERT_EQ(test::midoListing(path, notes, out), 0) << out;
    // Track 0 is the conductor, so the file's own tracks count from 1. At tick 960 the off of 60
    // comes before the ons of 64 and 67, and each off carries velocity 64. 100 bpm is 60,000,000 /
    // 100 = 600,000 microseconds a beat.
    const std::string want =
        "type 1 tpb 960 tracks 3\n"
        "0 sig 3 4\n0 tempo 600000\n"
        "1 name Synth\n1 note_on 0 60 100 0\n1 note_off 960 60 64 0\n1 note_on 960 64 90 0\n"
        "1 note_on 960 67 80 0\n1 note_off 1440 64 64 0\n1 note_off 1440 67 64 0\n"
        "2 name Bateria\n2 note_on 0 36 120 9\n2 note_off 240 36 64 9\n2 note_on 480 38 110 9\n"
        "2 note_off 720 38 64 9\n";
    EXPECT_EQ(out, want);
    fs::remove_all(dir);
}

// We read what mido writes: type 0 and 1, running status, note_on velocity 0 as an off,
// controllers, program changes, pitch bend and sysex between notes, several tempos and
// time signatures; then our writer's output read by mido keeps notes, names and tempos.
TEST(MidiReader, ReadsWhatMidoWritesAndRoundTrips) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    const fs::path dir = test::makeTempDir("midi");
    // mido's `time` is the delta from the previous message, so pitch 60 lasts 10 + 10 + 0 + 460 =
    // 480 ticks across the controller, the bend and the sysex. Pitch 62 runs from 480 to 720, and
    // there the second tempo, the second signature and the drum note all fall.
    const std::string make = R"(
import sys, mido
out = sys.argv[1]
for kind in (0, 1):
    m = mido.MidiFile(type=kind, ticks_per_beat=480)
    a = mido.MidiTrack(); m.tracks.append(a)
    a.append(mido.MetaMessage("track_name", name="Lead", time=0))
    a.append(mido.MetaMessage("time_signature", numerator=6, denominator=8, time=0))
    a.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    a.append(mido.Message("program_change", program=5, channel=1, time=0))
    a.append(mido.Message("note_on", note=60, velocity=100, channel=1, time=0))
    a.append(mido.Message("control_change", control=7, value=90, channel=1, time=10))
    a.append(mido.Message("pitchwheel", pitch=1000, channel=1, time=10))
    a.append(mido.Message("sysex", data=[1, 2, 3], time=0))
    a.append(mido.Message("note_on", note=60, velocity=0, channel=1, time=460))
    a.append(mido.Message("note_on", note=62, velocity=80, channel=1, time=0))
    a.append(mido.Message("note_on", note=62, velocity=0, channel=1, time=240))
    a.append(mido.MetaMessage("set_tempo", tempo=400000, time=0))
    a.append(mido.MetaMessage("time_signature", numerator=2, denominator=4, time=0))
    a.append(mido.Message("note_on", note=36, velocity=127, channel=9, time=0))
    a.append(mido.Message("note_off", note=36, velocity=0, channel=9, time=120))
    if kind == 1:
        b = mido.MidiTrack(); m.tracks.append(b)
        b.append(mido.MetaMessage("track_name", name="Bajo", time=0))
        b.append(mido.Message("note_on", note=40, velocity=70, channel=2, time=960))
        b.append(mido.Message("note_off", note=40, velocity=0, channel=2, time=480))
    m.save(out + "/mido%d.mid" % kind)
)";
    std::string out;
    ASSERT_EQ(test::runCommand({kMidoPython, "-c", make, dir.string()}, &out), 0) << out;
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        MidiFile f;
        std::string error;
        ASSERT_TRUE(readMidiFile((dir / ("mido" + std::to_string(kind) + ".mid")).string(), f, error))
            << error;
        EXPECT_EQ(f.format, kind);
        EXPECT_EQ(f.ticksPerQuarter, 480);
        // The 2/4 at tick 720 does not replace it: the signature at tick 0 stands for the whole
        // file.
        EXPECT_EQ(f.timeSigNum, 6);
        EXPECT_EQ(f.timeSigDen, 8);
        ASSERT_EQ(f.tempos.size(), 2u);
        EXPECT_DOUBLE_EQ(f.tempos[0].bpm, 120.0);
        EXPECT_EQ(f.tempos[1].tick, 720);
        EXPECT_DOUBLE_EQ(f.tempos[1].bpm, 150.0);
        ASSERT_EQ(f.tracks.size(), size_t(kind == 0 ? 1 : 2));
        EXPECT_EQ(f.tracks[0].name, "Lead");
        // The first track is the same in both kinds of file, so these checks serve for both. Its
        // notes use channels 1 and 9 and stay together, since the reader does not split a track by
        // channel.
        const auto& n = f.tracks[0].notes;
        ASSERT_EQ(n.size(), 3u);
        EXPECT_EQ(n[0].start, 0);
        EXPECT_EQ(n[0].length, 480);
        EXPECT_EQ(n[0].channel, 1);
        EXPECT_EQ(n[1].pitch, 62);
        EXPECT_EQ(n[1].start, 480);
        EXPECT_EQ(n[1].length, 240);
        EXPECT_EQ(n[2].channel, 9);
        EXPECT_EQ(n[2].length, 120);
        if (kind == 1) {
            EXPECT_EQ(f.tracks[1].name, "Bajo");
            ASSERT_EQ(f.tracks[1].notes.size(), 1u);
            EXPECT_EQ(f.tracks[1].notes[0].start, 960);
        }
        // Ours written, mido reading it back: the same notes, names and tempos.
        const fs::path again = dir / ("again" + std::to_string(kind) + ".mid");
        ASSERT_TRUE(writeMidiFile(again.string(), f, error)) << error;
        // The script pairs notes as our reader does, the oldest open note of a channel and key
        // first. It prints names, tempos and signatures while it walks the tracks and the sorted
        // notes at the end, which sets the order of the expected text.
        const std::string dump = R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
notes = []
for i, t in enumerate(m.tracks):
    tick = 0; open = {}
    for msg in t:
        tick += msg.time
        if msg.type == "track_name": print("name", i, msg.name)
        if msg.type == "set_tempo": print("tempo", tick, msg.tempo)
        if msg.type == "time_signature": print("sig", tick, msg.numerator, msg.denominator)
        if msg.type == "note_on" and msg.velocity > 0: open.setdefault((msg.channel, msg.note), []).append((tick, msg.velocity))
        elif msg.type in ("note_on", "note_off"):
            s, v = open[(msg.channel, msg.note)].pop(0)
            notes.append((i, s, tick - s, msg.note, v, msg.channel))
for n in sorted(notes): print("note", *n)
)";
        out.clear();
        ASSERT_EQ(test::runCommand({kMidoPython, "-c", dump, again.string()}, &out), 0) << out;
        // Track numbers are one higher than in `f` because the conductor is written first, and it
        // carries both tempos at their own ticks. The 2/4 was dropped on reading, so only 6/8
        // appears.
        std::string want = "sig 0 6 8\ntempo 0 500000\ntempo 720 400000\nname 1 Lead\n";
        if (kind == 1) want += "name 2 Bajo\n";
        want += "note 1 0 480 60 100 1\nnote 1 480 240 62 80 1\nnote 1 720 120 36 127 9\n";
        if (kind == 1) want += "note 2 960 480 40 70 2\n";
        EXPECT_EQ(out, want);
    }
    fs::remove_all(dir);
}

}  // namespace
