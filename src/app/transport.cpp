// The application object's time services: the snap grid every placement on the timeline goes
// through, the bar.beat.thousandths position text, the play / pause / stop / seek actions on
// the live engine's transport, the loop switch, the nudging of the selected clips by one grid
// step, and the folder of the open project. UI thread only; the engine's playing flag and
// playhead are single-writer values published by the audio thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app.h"
#include "foundation/paths.h"
#include "imgui.h"

namespace tavro {

namespace {

// Frames per quarter note, per beat (the denominator's note value) and per bar. A tempo of 0
// or less counts as 120.
struct Metre {
    double quarter = 0.0, beat = 0.0, bar = 0.0;
};

Metre metreOf(const Project& p) {
    const double tempo = p.bpm > 0.0 ? p.bpm : 120.0;
    Metre m;
    m.quarter = double(p.sampleRate) * 60.0 / tempo;
    if (p.timeSigDen > 0) {
        m.beat = m.quarter * 4.0 / double(p.timeSigDen);
        m.bar = double(p.timeSigNum) * m.beat;
    }
    return m;
}

// The exact step of modes 1-6 (0 for any other mode).
double exactStep(int mode, const Metre& m) {
    switch (mode) {
        case 1: return m.bar;
        case 2: return m.beat;
        case 3: return m.beat / 2.0;
        case 4: return m.beat / 4.0;
        case 5: return m.beat / 8.0;
        case 6: return m.beat / 3.0;
        default: return 0.0;
    }
}

bool altHeld() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().KeyAlt; }

}  // namespace

const char* snapModeName(int mode) {
    static const char* const kNames[] = {"Libre", "Compas",   "Negra",   "Corchea", "Semicorchea",
                                         "Fusa",  "Tresillo", "Segundo", "10 ms",   "Muestra"};
    if (mode < 0 || mode > 9) return "";
    return kNames[mode];
}

int64_t App::gridStep() const {
    if (snapMode >= 1 && snapMode <= 6) return std::llround(exactStep(snapMode, metreOf(project)));
    if (snapMode == 7) return project.sampleRate;
    if (snapMode == 8) return project.sampleRate / 100;
    return 1;
}

int64_t App::snapPosition(int64_t pos) const {
    const int64_t p = std::max<int64_t>(pos, 0);
    if (snapMode == 0 || snapMode == 9 || altHeld()) return p;
    double d = 0.0;
    if (snapMode == 1) {
        d = metreOf(project).bar;
        if (d <= 1.0) return p;
    } else if (snapMode == 7) {
        if (project.sampleRate < 2) return p;
        d = double(project.sampleRate);
    } else if (snapMode == 8) {
        d = double(project.sampleRate) / 100.0;
        if (d <= 1.0) return p;
    } else {
        if (gridStep() <= 1) return p;
        d = exactStep(snapMode, metreOf(project));
    }
    // The step stays the exact fraction, so triplet and odd-metre grids do not drift; only the
    // landing frame is rounded (std::round takes halves away from zero).
    const double r = std::round(std::round(double(pos) / d) * d);
    return std::max<int64_t>(int64_t(r), 0);
}

std::string App::formatBarBeat(int64_t pos) const {
    const Metre m = metreOf(project);
    if (m.bar <= 0.0 || m.beat <= 0.0) return "1.1.000";
    const long long bar = (long long)std::floor(double(pos) / m.bar);
    const double rest = double(pos) - double(bar) * m.bar;
    const long long beat = (long long)std::floor(rest / m.beat);
    const int thousandths = int((rest - double(beat) * m.beat) / m.beat * 1000.0) % 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%lld.%03d", bar + 1, beat + 1, thousandths);
    return text;
}

void App::play() {
    if (engine.published.playing.load()) return;
    playStart = engine.published.playhead.load();
    engine.play();
}

void App::pause() { engine.stop(); }

void App::stop() {
    if (engine.published.playing.load()) {
        engine.stop();
        engine.seek(playStart);
        return;
    }
    // Already stopped: a second stop goes to the start of the song.
    engine.seek(0);
    playStart = 0;
    playlist.scrollSamples = 0.0;
}

void App::togglePlay() {
    if (engine.published.playing.load())
        stop();
    else
        play();
}

void App::seek(int64_t pos) {
    const int64_t p = std::max<int64_t>(pos, 0);
    engine.seek(p);
    if (!engine.published.playing.load()) playStart = p;
}

void App::toggleLoop() {
    const int64_t playhead = engine.published.playhead.load();
    const double bar = metreOf(project).bar;
    const std::string active = activeClipId;
    edit("Loop", [&](Project& p) {
        if (p.loopStart >= p.loopEnd) {
            if (const Clip* c = active.empty() ? nullptr : p.findClip(active)) {
                p.loopStart = c->start;
                p.loopEnd = c->start + c->length;
            } else if (bar > 0.0) {
                const double k = std::floor(double(playhead) / bar);
                p.loopStart = int64_t(k * bar);
                p.loopEnd = p.loopStart + int64_t(4.0 * bar);
            }
        }
        p.loopEnabled = !p.loopEnabled;
        return true;
    });
}

void App::nudgeSelection(int direction, bool byBar) {
    const std::vector<std::string> sel = currentClipSelection();
    if (sel.empty() || direction == 0) return;
    int64_t step = byBar ? std::llround(metreOf(project).bar) : gridStep();
    if (step <= 0) step = project.sampleRate < 200 ? 1 : project.sampleRate / 100;
    // Through the edit pattern, so a nudge inside an undo group (an assistant plan) adds no
    // step of its own, and a nudge that moves nothing (clips already at 0) adds none at all.
    edit("Empujar clips", [&](Project& p) { return p.moveClips(sel, step * direction, 0); });
}

std::string App::projectDir() const {
    if (projectPath.empty()) return {};
    try {
        return pathToUtf8(utf8ToPath(projectPath).parent_path());
    } catch (const std::exception&) {
        return {};
    }
}

void App::tempoDragChange(double bpm) {
    const double v = std::clamp(bpm, 20.0, 999.0);
    if (v == project.bpm) return;
    if (!windows.topBar.tempoDragChanged) checkpoint("Tempo");
    windows.topBar.tempoDragChanged = true;
    project.bpm = v;
    dirty = true;
}

void App::tempoDragEnd() {
    if (!windows.topBar.tempoDragChanged) return;
    windows.topBar.tempoDragChanged = false;
    markModified();
    engine.setMetronome(settings.metronome, project.bpm, project.timeSigNum, settings.metronomeGainDb);
}

}  // namespace tavro
