// The automatic mix's preparation on small projects: the refusal, role guesses, vocal chains,
// the shared reverb with its sends, the spread of doubles and harmonies, the gain staging with
// its report lines (decimal commas, the offset, silence, the -40 dB floor), the measuring copy
// rendered against the track alone, and the application to a live project that moved on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render_test_util.h"
#include "foundation/text.h"
#include "model/model_ops.h"
#include "producer/auto_mix.h"

namespace tavro {
namespace {

// A track with one (MIDI-free) clip, so it counts as having audio.
Track& withClip(Project& p, const std::string& name, TrackRole role) {
    // The clip refers to a media id that no pool holds, which is enough here: these projects are
    // prepared, staged or applied but not rendered. The clip id is built from the track id, so
    // clips of two tracks differ even when the tracks share a name.
    Track* t = p.addTrack(name, role);
    Clip c;
    c.id = "c-" + t->id;
    c.mediaId = "m-" + name;
    c.length = 48000;
    t->clips.push_back(c);
    // Tests keep the id rather than this reference when they look at a result, because the
    // prepared project is a separate copy and the id is what finds the same track in it.
    return *t;
}

// Matches a whole line exactly, so wording, signs and decimal commas are all part of what is
// tested. For a line that must be absent and ends in a variable part, search a fragment in
// joined() instead.
bool hasLine(const AutoMixPrep& prep, const std::string& line) {
    return std::find(prep.report.begin(), prep.report.end(), line) != prep.report.end();
}

std::string joined(const AutoMixPrep& prep) {
    std::string all;
    for (const std::string& l : prep.report) all += l + "\n";
    return all;
}

// Gain is target minus measured: the voice needs -19 + 23.4 = +4.4 dB and the beat -20 + 14 = -6
// dB. The largest positive gain is then taken off both, so the voice lands at 0 and the beat at -6
// - 4.4 = -10.4, and the balance between them is kept.
TEST(AutoMixPrep, TheWorkedExampleSetsFadersAndReportsWithCommas) {
    Project p;
    const std::string voz = withClip(p, "Voz", TrackRole::LeadVocal).id;
    const std::string beat = withClip(p, "Beat", TrackRole::Instrumental).id;
    p.masterVolumeDb = -3.0f;
    AutoMixPrep prep = buildAutoMixPrep(p);
    ASSERT_TRUE(prep.ok) << prep.error;
    EXPECT_EQ(prep.measureTrackIds, (std::vector<std::string>{voz, beat}));
    // The preparation has already written its own lines, so the size is noted first and just the
    // lines that stageGains appends are compared.
    const size_t before = prep.report.size();
    prep.stageGains({{voz, -23.4}, {beat, -14.0}});
    EXPECT_FLOAT_EQ(prep.project.findTrack(voz)->volumeDb, 0.0f);
    EXPECT_FLOAT_EQ(prep.project.findTrack(beat)->volumeDb, -10.4f);
    EXPECT_FLOAT_EQ(prep.project.masterVolumeDb, 0.0f);
    const std::vector<std::string> added(prep.report.begin() + std::ptrdiff_t(before), prep.report.end());
    EXPECT_EQ(added, (std::vector<std::string>{
                         "Todas las pistas 4,4 dB por debajo de su objetivo para que ningun fader pase de 0 dB.",
                         "Voz (Voz principal): -23,4 LUFS, objetivo -19, fader +0,0 dB",
                         "Beat (Instrumental): -14,0 LUFS, objetivo -20, fader -10,4 dB"}));
}

// Two different reasons for being passed over: one track has a clip but is muted, the other is
// audible but empty. With neither usable the preparation fails with an error and leaves no report
// lines or ids behind.
TEST(AutoMixPrep, OnlyMutedTracksWithClipsAreRefused) {
    Project p;
    withClip(p, "Voz", TrackRole::LeadVocal).mute = true;
    p.addTrack("Vacia", TrackRole::Instrumental);  // unmuted but without clips
    const AutoMixPrep prep = buildAutoMixPrep(p);
    EXPECT_FALSE(prep.ok);
    EXPECT_EQ(prep.error, "No hay pistas con audio sin silenciar que mezclar.");
    EXPECT_TRUE(prep.report.empty());
    EXPECT_TRUE(prep.measureTrackIds.empty());
}

// One track gets its role from its name and the other already has it. Both must count as harmonies
// before the spread is worked out, or there would be no pair to open to -0.45 and +0.45.
TEST(AutoMixPrep, CoroBecomesHarmoniesWithChainSendAndSpread) {
    Project p;
    const std::string coro = withClip(p, "Coro", TrackRole::Other).id;
    const std::string arm = withClip(p, "Armonia alta", TrackRole::Harmonies).id;
    const AutoMixPrep prep = buildAutoMixPrep(p);
    ASSERT_TRUE(prep.ok);
    const Track& t = *prep.project.findTrack(coro);
    EXPECT_EQ(t.role, TrackRole::Harmonies);
    EXPECT_TRUE(hasLine(prep, "'Coro': papel Armonias (deducido del nombre)."));
    ASSERT_EQ(t.inserts.size(), 4u);  // the vocal chain
    EXPECT_EQ(t.inserts[1].type, FxKind::DeEsser);
    ASSERT_EQ(t.sends.size(), 1u);
    EXPECT_FLOAT_EQ(t.sends[0].levelDb, -13.0f);
    EXPECT_FALSE(t.sends[0].preFader);
    EXPECT_FLOAT_EQ(t.pan, -0.45f);
    EXPECT_FLOAT_EQ(prep.project.findTrack(arm)->pan, 0.45f);
    EXPECT_TRUE(hasLine(prep, "Armonias: abiertas a izquierda y derecha (45)."));
    EXPECT_TRUE(hasLine(prep, "Cadena de voz (corte de graves, de-esser, compresor y EQ de presencia) en 2 pistas."));
    EXPECT_TRUE(hasLine(prep, "Envio a la reverb desde 2 voces."));
    // The live project was not touched.
    EXPECT_EQ(p.findTrack(coro)->role, TrackRole::Other);
    EXPECT_TRUE(p.buses.empty());
}

// Sides alternate in track order starting on the left, so an odd third double goes left again. A
// track already panned by hand keeps its place, and a role with a single track stays in the
// centre.
TEST(AutoMixPrep, DoublesAlternateAndPannedOrSingleTracksStay) {
    Project p;
    std::vector<std::string> ids;
    for (const char* n : {"Doble 1", "Doble 2", "Doble 3"}) ids.push_back(withClip(p, n, TrackRole::Doubles).id);
    withClip(p, "Doble abierta", TrackRole::Doubles).pan = 0.8f;
    const std::string lone = withClip(p, "Adlib", TrackRole::Adlibs).id;
    const AutoMixPrep prep = buildAutoMixPrep(p);
    const float expected[] = {-0.30f, 0.30f, -0.30f};
    for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(prep.project.findTrack(ids[i])->pan, expected[i]) << i;
    EXPECT_FLOAT_EQ(prep.project.tracks[3].pan, 0.8f);
    EXPECT_FLOAT_EQ(prep.project.findTrack(lone)->pan, 0.0f);
    EXPECT_TRUE(hasLine(prep, "Dobles: abiertas a izquierda y derecha (30)."));
    // A fragment is searched because the full line would end in a width, and no width is expected
    // for a lone adlib.
    EXPECT_EQ(joined(prep).find("Adlibs: abiertas"), std::string::npos);
    // Sends by role: doubles -18, adlibs -14.
    EXPECT_FLOAT_EQ(prep.project.findTrack(ids[0])->sends.at(0).levelDb, -18.0f);
    EXPECT_FLOAT_EQ(prep.project.findTrack(lone)->sends.at(0).levelDb, -14.0f);
}

// Effects and sends are decided separately. The lead has its own compressor, so it gets no chain
// but does get the reverb send; the second voice has a send already, so it gets the chain but no
// reverb send. That is why both report lines count one track.
TEST(AutoMixPrep, OwnEffectsStayAndExistingSendsGetNoReverb) {
    Project p;
    Track& own = withClip(p, "Voz", TrackRole::LeadVocal);
    addBuiltinEffect(own.inserts, FxKind::Compressor);
    const std::string ownId = own.id;
    const std::string delayBus = p.addBus("Delay");
    Track& sent = withClip(p, "Segunda", TrackRole::SecondVocal);
    const std::string sentId = sent.id;
    ASSERT_TRUE(p.setSend(sentId, delayBus, -9.0f, true));
    const AutoMixPrep prep = buildAutoMixPrep(p);
    const Track& a = *prep.project.findTrack(ownId);
    ASSERT_EQ(a.inserts.size(), 1u);
    EXPECT_EQ(a.inserts[0].type, FxKind::Compressor);
    EXPECT_TRUE(hasLine(prep, "'Voz' ya tenia efectos: no se tocan."));
    ASSERT_EQ(a.sends.size(), 1u);
    EXPECT_FLOAT_EQ(a.sends[0].levelDb, -16.0f);
    const Track& b = *prep.project.findTrack(sentId);
    ASSERT_EQ(b.sends.size(), 1u);
    EXPECT_EQ(b.sends[0].bus, delayBus);
    EXPECT_TRUE(hasLine(prep, "Envio a la reverb desde 1 voz."));
    EXPECT_TRUE(hasLine(prep, "Cadena de voz (corte de graves, de-esser, compresor y EQ de presencia) en 1 pista."));
}

// Neither a bus without effects nor the position of the reverb within a bus may mislead the
// search: the reverb sits third in its chain, and a later bus has one too. The earlier bus wins
// and the count of three buses stays unchanged.
TEST(AutoMixPrep, TheFirstBusCarryingAReverbIsReused) {
    Project p;
    const std::string voz = withClip(p, "Voz", TrackRole::LeadVocal).id;
    p.addBus("Vacio");
    const std::string first = p.addBus("Sala");
    Bus* sala = p.findBus(first);
    addBuiltinEffect(sala->inserts, FxKind::Eq);
    addBuiltinEffect(sala->inserts, FxKind::Compressor);
    addBuiltinEffect(sala->inserts, FxKind::Reverb);  // third effect
    const std::string second = p.addBus("Hall");
    addBuiltinEffect(p.findBus(second)->inserts, FxKind::Reverb);
    const AutoMixPrep prep = buildAutoMixPrep(p);
    EXPECT_EQ(prep.project.buses.size(), 3u);
    EXPECT_EQ(prep.project.findTrack(voz)->sends.at(0).bus, first);
    EXPECT_EQ(joined(prep).find("Bus 'Reverb' creado"), std::string::npos);
}

TEST(AutoMixPrep, WithoutAReverbBusOneIsCreated) {
    Project p;
    const std::string voz = withClip(p, "Voz", TrackRole::LeadVocal).id;
    withClip(p, "Beat", TrackRole::Instrumental);
    const AutoMixPrep prep = buildAutoMixPrep(p);
    ASSERT_EQ(prep.project.buses.size(), 1u);
    const Bus& bus = prep.project.buses[0];
    EXPECT_EQ(bus.name, "Reverb");
    EXPECT_EQ(bus.color, 0x2EC4B6u);
    ASSERT_EQ(bus.inserts.size(), 1u);
    EXPECT_EQ(bus.inserts[0].type, FxKind::Reverb);
    // The bus carries reverb alone, with no dry signal, because the dry voice already reaches the
    // mix from its own track. A lower mix would add a second copy of the voice and blur what the
    // send level controls.
    EXPECT_FLOAT_EQ(bus.inserts[0].params[fxparam::reverb::kMix], 100.0f);
    EXPECT_EQ(prep.project.findTrack(voz)->sends.at(0).bus, bus.id);
    EXPECT_TRUE(prep.project.tracks[1].sends.empty());  // not a vocal role
    EXPECT_TRUE(hasLine(prep, "Bus 'Reverb' creado (reverb al 100 %, la cantidad la decide cada envio)."));
}

TEST(AutoMixPrep, ThirtyTwoBusesLeaveNoRoomForTheReverb) {
    Project p;
    const std::string voz = withClip(p, "Voz", TrackRole::LeadVocal).id;
    // Filling up to the constant keeps the project full if the limit changes.
    for (size_t i = 0; i < kMaxBuses; ++i) p.addBus("");
    const AutoMixPrep prep = buildAutoMixPrep(p);
    // A missing reverb is a line in the report, not a refusal: the voice gets no send, yet its
    // chain is still added.
    ASSERT_TRUE(prep.ok);
    EXPECT_TRUE(hasLine(prep, "No caben mas buses: sin reverb comun."));
    EXPECT_TRUE(prep.project.findTrack(voz)->sends.empty());
    EXPECT_EQ(prep.project.findTrack(voz)->inserts.size(), 4u);  // the rest goes on
}

TEST(AutoMixPrep, MutedTracksArePreparedButNotMeasured) {
    Project p;
    withClip(p, "Beat", TrackRole::Instrumental);
    Track& muted = withClip(p, "Voz", TrackRole::LeadVocal);
    muted.mute = true;
    const std::string id = muted.id;
    const AutoMixPrep prep = buildAutoMixPrep(p);
    // The muted voice is left out of the ids to measure, so no loudness is expected for it, while
    // its chain of four effects does not depend on the mute.
    EXPECT_EQ(prep.measureTrackIds.size(), 1u);
    EXPECT_EQ(prep.project.findTrack(id)->inserts.size(), 4u);
}

// Gain staging by rows: measured values by role, the faders and the lines that follow.
TEST(AutoMixPrep, GainStagingRows) {
    // Faders run parallel to tracks by index, but lines do not have to: an offset would add a line
    // of its own ahead of the tracks. NAN marks a kept fader since any ordinary number could be a
    // real expected volume.
    struct Row {
        const char* name;
        std::vector<std::pair<TrackRole, double>> tracks;  // role, measured LUFS
        std::vector<float> faders;                         // expected volumes (NAN: kept at -3)
        std::vector<std::string> lines;                    // the lines stageGains adds
    };
    // The second row shows the rounding: -19 + 19.05 = +0.05 gives an offset of -0.05, so the
    // other track gets -6 - 0.05 = -6.05, stored as -6.1 and not merely shown so. In the third,
    // the silent track takes no part in the offset, or its +181 dB would drag the bass down. In
    // the last, -30 - 15 = -45 stops at -40.
    const std::vector<Row> rows = {
        {"every gain negative: raw gains, no offset line",
         {{TrackRole::LeadVocal, -15.0}, {TrackRole::Drums, -12.0}},
         {-4.0f, -10.0f},
         {"T0 (Voz principal): -15,0 LUFS, objetivo -19, fader -4,0 dB",
          "T1 (Bateria): -12,0 LUFS, objetivo -22, fader -10,0 dB"}},
        {"a gain of +0.05: offset -0.05 without its line",
         {{TrackRole::LeadVocal, -19.05}, {TrackRole::Instrumental, -14.0}},
         {0.0f, -6.1f},
         {"T0 (Voz principal): -19,1 LUFS, objetivo -19, fader +0,0 dB",
          "T1 (Instrumental): -14,0 LUFS, objetivo -20, fader -6,1 dB"}},
        {"-200: the silence line and the volume kept",
         {{TrackRole::LeadVocal, -200.0}, {TrackRole::Bass, -20.0}},
         {NAN, -3.0f},
         {"'T0' esta casi en silencio: no se toca su volumen.",
          "T1 (Bajo): -20,0 LUFS, objetivo -23, fader -3,0 dB"}},
        {"below -40: set and shown as -40,0",
         {{TrackRole::Ambience, 15.0}},
         {-40.0f},
         {"T0 (Ambientes): 15,0 LUFS, objetivo -30, fader -40,0 dB"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Project p;
        std::map<std::string, double> measured;
        for (size_t i = 0; i < row.tracks.size(); ++i) {
            Track& t = withClip(p, "T" + std::to_string(i), row.tracks[i].first);
            // A start other than 0 dB tells a fader left alone from one that was set to 0.
            t.volumeDb = -3.0f;
            measured[t.id] = row.tracks[i].second;
        }
        AutoMixPrep prep;
        prep.project = p;  // staging alone, without the preparation's lines
        // The list of ids to measure is empty here, so staging works from the project and the
        // measured map alone.
        prep.stageGains(measured);
        EXPECT_EQ(prep.report, row.lines);
        for (size_t i = 0; i < row.faders.size(); ++i) {
            // NAN compares unequal to everything, itself included, so it has to be replaced before
            // the comparison.
            const float want = std::isnan(row.faders[i]) ? -3.0f : row.faders[i];
            EXPECT_FLOAT_EQ(prep.project.tracks[i].volumeDb, want) << i;
        }
    }
}

// The change from point to comma covers the finished line, name included, wherever a point stands
// between two digits. The id that belongs to no track adds no line and causes no failure.
TEST(AutoMixPrep, ANameWithAPointBetweenDigitsShowsAComma) {
    Project p;
    Track& t = withClip(p, "Synth 1.5 v2.0", TrackRole::Instrumental);
    AutoMixPrep prep;
    prep.project = p;
    prep.stageGains({{t.id, -20.0}, {"no-such-track", -10.0}});
    ASSERT_EQ(prep.report.size(), 1u);
    EXPECT_EQ(prep.report[0], "Synth 1,5 v2,0 (Instrumental): -20,0 LUFS, objetivo -20, fader +0,0 dB");
}

// The name alone is longer than the limit of 199 bytes, and each of its characters takes two. A
// cut at a plain byte count could split one and leave invalid UTF-8, hence both checks.
TEST(AutoMixPrep, ALongNameIsCutAtACharacterWithinTheLineLimit) {
    Project p;
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\xC3\xB1";  // 240 bytes of n with tilde
    Track& t = withClip(p, name, TrackRole::Instrumental);
    AutoMixPrep prep;
    prep.project = p;
    prep.stageGains({{t.id, -20.0}});
    ASSERT_EQ(prep.report.size(), 1u);
    EXPECT_LE(prep.report[0].size(), 199u);
    EXPECT_TRUE(isValidUtf8(prep.report[0]));
}

TEST(AutoMixPrep, TheMeasuringCopyRendersOnlyItsTrack) {
    MediaPool pool;
    // The two tones differ in frequency, so any leak of the second track into the measuring copy
    // would show up as a difference between samples.
    auto a = test::addMedia(pool, "a", {test::sine(4800, 440.0, 48000.0, 0.4f)});
    auto b = test::addMedia(pool, "b", {test::sine(4800, 1000.0, 48000.0, 0.4f)});
    Project p;
    Track* ta = p.addTrack("Voz", TrackRole::LeadVocal);
    const std::string ida = ta->id;
    p.addMediaClip(ida, *a, 0);
    Track* tb = p.addTrack("Beat", TrackRole::Instrumental);
    const std::string idb = tb->id;
    p.addMediaClip(idb, *b, 0);
    const std::string bus = p.addBus("Sala");
    // From here on the project is loaded with settings that would falsify a loudness reading:
    // fader, mute, automation, a send, routing through a bus, another track's solo, a master
    // limiter and master gain. The copy has to undo them all, while pan is kept.
    p.findTrack(ida)->volumeDb = -12.0f;
    p.findTrack(ida)->mute = true;
    p.findTrack(ida)->pan = 0.5f;
    p.findTrack(ida)->setVolumePoint(0, -30.0f);
    p.setSend(ida, bus, 0.0f, false);
    p.setTrackOutput(ida, bus);
    p.findTrack(idb)->solo = true;
    addBuiltinEffect(p.masterInserts, FxKind::Limiter);
    p.masterVolumeDb = -6.0f;
    p.mastering.applied = true;
    p.mastering.lufsAfter = -9.0;

    const Project copy = makeMeasuringCopy(p, ida);
    EXPECT_TRUE(copy.masterInserts.empty());
    EXPECT_FLOAT_EQ(copy.masterVolumeDb, 0.0f);
    EXPECT_EQ(copy.mastering, ProjectMastering{});
    const Track& m = *copy.findTrack(ida);
    EXPECT_FALSE(m.mute);
    EXPECT_FLOAT_EQ(m.volumeDb, 0.0f);
    EXPECT_FLOAT_EQ(m.pan, 0.5f);
    EXPECT_TRUE(m.volumeAutomation.empty() && m.sends.empty() && m.output.empty());
    EXPECT_TRUE(copy.findTrack(idb)->mute);
    // Muting the other track is not enough: a solo left on it could still silence the track being
    // measured.
    EXPECT_FALSE(copy.findTrack(idb)->solo);

    // Judge: the same track alone in a project of its own, at 0 dB into the master.
    Project alone;
    // The rates must agree, or the two renders could not be compared sample by sample.
    alone.sampleRate = p.sampleRate;
    Track* solo = alone.addTrack("Voz", TrackRole::LeadVocal);
    solo->pan = 0.5f;
    alone.addMediaClip(solo->id, *a, 0);
    const auto got = test::renderOffline(*test::build(copy, pool), 0, 4800);
    const auto want = test::renderOffline(*test::build(alone, pool), 0, 4800);
    double energy = 0.0;
    for (size_t i = 0; i < want.left.size(); ++i) {
        ASSERT_NEAR(got.left[i], want.left[i], 1e-6f) << i;
        ASSERT_NEAR(got.right[i], want.right[i], 1e-6f) << i;
        energy += double(want.left[i]) * want.left[i];
    }
    // Two silent renders would also agree, so this proves there was sound. A sine of amplitude 0.4
    // over 4800 samples sums to about 384 before panning, which leaves plenty of margin over 1.
    EXPECT_GT(energy, 1.0);
}

// Tracks are matched by id between the prepared copy and the live project. The mix brings inserts,
// role, fader and sends; name, mute and clips stay as they are in the live project.
TEST(AutoMixPrep, ApplyingTouchesOnlyTwinsAndAppendsNewBuses) {
    Project live;
    Track& v = withClip(live, "Voz", TrackRole::Other);
    v.name = "Voz";
    const std::string voz = v.id;
    const std::string kept = live.addBus("Sala");
    const std::string doomed = live.addBus("Delay");
    AutoMixPrep prep = buildAutoMixPrep(live);
    ASSERT_TRUE(prep.ok);
    prep.project.findBus(kept)->volumeDb = -20.0f;  // an existing bus is not copied back
    ASSERT_TRUE(prep.project.setSend(voz, doomed, -5.0f, false));
    prep.stageGains({{voz, -25.0}});
    // Taken after staging so that it holds the final fader: -19 + 25 = +6 dB, brought down to 0 by
    // the offset.
    const Track prepared = *prep.project.findTrack(voz);
    // Neither existing bus has a reverb, so the preparation created one, and new buses go at the
    // end.
    const std::string reverb = prep.project.buses.back().id;

    // Meanwhile the live project moved on: a new track, a bus deleted, the voice renamed and muted.
    Track& extra = withClip(live, "Nueva", TrackRole::Drums);
    extra.volumeDb = -7.0f;
    const Track extraBefore = extra;
    live.deleteBus(doomed);
    live.findTrack(voz)->name = "Voz final";
    live.findTrack(voz)->mute = true;
    live.masterVolumeDb = -4.0f;
    // A copy by value, made before applying, since the live track itself is about to be changed.
    const std::vector<Clip> clips = live.findTrack(voz)->clips;

    applyAutoMix(live, prep);
    // Two buses before, less the deleted one, plus the new reverb. The deleted bus must not come
    // back just because the prepared copy still has it.
    ASSERT_EQ(live.buses.size(), 2u);
    EXPECT_FLOAT_EQ(live.findBus(kept)->volumeDb, 0.0f);
    EXPECT_EQ(live.buses[1].id, reverb);
    const Track& t = *live.findTrack(voz);
    EXPECT_EQ(t.inserts, prepared.inserts);
    EXPECT_EQ(t.role, TrackRole::LeadVocal);
    EXPECT_FLOAT_EQ(t.volumeDb, prepared.volumeDb);
    ASSERT_EQ(t.sends.size(), 1u);  // the send to the deleted bus is dropped
    EXPECT_EQ(t.sends[0].bus, reverb);
    EXPECT_EQ(t.name, "Voz final");
    EXPECT_TRUE(t.mute);
    EXPECT_EQ(t.clips, clips);
    // This track was added after the preparation and has no counterpart there, so it must stay
    // equal in every compared field.
    EXPECT_EQ(*live.findTrack(extraBefore.id), extraBefore);
    // Unlike name and mute, a master fader moved in the meantime does not survive: the faders were
    // staged for a master at 0 dB.
    EXPECT_FLOAT_EQ(live.masterVolumeDb, 0.0f);
}

}  // namespace
}  // namespace tavro
