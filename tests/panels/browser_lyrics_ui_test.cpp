// The browser, the lyrics window and the prompter in a real window under Xvfb, driven through
// whole App frames with synthetic mouse and keys: filtering, navigation, preview and import by
// clicks, the drag payload, the project and recent tabs; typing and marking lyrics; the
// prompter's slots. What a window wrote is read through the UI library's text log;
// screenshots are kept in the build tree.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Runs the browser, lyrics and prompter panels frame by frame and checks what they draw and what
// they change in the App. A shared fixture prepares a demo project and installs a draw callback,
// and three derived fixtures choose the panel it shows. The cases set App state or send clicks and
// keys, let frames pass, then read App fields or the captured text. Many widgets are found by
// rebuilding their ids from nested labels, so renaming a tab or label in a panel also breaks its
// lookup here.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The common base. A derived SetUp calls this one first, because the panel callback it installs
// afterwards draws from the App prepared here.
class PanelsUi : public test::DrawnWindowTest {
protected:
    fs::path dir;

    void SetUp() override {
        if (!setUpDrawn(1280, 900)) return;
        dir = test::makeTempDir("panels-ui");
        app->projectOpen = true;
        app->project.name = "Demo";
        // Keeps the projects folder inside the test's own temporary directory.
        app->settings.projectsDir = (dir / "Proyectos").string();
    }
    // Nothing is drawn here: the callback is stored and runs with the frames that follow. It keeps
    // the title and flag pointers, so both must outlive it; the callers pass literals and App
    // members. The flag is set again on every frame, so the panel stays open even if it clears the
    // flag itself.
    void placed(const char* title, bool* flag, void (*drawPanel)(App&), ImVec2 size = ImVec2(600, 800)) {
        draw = [this, title, flag, drawPanel, size] {
            (void)title;
            // Position and size apply to the next window begun, so they must be set before the
            // panel draws. The fixed place also lets tests pick points known to lie outside it.
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(size);
            *flag = true;
            drawPanel(*app);
            // Collects finished background jobs once per frame, after the panel has drawn.
            app->jobs.poll();
        };
    }
    // The UI library builds a child window's name from its parent's name and the child's id with a
    // suffix, so only a part is matched. The parent check rules out a child with the same id in
    // another panel. Returns null while either window has not yet been drawn.
    static ImGuiWindow* child(const char* parent, const char* childId) {
        ImGuiWindow* p = ImGui::FindWindowByName(parent);
        if (!p) return nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == p && std::strstr(w->Name, childId)) return w;
        return nullptr;
    }
    // Null when there are no toasts. The pointer goes stale once the list changes, so read it at
    // once.
    const Toast* lastToast() const { return app->toasts.empty() ? nullptr : &app->toasts.back(); }
    // Clicks the tab `label` of whichever tab bar holds one.
    void clickTab(const char* label) {
        for (int i = 0; i < GImGui->TabBars.GetMapSize(); ++i) {
            ImGuiTabBar* bar = GImGui->TabBars.TryGetMapData(i);
            // The pool's map can hold slots with no tab bar in use, and those come back as null.
            if (!bar) continue;
            for (ImGuiTabItem& tab : bar->Tabs)
                if (std::strcmp(ImGui::TabBarGetTabName(bar, &tab), label) == 0) {
                    // A tab's offset counts from the left edge of its bar. With the bar at 28, an
                    // offset of 60 and a width of 80, the click lands at 28 + 60 + 40 = 128.
                    clickAt(ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width * 0.5f, bar->BarRect.GetCenter().y));
                    // Lets the newly chosen tab draw its contents before the caller looks for
                    // anything in it.
                    frames(2);
                    // Leaves at once, since the frames just run may rebuild the list of tabs this
                    // loop walks over.
                    return;
                }
        }
        // Marks the test as failed but does not stop it, so the caller carries on with the old tab
        // showing.
        ADD_FAILURE() << "no tab " << label;
    }
    // The id of `label` drawn inside tab `tab` of the tab bar `bar` of window `w`.
    static ImGuiID inTab(ImGuiWindow* w, const char* bar, const char* tab, const char* label) {
        // Read from the inside out: the window's id seeds the hash of the bar, that seeds the tab,
        // and that seeds the label. This follows the library's nested id scopes, so a missing or
        // swapped level gives an id that matches no widget.
        return ImHashStr(label, 0, ImHashStr(tab, 0, ImHashStr(bar, 0, w->ID)));
    }
};

// --- Browser ---------------------------------------------------------------------------------

class BrowserUi : public PanelsUi {
protected:
    fs::path folder;
    void SetUp() override {
        PanelsUi::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        folder = dir / "Muestras";
        // The names serve the filter test: "WAVES" contains the filter text as a folder name,
        // while "otras" does not and stays empty for the test of the empty hint.
        fs::create_directories(folder / "WAVES");
        fs::create_directories(folder / "otras");
        test::writeMonoWav16(folder / "voz.wav", 4800, 48000, [](uint32_t i) { return int16_t((i % 100) * 50); });
        test::writeMonoWav16(folder / "bajo.wav", 4800, 48000, [](uint32_t) { return int16_t(1000); });
        std::ofstream(folder / "notas.txt") << "x";
        app->openBrowserFolder(folder.string());
        placed("Navegador###browser", &app->windows.browser.show, drawBrowser);
        frames(3);
    }
    ImGuiWindow* files() { return child("Navegador###browser", "##files"); }
    // The full path is hashed before the file name, so files with equal names in different folders
    // get different ids. If the list has not been drawn the seed is 0, and the lookup then finds
    // no row.
    ImGuiID rowId(const fs::path& p) {
        ImGuiWindow* w = files();
        return ImHashStr(p.filename().c_str(), 0, ImHashStr(p.c_str(), 0, w ? w->ID : 0));
    }
    // The scopes from the outside in are the window, the tab bar, the "Archivos" tab, an "up"
    // scope and last the button's own "##ib".
    ImGuiID upButton() {
        ImGuiWindow* w = ImGui::FindWindowByName("Navegador###browser");
        return ImHashStr("##ib", 0, ImHashStr("up", 0, ImHashStr("Archivos", 0, ImHashStr("##btabs", 0, w->ID))));
    }
    // Returns void because the fatal ASSERT macros can only be used in functions that return
    // nothing; row() below returns a value and so uses EXPECT.
    void clickUp() {
        ImRect r;
        ASSERT_TRUE(locate(ImGui::FindWindowByName("Navegador###browser"), upButton(), r));
        clickAt(r.GetCenter());
    }
    // When the row is not found the failure is recorded and an empty rectangle comes back, so a
    // click made with it lands at the origin.
    ImRect row(const fs::path& p) {
        ImRect r;
        EXPECT_TRUE(locate(files(), rowId(p), r)) << p;
        return r;
    }
};

TEST_F(BrowserUi, TheListingTheFilterAndTheEmptyText) {
    std::string text = capture();
    for (const char* name : {"WAVES", "otras", "bajo.wav", "voz.wav"}) EXPECT_TRUE(contains(text, name)) << text;
    EXPECT_FALSE(contains(text, "notas.txt"));
    EXPECT_LT(text.find("WAVES"), text.find("bajo.wav")) << "folders first";
    shot("browser_listing.png");

    // The filter ignores case and looks at folders as well as files: "WAV" keeps voz.wav, bajo.wav
    // and the folder WAVES, and hides "otras".
    std::strcpy(app->windows.browser.filter, "WAV");
    text = capture();
    EXPECT_TRUE(contains(text, "WAVES")) << text;
    EXPECT_TRUE(contains(text, "voz.wav")) << text;
    EXPECT_TRUE(contains(text, "bajo.wav")) << text;
    EXPECT_FALSE(contains(text, "otras")) << text;
    std::strcpy(app->windows.browser.filter, "zzz");
    text = capture();
    EXPECT_FALSE(contains(text, "voz.wav"));
    EXPECT_FALSE(contains(text, "No hay audio compatible")) << "the empty text follows the listing, not the filter";
    // Cleared so that the listings checked next are not narrowed by it.
    app->windows.browser.filter[0] = '\0';

    app->openBrowserFolder((folder / "otras").string());
    EXPECT_TRUE(contains(capture(), "No hay audio compatible (WAV, FLAC, MP3) en esta carpeta."));
    // A folder that does not exist shows the system's reason in place of the hint for a folder
    // without audio.
    app->openBrowserFolder((folder / "no-existe").string());
    text = capture();
    EXPECT_TRUE(contains(text, "No se puede abrir la carpeta: No such file or directory")) << text;
    EXPECT_FALSE(contains(text, "No hay audio compatible"));
}

TEST_F(BrowserUi, AFolderThatCannotBeReadSaysSoInRed) {
    const fs::path locked = folder / "privada";
    fs::create_directory(locked);
    // Gives the folder a file that would be listed if it could be read, so an empty listing below
    // comes from the refusal.
    std::ofstream(locked / "voz.wav") << "x";
    fs::permissions(locked, fs::perms::none);
    {
        // Opened as a user the folder's permissions apply to (the tests run as root).
        test::FilePermissionsHold hold;
        // Permission bits do not stop root, so without the dropped rights the folder would open
        // normally and the test would check nothing.
        ASSERT_TRUE(hold.dropped);
        std::error_code ec;
        fs::directory_iterator probe(locked, ec);
        // Confirms with a direct listing that the system refuses the folder before the browser is
        // judged on it.
        ASSERT_EQ(ec, std::errc::permission_denied) << "the folder must be unreadable here";
        app->openBrowserFolder(locked.string());
    }
    // Restored before the panel is captured. The message must still show, because it comes from
    // the attempt made when the folder was opened and not from a new one at each frame.
    fs::permissions(locked, fs::perms::owner_all);
    // The browser moves to the folder even though it could not be listed.
    EXPECT_EQ(app->windows.browser.folder, locked.string());
    EXPECT_TRUE(app->windows.browser.entries.empty());
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "No se puede leer esta carpeta (sin permiso)")) << text;
    EXPECT_FALSE(contains(text, "No hay audio compatible")) << text;
    // The captured text has no colours, so the vertices of the window's draw list are searched for
    // the opaque red of the message.
    bool red = false;
    for (const ImDrawVert& v : ImGui::FindWindowByName("Navegador###browser")->DrawList->VtxBuffer)
        red |= v.col == IM_COL32(0xFF, 0x45, 0x5D, 0xFF);
    EXPECT_TRUE(red) << "the reason is drawn in red";
    shot("browser_unreadable.png");
}

TEST_F(BrowserUi, ParentFolderAndAFolderRowNavigate) {
    ImRect r = row(folder / "WAVES");
    clickAt(r.GetCenter());
    EXPECT_EQ(app->windows.browser.folder, (folder / "WAVES").string());
    // Entering a folder by its row also remembers it in the settings as the last one browsed.
    EXPECT_EQ(app->settings.lastBrowseDir, app->windows.browser.folder);
    clickUp();
    EXPECT_EQ(app->windows.browser.folder, folder.string());

    app->openBrowserFolder("/");
    // The rows and the button must be drawn for the new folder before the button is located.
    frames(2);
    clickUp();
    EXPECT_EQ(app->windows.browser.folder, "/") << "the root is its own parent";
}

TEST_F(BrowserUi, AClickPreviewsASecondStopsADoubleClickImportsOnceAtTheSnappedPlayhead) {
    const fs::path voz = folder / "voz.wav";
    const ImRect r = row(voz);
    clickAt(r.GetCenter());
    EXPECT_EQ(app->previewPath, voz.string());
    // The path is set by the click itself, but the engine gets its preview only some frames later,
    // so this waits for it.
    ASSERT_TRUE(framesUntil([&] { return app->engine.requests.preview.load() != nullptr; }))
        << (lastToast() ? lastToast()->text : std::string("no toast"));
    frameAfter(0.5);  // past the double-click time: a second, separate click
    clickAt(r.GetCenter());
    EXPECT_EQ(app->engine.requests.preview.load(), nullptr) << "the highlighted row stops its preview";
    EXPECT_EQ(app->previewPath, "");

    // A double click: the first click previews, the second stops and imports.
    const std::string trackId = app->project.addTrack("Voz", TrackRole::LeadVocal)->id;
    // The selected track receives the import. That is why the project still has a single track at
    // the end.
    app->selectedTrackId = trackId;
    app->snapMode = 1;  // bars: 2 s at 120 bpm in 4/4
    // Bars are 96000 frames long here, so 144000 lies between the lines at 96000 and 192000, and
    // an import that ignored the snap would start at the wrong frame.
    app->seek(48000 * 3);
    frameAfter(0.5);
    doubleClickAt(r.GetCenter());
    // Takes the pointer off the row so that it plays no further part while the import runs.
    mouseMove(ImVec2(-1000, -1000));
    const bool landed = framesUntil([&] { return !app->project.findTrack(trackId)->clips.empty(); });
    ASSERT_TRUE(landed);
    frames(5);
    // The test waits for all remaining jobs and then runs more frames, which gives a second import
    // the time to appear before the clips are counted.
    app->jobs.waitAll();
    frames(2);
    // Looked up again after the import instead of keeping a pointer from before it.
    const Track* track = app->project.findTrack(trackId);
    ASSERT_EQ(track->clips.size(), 1u) << "imported once";
    EXPECT_EQ(track->clips[0].start, app->snapPosition(48000 * 3));
    EXPECT_EQ(app->project.tracks.size(), 1u);
    EXPECT_EQ(app->previewPath, "");
    EXPECT_EQ(app->engine.requests.preview.load(), nullptr);
}

TEST_F(BrowserUi, ADraggedFileCarriesItsPathBytes) {
    const fs::path bajo = folder / "bajo.wav";
    const ImRect r = row(bajo);
    std::string payload;
    bool dropped = false;
    // A copy of the present callback, because the new one replaces it and calls it. Calling draw
    // from inside itself would never end.
    const auto panel = draw;
    draw = [&] {
        panel();
        ImGui::SetNextWindowPos(ImVec2(700, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("Destino");
        // A drop target belongs to the last item submitted, so this blank item makes nearly the
        // whole window accept the drop.
        ImGui::Dummy(ImVec2(380, 360));
        if (ImGui::BeginDragDropTarget()) {
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TAVRO_FILE")) {
                // Copied by its stated size and not as a C string, so a terminating zero in the
                // data would stay in the result and fail the size check.
                payload.assign(static_cast<const char*>(p->Data), size_t(p->DataSize));
                dropped = true;
            }
            ImGui::EndDragDropTarget();
        }
        ImGui::End();
    };
    // The drop point lies inside the "Destino" window, which spans 700 to 1100 across and 20 to
    // 420 down.
    drag(r.GetCenter(), ImVec2(880, 200), [&] { body(); }, 12);
    frames(2);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(payload, bajo.string());
    EXPECT_EQ(payload.size(), bajo.string().size()) << "no terminating zero";
}

TEST_F(BrowserUi, ProjectAndRecentTabs) {
    // One second of mono sound, 48000 samples at 48000 Hz, which the tab shows as "0:01.000" and
    // "wav 48000 Hz mono".
    auto loaded = test::addMedia(app->media, "m1", {test::sine(48000, 440.0)});
    loaded->name = "cargado.wav";
    loaded->path = (folder / "voz.wav").string();
    loaded->probe.extension = "wav";
    auto missing = std::make_shared<MediaItem>();
    missing->id = "m2";
    missing->name = "perdido.wav";
    missing->path = "/no/existe/perdido.wav";
    missing->missing = true;
    app->media["m2"] = missing;
    // This item has a path and is not marked missing, but it has no buffer yet: that is how the
    // tab sees a file still being decoded.
    auto decoding = std::make_shared<MediaItem>();
    decoding->id = "m3";
    decoding->name = "decodificando.wav";
    decoding->path = (folder / "bajo.wav").string();
    app->media["m3"] = decoding;
    clickTab("Proyecto");
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "cargado.wav")) << text;
    EXPECT_TRUE(contains(text, "perdido.wav"));
    EXPECT_TRUE(contains(text, "0:01.000"));
    EXPECT_TRUE(contains(text, "wav 48000 Hz mono"));
    // The decoding item shows "-" as its length.
    EXPECT_TRUE(contains(text, "| -")) << text;
    shot("browser_project.png");

    app->settings.recentProjects = {(dir / "Otro" / "Otro.tavro").string()};
    // Unsaved changes must block opening another project, so the click below may only raise a
    // toast.
    app->dirty = true;
    clickTab("Recientes");
    EXPECT_TRUE(contains(capture(), "Otro"));
    ImGuiWindow* w = ImGui::FindWindowByName("Navegador###browser");
    const int first = 0;
    ImRect r;
    // The row's scope is a number and not a label, so the bytes of its index, 0 for the first row,
    // are hashed between the tab and the name.
    ASSERT_TRUE(locate(w, ImHashStr("Otro", 0, ImHashData(&first, sizeof first, ImHashStr("Recientes", 0,
                                                                                           ImHashStr("##btabs", 0, w->ID)))),
                       r));
    clickAt(r.GetCenter());
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "Guarda el proyecto actual antes de abrir otro");
    EXPECT_EQ(lastToast()->colour, 0xF5BB4Bu);
    EXPECT_TRUE(app->projectOpen);
    EXPECT_EQ(app->project.name, "Demo");
}

// --- Lyrics window ---------------------------------------------------------------------------

class LyricsUi : public PanelsUi {
protected:
    void SetUp() override {
        PanelsUi::SetUp();
        if (HasFatalFailure()) return;
        placed("Letras###lyrics", &app->windows.lyrics.show, drawLyrics);
        frames(3);
    }
    ImGuiWindow* panel() { return ImGui::FindWindowByName("Letras###lyrics"); }
};

TEST_F(LyricsUi, TypedTextBecomesOneTimedLineWhenTheEditorIsLeft) {
    // The editor fills the tab below its hint: click in its middle, type, click outside.
    ImGuiWindow* w = panel();
    const ImVec2 inside(w->Pos.x + w->Size.x * 0.5f, w->Pos.y + w->Size.y * 0.5f);
    clickAt(inside);
    // The short form [0:05] is accepted; when the editor is left, its text is rewritten with
    // two-digit minutes and hundredths.
    type("[0:05]hola", 2);
    EXPECT_TRUE(app->project.lyrics.empty()) << "nothing is read while the user types";
    clickAt(ImVec2(1200, 850));  // outside the window
    frames(3);
    ASSERT_EQ(app->project.lyrics.size(), 1u);
    // Five seconds at 48000 frames per second, 240000 frames.
    EXPECT_EQ(app->project.lyrics[0].position, 5 * 48000);
    EXPECT_EQ(app->project.lyrics[0].text, "hola");
    // The whole stretch of typing makes one undo step, not one per key.
    EXPECT_EQ(app->history.undoStack.size(), 1u);
    EXPECT_EQ(app->history.undoLabel(), "Editar letra");
    EXPECT_EQ(app->windows.lyrics.editBuffer, "[00:05.00]hola\n");
    shot("lyrics_write.png");

    // Blank lines added after the text change nothing.
    clickAt(inside);
    // Ctrl+End puts the cursor after the last character, so the blanks follow the line and do not
    // split it.
    press(ImGuiKey_End, ImGuiKey_LeftCtrl);
    press(ImGuiKey_Enter);
    press(ImGuiKey_Enter);
    type("   ", 1);
    clickAt(ImVec2(1200, 850));
    frames(3);
    // The extra blank lines are dropped when the text is read back, so the lyrics stay equal and
    // no second undo step appears.
    EXPECT_EQ(app->history.undoStack.size(), 1u);
    EXPECT_EQ(app->windows.lyrics.editBuffer, "[00:05.00]hola\n");

    // Undo empties the editor again on the next frames.
    app->undo();
    frames(2);
    EXPECT_EQ(app->windows.lyrics.editBuffer, "");
}

TEST_F(LyricsUi, MarkingSkipsEmptyLinesAndEnterMarksOnlyWithTheWindowFocused) {
    // A position of -1 marks a line without a time. The empty middle line stands for a pause.
    app->project.lyrics = {{-1, "a"}, {-1, ""}, {-1, "b"}};
    clickTab("Sincronizar");
    std::string text = capture();
    EXPECT_TRUE(contains(text, "Marcar verso 1")) << text;
    // A marked line takes the playhead's position, so the playhead is set before each mark.
    app->seek(48000);
    frames(1);
    clickItem(inTab(panel(), "##lytabs", "Sincronizar", "Marcar verso 1"));
    EXPECT_EQ(app->project.lyrics[0].position, 48000);
    EXPECT_EQ(app->history.undoLabel(), "Sincronizar verso");
    EXPECT_TRUE(contains(capture(), "Marcar verso 3"));

    // Enter marks while the window has the focus and no field takes text.
    app->seek(96000);
    frames(1);
    ImGui::SetWindowFocus("Letras###lyrics");
    frames(1);
    press(ImGuiKey_Enter);
    EXPECT_EQ(app->project.lyrics[2].position, 96000);
    text = capture();
    EXPECT_TRUE(contains(text, "Todo marcado")) << text;
    EXPECT_TRUE(contains(text, "(pausa)"));
    shot("lyrics_sync.png");

    // With the focus elsewhere, Enter does nothing.
    app->windows.lyrics.syncIndex = 0;
    const size_t steps = app->history.undoStack.size();
    const auto panelDraw = draw;
    draw = [&] {
        panelDraw();
        ImGui::SetNextWindowPos(ImVec2(700, 600));
        ImGui::Begin("Otra ventana");
        ImGui::TextUnformatted("foco");
        ImGui::End();
    };
    // The other window must have been drawn once before it can be given the focus by name.
    frames(1);
    ImGui::SetWindowFocus("Otra ventana");
    frames(1);
    press(ImGuiKey_Enter);
    // A mark adds an undo step, so an unchanged count shows that Enter marked nothing.
    EXPECT_EQ(app->history.undoStack.size(), steps);
}

// --- Prompter --------------------------------------------------------------------------------

class PrompterUi : public PanelsUi {
protected:
    void SetUp() override {
        PanelsUi::SetUp();
        if (HasFatalFailure()) return;
        placed("Apuntador###prompter", &app->windows.prompter.show, drawPrompter, ImVec2(760, 400));
        frames(2);
    }
};

TEST_F(PrompterUi, SlotsFollowThePlayhead) {
    app->project.lyrics = {{0, "primera"}, {2 * 48000, "segunda"}, {4 * 48000, "tercera"}};
    // 120000 frames are 2.5 s, between the second line at 2 s and the third at 4 s. The prompter
    // should then show the line before, the current one and the next.
    app->seek(48000 * 5 / 2);
    std::string text = capture();
    const size_t a = text.find("primera"), b = text.find("segunda"), c = text.find("tercera");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // The text log follows the order of drawing, so an earlier place in it stands for an earlier
    // slot.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    shot("prompter_slots.png");

    // The playhead sits exactly on the empty line's time, so that line is already the current one
    // and is drawn as "...".
    app->project.lyrics = {{0, "x"}, {48000, ""}};
    app->seek(48000);
    EXPECT_TRUE(contains(capture(), "..."));
}

TEST_F(PrompterUi, BeforeTheFirstTimedLineItSaysWhenItStarts) {
    app->project.lyrics = {{10 * 48000, "empieza"}, {12 * 48000, "luego"}};
    // At 3 s no line has started yet, so the prompter announces the first time, 10 s, and already
    // shows the line's text.
    app->seek(3 * 48000);
    std::string text = capture();
    EXPECT_TRUE(contains(text, "Empieza en [00:10.00]")) << text;
    EXPECT_TRUE(contains(text, "empieza"));
    // An untimed first line does not give "[00:00.00]".
    app->project.lyrics.insert(app->project.lyrics.begin(), LyricLine{-1, "titulo"});
    text = capture();
    EXPECT_TRUE(contains(text, "Empieza en [00:10.00]")) << text;
    shot("prompter_before.png");
}

TEST_F(PrompterUi, ALineOfMegabytesIsCutToWhatTheWindowShows) {
    // A line of 2,000,000 bytes: words, then an accented letter at the cut's likely place.
    std::string line;
    while (line.size() < 2000000) line += "palabra \xC3\xB1";
    // Timed lines go into slots and untimed ones into a single list, so both ways of drawing have
    // to cut the long line.
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "timed" : "untimed");
        const int64_t at = timed ? 0 : -1;
        app->project.lyrics = {{at, "antes"}, {timed ? 48000 : -1, line}, {timed ? 96000 : -1, "despues"}};
        // Just past 48000, so in the timed round the long line is the current one.
        app->seek(48000 + 100);
        const std::string text = capture();
        EXPECT_TRUE(contains(text, "palabra \xC3\xB1palabra")) << "the line's start shows";
        EXPECT_LT(text.size(), 200000u) << "only what the window can hold is laid out";
        // The draw data belongs to the last rendered frame, here the one left by the capture
        // above.
        const ImDrawData* dd = ImGui::GetDrawData();
        ASSERT_NE(dd, nullptr);
        EXPECT_LT(dd->TotalVtxCount, 400000) << "and drawn";
        // The repeated piece is 10 bytes long and ends in a two-byte letter, so a cut between
        // those two bytes would leave invalid UTF-8.
        EXPECT_TRUE(isValidUtf8(text)) << "cut on a character boundary";
    }
    shot("prompter_long_line.png");
}

TEST_F(PrompterUi, UntimedLyricsAreOneListAndNoLyricsAHint) {
    // The demo project starts without lyrics, so the hint is checked before any are set.
    EXPECT_TRUE(contains(capture(), "No hay letra. Escribela en Ventanas > Letras."));
    app->project.lyrics = {{-1, "uno"}, {-1, ""}, {-1, "dos"}};
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "La letra no tiene tiempos: se muestra entera")) << text;
    // With no times there is no current line, so the lines simply appear in their stored order.
    EXPECT_LT(text.find("uno"), text.find("dos"));
}

}  // namespace
}  // namespace tavro
