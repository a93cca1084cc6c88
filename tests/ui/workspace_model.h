// A stand-in workspace for the dock tests: the panel flags, the five preset layouts built with
// the dock builder calls, and panels with enough content to look like the program.
#pragma once

#include <map>
#include <string>

#include "imgui.h"

namespace tavro::test {

struct PanelFlags {
    bool browser = true, inspector = true, mixer = true, playlist = true;
    bool history = false, voicelab = false, monitor = false, tune = false, restore = false, stems = false,
         pianoroll = false, lyrics = false;
};

// The leaves of the last preset built, by role.
struct PresetNodes {
    unsigned left = 0, right = 0, bottom = 0, top = 0, centre = 0;
};

class Workspace {
public:
    static constexpr const char* kDockName = "TavroDock";

    PanelFlags flags;
    PresetNodes nodes;
    std::map<std::string, bool> lastBegin;  // what dock::begin returned, by window id suffix

    unsigned dockId() const;
    // Rebuilds the dock space for a preset name ("Produccion", "Edicion", "Mezcla", "Movil", "Voice Lab";
    // any other name builds "Produccion") and sets the panel flags the preset shows.
    void buildPreset(const std::string& name, ImVec2 size);
    // One frame of the workspace: the dock space over the main viewport, then every panel.
    void draw();
};

}  // namespace tavro::test
