// The decisions of the shell (top bar, status bar, home screen, new-project dialog, My
// projects) that do not need a window: layout classes, the "back" target, the
// combo items, the status texts, value clamps, the project scan. Pure functions or plain
// file-system reads; UI thread (any thread may call them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio_engine.h"

namespace tavro {

// Width classes of the top bar for a main viewport width w at scale s.
enum class TopBarClass { VeryNarrow, Narrow, Medium, Wide };
TopBarClass topBarClass(float w, float s);

// What the top bar shows in a class: the brand word, the state dot (narrow) or the title with
// undo and redo, "back", "loop", the metronome and the position box (or the time as text),
// the import and "save" buttons, the DSP, memory and latency figures, the engine dot with the
// monitor button, and the number of buttons the right group reserves (0 for medium and wide,
// which reserve their own widths).
struct TopBarShows {
    bool brand, stateDot, undoRedo, back, loop, metronome, timeText, import, save, figures, engineDot;
    int reservedButtons;
};
TopBarShows topBarShows(TopBarClass cls);

// "Retroceder un compas": the start of the bar the playhead is in, or of the bar before it
// when the playhead lies at a bar's start (within 0.0001 bar); 0 when not positive.
int64_t backTarget(int64_t playhead, int32_t sampleRate, double bpm, int32_t num, int32_t den);

// The metre combo's items ("4/4", "3/4", ...) and the index shown for a project's metre
// (0, "4/4", for any metre not in the list).
struct MetreItem {
    const char* text;
    int32_t num, den;
};
const std::vector<MetreItem>& metreItems();
int metreIndex(int32_t num, int32_t den);

// The key combo's 25 items ("-" first) and the index whose text equals the key exactly
// (0 for any other text).
const std::vector<const char*>& keyItems();
int keyIndex(const std::string& key);

// The UI sizes of the menu and whether one is the checked item for a uiScale setting. The
// sizes are decimal (double) values and the test is made in double, so a setting of 1.14
// (stored as a float just below it) is not within 0.01 of 1.15.
const std::vector<double>& uiSizes();
bool uiSizeChecked(float setting, double size);
std::string uiSizeLabel(double size);  // "115 %"

// The status bar's full engine text ("Motor de audio detenido", the silent text, or
// "backend  |  device  |  48.0 kHz  |  bufer 256 x 2") and its short narrow form.
std::string statusEngineText(const AudioStatus& st);
std::string statusShortEngineText(const AudioStatus& st);

// New-project dialog clamps: tempo to 20..999; beats per bar to 1..32; a beat unit other
// than 2, 4, 8 or 16 becomes 4.
double clampNewProjectTempo(double bpm);
void clampNewProjectMetre(int& beats, int& unit);
// "Crear proyecto" (and Enter) is available only with a name and a folder.
bool newProjectCanCreate(const char* name, const char* folder);
// "Se creara: <folder>/<safe name>/<safe name>.tavro".
std::string newProjectPreview(const std::string& folder, const std::string& name);

// One project file of the projects folder: display name, UTF-8 path, modification time.
struct ProjectEntry {
    std::string name;
    std::string path;
    std::filesystem::file_time_type modified{};
};
// The ".tavro" files one folder below `projectsDir`, newest first; a missing folder or a
// failing scan gives what was found so far.
std::vector<ProjectEntry> listMyProjects(const std::filesystem::path& projectsDir);

// Files directly in `folder` whose extension is exactly ".pth", ".onnx", ".tavrovoice" or
// ".safetensors"; 0 for a missing folder.
int countVoiceModels(const std::filesystem::path& folder);

// The path itself when it exists, else its nearest existing ancestor, else the current
// directory.
std::filesystem::path nearestExistingFolder(const std::filesystem::path& p);

// A recent-projects row: the file name without extension, whether the file exists, and the
// folder shown beside it (the parent of the file's parent, or "(no encontrado)").
struct RecentRow {
    std::string label;
    bool exists = false;
    std::string where;
};
RecentRow recentRow(const std::string& path);

// The home screen's content width, top margin and columns for a window width w at scale s.
struct HomeLayout {
    float contentWidth, topMargin;
    int columns;
};
HomeLayout homeLayout(float w, float s);

}  // namespace tavro
