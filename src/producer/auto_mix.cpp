// The automatic mix's preparation, measuring copies, gain staging and application. Every
// change is made on the copy held by AutoMixPrep except in applyAutoMix, which the caller runs
// on the live project between its undo checkpoint and its modified mark. UI thread.
#include "producer/auto_mix.h"

#include <cmath>
#include <cstdio>

#include "foundation/text.h"
#include "model/model_ops.h"
#include "producer/producer_plan.h"

namespace tavro {

namespace {

constexpr uint32_t kReverbBusColour = 0x2EC4B6;
constexpr double kSilentLufs = -70.0;
constexpr double kPanDoubles = 0.30, kPanHarmonies = 0.45;

bool hasAudio(const Track& t) { return !t.clips.empty(); }

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Every '.' standing between two digits becomes ',' (the Spanish decimal mark).
void decimalCommas(std::string& line) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == '.' && digit(line[i - 1]) && digit(line[i + 1])) line[i] = ',';
}

// A formatted line of at most maxBytes bytes, cut at a character boundary.
template <class... Args>
std::string formatLine(size_t maxBytes, const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return {};
    std::string out(size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(size_t(n));
    return cutUtf8(out, maxBytes);
}

bool chainHasReverb(const std::vector<Effect>& chain) {
    for (const Effect& e : chain)
        if (e.type == FxKind::Reverb) return true;
    return false;
}

// Alternates the centred tracks of one role left and right when there are at least two.
void spread(AutoMixPrep& prep, TrackRole role, double amount, int shown) {
    std::vector<Track*> centred;
    for (Track& t : prep.project.tracks)
        if (t.role == role && hasAudio(t) && std::fabs(t.pan) < 0.0001f) centred.push_back(&t);
    if (centred.size() < 2) return;
    for (size_t i = 0; i < centred.size(); ++i) centred[i]->pan = float(i % 2 == 0 ? -amount : amount);
    prep.report.push_back(std::string(roleLabel(role)) + ": abiertas a izquierda y derecha (" +
                          std::to_string(shown) + ").");
}

}  // namespace

double autoMixTarget(TrackRole role) {
    switch (role) {
        case TrackRole::LeadVocal: return -19.0;
        case TrackRole::SecondVocal: return -23.0;
        case TrackRole::Doubles: return -25.0;
        case TrackRole::Harmonies: return -26.0;
        case TrackRole::Adlibs: return -24.0;
        case TrackRole::Instrumental: return -20.0;
        case TrackRole::Drums: return -22.0;
        case TrackRole::Bass: return -23.0;
        case TrackRole::Ambience: return -30.0;
        default: return -23.0;
    }
}

float autoMixSendDb(TrackRole role) {
    switch (role) {
        case TrackRole::LeadVocal:
        case TrackRole::SecondVocal: return -16.0f;
        case TrackRole::Doubles: return -18.0f;
        case TrackRole::Harmonies: return -13.0f;
        case TrackRole::Adlibs: return -14.0f;
        default: return 0.0f;
    }
}

AutoMixPrep buildAutoMixPrep(const Project& source) {
    AutoMixPrep prep;
    prep.project = source;
    Project& p = prep.project;

    bool anything = false;
    for (const Track& t : p.tracks) anything = anything || (hasAudio(t) && !t.mute);
    if (!anything) {
        prep.error = "No hay pistas con audio sin silenciar que mezclar.";
        prep.ok = false;
        return prep;
    }

    // Roles guessed from the names of the tracks that have none.
    for (Track& t : p.tracks) {
        if (t.role != TrackRole::Other || !hasAudio(t)) continue;
        const TrackRole guessed = guessTrackRole(t.name);
        if (guessed == TrackRole::Other) continue;
        t.role = guessed;
        prep.report.push_back(quoted(t.name) + ": papel " + roleLabel(guessed) + " (deducido del nombre).");
    }

    // The vocal chain on every vocal audio track whose chain is still empty.
    int chains = 0;
    for (Track& t : p.tracks) {
        if (!hasAudio(t) || t.kind == TrackKind::Instrument || !isVocalRole(t.role)) continue;
        if (t.inserts.empty()) {
            if (addVocalChain(t.inserts)) ++chains;
        } else {
            prep.report.push_back(quoted(t.name) + " ya tenia efectos: no se tocan.");
        }
    }
    if (chains >= 1)
        prep.report.push_back("Cadena de voz (corte de graves, de-esser, compresor y EQ de presencia) en " +
                              std::to_string(chains) + (chains == 1 ? " pista." : " pistas."));

    // One shared reverb, fed by a send from every vocal track that has no send yet.
    std::vector<std::string> candidates;
    for (const Track& t : p.tracks)
        if (hasAudio(t) && isVocalRole(t.role) && t.sends.empty()) candidates.push_back(t.id);
    if (!candidates.empty()) {
        std::string busId;
        for (const Bus& b : p.buses)
            if (chainHasReverb(b.inserts)) {
                busId = b.id;
                break;
            }
        if (busId.empty()) {
            busId = p.addBus("Reverb");
            if (Bus* bus = p.findBus(busId)) {
                prep.newBusIds.push_back(busId);
                const std::string fx = addBuiltinEffect(bus->inserts, FxKind::Reverb);
                for (Effect& e : bus->inserts)
                    if (e.id == fx) e.params[fxparam::reverb::kMix] = 100.0f;
                bus->color = kReverbBusColour;
                prep.report.push_back(
                    "Bus 'Reverb' creado (reverb al 100 %, la cantidad la decide cada envio).");
            } else {
                busId.clear();
                prep.report.push_back("No caben mas buses: sin reverb comun.");
            }
        }
        if (!busId.empty()) {
            int sends = 0;
            for (const std::string& id : candidates) {
                const Track* t = p.findTrack(id);
                if (t && p.setSend(id, busId, autoMixSendDb(t->role), false)) ++sends;
            }
            if (sends >= 1)
                prep.report.push_back("Envio a la reverb desde " + std::to_string(sends) +
                                      (sends == 1 ? " voz." : " voces."));
        }
    }

    spread(prep, TrackRole::Doubles, kPanDoubles, 30);
    spread(prep, TrackRole::Harmonies, kPanHarmonies, 45);

    for (const Track& t : p.tracks)
        if (hasAudio(t) && !t.mute) prep.measureTrackIds.push_back(t.id);
    prep.ok = true;
    return prep;
}

Project makeMeasuringCopy(const Project& prepared, const std::string& trackId) {
    Project copy = prepared;
    copy.masterInserts.clear();
    copy.masterVolumeDb = 0.0f;
    copy.mastering = ProjectMastering{};
    for (Track& t : copy.tracks) {
        t.solo = false;
        if (t.id != trackId) {
            t.mute = true;
            continue;
        }
        t.mute = false;
        t.volumeDb = 0.0f;
        t.volumeAutomation.clear();
        t.sends.clear();
        t.output.clear();
    }
    return copy;
}

void AutoMixPrep::stageGains(const std::map<std::string, double>& lufsByTrack) {
    struct Gain {
        Track* track;
        double measured;
        double gain;
    };
    std::vector<Gain> gains;
    for (Track& t : project.tracks) {
        const auto it = lufsByTrack.find(t.id);
        if (it == lufsByTrack.end()) continue;
        const double m = it->second;
        if (m < kSilentLufs) {
            report.push_back(quoted(t.name) + " esta casi en silencio: no se toca su volumen.");
            continue;
        }
        gains.push_back({&t, m, autoMixTarget(t.role) - m});
    }

    std::vector<std::string> lines;
    double offset = 0.0;
    if (!gains.empty()) {
        double g = -1e9;
        for (const Gain& x : gains) g = std::max(g, x.gain);
        if (g > 0.0) {
            offset = -g;
            // A gain of +0.05 dB is too small to mention; the margin keeps a measured value that
            // lands on it from reading as a hair above it in binary.
            if (g > 0.05 + 1e-9)
                lines.push_back(formatLine(
                    159, "Todas las pistas %.1f dB por debajo de su objetivo para que ningun fader pase de 0 dB.",
                    g));
        }
    }
    for (const Gain& x : gains) {
        double fader = x.gain + offset;
        if (fader < -40.0)
            fader = -40.0;
        else if (fader > 6.0)
            fader = 6.0;
        else
            fader = std::round(fader * 10.0) / 10.0;
        x.track->volumeDb = float(fader);
        lines.push_back(formatLine(199, "%s (%s): %.1f LUFS, objetivo %.0f, fader %+.1f dB", x.track->name.c_str(),
                                   roleLabel(x.track->role), x.measured, autoMixTarget(x.track->role), fader));
    }
    for (std::string& line : lines) {
        decimalCommas(line);
        report.push_back(std::move(line));
    }
    project.masterVolumeDb = 0.0f;
}

void applyAutoMix(Project& live, const AutoMixPrep& prep) {
    // Only the buses the preparation made are new: a bus of the copy that the live project no
    // longer has was deleted by the user meanwhile and stays deleted. Buses added meanwhile may
    // have filled the list; a bus that does not fit is left out, and the sends to it with it.
    for (const std::string& id : prep.newBusIds) {
        const Bus* b = prep.project.findBus(id);
        if (b && live.findBus(id) == nullptr && live.buses.size() < kMaxBuses) live.buses.push_back(*b);
    }
    for (Track& t : live.tracks) {
        const Track* twin = prep.project.findTrack(t.id);
        if (twin == nullptr) continue;
        t.inserts = twin->inserts;
        t.role = twin->role;
        t.volumeDb = twin->volumeDb;
        t.pan = twin->pan;
        t.sends.clear();
        for (const Send& s : twin->sends)
            if (live.findBus(s.bus) != nullptr) t.sends.push_back(s);
    }
    live.masterVolumeDb = prep.project.masterVolumeDb;
}

}  // namespace tavro
