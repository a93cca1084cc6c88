// Projects for the project-file tests: one that holds every kind of record, with fixed
// ids so the written document is reproducible, and the media pool it refers to.
#pragma once

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "dsp/fx_kinds.h"
#include "dsp/instrument_kinds.h"
#include "model/project.h"

namespace tavro::test {

// Builds a project in memory with set ids and values, so that two runs give the same data and a
// saved document can be compared as text. fullProject fills the caller's media pool first and then
// refers to its entries by id from clips, attachments and the sampler. Ids come from separate
// number ranges: 20 and 21 for buses, 30 to 51 for effects, 60 and 61 for markers, 99 for the take
// group, 100 to 107 for media, and 200 upwards for tracks and clips. A new record needs an unused
// number, or two records would share an id. withoutSavedAt removes the one value that changes with
// the time of saving.
inline std::string fixedId(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", n);
    return buf;
}

inline std::shared_ptr<MediaItem> mediaItem(const std::string& id, const std::string& name,
                                            const std::string& path) {
    auto item = std::make_shared<MediaItem>();
    item->id = id;
    item->name = name;
    item->path = path;
    item->probe.ok = true;
    item->probe.sampleRate = 44100;
    item->probe.channels = 2;
    // 441000 frames at 44100 per second make ten seconds, longer than any clip built below. The
    // probe is filled in by hand, so no audio file has to exist.
    item->probe.lengthFrames = 441000;
    item->probe.extension = "wav";
    return item;
}

// An effect of the kind with every parameter moved off its default to a legal value.
inline Effect builtinEffect(FxKind kind, int n) {
    Effect fx;
    fx.id = fixedId(n);
    fx.type = kind;
    // Even numbers give enabled effects and odd ones disabled, so both states occur in a project
    // whose effects are numbered in a row.
    fx.enabled = (n % 2) == 0;
    const int k = static_cast<int>(kind);
    // Starting from the defaults matters for entries past paramCount: they are not written to the
    // file, so they can only match after reading if they were left at their defaults.
    fx.params = fxDefaults(k);
    const FxDesc& desc = fxDesc(k);
    for (int i = 0; i < desc.paramCount; ++i) {
        const ParamDesc& p = desc.params[i];
        // Takes the point 37% of the way up the range: from -10 to 10 that is -10 + 20 * 0.37 =
        // -2.6. The clamp that follows keeps the value one that the reader will not alter.
        const float mid = p.minValue + (p.maxValue - p.minValue) * 0.37f;
        fx.params[static_cast<size_t>(i)] = clampFxParam(k, i, mid);
    }
    return fx;
}

// Every kind of record: all roles, an audio track with tuned/restored clips and a take
// group, an instrument track (sampler with a sample) with MIDI clips, buses, sends,
// routing, all ten built-in effects, a plug-in slot with binary state, automation,
// markers, lyrics and applied mastering. Media files are named under `folder`.
inline Project fullProject(MediaPool& pool, const std::filesystem::path& folder) {
    Project p;
    p.id = fixedId(1);
    p.name = "Canción de prueba";
    p.createdAt = "2025-03-07T14:05:09";
    p.sampleRate = 44100;
    p.bpm = 93.5;
    p.timeSigNum = 6;
    p.timeSigDen = 8;
    p.key = "La menor";
    p.masterVolumeDb = -1.5f;
    p.loopEnabled = true;
    p.autoCrossfades = false;
    p.loopStart = 44100;
    p.loopEnd = 441000;

    const std::string in = (folder / "Audio" / "Originals").string() + "/";
    const std::string out = (folder.parent_path() / "Fuera").string() + "/";
    const char* names[] = {"voz.wav",   "voz_afinada.wav", "voz_restaurada.wav", "toma1.wav",
                           "toma2.wav", "bombo.wav",       "orig2.wav",          "rest2.wav"};
    for (int i = 0; i < 8; ++i) {
        const std::string id = fixedId(100 + i);
        // Even entries lie inside the project folder and odd ones in a folder beside it, so paths
        // of both sorts get written. With a folder /a/P, voz_afinada.wav is under /a/Fuera.
        pool[id] = mediaItem(id, names[i], (i % 2 ? out : in) + names[i]);
    }
    // Takes an index into names, so m(5) is the id of bombo.wav.
    const auto m = [](int i) { return fixedId(100 + i); };

    Bus b1;
    b1.id = fixedId(20);
    b1.name = "Reverb bus";
    b1.color = 0x123456;
    b1.volumeDb = -3.0f;
    b1.pan = -0.25f;
    b1.mute = true;
    b1.inserts.push_back(builtinEffect(FxKind::Reverb, 30));
    b1.inserts.push_back(builtinEffect(FxKind::Delay, 31));
    Bus b2;
    b2.id = fixedId(21);
    b2.name = "Bus vacío";
    p.buses = {b1, b2};

    // Shared by tracks and clips: the ten tracks take 200 to 209 and clips go on from 210. Adding
    // a track or clip earlier shifts the ids of those after it.
    int nextId = 200;
    // The index of a track equals its role number, which the code below relies on when it picks
    // tracks 0, 1, 6 and 7.
    for (int role = 0; role <= 9; ++role) {
        Track t;
        t.id = fixedId(nextId++);
        t.name = std::string("Pista ") + roleLabel(static_cast<TrackRole>(role));
        t.role = static_cast<TrackRole>(role);
        t.color = roleColor(t.role);
        t.volumeDb = -0.1f * role;
        t.pan = 0.1f * (role - 5);
        t.mute = role == 3;
        t.solo = role == 4;
        t.polarityInvert = role == 5;
        t.height = 60.0f + role;
        p.tracks.push_back(t);
    }

    // Lead vocal: tune + restore attachments, take group, automation, effects, sends.
    Track& lead = p.tracks[0];
    Clip a;
    a.id = fixedId(nextId++);
    a.mediaId = m(1);
    a.name = "Voz afinada";
    a.start = 1000;
    a.offset = 10;
    a.length = 88200;
    a.gainDb = 1.25f;
    a.fadeIn = 100;
    a.fadeOut = 200;
    // The attachments form a chain: voz.wav was restored to voz_restaurada.wav, which was tuned to
    // voz_afinada.wav. The tuning source must therefore equal the restored file, and the clip's
    // own media is the tuned one.
    a.tune.source = m(2);
    a.tune.tuned = m(1);
    a.tune.sourceOffset = 5;
    a.tune.length = 90000;
    a.tune.key = 4;
    a.tune.scale = 1;
    a.tune.amount = 0.8f;
    a.tune.flatten = 0.3f;
    a.tune.transitionMs = 55.5f;
    a.tune.notes = {{0, 10, 60.2f, 60.0f}, {11, 40, 62.7f, 63.0f}};
    a.restore.source = m(0);
    a.restore.restored = m(2);
    a.restore.noise = true;
    a.restore.noiseDb = 18.0f;
    a.restore.noiseSensitivity = 1.5f;
    a.restore.profileStart = 100;
    a.restore.profileLength = 4410;
    a.restore.clicks = true;
    a.restore.clickSensitivity = 2.0f;
    a.restore.humHz = 50;
    a.restore.humHarmonics = 5;
    a.restore.declip = true;
    lead.clips.push_back(a);
    // Both takes cover the same 40000 frames and share a group id. Take 1 is muted, which leaves
    // take 2 as the one heard.
    for (int take = 1; take <= 2; ++take) {
        Clip c;
        c.id = fixedId(nextId++);
        c.mediaId = m(2 + take);
        c.name = "Toma " + std::to_string(take);
        c.start = 100000;
        c.length = 40000;
        c.muted = take == 1;
        c.takeGroup = fixedId(99);
        c.takeNo = take;
        lead.clips.push_back(c);
    }
    // Points are listed by rising frame with no frame twice, the order the model keeps automation
    // in.
    lead.volumeAutomation = {{0, -3.0f}, {44100, 2.5f}, {88200, -60.0f}};
    lead.inserts.push_back(builtinEffect(FxKind::Eq, 40));
    lead.inserts.push_back(builtinEffect(FxKind::Compressor, 41));
    lead.inserts.push_back(builtinEffect(FxKind::DeEsser, 42));
    lead.inserts.push_back(builtinEffect(FxKind::Gate, 43));
    lead.inserts.push_back(builtinEffect(FxKind::Tune, 44));
    Effect plug;
    plug.id = fixedId(45);
    plug.type = FxKind::Vst3;
    plug.plugin.path = "/usr/lib/vst3/Compresor.vst3";
    plug.plugin.uid = "0123456789ABCDEF0123456789ABCDEF";
    plug.plugin.name = "Compresor";
    plug.plugin.vendor = "Ejemplo";
    // The length of 17 has to be given because the fifth byte is zero; without it the string would
    // end after "TV3S". The bytes FF and 80 are not valid UTF-8, so the state cannot go into JSON
    // as plain text.
    plug.plugin.state = std::string("TV3S\0\x01\xFF\x80 binario\n", 17);
    lead.inserts.push_back(plug);
    lead.sends = {{b1.id, -6.5f, false}, {b2.id, -12.0f, true}};
    lead.output = b2.id;

    // Second vocal: inactive tuning, a restoration alone, saturation.
    Track& second = p.tracks[1];
    Clip r;
    r.id = fixedId(nextId++);
    r.mediaId = m(7);
    r.length = 1000;
    r.restore.source = m(6);
    r.restore.restored = m(7);
    second.clips.push_back(r);
    Clip u;
    u.id = fixedId(nextId++);
    u.mediaId = m(2);
    u.start = 5000;
    u.length = 2000;
    u.tune.source = m(2);
    u.tune.tuned = m(1);
    u.tune.length = 2000;
    // With tuning switched off the clip's media is the tuning source, m(2), whereas the active
    // clip on the lead track uses the tuned file.
    u.tune.active = false;
    second.clips.push_back(u);
    second.inserts.push_back(builtinEffect(FxKind::Saturation, 46));
    second.inserts.push_back(builtinEffect(FxKind::Limiter, 47));

    // Drums become an instrument track: a sampler playing a kick, with MIDI clips.
    Track& drums = p.tracks[6];
    drums.kind = TrackKind::Instrument;
    drums.instrument.type = InstrumentKind::Sampler;
    drums.instrument.params = instrumentDefaults(1);
    const InstrumentDesc& sd = instrumentDesc(1);
    for (int i = 0; i < sd.paramCount; ++i) {
        const ParamDesc& pd = sd.params[i];
        // Uses 61% of each range, by the same method as the effects.
        drums.instrument.params[static_cast<size_t>(i)] =
            clampInstrumentParam(1, i, pd.minValue + (pd.maxValue - pd.minValue) * 0.61f);
    }
    drums.instrument.sample = m(5);
    Clip midi;
    midi.id = fixedId(nextId++);
    midi.name = "Patron";
    midi.start = 0;
    midi.offset = 0;
    midi.length = 88200;
    midi.midi = true;
    midi.notes = {{0, 4410, 36, 100}, {11025, 5, 38, 1}, {22050, 4410, 42, 127}};
    drums.clips.push_back(midi);
    Clip emptyMidi;
    emptyMidi.id = fixedId(nextId++);
    emptyMidi.start = 88200;
    emptyMidi.length = 44100;
    // The flag alone makes this a MIDI clip: it has no notes, no name and no media id. It begins
    // at 88200, where the first pattern ends.
    emptyMidi.midi = true;
    drums.clips.push_back(emptyMidi);

    // Bass: a synth with default parameters.
    Track& bass = p.tracks[7];
    bass.kind = TrackKind::Instrument;

    p.masterInserts.push_back(builtinEffect(FxKind::Eq, 50));
    p.masterInserts.push_back(builtinEffect(FxKind::TpLimiter, 51));

    p.markers = {{fixedId(60), "Estribillo", 44100}, {fixedId(61), "Puente", -5}};
    // The entries are out of time order, and the -1 belongs to a line without a time. Sorting this
    // list here would lose that case.
    p.lyrics = {{44100, "Primera línea"}, {-1, "Sin tiempo"}, {22050, "Antes, fuera de orden"}};

    p.mastering.applied = true;
    p.mastering.preset = "streaming";
    p.mastering.targetLufs = -14.0;
    p.mastering.ceilingDb = -1.0;
    p.mastering.tonal = false;
    p.mastering.glue = true;
    // Names the limiter in masterInserts by its id, so the two numbers must change together. The
    // Eq with id 50 is not listed.
    p.mastering.fxIds = {fixedId(51)};
    p.mastering.lufsBefore = -20.25;
    p.mastering.lufsAfter = -14.1;
    p.mastering.tpBefore = -200.0;
    p.mastering.tpAfter = -1.05;
    p.mastering.maxGrDb = 3.5;
    p.mastering.notes = {"Ganancia +6 dB", "Limitador a -1 dBTP"};
    return p;
}

// The document text with the save time blanked, for comparing two saves.
inline std::string withoutSavedAt(const std::string& text) {
    // Matches one space after the colon, as indented nlohmann output has it. Compact output has no
    // space there, and such text would come back unchanged.
    static const std::regex re("\"savedAt\": \"[^\"]*\"");
    return std::regex_replace(text, re, "\"savedAt\": \"\"");
}

}  // namespace tavro::test
