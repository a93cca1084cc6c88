// The shell's window-free decisions: layout classes, the "back" target, combo items, status
// texts, dialog clamps and the file-system scans of My projects and the home screen.
#include "panels/shell_rules.h"

#include "foundation/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "foundation/paths.h"
#include "model/project_folder.h"

namespace tavro {

namespace fs = std::filesystem;

// Turns viewport widths, project values, engine status and folder contents into plain values the
// panels can draw, keeping nothing between calls but constant tables. Layout choices compare a
// width with limits multiplied by the scale s, so 1200 is Medium at scale 1 but Narrow at 1.5,
// where that limit is 1650. Index lookups search the same tables that supply the combo items, so
// an index fits only the table's current order. The folder scans hand error codes to the
// file-system calls, and a failure there shortens the result.
TopBarClass topBarClass(float w, float s) {
    if (w < 520.0f * s) return TopBarClass::VeryNarrow;
    if (w < 1100.0f * s) return TopBarClass::Narrow;
    if (w < 1640.0f * s) return TopBarClass::Medium;
    return TopBarClass::Wide;
}

TopBarShows topBarShows(TopBarClass cls) {
    const bool veryNarrow = cls == TopBarClass::VeryNarrow;
    // Narrow includes VeryNarrow here, so the dot, time text and import stay on in both small
    // classes, while brand, back, loop and save go only in the smallest.
    const bool narrow = veryNarrow || cls == TopBarClass::Narrow;
    const bool wide = cls == TopBarClass::Wide;
    TopBarShows t{};
    t.brand = !veryNarrow;
    t.stateDot = narrow;
    t.undoRedo = !narrow;
    t.back = t.loop = t.save = !veryNarrow;
    t.metronome = !narrow;
    t.timeText = narrow;
    t.import = narrow;
    t.figures = wide;
    t.engineDot = !narrow;
    t.reservedButtons = veryNarrow ? 3 : narrow ? 4 : 0;
    return t;
}

int64_t backTarget(int64_t playhead, int32_t sampleRate, double bpm, int32_t num, int32_t den) {
    const double tempo = bpm > 0.0 ? bpm : 120.0;
    const double bar = double(num) * (double(sampleRate) * 60.0 / tempo) * (4.0 / double(den));
    // The negated test also catches a NaN length, and a zero rate or zero num leaves here before
    // the division by bar.
    if (!(bar > 0.0)) return 0;
    // At 48000 Hz, 120 bpm and 4/4 a bar is 96000 frames. Playhead 240000 is bar 2.5, and
    // ceil(1.4999) = 2 gives 192000. Playhead 192000 is exactly 2, and ceil(0.9999) = 1 gives
    // 96000, so repeated presses keep moving back.
    const double target = std::ceil(double(playhead) / bar - 1.0001) * bar;
    return target > 0.0 ? int64_t(std::llround(target)) : 0;
}

const std::vector<MetreItem>& metreItems() {
    static const std::vector<MetreItem> items = {{"4/4", 4, 4}, {"3/4", 3, 4}, {"6/8", 6, 8},  {"2/4", 2, 4},
                                                 {"5/4", 5, 4}, {"7/8", 7, 8}, {"12/8", 12, 8}};
    return items;
}

int metreIndex(int32_t num, int32_t den) {
    const auto& items = metreItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].num == num && items[i].den == den) return int(i);
    return 0;
}

const std::vector<const char*>& keyItems() {
    static const std::vector<const char*> items = {"-",  "C",   "C#", "D",   "Eb", "E",   "F",  "G",   "F#",
                                                   "Ab", "A",   "Bb", "B",   "Cm", "C#m", "Dm", "Ebm", "Em",
                                                   "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"};
    return items;
}

int keyIndex(const std::string& key) {
    const auto& items = keyItems();
    // Starts at 1 because item 0 is also the fallback, so "-" and unknown text end in the same
    // result.
    for (size_t i = 1; i < items.size(); ++i)
        if (key == items[i]) return int(i);
    return 0;
}

const std::vector<double>& uiSizes() {
    static const std::vector<double> sizes = {0.85, 1.0, 1.15, 1.25, 1.5, 1.75, 2.0};
    return sizes;
}

// The sizes lie at least 0.1 apart, so the 0.01 tolerance can match no more than one of them.
bool uiSizeChecked(float setting, double size) { return std::fabs(double(setting) - size) < 0.01; }

std::string uiSizeLabel(double size) {
    char buf[32];
    // Adding 0.5 rounds before the cast truncates: 1.15 * 100 falls just under 115 in double and
    // would otherwise print 114.
    std::snprintf(buf, sizeof buf, "%d %%", int(size * 100.0 + 0.5));
    return buf;
}

std::string statusEngineText(const AudioStatus& st) {
    if (!st.open) return "Motor de audio detenido";
    if (st.silent) return "Sin salida de audio (modo silencioso)";
    char buf[512];
    // Text beyond 511 bytes is cut, not overrun. A period count of 0 is shown as 1.
    std::snprintf(buf, sizeof buf, "%s  |  %s  |  %.1f kHz  |  bufer %d x %d", st.backend.c_str(),
                  st.device.c_str(), st.sampleRate / 1000.0, int(st.periodFrames),
                  int(std::max(st.periods, 1)));
    return buf;
}

std::string statusShortEngineText(const AudioStatus& st) {
    if (!st.open) return "Motor de audio detenido";
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s  |  %.1f kHz", st.backend.c_str(), st.sampleRate / 1000.0);
    return buf;
}

double clampNewProjectTempo(double bpm) {
    if (!(bpm >= 20.0)) return 20.0;  // also NaN
    return std::min(bpm, 999.0);
}

void clampNewProjectMetre(int& beats, int& unit) {
    beats = std::clamp(beats, 1, 32);
    if (unit != 2 && unit != 4 && unit != 8 && unit != 16) unit = 4;
}

bool newProjectCanCreate(const char* name, const char* folder) {
    return name && folder && name[0] != '\0' && folder[0] != '\0';
}

std::string newProjectPreview(const std::string& folder, const std::string& name) {
    // The name is cleaned once and used for both folder and file, so the two always match.
    const std::string safe = sanitizeFileName(name);
    return "Se creara: " + folder + "/" + safe + "/" + safe + ".tavro";
}

std::vector<ProjectEntry> listMyProjects(const fs::path& projectsDir) {
    std::vector<ProjectEntry> rows;
    std::error_code ec;
    fs::directory_iterator top(projectsDir, ec), end;
    for (; !ec && top != end; top.increment(ec)) {
        // Inner errors get their own code: the outer loop stops on ec, so sharing it would let one
        // unreadable subfolder end the whole scan.
        std::error_code e2;
        if (!top->is_directory(e2)) continue;
        fs::directory_iterator inner(top->path(), e2);
        for (; !e2 && inner != end; inner.increment(e2)) {
            const fs::path& p = inner->path();
            // The comparison is case-sensitive, so "Song.TAVRO" is skipped.
            if (p.extension() != ".tavro") continue;
            std::error_code e3;
            if (!inner->is_regular_file(e3)) continue;
            ProjectEntry row;
            try {
                row.name = pathToUtf8(p.stem());
                row.path = pathToUtf8(p);
            } catch (const fs::filesystem_error&) {
                continue;  // a name that is not UTF-8 cannot be shown or opened by its text
            }
            // If the time cannot be read, the call returns the minimum time value, so the row is
            // kept but sorts last.
            row.modified = fs::last_write_time(p, e3);
            rows.push_back(std::move(row));
        }
    }
    // Stable, so files with equal times keep the order in which the scan found them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ProjectEntry& a, const ProjectEntry& b) { return a.modified > b.modified; });
    return rows;
}

int countVoiceModels(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string ext = pathToUtf8(it->path().extension());
        if (ext == ".pth" || ext == ".onnx" || ext == ".tavrovoice" || ext == ".safetensors") {
            std::error_code e2;
            // A folder named like a model file is not counted.
            if (it->is_regular_file(e2)) ++n;
        }
    }
    return n;
}

fs::path nearestExistingFolder(const fs::path& p) {
    std::error_code ec;
    fs::path cur = p;
    while (!cur.empty()) {
        if (fs::exists(cur, ec)) return cur;
        const fs::path parent = cur.parent_path();
        // A root is its own parent, so this stops an endless loop. A relative path such as "a/b"
        // shrinks to "a", then to empty, and ends the loop above.
        if (parent == cur) break;
        cur = parent;
    }
    return fs::current_path(ec);
}

RecentRow recentRow(const std::string& path) {
    RecentRow row;
    // Set before the conversion, so a path that fails to convert still shows its raw text.
    row.label = path;
    row.where = "(no encontrado)";
    try {
        const fs::path p = utf8ToPath(path);
        row.label = pathToUtf8(p.stem());
        std::error_code ec;
        row.exists = fs::exists(p, ec) && !ec;
        // Goes up two levels because a project sits in its own folder: "/music/Demo/Demo.tavro"
        // shows "/music".
        if (row.exists) row.where = pathToUtf8(p.parent_path().parent_path());
    } catch (const fs::filesystem_error&) {
        row.exists = false;
    }
    return row;
}

HomeLayout homeLayout(float w, float s) {
    if (w < 700.0f * s) return {w - 28.0f * s, 18.0f * s, 1};
    // At scale 1 a width of 1000 gives 920, and from 1160 upwards the content stays at 1080.
    return {std::min(1080.0f * s, w - 80.0f * s), 46.0f * s, 2};
}

}  // namespace tavro
