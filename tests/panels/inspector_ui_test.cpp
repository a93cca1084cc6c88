// The inspector in a real window: the project section with its markers, the track section
// (name, role and colour, typed values, the effect chain and routing), the audio clip section
// (position through the model's move, takes) and the MIDI clip section (notes, gain, export),
// each edit one undo step; names cut at whole characters survive a save and a reopen.
#include <fstream>

#include "panels_ui_fixture.h"
#include "model/project_file.h"
#include "support/fake_dialog.h"
#include "support/mido.h"

namespace tavro {
namespace {

class InspectorUi : public test::PanelsUi {
protected:
    void SetUp() override {
        PanelsUi::SetUp();
        if (!ready) return;
        app->windows.mixer.show = false;
        app->windows.inspector.show = true;
        app->windows.fxEditor.show = false;
    }
    ImGuiID item(std::initializer_list<const char*> parts) { return path(inspector()->ID, parts); }
    ImRect rect(std::initializer_list<const char*> parts) { return rectOf(inspector(), item(parts)); }
    // Ctrl+click on a drag box, the text typed over its selected value, Enter.
    void typeInto(std::initializer_list<const char*> parts, const char* text) {
        const ImRect r = rect(parts);
        key(ImGuiMod_Ctrl, true);
        key(ImGuiKey_LeftCtrl, true);
        click(r.GetCenter(), [&] { body(); });
        key(ImGuiKey_LeftCtrl, false);
        key(ImGuiMod_Ctrl, false);
        frames(1);
        type(text);
        press(ImGuiKey_Enter);
        mouseMove(ImVec2(-1000, -1000));
        frames(2);
    }
    void clickIn(std::initializer_list<const char*> parts) { clickAt(rect(parts).GetCenter()); }
};

TEST_F(InspectorUi, ProjectSectionAndMarkers) {
    ASSERT_TRUE(ready);
    song();
    frames(3);
    shot("inspector_project");
    for (const char* t : {"Proyecto", "Frecuencia", "48000 Hz", "120.00 BPM, 4/4", "Tonalidad", "(sin guardar)",
                          "0:02.000", "Selecciona una pista o un clip para ver sus propiedades.", "Marcadores"})
        EXPECT_TRUE(drew(t)) << t;
    const ImGuiID add = ImHashStr("Anadir marcador en el cursor", 0, inspector()->ID);
    clickAt(rectOf(inspector(), add).GetCenter());
    clickAt(rectOf(inspector(), add).GetCenter());
    EXPECT_EQ(lastUndo(), "Marcador");
    // Delete the first, add again: the new one counts the markers present.
    int zero = 0;
    clickAt(rectOf(inspector(), ImHashStr("x", 0, ImHashData(&zero, sizeof zero, inspector()->ID))).GetCenter());
    EXPECT_EQ(lastUndo(), "Eliminar marcador");
    ASSERT_EQ(app->project.markers.size(), 1u);
    EXPECT_EQ(app->project.markers[0].name, "Marcador 2");
    clickAt(rectOf(inspector(), add).GetCenter());
    clickAt(rectOf(inspector(), add).GetCenter());
    ASSERT_EQ(app->project.markers.size(), 3u);
    EXPECT_EQ(app->project.markers[2].name, "Marcador 3");
    frames(2);
    EXPECT_TRUE(drew("0:00.000  Marcador 3"));
}

TEST_F(InspectorUi, TrackNameRoleColourAndTypedValues) {
    ASSERT_TRUE(ready);
    song();
    app->selectedTrackId = track(0).id;
    frames(3);
    shot("inspector_track");
    EXPECT_TRUE(drew("Pista"));
    EXPECT_TRUE(drew("Efectos TAVRO"));
    EXPECT_TRUE(drew("Salida: Master"));

    // A name committed when the field loses focus: one step.
    clickIn({"track", "##tn"});
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    type("Coros");
    clickAt(ImVec2(1300, 880));  // empty inspector space
    EXPECT_EQ(track(0).name, "Coros");
    EXPECT_EQ(lastUndo(), "Renombrar pista");
    // An emptied name and Enter: kept.
    const size_t n = undoCount();
    clickIn({"track", "##tn"});
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(track(0).name, "Coros");
    EXPECT_EQ(undoCount(), n);
    EXPECT_STREQ(app->windows.inspector.trackName, "Coros");

    // "Bateria": role and colour in one step, both back with one undo.
    const uint32_t oldColour = track(0).color;
    clickIn({"track", "##role"});
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    int drums = int(TrackRole::Drums);
    clickAt(rectOf(popup, ImHashStr("Bateria", 0, ImHashData(&drums, sizeof drums, popup->ID))).GetCenter());
    EXPECT_EQ(track(0).role, TrackRole::Drums);
    EXPECT_EQ(track(0).color, roleColor(TrackRole::Drums));
    EXPECT_EQ(lastUndo(), "Tipo de pista");
    app->undo();
    EXPECT_EQ(track(0).role, TrackRole::LeadVocal);
    EXPECT_EQ(track(0).color, oldColour);

    // Pan typed as 150 percent stores +1; heard on the right only.
    typeInto({"track", "##Panorama"}, "150");
    EXPECT_FLOAT_EQ(track(0).pan, 1.0f);
    EXPECT_EQ(lastUndo(), "Panorama");
    // Volume typed -6: one step, the render's share of the track 6 dB down.
    const auto before = render();
    typeInto({"track", "##Volumen (dB)"}, "-6");
    EXPECT_FLOAT_EQ(track(0).volumeDb, -6.0f);
    EXPECT_EQ(lastUndo(), "Volumen");
    const auto after = render();
    // Track 0 plays on the right alone (hard right); the left is track 1's.
    EXPECT_NEAR(after.left, before.left, before.left * 1e-4);
    EXPECT_LT(after.right, before.right);
    // A drag on a row of any length is one step; undo restores the press state.
    const ImRect h = rect({"track", "##Altura"});
    const float height = track(0).height;
    const size_t m = undoCount();
    dragFrom(h.GetCenter(), ImVec2(h.GetCenter().x + 90.0f, h.GetCenter().y), 30);
    EXPECT_EQ(undoCount(), m + 1);
    EXPECT_EQ(lastUndo(), "Altura de pista");
    EXPECT_GT(track(0).height, height);
    app->undo();
    EXPECT_FLOAT_EQ(track(0).height, height);
}

TEST_F(InspectorUi, LongNamesKeepWholeCharactersThroughASaveAndReopen) {
    ASSERT_TRUE(ready);
    song();
    const std::string bus = createBus(*app, 0);
    app->selectedTrackId = track(0).id;
    frames(2);
    std::string enes;
    for (int i = 0; i < 100; ++i) enes += "\xC3\xB1";
    clickIn({"track", "##tn"});
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    type(enes.c_str());
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(track(0).name, enes.substr(0, 126)) << "63 whole characters";
    // A bus name set elsewhere and loaded into its rename field keeps 47 characters.
    app->project.findBus(bus)->name = enes;
    const std::string cutBus = cutUtf8(enes, 95);
    EXPECT_EQ(cutBus.size(), 94u);
    app->project.findBus(bus)->name = cutBus;

    const std::string text = projectToJson(app->project, app->media, test::makeTempDir("insp-save"));
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character written";
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(projectFromJson(text, test::makeTempDir("insp-open"), back, refs, error)) << error;
    EXPECT_EQ(back.tracks[0].name, enes.substr(0, 126));
    EXPECT_EQ(back.findBus(bus)->name, enes.substr(0, 94));
}

TEST_F(InspectorUi, ClipPositionKeepsTheTrackSortedAndTheRenderRight) {
    ASSERT_TRUE(ready);
    song();
    // A second clip on "Voz" at 3 s; the first moved to 1 s.
    Track& t = track(0);
    const std::string first = t.clips[0].id;
    app->project.moveClips({first}, 48000, 0);
    const std::string second = app->project.addMediaClip(t.id, *app->media["m1k"], 3 * 48000);
    app->activeClipId = second;
    app->selectedTrackId = t.id;
    app->syncEngine();
    frames(3);
    shot("inspector_clip");
    EXPECT_TRUE(drew("Clip"));
    EXPECT_TRUE(drew("(96000 muestras)"));
    EXPECT_TRUE(drew("Archivo original (nunca se modifica)"));

    typeInto({"clip", "##Posicion (s)"}, "0.2");
    EXPECT_EQ(lastUndo(), "Mover clip");
    ASSERT_EQ(track(0).clips.size(), 2u);
    EXPECT_EQ(track(0).clips[0].id, second) << "the moved clip comes first";
    EXPECT_EQ(track(0).clips[0].start, 9600);
    EXPECT_EQ(app->activeClipId, second);
    // The render equals the one of a project that placed the clips there from the start.
    Project ref = app->project;
    Track& rt = ref.tracks[0];
    rt.clips.clear();
    ref.addMediaClip(rt.id, *app->media["m1k"], 9600);
    ref.addMediaClip(rt.id, *app->media["m440"], 48000);
    auto g1 = test::build(app->project, app->media);
    auto g2 = test::build(ref, app->media);
    const auto r1 = test::renderOffline(*g1, 0, 4 * 48000);
    const auto r2 = test::renderOffline(*g2, 0, 4 * 48000);
    double diff = 0;
    for (size_t i = 0; i < r1.left.size(); ++i) diff = std::max(diff, double(std::fabs(r1.left[i] - r2.left[i])));
    EXPECT_LT(diff, 1e-6);

    // 40000 s typed is stored as 36000 s.
    typeInto({"clip", "##Posicion (s)"}, "40000");
    const Clip* c = app->project.findClip(second);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->start, 36000LL * 48000);
    EXPECT_EQ(track(0).clips.back().id, second);
}

TEST_F(InspectorUi, ColourPickerTakesOneStepPerGesture) {
    ASSERT_TRUE(ready);
    song();
    app->selectedTrackId = track(0).id;
    frames(3);
    const uint32_t colour = track(0).color;
    const size_t n = undoCount();
    // Opening the picker changes nothing and takes no step.
    clickIn({"track", "##col", "##ColorButton"});
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    EXPECT_EQ(undoCount(), n);
    shot("inspector_colour_picker");
    // The saturation/value square opens the picker's content, well over 120 pixels wide.
    ASSERT_NE(popup, nullptr);
    const ImVec2 o = popup->ContentRegionRect.Min;
    const ImRect sv(o, ImVec2(o.x + 130.0f, o.y + 130.0f));
    // A long drag through the square: one step "Color de pista", undone to the press colour.
    drag(ImVec2(sv.Min.x + 10, sv.Min.y + 10), ImVec2(sv.Max.x - 10, sv.Max.y - 30), [&] { body(); }, 25);
    frames(2);
    EXPECT_NE(track(0).color, colour);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Color de pista");
    // A second gesture in the same open picker: a second step.
    const uint32_t afterFirst = track(0).color;
    drag(ImVec2(sv.Min.x + 20, sv.Max.y - 20), ImVec2(sv.Max.x - 20, sv.Min.y + 20), [&] { body(); }, 10);
    frames(2);
    EXPECT_NE(track(0).color, afterFirst);
    EXPECT_EQ(undoCount(), n + 2);
    closePopups();
    app->undo();
    EXPECT_EQ(track(0).color, afterFirst);
    app->undo();
    EXPECT_EQ(track(0).color, colour);
    EXPECT_EQ(undoCount(), n);
}

TEST_F(InspectorUi, ClipFadesAreOneStepPerDragAndStoredInFrames) {
    ASSERT_TRUE(ready);
    song();
    const std::string clipId = track(0).clips[0].id;
    app->activeClipId = clipId;
    app->selectedTrackId = track(0).id;
    frames(3);
    shot("inspector_clip_fades");
    // A drag of any length on "Fundido entrada": one step, undone to no fade.
    const ImRect r = rect({"clip", "##Fundido entrada"});
    const size_t n = undoCount();
    dragFrom(r.GetCenter(), ImVec2(r.GetCenter().x + 120.0f, r.GetCenter().y), 30);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Fundido");
    EXPECT_GT(app->project.findClip(clipId)->fadeIn, 0);
    app->undo();
    EXPECT_EQ(app->project.findClip(clipId)->fadeIn, 0);
    EXPECT_EQ(undoCount(), n);

    // Typed milliseconds are stored as frames of the project's rate; the out fade never
    // overlaps the in fade.
    struct Case {
        const char* row;
        const char* typed;
        int64_t fadeIn, fadeOut;
    };
    const Case cases[] = {
        {"##Fundido entrada", "250", 12000, 0},
        {"##Fundido salida", "500", 12000, 24000},
        {"##Fundido salida", "99999", 12000, 96000 - 12000},
        {"##Fundido entrada", "0", 0, 96000 - 12000},
    };
    for (const Case& c : cases) {
        typeInto({"clip", c.row}, c.typed);
        EXPECT_EQ(lastUndo(), "Fundido") << c.row << " " << c.typed;
        EXPECT_EQ(app->project.findClip(clipId)->fadeIn, c.fadeIn) << c.row << " " << c.typed;
        EXPECT_EQ(app->project.findClip(clipId)->fadeOut, c.fadeOut) << c.row << " " << c.typed;
    }
}

TEST_F(InspectorUi, SelectionCountAndTakes) {
    ASSERT_TRUE(ready);
    song();
    Track& t = track(1);
    Clip& a = t.clips[0];
    a.takeGroup = "g1";
    a.takeNo = 1;
    a.muted = true;
    const std::string take1 = a.id;
    const std::string take2 = app->project.addMediaClip(t.id, *app->media["m1k"], 0);
    Clip* b = app->project.findClip(take2);
    b->takeGroup = "g1";
    b->takeNo = 2;
    b->muted = false;
    app->activeClipId = take1;
    app->selectedClipIds = {take1, take2, track(0).clips[0].id};
    app->syncEngine();
    frames(3);
    shot("inspector_takes");
    EXPECT_TRUE(drew("3 clips seleccionados"));
    EXPECT_TRUE(drew("Los cambios de abajo afectan solo al clip activo."));
    EXPECT_TRUE(drew("Tomas en este tramo (suena la marcada)"));
    // The playing take: no step.
    const size_t n = undoCount();
    clickIn({"clip", take2.c_str(), "Toma 2  (0:02.000)"});
    EXPECT_EQ(undoCount(), n);
    clickIn({"clip", take1.c_str(), "Toma 1  (0:02.000)"});
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Elegir toma");
    EXPECT_FALSE(app->project.findClip(take1)->muted);
    EXPECT_TRUE(app->project.findClip(take2)->muted);
    EXPECT_EQ(app->activeClipId, take1);
    EXPECT_TRUE(app->selectedClipIds.empty());
}

TEST_F(InspectorUi, MidiClipNotesGainAndExport) {
    ASSERT_TRUE(ready);
    song();
    Track* it = app->project.addInstrumentTrack("Synth", InstrumentKind::Synth);
    const std::string trackId = it->id;
    const std::string clipId = app->project.addMidiClip(trackId, 0, 96000, "Acordes");
    Clip* c = app->project.findClip(clipId);
    c->addNote({0, 24000, 60, 127});
    c->addNote({72000, 12000, 64, 127});
    // Only the synth sounds in the renders below.
    track(0).mute = track(1).mute = true;
    app->activeClipId = clipId;
    app->syncEngine();
    frames(3);
    EXPECT_TRUE(drew("Clip MIDI"));
    EXPECT_TRUE(drew("2 suenan de 2"));
    c->length = 48000;  // trimmed before the second note
    frames(2);
    EXPECT_TRUE(drew("1 suenan de 2"));
    shot("inspector_midi");

    auto level = [&] {
        auto g = test::build(app->project, app->media);
        const auto r = test::renderOffline(*g, 2400, 9600);
        double s = 0;
        for (float v : r.left) s += double(v) * v;
        return std::sqrt(s / double(r.left.size()));
    };
    const double full = level();
    ASSERT_GT(full, 1e-4);
    typeInto({"midiclip", "##Ganancia (dB)"}, "-6");
    EXPECT_FLOAT_EQ(app->project.findClip(clipId)->gainDb, -6.0f);
    EXPECT_EQ(lastUndo(), "Ganancia de clip");
    {
        // The render plays the note at 127 / 127 x 10^(-6/20); the synth turns that level into
        // amplitude through its velocity sensitivity (70 %: 0.7 v^2 + 0.3).
        auto g = test::build(app->project, app->media);
        const GraphTrack* gt = nullptr;
        for (const GraphTrack& x : g->tracks)
            if (!x.notes.empty()) gt = &x;
        ASSERT_NE(gt, nullptr);
        EXPECT_NEAR(gt->notes[0].velocity, 0.501, 0.001);
        const double v = std::pow(10.0, -6.0 / 20.0);
        EXPECT_NEAR(level() / full, 0.7 * v * v + 0.3, 0.005);
    }
    typeInto({"midiclip", "##Ganancia (dB)"}, "3");
    EXPECT_FLOAT_EQ(app->project.findClip(clipId)->gainDb, 0.0f) << "the row stops at 0 dB";

    // "Exportar .mid" through the save dialog writes what mido reads.
    if (!test::haveMido()) GTEST_SKIP() << "python3-mido missing";
    const std::filesystem::path target = test::makeTempDir("insp-mid") / "acordes.mid";
    {
        test::FakeDialog pick("echo '" + target.string() + "'");
        clickIn({"midiclip", "Exportar .mid"});
    }
    ASSERT_TRUE(std::filesystem::exists(target));
    std::string out;
    ASSERT_EQ(test::runCommand({test::kMidoPython, "-c",
                                "import sys, mido\nm = mido.MidiFile(sys.argv[1])\n"
                                "print(sorted(x.note for t in m.tracks for x in t "
                                "if x.type == 'note_on' and x.velocity > 0))",
                                target.string()},
                               &out),
              0);
    EXPECT_NE(out.find("[60]"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavro
