// The windows' state records that the application object holds (App::windows): one record per
// window with its show flag (or its one-shot open request) and what the window keeps from one
// frame to the next (text fields, lists it read, the gesture in progress). Nothing here is
// saved with a project, and nothing here is read by a headless core: the trainings, the
// assistant's log and the pitch correction keep their own state records. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/browser_listing.h"
#include "app/piano_roll_state.h"
#include "audio/audio_buffer.h"
#include "foundation/system_info.h"

namespace tavro {

// A window that keeps nothing but whether it is shown.
struct ShownWindow {
    bool show = false;
};

// A popup opened on request: `open` asks for it at the next frame, which clears it.
struct PopupRequest {
    bool open = false;
};

// The file browser: the folder shown, its listing or error, the filter (kept for the run), and
// the probe of every file row hovered (filled once per path, never refreshed).
struct BrowserWindow {
    bool show = true;
    std::string folder;
    std::vector<BrowserEntry> entries;
    std::string error;
    char filter[128] = "";
    std::map<std::string, AudioProbe> probeCache;
};

// The lyrics window: the editor's text and the LRC last copied into it, whether the editor was
// active at the end of the last frame, and the next line to mark.
struct LyricsWindow {
    bool show = false;
    std::string editBuffer, editSynced;
    bool editActive = false;
    int syncIndex = 0;
};

// The prompter and its text size.
struct PrompterWindow {
    bool show = false;
    float size = 1.6f;
};

// The system monitor: callback load in percent (a ring), its write index, the UI time of the
// last sample, and the machine facts (read on first use, kept for the run).
struct MonitorWindow {
    bool show = false;
    std::array<float, 120> load{};
    int index = 0;
    double lastSample = 0.0;
    bool infoRead = false;
    SystemInfo info;
};

// The command palette: its query and the result of the last command it ran.
struct PaletteWindow {
    bool open = false;
    char input[256] = "";
    std::string lastResult;
};

// The path prompt, the stand-in for a native file dialog: its question, the typed text, what
// the accepted text goes to, and the one-shot focus of the field.
struct PathPrompt {
    bool open = false;
    std::string title;
    char input[1024] = "";
    std::function<void(const std::string&)> callback;
    bool focus = false;
};

// The new-project dialog's fields.
struct NewProjectForm {
    bool open = false;
    char name[128] = "Nueva cancion";
    char folder[1024] = "";
    int rateIndex = 1;
    double tempo = 120.0;
    int beatsPerBar = 4;
    int beatUnit = 4;
};

// The first-run dialog: its request, the projects folder typed and the outputs listed when it
// opened.
struct FirstRunForm {
    bool open = false;
    char folder[1024] = "";
    std::vector<std::string> outputs;
};

// The audio settings window: shown in the last frame, the last output-device scan, and the
// input devices listed with the frame they were listed in (listed again whenever the input
// section reappears).
struct AudioSettingsWindow {
    bool show = false;
    bool shownLastFrame = false;
    std::vector<std::string> outputNames;
    std::vector<std::string> inputNames;
    int inputListFrame = -10;
};

// The save-workspace dialog's name.
struct SaveWorkspaceForm {
    bool open = false;
    char name[64] = "Mi espacio";
};

// The effect editor: the effect shown and the one-shot focus request.
struct FxEditorWindow {
    bool show = false;
    bool focus = false;
    std::string effectId;
};

// The generic editor of plug-in slots: the filter text all slots share (63 bytes at most), and
// the slider gesture in progress: the slot and parameter under the mouse, and whether it has
// changed the plug-in (the press is kept from that first real change).
struct PluginParamsState {
    char filter[64] = "";
    struct SliderGesture {
        std::string slotId;
        uint32_t paramId = 0;
        bool active = false;
        bool changed = false;
    } drag;
};

// The inspector: the track-name field's text and the track it was loaded from, whether the
// colour picker's gesture has taken its undo step, and whether the instrument slider being
// dragged has changed its value yet (one slider is active at a time).
struct InspectorWindow {
    bool show = true;
    char trackName[128] = "";
    std::string trackNameId;
    bool colourStepTaken = false;
    bool instrumentSliderChanged = false;
};

// The mixer: the bus rename field's text while a bus's context menu is open (one popup at a
// time), and whether the mixer leaves its window's background out under its strips (the same
// picture for fewer pixels; on, a test turns it off to compare the two pictures).
struct MixerWindow {
    bool show = true;
    char busName[96] = "";
    bool backgroundCut = true;
};

// The history panel: the description typed for the next revision, not tied to a project, so it
// survives opening another one.
struct HistoryWindow {
    bool show = false;
    char revisionDescription[96] = "";
};

// TAVRO PRODUCER's window: the request input and its one-shot focus and log-scroll requests.
struct ProducerWindow {
    bool show = false;
    char input[512] = {};
    bool focusInput = false;
    bool scrollLogToBottom = false;
};

// The training tab of Voice Lab: the creation form (name, creator, rate 0 "40k", 1 "48k",
// 2 "32k", consent -1 none, 0 own voice, 1 express authorisation), and the field for a typed
// path that the audio section offers without a system file dialog (shown from the first failed
// dialog on, for the rest of the run).
struct VoiceTrainingWindow {
    bool showCreate = false;
    char newName[96] = "Mi voz";
    char newCreator[96] = "";
    int newRate = 0;
    int consentChoice = -1;
    bool consentConfirmed = false;
    bool pathFieldShown = false;
    char pathFieldText[1024] = "";
};

// TAVRO TUNE's window: shown, and whether it or a child has the keyboard focus (clear while it
// is hidden; Delete, Backspace and the arrow nudges then leave the playlist alone).
struct TuneWindow {
    bool show = false;
    bool focused = false;
};

// The top bar: the tempo drag in progress that has changed the tempo, the memory figure and
// when it was read, and the width of the row from the end of the title's room to the end of
// the position display as the last frame drew it (0 before the first).
struct TopBarState {
    bool tempoDragChanged = false;
    uint64_t memory = 0;
    double memoryTime = 0.0;
    float rowAfterTitle = 0.0f;
};

}  // namespace tavro
