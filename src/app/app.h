// The application object: everything that lives for the whole run, and the operations the
// main loop, the panels, the keys, the commands and the assistant's plans call on it. Read this
// header as a table of contents: the member functions live in one file per concern, and the
// data at its end is grouped as they are.
//
// src/app, the application core (a library that never draws a window):
//   app.h                    this table, the application object and the functions the windows share
//   app.cpp                  construction, start-up, the frame's tick, shutdown, quit, fonts, layout
//   edit.cpp                 the edit pattern and its gesture form, undo and redo, the selection, the
//                            adaptive menus
//   transport.cpp            snapping, the position text, play / stop / seek, the loop, nudging, the tempo
//                            drag
//   clip_edit.cpp            the clip selection rule, clipboard, cut, paste, delete, duplicate, split
//   midi_ops.cpp             instrument tracks, MIDI clips, live notes, the piano roll's shown clip, MIDI
//                            import and export
//   shortcuts.cpp            the global keyboard handler, once per frame before any window
//   key_presses.cpp/.h       the key presses it reads, each with its own modifiers
//   touch_gestures.cpp/.h    touch turned into mouse and wheel input
//   commands.cpp             the command registry, its runner and handlers
//   project_lifecycle.cpp    new, create, open, close, save, save as, the first run's end
//   autosave.cpp             the recovery copy, the start-up check and the discarded offer
//   recovery_record.cpp/.h   the record beside the recovery copy (any thread)
//   revisions.cpp            numbered copies of the project and bringing one back
//   import.cpp               audio import, drops and the command line's paths
//   preview.cpp              the browser's file preview
//   browser_folder.cpp       the browser's folder and its first folder at start-up
//   browser_listing.cpp/.h   the places, a folder's listing and the name filter
//   lyrics.cpp               lyrics import and export
//   audio_device.cpp         the device from the settings, and watching it
//   audio_latency.cpp        the graph's effect latency
//   recording.cpp            the input, monitoring, takes, the latency test, "Grabar mi voz"
//   meters.cpp/.h            meter ballistics from the engine's meter bank
//   toasts.cpp               transient messages and the folder opener that reports through one
//   toast.h                  one message of the toast stack
//   workspace.cpp            the dock presets and the named layouts
//   window_placement.cpp/.h  where a floating window first shows and its shared Escape key
//   window_states.h          the windows' state records (App::windows)
//   piano_roll_state.h       the piano roll's state record and its live notes
//   playlist_view_state.h    the playlist's view: scroll, zoom, shown lanes, its gesture and rename
//   diagnostics.cpp          the system figures and the anonymous diagnostics file
//   export_launch.cpp        the export job: files, graphs and settings of a run, its completion
//   mastering.cpp            automatic mastering: start, the job and its completion, removal, A/B
//   tune.cpp                 TAVRO TUNE: the window's clip, analysis, applying, the render scheduler
//   restoration.cpp          clip restoration: the same for the Restore window, hum detection
//   producer_run.cpp         TAVRO PRODUCER: the log, requests, plans and their runner
//   producer_snapshot.cpp    the request parser's snapshot of the application
//   auto_mix.cpp             the automatic mix and its measuring job
//   auto_mix_probe.h         the automatic mix's seam for tests
//   plugin_chain.cpp         the VST3 scan and plug-ins in the chains
//   plugin_states.cpp        the hosted plug-ins' saved states and their problems
//   voice_lab.cpp            Voice Lab: the engine, the Python search, models, conversion, A/B
//   stems.cpp                stem separation of a clip
//   training.cpp             voice-model training: trainings, sources, dataset, train and export jobs
//   worker_job.cpp/.h        the job-thread side of the AI worker's operations
//   tsan_suppressions.cpp    ThreadSanitizer's suppressions (its build and the sound-server tests)
//   main.cpp                 the program's entry point and main loop (linked over the panels)
//   frame_canvas.cpp/.h      the main loop's picture kept between frames
//   frame_damage.cpp/.h      the rectangles that changed between two frames
//   frame_pacing.cpp/.h      frame fingerprints, damaging events and the refresh-rate hold
//
// src/panels, one file per window: the draw* members and functions below, which this library
// never calls (a *_rules file beside a window holds its window-free decisions):
//   frame.cpp/.h             the drawing pass the main loop runs after tick()
//   top_bar.cpp              the top bar: project, transport, tempo, position, the main menu
//   status_bar.cpp           the status bar: engine state, project facts, job progress
//   home.cpp                 the home screen while no project is open
//   dialogs.cpp              the dialog host: recovery, about, unsaved changes, the path prompt
//   new_project.cpp          "Nuevo proyecto" and the first-run dialog
//   my_projects.cpp          "Mis proyectos"
//   save_workspace.cpp       "Guardar espacio de trabajo"
//   palette.cpp              the command palette
//   toasts.cpp               the toast stack
//   shell_rules.cpp/.h       the decisions of the bars, the home screen and the dialogs
//   browser.cpp              the file browser
//   lyrics_window.cpp        the lyrics window
//   prompter.cpp             the prompter
//   history_panel.cpp        revisions and the undoable actions
//   monitor.cpp              the system monitor
//   audio_settings.cpp       "Audio y dispositivos"
//   input_settings.cpp       its input and recording section
//   playlist.cpp/.h          the playlist: toolbar, canvas, lanes, ruler, overlays, edit, menus
//   playlist_edit.cpp/.h     its input record, hit boxes and every gesture, menu edit and drop
//   playlist_lanes.cpp/.h    one painter per lane kind and the lane index of large lanes
//   playlist_picture.cpp/.h  a lane's clips painted into a texel strip
//   playlist_rules.cpp/.h    the playlist's arithmetic
//   piano_roll.cpp           the piano roll
//   piano_roll_rules.cpp/.h  its decisions and its input handling
//   mixer.cpp                the mixer
//   mixer.h                  the pieces the mixing panels share: strips, chains, routing, inspector sections
//   mixer_rules.cpp/.h       the decisions of the mixer, the effect editor and the inspector
//   fx_chain.cpp             the effect-chain strip
//   routing.cpp              a track's output and sends
//   fx_editor.cpp            the effect editor
//   plugin_menu.cpp          the "Plugin VST3" submenu
//   plugin_params.cpp        a plug-in slot's generic parameter editor
//   plugin_panels.h          the two plug-in pieces
//   plugin_rules.cpp/.h      their decisions
//   inspector.cpp            the inspector
//   instrument_inspector.cpp  its instrument section
//   export_dialog.cpp        the export window
//   export_dialog_rules.cpp/.h  its project-dependent texts
//   mastering_window.cpp     the mastering window
//   producer.cpp             TAVRO PRODUCER's window
//   tune_window.cpp/.h       the TAVRO TUNE window
//   restore_window.cpp       the Restore window
//   tune_rules.cpp/.h        the decisions of those two
//   voice_lab.cpp            the Voice Lab window
//   voice_training.cpp/.h    its training tab
//   voice_train_widgets.cpp  the training tab's drawing helpers and confirmations
//   training_rules.cpp/.h    the training tab's decisions
//   stems_window.cpp         "Separar pistas"
//   voice_lab_rules.cpp/.h   the decisions of Voice Lab and the stems window
//
// Where a new thing goes: a new window is a file of src/panels (its window-free decisions in a
// *_rules file beside it) with its state record (show flag and what it keeps between frames)
// declared in window_states.h and held in App::windows, opened by one App operation that its
// "Ventanas" entry and its command share; a panel keeps file statics only for scratch buffers
// of one frame and memos of what it derives (whose loss costs time, never state). A new
// command is a row of the registry in commands.cpp whose handler calls the operation the
// window calls; a new edit is an App operation or a change passed to edit(label, change), the
// same for the window, the key and the command.
//
// Threads: the UI thread only. The engine shares its own atomics with the audio thread; jobs
// touch only what they captured and hand results back through completions run in tick().
// An App can be built without a window or a sound device (window null, nothing opened until
// startup), so tests drive its operations directly.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/browser_listing.h"
#include "app/key_presses.h"
#include "app/meters.h"
#include "app/piano_roll_state.h"
#include "app/playlist_view_state.h"
#include "app/toast.h"
#include "app/window_states.h"
#include "audio/audio_decoder.h"
#include "audio/latency_signal.h"
#include "clipfx/clip_states.h"
#include "engine/audio_engine.h"
#include "engine/instance_maps.h"
#include "export/export_plan.h"
#include "export/mastering.h"
#include "export/take_writer.h"
#include "foundation/jobs.h"
#include "foundation/settings.h"
#include "foundation/system_info.h"
#include "model/project.h"
#include "model/undo_history.h"
#include "producer/producer_state.h"
#include "training/training_state.h"
#include "voice/voice_lab_state.h"
#include "vst3/plugin_scan.h"

struct SDL_Window;
struct ImGuiInputTextCallbackData;

namespace tavro {

// The take being recorded; a default-constructed value is the idle state.
struct RecordingState {
    bool active = false;
    std::string trackId;
    std::string trackName;
    int32_t channels = 1;
    int32_t inputMode = 1;
    bool loopTakes = false;
    int64_t loopStart = 0, loopEnd = 0;
    int64_t latencyFrames = 0;
    bool latencyMatched = false;
    std::vector<float> samples;      // interleaved when stereo
    std::vector<float> drainBuffer;  // one drain of the engine's ring, interleaved stereo
    std::unique_ptr<TakeWriter> writer;
    bool writeFailed = false;
};

// A round-trip latency measurement.
struct LatencyTestState {
    bool running = false;
    bool hasResult = false;
    std::shared_ptr<LatencyTestSignal> signal;
    std::shared_ptr<LatencyTestSignal> previousSignal;
    std::vector<float> captured;  // interleaved stereo
    LatencyResult result;
    std::string key;
    double startTime = 0.0;
};

// One entry of the command registry: a dotted id, a Spanish label, an argument hint (empty:
// the command takes no argument) and the handler, which assigns the result text on every
// path and returns success.
struct Command {
    std::string id;
    std::string label;
    std::string argHint;
    std::function<bool(const std::string& arg, std::string& result)> run;
};

class App {
public:
    App(SDL_Window* window, std::string assetsDir, std::string baseDir);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- Life (app.cpp).
    void startup();       // once, before the first frame; needs the UI context
    // One UI frame, between the UI library's new-frame and render, is tick() then drawFrame().
    void tick();          // jobs' completions, schedulers, meters, input, autosave, shortcuts
    void drawFrame();     // the panels' drawing pass (panels/frame.cpp)
    // The time a frame spends at most on job completions before leaving the rest to the next.
    static constexpr std::chrono::milliseconds kFrameJobBudget{12};
    void shutdown();      // once, after the loop
    bool requestQuit();   // true when the program may end now
    void rebuildFonts();  // fonts and style for the current scale; between frames only
    void applyPendingLayout();
    // Writes the UI library's layout text to layoutIniPath atomically (same text as its own
    // writer), so a crash mid-write never leaves a cut file.
    void saveLayout();
    // The display scale times the settings' "uiScale": every interface size is a constant times it.
    float uiScaleFactor() const;

    // --- Edits (edit.cpp). Every change of the project goes through edit(): checkpoint with
    // the label, the change, markModified (which republishes the render graph). The change
    // returns false when it changed nothing; then no history entry is added.
    bool edit(const std::string& label, const std::function<bool(Project&)>& change);
    // The gesture form, for a drag: beginEditGesture at the press keeps a copy of the project;
    // each frame's change goes through gestureEdit, whose first real change records that copy as
    // the drag's one undo step (none while an assistant's undo group is open); endEditGesture at
    // the release drops it. gestureEdit with no press open is edit().
    void beginEditGesture();
    bool gestureEdit(const std::string& label, const std::function<bool(Project&)>& change);
    void endEditGesture();
    const Project& gesturePress() const { return gesturePressCopy; }
    void checkpoint(const std::string& label);
    void markModified();
    void syncEngine();
    void undo();
    void redo();
    void pruneSelection();
    void clearSelection();
    bool beginMenu(const char* label, bool enabled = true);
    void endMenu();

    // --- Transport, snapping and time display (transport.cpp). Positions are frames at the
    // project's rate; the grid follows snapMode (see snapModeName).
    int64_t gridStep() const;
    int64_t snapPosition(int64_t pos) const;
    std::string formatBarBeat(int64_t pos) const;
    void play();
    void pause();
    void stop();        // returns to playStart; when already stopped, to the start of the song
    void togglePlay();  // the Space key
    void seek(int64_t pos);
    void toggleLoop();
    void nudgeSelection(int direction, bool byBar);
    std::string projectDir() const;  // empty while the project was never saved

    // --- Clip selection and edit operations (clip_edit.cpp). The selected list counts only
    // while it holds the active clip; otherwise the active clip alone is selected.
    bool isClipSelected(const std::string& id) const;
    std::vector<std::string> currentClipSelection() const;
    void setClipSelection(const std::vector<std::string>& ids);
    void selectClip(const std::string& id, bool toggle);
    void selectAllClips();
    void copyClips(bool cut);
    void pasteClips();
    void deleteSelection();
    void duplicateSelection();
    void splitAtCursor();
    std::string createTrack(TrackRole role, const std::string& name);
    // The clip edits the menu, the inspector, the keys and the commands share; each is one step
    // ("Silenciar clip", "Ganancia de clip", "Region de loop") and false when nothing changed.
    bool setClipMute(const std::vector<std::string>& ids, bool muted);
    bool toggleClipMute(const std::vector<std::string>& ids);  // the first clip's opposite, for all
    bool setClipGain(const std::string& id, float db);
    bool loopFromClip(const std::string& id);                  // the clip's span, loop on

    // --- Keyboard shortcuts (shortcuts.cpp), once per frame before any window is drawn.
    void handleShortcuts();
    void handlePlainKey(int key, bool shift);  // one key without Ctrl (an ImGuiKey)
    void toggleMute();                 // M: the selected clips, else the selected track
    void fitSongToView();              // F: the whole song (at least ten seconds) in the playlist
    KeyPressLog keyPresses;            // each key press with the modifiers its own event carried

    // --- Audio device (audio_device.cpp).
    // sayInputTrouble false: the caller reports an input that does not run itself.
    void openAudioDevice(bool sayInputTrouble = true);
    void applyAudioSettings(bool sayInputTrouble = true);
    // Once per frame (from updateAudioInput): an open device whose callback has not run for
    // kDeviceSilenceLimit of real time has gone away (a sound server stopped, a card
    // unplugged). A take is finished and kept, and the device is opened again with its
    // fallbacks, as a change of the audio settings does.
    void watchAudioDevice();
    static constexpr std::chrono::milliseconds kDeviceSilenceLimit{3000};
    struct DeviceWatch {
        int64_t callbacks = -1;
        std::chrono::steady_clock::time_point since{};
        int frames = 0;  // frames seen since the count last moved
    } deviceWatch;

    // --- Audio input, takes and the round-trip latency (recording.cpp). The overloads
    // taking now and dt use the given UI time and frame time instead of the UI library's.
    bool ensureAudioInput();
    void updateAudioInput();
    void updateAudioInput(double now, double dt);
    std::string armedTrackId() const;
    void armTrack(const std::string& trackId, bool arm);
    // Why arming (or disarming) would be refused now; empty when it may go ahead.
    std::string armRefusal(const std::string& trackId, bool arm) const;
    // The handlers of "record.toggle", "record.arm" and "record.measure_latency": argument
    // (ignored), result message; true on success.
    bool recordToggleCommand(const std::string& arg, std::string& result);
    bool recordArmCommand(const std::string& arg, std::string& result);
    bool recordMeasureLatencyCommand(const std::string& arg, std::string& result);
    bool startRecording();
    void toggleRecording();
    void captureStep();
    void finishTake();
    std::string latencyConfigKey() const;
    int64_t compensationFrames(bool& matched) const;
    void startLatencyTest();
    void startLatencyTest(double now);
    void latencyStep(double now);
    void drawInputSettings();         // the "Entrada y grabacion" section, inside its window
    void drawLatencySection();        // its round-trip latency part
    AudioStatus audioStatus() const;  // the engine's, unless statusSource is set
    bool inputRunning() const;

    // --- Messages (toasts.cpp).
    void toast(const std::string& text, uint32_t colour, double seconds);
    void drawToasts();
    // Opens a folder in the file manager; when the system has no opener (no xdg-open), says so
    // with the folder's path in an amber toast instead of doing nothing.
    void openFolderOrSay(const std::string& folder);

    // --- Meters (meters.cpp). The overload takes the UI time and frame time explicitly.
    void updateMeters();
    void updateMeters(double now, double dt);
    void updateReductionMeters(const std::vector<Effect>& chain, std::map<std::string, float>& next,
                               double dt);

    // --- Hosted plug-ins (plugin_states.cpp). syncPluginStates copies the live state of every
    // loaded plug-in into its slot's blob (before a save, an export and a mastering start; no
    // checkpoint, no modified mark). reportPluginProblems shows one toast per slot whose plug-in
    // did not load or refused its saved state, after a project is opened.
    void syncPluginStates();
    void reportPluginProblems();
    // resetPlugin: the slot's live plug-in back to its parameter defaults (bypass and read-only
    // parameters kept) as one undo step "Restablecer <name>"; nothing without a live plug-in.
    void resetPlugin(Effect& slot);
    // Plug-ins for the chains (plugin_chain.cpp). scanPlugins starts the job "Buscando plugins
    // VST3" that lists the bundles of the standard folders and the settings' "vst3Folders" with
    // the module information of the first kPluginClassesReadAtScan (the menu's rows), loading
    // nothing; its completion replaces the lists (a scan asked for meanwhile runs after it).
    // pluginClassesOf gives a bundle's classes, reading its module information on first use.
    // A chain key is "m" (master), "t:" + track id or "b:" + bus id. addPluginToChain loads the
    // class (empty: the first effect class) and appends it as one undo step "Anadir <name>", or
    // refuses with a toast. addPluginFolder records a folder in the settings and scans again,
    // toasting the count when that scan ends.
    // Plug-in code loads only from the scanned folders (pluginSearchFolders: the standard
    // ones, then the settings' own); usePluginFolders hands them to the loader, and
    // addPluginFolder loads again the slots that were refused for lying outside them.
    std::vector<std::string> pluginSearchFolders() const;
    void usePluginFolders();
    void scanPlugins();
    static constexpr size_t kPluginClassesReadAtScan = 400;
    const std::vector<vst3::ClassInfo>* pluginClassesOf(const std::string& bundlePath);
    std::vector<Effect>* chainByKey(const std::string& key);
    bool addPluginToChain(const std::string& key, const std::string& bundlePath, const std::string& classId);
    void addPluginFolder(const std::string& folder);

    // --- Export (export_launch.cpp, export_dialog.cpp).
    void startExport();
    void drawExportDialog();
    // Where exports go: the project's folder + "Exports" once saved, else the projects
    // folder's "Exports".
    std::filesystem::path exportFolderPath() const;
    // The files of a run with the current choices that exist already and would be replaced.
    std::vector<std::filesystem::path> exportFilesToReplace() const;

    // --- Automatic mastering (mastering.cpp). masteringStart refuses (false, error filled, nothing
    // changed) or submits the job "Masterizando"; its completion applies the plan to the master
    // chain as one undo step "Masterizar". Bypass takes no undo step.
    bool masteringStart(const std::string& target, std::string& error);
    void removeMastering();
    void setMasteringBypass(bool bypass);
    bool isMasteringBypassed() const;

    // --- TAVRO PRODUCER (producer_run.cpp; the window is panels/producer.cpp). producerSubmit
    // logs a request, parses it against a snapshot and holds its plan (or starts it when
    // confirmation is off); producerExecute starts the waiting plan as one undo step;
    // runProducerPlan, every tick while a project is open, runs the queued steps until one
    // starts a long job or fails, and closes the plan's undo group once no export, mastering or
    // measurement runs. producerDropPlans: the queue and the waiting plan go with the project they were
    // made for (from resetProjectState).
    void producerLog(const std::string& text, uint32_t colour, std::vector<std::string> lines);
    void producerSubmit(const std::string& text);
    void producerExecute();
    void producerDiscard();
    void runProducerPlan();
    bool producerBusy() const;
    // The automatic mix (auto_mix.cpp): prepares the mix, builds one measuring graph per track
    // and submits the measurement job; its completion applies the mix as one undo step
    // "Mezcla automatica" and masters with `target` unless it is "none". False with a Spanish
    // reason when refused.
    bool producerAutoStart(const std::string& target, std::string& error);
    void producerDropPlans();

    // --- Workspace (workspace.cpp; the dock space is drawn by panels/frame.cpp and the save
    // dialog by panels/save_workspace.cpp).
    void drawWorkspace();
    void buildDockLayout(unsigned dockId, const std::string& name);
    void drawSaveWorkspace();
    // Saves the current layout text as configuration folder / "workspaces" / name + ".ini".
    bool saveWorkspace(const std::string& name, std::string& error);

    // --- Instrument tracks and MIDI files (midi_ops.cpp). kind 0 synth, 1 sampler. newMidiClip
    // returns an empty id when the track is missing or not an instrument track; the live notes
    // return false when the track has no instrument or its event queue is full.
    std::string createInstrumentTrack(int kind);
    std::string newMidiClip(const std::string& trackId, int64_t frame);
    void loadSamplerSample(const std::string& trackId);
    bool liveNoteOn(const std::string& trackId, int note, float velocity);
    bool liveNoteOff(const std::string& trackId, int note);
    void importMidi(const std::string& path);
    void importMidiDialog();
    // Shows a MIDI clip in the piano roll (another clip starts fitted, centred, unselected);
    // anything but a MIDI clip of the open project does nothing.
    void openPianoRoll(const std::string& clipId);
    // Clip id given: that clip; else track id given: that track; else the whole project.
    void exportMidi(const std::string& clipId, const std::string& trackId);
    // --- Shell: bars, home screen and dialogs (top_bar.cpp, status_bar.cpp, home.cpp,
    // dialogs.cpp, new_project.cpp, my_projects.cpp).
    void drawTopBar();
    void drawTopBarSeparator();
    void drawSnapCombo();
    void drawTempoWidgets(bool stacked);
    void drawStatusBar();
    void drawHome();
    void startVoiceRecording();  // the home screen's "Grabar mi voz" card
    void produceFromHome();      // its "Producir automaticamente" card
    void drawStatusRow(float scale, const char* label, const std::string& value, uint32_t colour);
    void drawDialogs();
    void drawRecovery();
    void drawAbout();
    void drawUnsavedChanges();
    void drawPathPrompt();
    void drawNewProjectDialog();
    void drawFirstRun();
    void drawMyProjects();
    // The tempo drag: the first change takes the "Tempo" checkpoint and writes the tempo
    // (clamped to 20..999); the end of the drag syncs the engine when the tempo changed.
    void tempoDragChange(double bpm);
    void tempoDragEnd();
    // A saved workspace from the menu: its layout text becomes pendingLayoutIni and
    // currentWorkspace the name, only when the file could be read (else an error toast).
    bool chooseSavedWorkspace(const std::string& name);
    // "Descartar" of the recovery dialog: the autosave renamed within "Recovery" to
    // "descartado_" + stamp + ".tavro"; the request is emptied.
    void discardRecovery(const std::string& stamp);
    // "Elegir..." of the new-project dialog: the native folder picker at the folder text; a
    // chosen folder replaces it; without a native dialog a toast asks to type the path.
    void chooseNewProjectFolder();
    // "Crear proyecto": the open project's unsaved changes saved first (a failed save keeps it,
    // with a red toast, and creates nothing), then createProject from the dialog's fields; the
    // folder becomes the projects folder only when the project was made.
    void confirmNewProject();
    // "Guardar como..." of the main menu: the native folder picker at the projects folder, the
    // project saved there under its title; without a native dialog the path prompt asks for a
    // name (empty: nothing; else one undo step "Renombrar proyecto" and a save under the
    // projects folder).
    void chooseSaveAs();
    // The first-run dialog's "Empezar": firstRunDone, settings saved, the device reopened.
    void finishFirstRun();

    // --- Voice Lab and stem separation (voice_lab.cpp, stems.cpp). Every operation runs on
    // the UI thread; the jobs work on copies and the shared progress records, and their
    // completions change the project only when it is still the one they started on.
    using VoiceProgress = tavro::VoiceProgress;
    void voiceEnsurePaths();
    void voiceRefreshEngine();
    void voiceCheckPython();
    void voiceStartInstall();
    void voiceInspect(const std::string& modelPath);
    // Chooses a model row: the model, its index, and a fresh read when it has none or its
    // last read failed.
    void voiceChooseModel(const std::string& modelPath);
    void voiceStartConvert();
    void voiceToggleAB();
    void stemsOpen(const std::string& clipId);
    void stemsStart();

    // --- Voice-model training (training.cpp). Every operation runs on the UI thread and
    // starts at most one task at a time (training.task); the jobs work on copies, the shared
    // progress record and the atomic flags. voiceTrainPauseOnExit: from shutdown, before the
    // jobs are cancelled, a running training is asked to pause and recorded "paused".
    using VoiceTrainProgress = tavro::VoiceTrainProgress;
    void voiceTrainList();
    void voiceTrainOpen(const std::string& folder);
    void voiceTrainCreate();
    bool voiceTrainSave();
    void voiceTrainAddClips(bool wholeTrack);
    void voiceTrainAddPaths(const std::vector<std::string>& paths);
    void voiceTrainRemoveSource(const std::string& path);
    void voiceTrainDataset();
    void voiceTrainStart(bool resume);
    void voiceTrainPause();
    void voiceTrainExport();
    void voiceTrainRefresh();
    void voiceTrainPauseOnExit();
    // The home screen's training card: Voice Lab shown on its training tab.
    void openVoiceTraining();

    // --- TAVRO TUNE (tune.cpp). The schedulers run every frame after the job completions,
    // restoration first; the resets run whenever the project is replaced or closed.
    using TuneState = tavro::TuneState;
    void tuneOpen(const std::string& clipId, bool notify);
    void tuneAnalyze();
    void tuneApply(const ClipTune& working, const std::string& undoLabel);
    void tuneReset();
    void tuneEnsureRendered();
    // Part of a save, before the project file is written: every pending render the project
    // refers to (tuned and restored alike) into projectFolder/Audio/Edited as 32-bit float.
    void tuneSaveRenders(const std::string& projectFolder);
    // Writes the decoded audio of used media whose files no longer exist into the project's
    // "Audio/Originals" (32-bit float WAV) and points the media there. Called by saveProject.
    void saveVanishedMedia(const std::filesystem::path& projectFolder);

    // --- Restoration (restoration.cpp).
    using RestoreState = tavro::RestoreState;
    void restoreOpen(const std::string& clipId, bool notify);
    void restoreApply();
    void restoreEnsureRendered();
    void restoreReset();
    // The window's "Detectar": the hum-detection job on the target clip's source audio.
    void restoreDetectHum();

    // --- Commands (commands.cpp, palette.cpp). registerCommands replaces the whole table;
    // runCommand runs "id[ argument]" and never shows anything itself.
    void registerCommands();
    bool runCommand(const std::string& line, std::string& result);
    void drawCommandPalette();
    // --- Project life (project_lifecycle.cpp). resetProjectState clears what belongs to the
    // replaced project and raises projectGeneration; openProject returns false (project
    // untouched) when the file cannot be read; openProjectDialog refuses over unsaved changes.
    void resetProjectState();
    void closeProject();
    void newUntitledProject();
    void createProject(const std::string& name, const std::string& parent, int sampleRate, double bpm,
                       int beatsPerBar, int beatUnit);
    bool openProject(const std::string& path);
    void openProjectDialog();
    // Reopens the device when none is open or its rate is not the project's.
    void checkAudioDevice();
    // Saving (project_lifecycle.cpp). saveProject: the open project to projectPath with a
    // backup of the previous file (an untitled one goes through saveProjectAs into the projects
    // folder); a failure keeps dirty and the previous file. saveProjectAs: a new project folder
    // under `folder` named after `name`, then saveProject.
    bool saveProject();
    bool saveProjectAs(const std::string& folder, const std::string& name);

    // --- Import (import.cpp). importFiles: each audio file decoded in a job; its completion adds
    // the media and a clip (own undo step "Importar X") on the target track or a new track by
    // the file name's role, new tracks in the order of the paths; a completion started for a
    // replaced project adds nothing. openPaths: a drop or the command line, sorted by kind; the
    // overload takes the UI clock's time for the drop target's 0.5 s.
    void importFiles(const std::vector<std::string>& paths, const std::string& trackId, int64_t position);
    // The file dialog (or the path prompt) for audio to import at the play position; onto
    // trackId when given (importTargetTrackId holds it while the dialog is open), else onto
    // new tracks.
    void requestImportDialog(const std::string& trackId = "");
    // The files of import requests decode a few at a time (kImportJobsAtOnce jobs), in the
    // order of their paths: startImportJobs submits waiting files while fewer run, and each
    // import job's completion calls importJobEnded first. So a drop of thousands of files holds
    // only the audio decoded so far and the decoding of a few, and starts a few threads a frame.
    static constexpr int32_t kImportJobsAtOnce = 4;
    // importModified marks the project modified after a file was placed; the engine sync waits
    // for the frame (importSyncDue) while more files are on their way, and follows the last one.
    void startImportJobs();
    void importJobEnded();
    void importModified();
    void openPaths(const std::vector<std::string>& paths);
    void openPaths(const std::vector<std::string>& paths, double now);

    // --- File preview (preview.cpp). previewFile decodes in a "Preescucha" job at the device's
    // rate (the project's without a device); only the latest request plays. Buffers dropped from
    // the last three are freed by collectPreviewBuffers once no callback can still read them.
    void previewFile(const std::string& path);
    void stopPreview();
    // The browser's folder change: clears the error, lists the folder (listFolder writes its
    // error), and sets windows.browser.folder and the setting "lastBrowseDir".
    void openBrowserFolder(const std::string& folder);
    // The folder start-up opens: `lastBrowseDir` when it names an existing folder, else the
    // first place's path, else empty.
    static std::string browserStartFolder(const std::string& lastBrowseDir);

    // --- Lyrics files (lyrics.cpp). lyricsImportFile: a lyrics file (LRC or text by its
    // content, at most 2 MiB, only a regular file) replaces the project's lines as one undo
    // step "Importar letra"; lyricsImport asks for it (dialog, else the path prompt);
    // lyricsExport writes the lines as LRC or text through an atomic write. All report by toast.
    void lyricsImportFile(const std::string& path);
    void lyricsImport();
    void lyricsExport(bool lrc);
    void collectPreviewBuffers();

    // --- Autosave and recovery (autosave.cpp). autosaveTick, once per frame: a modified project
    // is copied to "Recovery"/"autosave.tavro" (and "recovery.json") once the interval has passed
    // since the last attempt. recoverAutosave ("Recuperar"): the offered copy opened, modified,
    // saving to the recorded project file when that is an absolute ".tavro" path.
    void autosaveTick();
    bool recoverAutosave();
    // The start-up check: the copy left by a run that did not end, the project file it belongs
    // to (the copy's own record, else "recovery.json") and whether that file is newer. The
    // temporaries of cut-short writes of the two are removed first.
    void checkRecovery();
    // After a successful save: the copy and its record go (the file is newer), unless a copy
    // found at start-up is still offered.
    void removeAutosave();

    // --- Revisions (revisions.cpp): numbered copies of the project in the project folder's
    // "Revisions". listRevisions: full paths of its ".tavro" files in byte order (empty while
    // untitled). createRevision: the label ("REV07") or empty with the error set; the project,
    // dirty and the project file stay as they are. restoreRevision: the revision becomes the
    // project as one undo step "Restaurar revision", keeping the project id and the media pool.
    std::vector<std::string> listRevisions() const;
    std::string createRevision(const std::string& description, std::string& error);
    bool restoreRevision(const std::string& path, std::string& error);

    // --- Shell windows (history_panel.cpp, audio_settings.cpp, monitor.cpp). drawHistory and
    // drawMonitor are docked panels drawn by the workspace; drawAudioSettings runs every frame
    // from the dialog host and saves the settings once when its window closes.
    void drawHistory();
    void drawAudioSettings();
    void drawMonitor();
    // The largest track path latency of the published render graph, in frames (0 without one).
    int64_t effectsLatencyFrames() const;
    // Writes configuration folder / "diagnostico_" + stamp + ".json" (sorted keys, indent 2,
    // no paths or names); its path, or empty with the error set.
    std::string writeDiagnostics(const std::string& stamp, std::string& error);
    const SystemInfo& monitorSystemInfo();  // read on first use, kept for the run

    // ---------------------------------------------------------------------------------------
    // The data, grouped as the operations above are.

    // --- Window and display: the main window, program folders, scale and renderer name.
    SDL_Window* window = nullptr;
    std::string assetsDir;
    std::string baseDir;
    float dpiScale = 1.0f;
    float fontOversample = 1.0f;
    std::string glRenderer;

    // --- Preferences, the live audio engine and the background jobs.
    Settings settings;
    AudioEngine engine;
    JobManager jobs;

    // --- Project and history.
    // The open project, its decoded media and its undo history.
    Project project;
    MediaPool media;
    UndoHistory history;

    // Project state: open, where it is saved, unsaved changes.
    bool projectOpen = false;
    std::string projectPath;
    bool dirty = false;
    // Raised each time the project is replaced; a job's completion started for an older
    // generation must not touch the project.
    uint64_t projectGeneration = 0;

    // Selection and clipboard.
    std::string selectedTrackId;
    std::string activeClipId;
    std::vector<std::string> selectedClipIds;
    std::vector<ClipCopy> clipboard;  // survives project changes

    // Undo grouping: while above 0, checkpoints record nothing.
    int undoGroupDepth = 0;
    // The drag in progress (edit.cpp): the project at its press, and whether its step is taken.
    Project gesturePressCopy;
    bool gestureOpen = false, gestureRecorded = false;

    // --- Engine and devices.
    // Live instances kept across render-graph rebuilds.
    MeterSlotMap meterSlots;
    FxInstanceMap fxInstances;
    InstrumentInstanceMap instrumentInstances;
    GraphPointsMap graphPoints;

    // Meters, and the gain-reduction readings by effect id (dB, <= 0).
    std::map<int, MeterState> meters;
    MasterMeter masterMeter;
    std::map<std::string, float> reductionMeters;

    // Input level display (0 left, 1 right), the take being recorded, the latency test.
    struct InputMeter {
        float peakDb[2] = {-120.0f, -120.0f};
        float holdDb[2] = {-120.0f, -120.0f};
        double holdTime[2] = {0.0, 0.0};
    };
    InputMeter inputMeter;
    RecordingState recording;
    LatencyTestState latencyTest;
    double inputClock = 0.0;  // the UI time of the last input update
    // Replaces the engine's device status when set (a harness without a sound device).
    std::function<AudioStatus()> statusSource;

    // The VST3 bundles and their audio classes (by bundle path) found by the last plug-in scan;
    // pluginsScanned once any scan has ended; pluginScanRunning while a scan's job runs, with
    // another scan asked for meanwhile (pluginScanAgain) and the count toast owed by
    // addPluginFolder (pluginScanToast).
    std::vector<vst3::PluginInfo> pluginBundles;
    std::map<std::string, std::vector<vst3::ClassInfo>> pluginClasses;
    bool pluginsScanned = false;
    bool pluginScanRunning = false, pluginScanAgain = false, pluginScanToast = false;

    // --- Jobs and files: import, preview and drops, export, mastering, autosave and recovery.
    // Track that the next opened audio paths go to.
    std::string importTargetTrackId;
    // Audio files waiting for their decode job (each submits it, or gives false for a project
    // replaced since), and the import jobs running now.
    std::deque<std::function<bool()>> importWaiting;
    int32_t importJobsRunning = 0;
    bool importSyncDue = false;

    // File preview and drops.
    std::string previewPath;
    std::string dropTargetTrack;
    int64_t dropTargetPos = -1;
    double dropTargetTime = -10.0;
    // The last three preview buffers (kept alive while they may sound).
    std::vector<std::shared_ptr<AudioBuffer>> previewBuffers;
    // Buffers dropped from those three, with the engine's callback count at that moment.
    struct RetiredPreview {
        std::shared_ptr<AudioBuffer> buffer;
        int64_t callbacksAtRetirement = 0;
    };
    std::vector<RetiredPreview> retiredPreviewBuffers;

    // Export: the dialog's choices, the running job's progress and the last run's results.
    bool exporting = false;
    ExportChoices exportChoices;
    std::shared_ptr<ExportProgress> exportProgress;
    std::vector<ExportResult> exportResults;

    // Automatic mastering: the window's settings and the running job.
    MasteringState mastering;

    // Autosave timer and session start.
    std::chrono::steady_clock::time_point lastAutosave{};
    std::chrono::steady_clock::time_point sessionStart{};
    // Crash recovery offer found at start-up.
    std::string recoveryAutosavePath, recoveryProjectFile;
    // The project file was written after the offered copy: recovering it undoes that save.
    bool recoveryStale = false;
    // Why the last autosave failed; empty once a copy was written. Shown in the status bar.
    std::string autosaveError;

    // --- Assistants and the AI worker's blocks.
    // TAVRO PRODUCER: the log, the plans and the undo group of the running plan.
    ProducerState producer;
    // Voice Lab and stems.
    VoiceLabState voiceLab;
    StemsState stems;
    // Voice-model training: the trainings, the open one and its running task.
    TrainingState training;
    // Pitch correction and restoration.
    TuneState tune;
    RestoreState restore;

    // --- Shell: commands, messages, menus and touch, workspace and layout, quit.
    // The command registry, in palette order.
    std::vector<Command> commands;

    // Messages.
    std::deque<Toast> toasts;
    std::string statusText;

    // Adaptive menus and touch input.
    std::vector<bool> menuStack;  // true: tree node, false: menu
    bool touchRightClick = false;
    // Whether a popup was open when the last frame ended: with keyboard navigation the UI
    // library closes a plain popup on Escape before the shortcuts run, and that Escape
    // belongs to the popup, not to the selection.
    bool popupOpenAtFrameEnd = false;

    // Dock workspace: the preset in use, the layout to build or load before the next frame,
    // and the layout file.
    bool needDockLayout = true;
    std::string pendingWorkspace;
    std::string currentWorkspace = "Produccion";
    std::string pendingLayoutIni;
    std::string layoutIniPath;

    // Quit and font requests.
    bool quitRequested = false, fontsDirty = false;

    // --- Playlist view: scroll, zoom, shown automation lanes, the gesture and the rename in
    // `playlist` (playlist_view_state.h).
    bool showPlaylist = true;
    PlaylistViewState playlist;
    int snapMode = 2;
    int64_t playStart = 0;
    // Touch pinch factor and focus for the playlist.
    float pinchZoom = 1.0f;
    float pinchFocusX = 0.0f, pinchFocusY = 0.0f;

    // --- Windows: one state record per window with its show flag or open request and what
    // it keeps from one frame to the next (window_states.h, piano_roll_state.h); the window's
    // file in src/panels beside each.
    struct Windows {
        // Panels of the workspace.
        BrowserWindow browser;              // browser.cpp
        InspectorWindow inspector;          // inspector.cpp, instrument_inspector.cpp
        MixerWindow mixer;                  // mixer.cpp
        HistoryWindow history;              // history_panel.cpp
        MonitorWindow monitor;              // monitor.cpp
        LyricsWindow lyrics;                // lyrics_window.cpp
        PrompterWindow prompter;            // prompter.cpp
        PianoRollState pianoRoll;           // piano_roll.cpp
        ShownWindow voiceLab;               // voice_lab.cpp
        VoiceTrainingWindow voiceTraining;  // voice_training.cpp, its tab
        ShownWindow stems;                  // stems_window.cpp
        TuneWindow tune;                    // tune_window.cpp
        ShownWindow restore;                // restore_window.cpp
        FxEditorWindow fxEditor;            // fx_editor.cpp
        PluginParamsState pluginParams;     // plugin_params.cpp, inside the effect editor
        // Floating windows.
        ShownWindow mastering;              // mastering_window.cpp
        ProducerWindow producer;            // producer.cpp
        AudioSettingsWindow audioSettings;  // audio_settings.cpp, input_settings.cpp
        // Dialogs and popups.
        PaletteWindow palette;            // palette.cpp
        PathPrompt pathPrompt;            // dialogs.cpp
        NewProjectForm newProject;        // new_project.cpp
        FirstRunForm firstRun;            // new_project.cpp
        SaveWorkspaceForm saveWorkspace;  // save_workspace.cpp
        PopupRequest exportDialog;        // export_dialog.cpp
        PopupRequest about;               // dialogs.cpp
        PopupRequest unsavedChanges;      // dialogs.cpp
        PopupRequest myProjects;          // my_projects.cpp
        // The top bar.
        TopBarState topBar;  // top_bar.cpp
    } windows;

private:
    std::string lastTitle_;  // window title last handed to the window system
    // The UI clock stands still inside a frame. Where the frame began on the steady clock (set
    // first thing in tick()) lets a toast raised after a native dialog held the frame start
    // its time when it is raised; -1: tick() has not run in this UI frame.
    int uiFrameMark_ = -1;
    std::chrono::steady_clock::time_point uiFrameStart_{};
    double toastClock() const;

    // What the clip render schedulers read besides the clips themselves, whose every change
    // (an edit, an undo, an open, a finished decode) moves the engine's graph serial on: a pass
    // walks the clips only when this differs from what the scheduler's last pass started from.
    struct ClipSchedulerInputs {
        int64_t graphSerial = 0;
        uint64_t jobsCollected = 0;
        const Track* tracks = nullptr;
        size_t trackCount = 0, clipCount = 0, mediaCount = 0;
        size_t tuneRendering = 0, tuneFailed = 0, tuneWaiting = 0;
        size_t restoreRendering = 0, restoreFailed = 0, restoreWaiting = 0;
        int32_t tuneGeneration = 0, restoreGeneration = 0;
        int slots = 0;
        bool operator==(const ClipSchedulerInputs&) const = default;
    };
    ClipSchedulerInputs clipSchedulerInputs() const;
    std::optional<ClipSchedulerInputs> tuneSchedulerSeen_, restoreSchedulerSeen_;
};

// The main window's title: "TAVRO STUDIO AI" without a project, else "* " when modified, the
// project's name and " - TAVRO STUDIO AI". The window system refuses very long titles, so the
// whole title is kept within kMaxWindowTitleBytes, the name cut at a character boundary.
inline constexpr size_t kMaxWindowTitleBytes = 256;
std::string windowTitle(bool projectOpen, bool dirty, const std::string& name);

// Names of the saved workspace layouts: the ".ini" files of configuration folder /
// "workspaces" without the extension, in byte order; empty when the folder is missing.
std::vector<std::string> listWorkspaces();

// Role of a track made for an imported file, from keywords in its lower-case file name.
TrackRole roleForFileName(const std::string& fileName);

// The five presets, in menu order.
const std::vector<std::string>& workspacePresets();

// The request parser's snapshot of the application: the defaults without an open project,
// else the project's tracks (roles guessed from the names where the role is "other"), the
// selected track, the tempo, the master volume and whether mastering is applied.
struct ProducerContext;
ProducerContext snapshotProducerContext(const App& app);

// The runner of every worker and Python call of Voice Lab and of stem separation: forwards
// each call unchanged to runProcess, or to the runner set by overrideProcessRunner (tests;
// an empty one restores runProcess). Set it only while no job runs.
ProcessRunner processRunner();
void overrideProcessRunner(ProcessRunner runner);
ProcessRunner stemsRunner();

// Voice-model training (app/training.cpp): the job that copies sources into the open
// training, and the runner of the dataset, train and export workers (processRunner's).
void startAddSources(App& app, std::vector<TrainSource> sources);
ProcessRunner trainRunner();
// Drawing helpers of the training tab (panels/voice_train_widgets.cpp): a section title in
// the bold font; a wrapped note in a colour; the two confirmations ("Preparar de nuevo el
// dataset", "Detener el entrenamiento"), once per frame at the tab's end; the running task's
// bar with its stage, or `idleText` while the stage is empty.
void drawTrainHeading(const std::string& text);
void drawTrainMessage(uint32_t colour, const std::string& text);
void drawVoiceTrainPopups(App& app);
void drawTrainTaskProgress(App& app, const std::string& idleText);

// The Voice Lab and stems windows (voice_lab.cpp, stems_window.cpp in panels), drawn by the
// workspace while their flags are set.
void drawVoiceLab(App& app);
void drawStems(App& app);

// The number reader of every numeric command argument: leading white space skipped, the
// longest number prefix read in the classic locale, the rest ignored. False when no number
// is read, the value is outside the float range or not finite.
bool parseFloat(const std::string& text, float& out);

// Adds a bus: kind 0 empty (default name), 1 a "Reverb" return, 2 a "Delay" return. The new
// bus's id, or empty when the project holds 32 buses. No checkpoint, no markModified.
std::string createBus(App& app, int kind);

// The mastering window, once per frame while windows.mastering.show is set (mastering_window.cpp).
void drawMastering(App& app);

// The browser, the lyrics window and the prompter, drawn by the workspace while their flags
// are set (browser.cpp, lyrics_window.cpp, prompter.cpp).
void drawBrowser(App& app);
void drawLyrics(App& app);
void drawPrompter(App& app);
// The piano roll and the instrument section of the inspector (piano_roll.cpp,
// instrument_inspector.cpp).
void drawPianoRoll(App& app);
void drawInstrumentInspector(App& app, Track& track);
// The lyrics editor's resize callback: grows the std::string given as user data to the length
// the text input asks for and hands its buffer back.
int inputTextResize(ImGuiInputTextCallbackData* data);
// TAVRO PRODUCER's window, once per frame while windows.producer.show is set (producer.cpp).
void drawProducer(App& app);

// The mixing and inspection panels (panels/mixer.cpp, fx_editor.cpp, inspector.cpp), drawn by
// the workspace every frame; each returns at once while its flag is off.
void drawMixer(App& app);
void drawFxEditor(App& app);
void drawInspector(App& app);
// The playlist (panels/playlist.cpp), every frame of the workspace; hidden while showPlaylist
// is off.
void drawPlaylist(App& app);

// TAVRO TUNE and Restore, docked as "###tune" and "###restore" (tune_window.cpp,
// restore_window.cpp); the workspace calls them every frame and each returns at once while its
// flag is clear.
void drawTune(App& app);
void drawRestore(App& app);

// Display name of a snap mode 0..9 ("Libre", "Compas", "Negra", ...); empty for any other value.
const char* snapModeName(int mode);
// One label and value row of an information table: a new row, the label in the disabled
// colour in the first column, the value in the second.
void drawInfoRow(const char* label, const std::string& value);

}  // namespace tavro
