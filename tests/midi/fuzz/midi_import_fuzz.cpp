// libFuzzer entry for a MIDI file on its way into the project: every file the reader accepts
// is imported as synth tracks (at an insertion frame and tempo the first two bytes pick), the
// project obeys its rules (clips inside the timeline, notes inside 0..127), survives the
// project file writer and reader unchanged, and its notes go out as a file the reader takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_project.h"
#include "model/project_file.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "midi_import_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    tavro::MidiFile file;
    std::string error;
    if (!tavro::parseMidiFile(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), file,
                              error))
        return 0;
    if (tavro::countMidiNotes(file) > 20000) return 0;

    tavro::Project project;
    project.id = "proyecto-fuzz";          // the reader gives a project without an id a fresh one
    project.bpm = 40.0 + double(data[0]);  // 40..295
    const int64_t insertion = int64_t(data[1]) * 48000 - 48000;  // -1 s (taken as 0) .. 254 s
    const std::vector<std::string> ids = tavro::importMidiIntoProject(file, project, insertion, "Archivo");
    if (ids.size() != project.tracks.size()) fail("created ids differ from the tracks");
    for (const tavro::Track& t : project.tracks) {
        for (const tavro::Clip& c : t.clips) {
            if (!c.midi || c.start < 0 || c.length < 1 || c.offset < 0) fail("clip outside its rules");
            for (const tavro::ClipNote& n : c.notes)
                if (n.pitch < 0 || n.pitch > 127 || n.velocity < 1 || n.velocity > 127 || n.length < 1)
                    fail("note outside its rules");
        }
    }

    const std::string written = tavro::projectToJson(project, {}, "/nonexistent-tavro-fuzz/Proyecto");
    tavro::Project again;
    std::vector<tavro::MediaRef> media;
    if (!tavro::projectFromJson(written, "/nonexistent-tavro-fuzz/Proyecto", again, media, error))
        fail("the imported project's file is refused");
    if (!(again == project)) fail("the imported project reads back differently");

    const tavro::MidiFile out = tavro::midiFileFromTracks(project, {});
    const std::vector<uint8_t> bytes = tavro::buildMidiFileBytes(out);
    tavro::MidiFile back;
    if (!tavro::parseMidiFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              back, error))
        fail("the exported notes make a file the reader refuses");
    return 0;
}
