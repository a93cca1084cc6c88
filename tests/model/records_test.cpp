// Record defaults, track roles and deep copies of the project.
#include <gtest/gtest.h>

#include "model/project.h"
#include "model_test_util.h"

namespace tavro {
namespace {

// Pins the values a freshly constructed project, track, clip and media item start with, the table
// behind the track roles, and the independence of a copied project. The default checks build a
// record with no arguments and compare its fields exactly, so a changed initialiser in the model
// shows up here. The role check sends one table through the key, label and colour lookups and back
// through the key parser. The copy check edits nested data in a copy and then reads the same
// places in the source.
TEST(ProjectRecords, DefaultProject) {
    Project p;
    EXPECT_EQ(p.name, "Proyecto sin titulo");
    EXPECT_EQ(p.sampleRate, 48000);
    EXPECT_EQ(p.bpm, 120.0);
    EXPECT_EQ(p.timeSigNum, 4);
    EXPECT_EQ(p.timeSigDen, 4);
    EXPECT_TRUE(p.key.empty());
    EXPECT_EQ(p.masterVolumeDb, 0.0f);
    EXPECT_FALSE(p.loopEnabled);
    EXPECT_EQ(p.loopStart, 0);
    EXPECT_EQ(p.loopEnd, 0);
    EXPECT_TRUE(p.autoCrossfades);
    EXPECT_TRUE(p.tracks.empty() && p.buses.empty() && p.masterInserts.empty());
    EXPECT_TRUE(p.markers.empty() && p.lyrics.empty());
    EXPECT_FALSE(p.mastering.applied);
    EXPECT_EQ(p.mastering.targetLufs, -14.0);
    EXPECT_EQ(p.mastering.ceilingDb, -1.0);
    EXPECT_TRUE(p.mastering.tonal);
    EXPECT_TRUE(p.mastering.glue);
    // All four readings start at -200.0, because 0.0 would be a plausible level in dB.
    for (double v :
         {p.mastering.lufsBefore, p.mastering.lufsAfter, p.mastering.tpBefore, p.mastering.tpAfter}) {
        EXPECT_EQ(v, -200.0);
    }
    EXPECT_EQ(p.endFrame(), 0);
}

TEST(ProjectRecords, DefaultTrackIsAnAudioTrackWithSynthDefaults) {
    Track t;
    EXPECT_EQ(t.kind, TrackKind::Audio);
    EXPECT_EQ(t.role, TrackRole::Other);
    EXPECT_EQ(t.color, 0x8965FFu);  // the lead-vocal colour, not role 9's
    EXPECT_EQ(t.volumeDb, 0.0f);
    EXPECT_EQ(t.pan, 0.0f);
    EXPECT_FALSE(t.mute || t.solo || t.armed || t.polarityInvert);
    EXPECT_EQ(t.height, 84.0f);
    EXPECT_TRUE(t.output.empty());
    EXPECT_EQ(t.instrument.type, InstrumentKind::Synth);
    EXPECT_EQ(t.instrument.params, instrumentDefaults(0));
    // The comparison above would still pass if the default table itself changed, so one entry is
    // also pinned by its number.
    EXPECT_EQ(t.instrument.params[instparam::synth::kCutoff], 2400.0f);
}

TEST(ProjectRecords, DefaultClipAttachments) {
    Clip c;
    // Both attachments start active but with an empty source. The active flag alone does not
    // redirect the clip: at the end of this test sourceOffset() still returns the clip's own 70.
    EXPECT_TRUE(c.tune.active);
    EXPECT_TRUE(c.tune.source.empty());
    EXPECT_EQ(c.tune.key, 9);
    EXPECT_EQ(c.tune.scale, 2);
    EXPECT_EQ(c.tune.amount, 1.0f);
    EXPECT_EQ(c.tune.flatten, 0.0f);
    EXPECT_EQ(c.tune.transitionMs, 40.0f);
    EXPECT_TRUE(c.restore.active);
    EXPECT_TRUE(c.restore.source.empty());
    EXPECT_EQ(c.restore.noiseDb, 12.0f);
    EXPECT_EQ(c.restore.noiseSensitivity, 1.0f);
    EXPECT_EQ(c.restore.clickSensitivity, 1.0f);
    EXPECT_EQ(c.restore.humHz, 0);
    EXPECT_EQ(c.restore.humHarmonics, 8);
    EXPECT_FALSE(c.restore.noise || c.restore.clicks || c.restore.declip);
    c.mediaId = "own";
    c.offset = 70;
    EXPECT_EQ(c.sourceOffset(), 70);  // no attachment present: the clip's own media
}

TEST(ProjectRecords, NewMediaItemIsValueInitialised) {
    MediaItem m;
    EXPECT_FALSE(m.probe.ok);
    EXPECT_TRUE(m.probe.error.empty());
    EXPECT_EQ(m.probe.sampleRate, 0u);
    EXPECT_EQ(m.probe.lengthFrames, 0u);
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(m.peaks, nullptr);
    EXPECT_FALSE(m.generated || m.unsaved || m.missing);
}

// The value is a plain int so that the table can also hold numbers outside the ten roles, such as
// -1 and 200.
struct RoleRow {
    int value;
    const char* key;
    const char* label;
    uint32_t color;
};

TEST(TrackRoles, TableAndFallbacks) {
    const RoleRow rows[] = {
        {0, "lead_vocal", "Voz principal", 0x8965FF},
        {1, "second_vocal", "Segunda voz", 0x339DFF},
        {2, "doubles", "Dobles", 0xB0466E},
        {3, "harmonies", "Armonias", 0x2EC4B6},
        {4, "adlibs", "Adlibs", 0xF28C38},
        {5, "instrumental", "Instrumental", 0x3DDA92},
        {6, "drums", "Bateria", 0xE06A6A},
        {7, "bass", "Bajo", 0xF5BB4B},
        {8, "ambience", "Ambientes", 0x7C8AA5},
        {9, "other", "Otra", 0x9CA5B8},
        {-1, "other", "Otra", 0x9CA5B8},
        {200, "other", "Otra", 0x9CA5B8},
    };
    for (const RoleRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "role " << r.value);
        const TrackRole role = static_cast<TrackRole>(r.value);
        EXPECT_STREQ(roleKey(role), r.key) << r.value;
        EXPECT_STREQ(roleLabel(role), r.label) << r.value;
        EXPECT_EQ(roleColor(role), r.color) << r.value;
        // The rows for -1 and 200 carry the key "other", which parses to role 9 and not back to
        // their own number, so the round trip holds for 0 to 9 only.
        if (r.value >= 0 && r.value <= 9) {
            EXPECT_EQ(roleFromKey(r.key), role);
        }
    }
    // Keys match exactly: another case, a trailing space, a mere prefix or an empty key gives
    // Other.
    for (const char* bad : {"Bass", "bass ", "", "LEAD_VOCAL", "lead"}) {
        EXPECT_EQ(roleFromKey(bad), TrackRole::Other) << bad;
    }
    EXPECT_EQ(roleFromKey("ambience"), TrackRole::Ambience);
}

TEST(ProjectRecords, CopyIsDeep) {
    Project p;
    Track* t = p.addInstrumentTrack("Synth", InstrumentKind::Synth);
    const std::string clipId = p.addMidiClip(t->id, 0, 4800, "Notas");
    Clip* c = p.findClip(clipId);
    c->addNote(ClipNote{10, 100, 60, 90});
    c->tune.notes.push_back(pitch::NoteSegment{0, 10, 60.2f, 60.0f});
    p.markers.push_back(Marker{"mk", "Estribillo", 100});
    p.lyrics.push_back(LyricLine{-1, "Hola"});

    Project copy = p;
    EXPECT_EQ(copy, p);
    Clip* cc = copy.findClip(clipId);
    // With one shared clip the edits below would change the source too, so the test stops here if
    // the addresses match.
    ASSERT_NE(cc, c);
    cc->notes[0].pitch = 61;
    cc->tune.notes[0].target = 62.0f;
    copy.tracks[0].name = "Otro";
    copy.markers[0].position = 5;
    // Any one of the four edits makes this pass, so the checks after it look at each edited place
    // in the source.
    EXPECT_NE(copy, p);
    EXPECT_EQ(p.findClip(clipId)->notes[0].pitch, 60);
    EXPECT_EQ(p.findClip(clipId)->tune.notes[0].target, 60.0f);
    EXPECT_EQ(p.tracks[0].name, "Synth");
    EXPECT_EQ(p.markers[0].position, 100);
}

}  // namespace
}  // namespace tavro
