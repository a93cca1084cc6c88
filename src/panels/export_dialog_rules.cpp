// Texts of the export window that depend on the project: the effect tail it promises and the
// rate the file is written at. Pure functions, UI thread.
#include "panels/export_dialog_rules.h"

#include <algorithm>
#include <cstdio>

#include "dsp/fx_kinds.h"
#include "export/export_plan.h"
#include "export/lame_library.h"

namespace tavro {

namespace {

// Effects in a chain run one after another, so their tails are added up. A bypassed effect adds
// nothing, and an empty chain gives 0.
double chainTail(const std::vector<Effect>& chain, double bpm, const FxInstanceMap* instances) {
    double sum = 0.0;
    for (const Effect& e : chain) {
        if (!e.enabled) continue;
        // Only a plug-in slot is looked up, and only when a map was passed; a null result sends
        // the slot to the estimate by kind.
        FxProcessor* fx = e.type == FxKind::Vst3 && instances ? findFxInstance(*instances, e.id) : nullptr;
        const PluginFxHooks& hooks = pluginFxHooks();
        // The hook itself may be unset, so both are tested. One plug-in counts for at most 30 s:
        // reports of 50 s and 10 s add 40 s.
        if (fx && hooks.tailSeconds)
            sum += std::min(30.0, hooks.tailSeconds(fx));
        else
            sum += fxTailSeconds(int(e.type), e.params, bpm);
    }
    return sum;
}

}  // namespace

// Tracks sound in parallel, so only the longest one counts, and likewise for buses; the three
// stages follow each other and add up. Tracks of 2 s and 3 s, a bus of 1.5 s and a master of 0.5 s
// give 5 s.
double exportTailEstimate(const Project& p, const FxInstanceMap* instances) {
    double tracks = 0.0, buses = 0.0;
    for (const Track& t : p.tracks) tracks = std::max(tracks, chainTail(t.inserts, p.bpm, instances));
    for (const Bus& b : p.buses) buses = std::max(buses, chainTail(b.inserts, p.bpm, instances));
    return tracks + buses + chainTail(p.masterInserts, p.bpm, instances);
}

std::string exportTailLine(const Project& project, const FxInstanceMap* instances) {
    const double tail = exportTailEstimate(project, instances);
    // The negated test also returns the empty line for a NaN, which "tail <= 0.0" would let
    // through.
    if (!(tail > 0.0)) return {};
    char text[128];
    std::snprintf(text, sizeof text, "Incluye %.1f s de cola de reverb/delay tras el ultimo clip",
                  std::min(tail, 60.0));
    return text;
}

std::string exportRateLine(int format, int projectRate) {
    char text[128];
    // Any format other than MP3 keeps the project rate, so the conversion text can appear only for
    // MP3.
    const int out = isMp3Format(format) ? mp3SampleRate(projectRate) : projectRate;
    if (out == projectRate)
        std::snprintf(text, sizeof text, "%d Hz (la del proyecto)", projectRate);
    else
        std::snprintf(text, sizeof text, "%d Hz (el MP3 se convierte desde %d Hz)", out, projectRate);
    return text;
}

std::string exportReplaceLine(const std::vector<std::filesystem::path>& existing) {
    if (existing.empty()) return {};
    // The parentheses are needed: "+" binds tighter than "?:", so without them the names would be
    // joined to the plural text only.
    return (existing.size() == 1 ? "Ya existe y se reemplazara: " : "Ya existen y se reemplazaran: ") +
           exportFileNames(existing);
}

}  // namespace tavro
