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

}  // namespace tavro
