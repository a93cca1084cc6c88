// The dock workspace's layouts: the five presets that rebuild the dock space "TavroDock" with
// fixed splits and panels, and the named layouts saved as copies of the layout text in
// configuration folder / "workspaces". The dock space itself is drawn by the panels' drawing
// pass (panels/frame.cpp). UI thread only.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "model/project_folder.h"
#include "ui/dock.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The leaves a preset made, by role; 0 for a role the preset does not have.
struct PresetLeaves {
    ImGuiID left = 0, right = 0, bottom = 0, top = 0, centre = 0;
};

void dockAll(std::initializer_list<const char*> windows, ImGuiID node) {
    for (const char* w : windows) dock::builderDockWindow(w, node);
}

// The share of `width` the right-hand column takes: enough for the widest rows its windows draw
// (the restoration's noise profile choice, indented, and its hum drop-down beside "Detectando..."),
// scroll bar and padding included, and for its tabs' first words, within a fifth and a third of
// the space.
float sideColumnShare(float width) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float frame = ImGui::GetFrameHeight();
    const float profile = st.IndentSpacing + frame + st.ItemInnerSpacing.x +
                          ImGui::CalcTextSize("Perfil automatico (las partes mas silenciosas)").x;
    const float hum = ImGui::CalcTextSize("Zumbido de 60 Hz (America)").x + 2 * st.FramePadding.x + frame +
                      st.ItemSpacing.x + ImGui::CalcTextSize("Detectando...").x + 2 * st.FramePadding.x;
    // The tabs of the column's usual four windows, each down to its first word and close button.
    float tabs = 0;
    for (const char* word : {"Inspector", "Restaurar", "Letras", "Separar"})
        tabs += ImGui::CalcTextSize(word).x + 3.5f * st.FramePadding.x + ImGui::GetFontSize() + 1.0f;
    const float need =
        std::max(std::max(profile, hum) + 2 * st.WindowPadding.x + st.ScrollbarSize, tabs) + 8.0f;
    if (width <= 0) return 0.21f;
    return std::clamp(need / width, 0.21f, 0.34f);
}

}  // namespace

const std::vector<std::string>& workspacePresets() {
    static const std::vector<std::string> presets = {"Produccion", "Edicion", "Mezcla", "Voice Lab", "Movil"};
    return presets;
}

void App::buildDockLayout(unsigned dockId, const std::string& requested) {
    const ImGuiID id = dockId;
    dock::builderRemoveNode(id);
    dock::builderAddNode(id);
    dock::builderSetNodeSize(id, ImGui::GetMainViewport()->WorkSize);

    showBrowser = showInspector = showMixer = showPlaylist = false;
    showHistory = showVoiceLab = showMonitor = false;
    showLyrics = showPrompter = false;
    pianoRoll.showPianoRoll = false;
    showStems = false;
    showTune = showRestore = false;

    const auto& presets = workspacePresets();
    const std::string name = std::find(presets.begin(), presets.end(), requested) != presets.end()
                                 ? requested
                                 : std::string("Produccion");

    PresetLeaves n;
    ImGuiID rest = id, down = 0, side = 0;
    if (name == "Edicion") {
        dock::builderSplitNode(rest, dock::Dir::Right, 0.24f, &n.right, &rest);
        dock::builderSplitNode(rest, dock::Dir::Down, 0.22f, &n.bottom, &n.centre);
        dockAll({"###inspector", "###history"}, n.right);
        dockAll({"###mixer"}, n.bottom);
        dockAll({"###playlist"}, n.centre);
        showInspector = showMixer = showPlaylist = showHistory = true;
        down = n.bottom, side = n.right;
    } else if (name == "Mezcla") {
        dock::builderSplitNode(rest, dock::Dir::Down, 0.58f, &n.bottom, &n.top);
        dock::builderSplitNode(n.top, dock::Dir::Right, 0.24f, &n.right, &n.centre);
        dockAll({"###mixer"}, n.bottom);
        dockAll({"###inspector", "###browser"}, n.right);
        dockAll({"###playlist"}, n.centre);
        showBrowser = showInspector = showMixer = showPlaylist = true;
        down = n.bottom, side = n.right;
    } else if (name == "Movil") {
        dock::builderSplitNode(rest, dock::Dir::Down, 0.42f, &n.bottom, &n.top);
        dockAll({"###playlist"}, n.top);
        dockAll({"###mixer", "###browser", "###inspector", "###history", "###voicelab"}, n.bottom);
        showBrowser = showInspector = showMixer = showPlaylist = true;
        down = n.bottom, side = n.bottom;
    } else if (name == "Voice Lab") {
        dock::builderSplitNode(rest, dock::Dir::Left, 0.22f, &n.left, &rest);
        dock::builderSplitNode(rest, dock::Dir::Down, 0.35f, &n.bottom, &n.centre);
        dockAll({"###browser"}, n.left);
        dockAll({"###voicelab"}, n.centre);
        dockAll({"###playlist"}, n.bottom);
        showPlaylist = showBrowser = showVoiceLab = true;
        down = n.bottom, side = n.centre;
    } else {  // "Produccion"
        dock::builderSplitNode(rest, dock::Dir::Left, 0.19f, &n.left, &rest);
        dock::builderSplitNode(rest, dock::Dir::Right, sideColumnShare(0.81f * ImGui::GetMainViewport()->WorkSize.x),
                               &n.right, &rest);
        dock::builderSplitNode(rest, dock::Dir::Down, 0.36f, &n.bottom, &n.centre);
        dockAll({"###browser"}, n.left);
        dockAll({"###inspector", "###history"}, n.right);
        dockAll({"###mixer"}, n.bottom);
        dockAll({"###voicelab", "###playlist"}, n.centre);
        showBrowser = showInspector = showMixer = showPlaylist = true;
        down = n.bottom, side = n.right;
    }
    // The same for every preset: TAVRO TUNE and the piano roll beside the downward split, the
    // restoration, lyrics, stems and monitor windows beside the side panels.
    dockAll({"###tune", "###pianoroll"}, down);
    dockAll({"###restore", "###lyrics", "###stems", "###monitor"}, side);
    dock::builderFinish(id);
    currentWorkspace = name;
}

std::vector<std::string> listWorkspaces() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(appDataDir() / "workspaces", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".ini") continue;
        try {
            names.push_back(pathToUtf8(p.stem()));
        } catch (const std::exception&) {}
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool App::saveWorkspace(const std::string& name, std::string& error) {
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    try {
        const fs::path target = appDataDir() / "workspaces" / utf8ToPath(sanitizeFileName(name) + ".ini");
        return writeFileAtomic(target, std::string_view(text, size), error);
    } catch (const std::exception&) {
        error = "El nombre del espacio de trabajo no es valido";
        return false;
    }
}

bool App::chooseSavedWorkspace(const std::string& name) {
    std::string text, error;
    bool read = false;
    try {
        read = readFile(appDataDir() / "workspaces" / utf8ToPath(name + ".ini"), text, error);
    } catch (const fs::filesystem_error& e) {
        error = e.what();
    }
    if (!read) {
        toast(error, toast_colour::kError, 4.0);
        return false;
    }
    pendingLayoutIni = std::move(text);
    currentWorkspace = name;
    return true;
}

}  // namespace tavro
