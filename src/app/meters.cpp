// Meter ballistics: once per UI frame the engine's meter bank and each effect's gain-reduction
// value are taken (every read resets its source to 0) and turned into the falling peaks,
// holds, master RMS and clip flag, and the reduction readings the panels draw. UI thread only.
#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "dsp/fx_kinds.h"
#include "engine/renderer.h"
#include "imgui.h"

namespace tavro {

float meterDb(float linear) { return linear > 0.000001f ? 20.0f * std::log10(linear) : -120.0f; }

void meterBallistics(float& peak, float& hold, double& holdTime, float v, double now, double dt) {
    peak = std::max(float(peak - 26.0 * dt), v);
    if (v >= hold || now - holdTime > 1.5) {
        hold = v;
        holdTime = now;
    }
}

namespace {

float take(std::atomic<float>& a) { return a.exchange(0.0f); }

void sides(MeterState& m, MeterBank::Slot& slot, double now, double dt) {
    meterBallistics(m.peakL, m.holdL, m.holdTimeL, meterDb(take(slot.peakL)), now, dt);
    meterBallistics(m.peakR, m.holdR, m.holdTimeR, meterDb(take(slot.peakR)), now, dt);
}

}  // namespace

void App::updateMeters() {
    if (!ImGui::GetCurrentContext()) return;
    updateMeters(ImGui::GetTime(), ImGui::GetIO().DeltaTime);
}

void App::updateMeters(double now, double dt) {
    MeterBank& bank = *engine.published.meters;
    // 1-2. Tracks, then buses, by their meter slots.
    auto channel = [&](const std::string& id) {
        const int slot = meterSlotOf(meterSlots, id);
        if (slot < 0 || slot >= kMeterSlots) return;
        sides(meters[slot], bank.slots[size_t(slot)], now, dt);
    };
    for (const Track& t : project.tracks) channel(t.id);
    for (const Bus& b : project.buses) channel(b.id);

    // 3. Gain reduction, rebuilt from scratch so removed effects drop out.
    std::map<std::string, float> next;
    for (const Track& t : project.tracks) updateReductionMeters(t.inserts, next, dt);
    for (const Bus& b : project.buses) updateReductionMeters(b.inserts, next, dt);
    updateReductionMeters(project.masterInserts, next, dt);
    reductionMeters = std::move(next);

    // 4. Master peaks.
    meterBallistics(masterMeter.peakL, masterMeter.holdL, masterMeter.holdTimeL,
                    meterDb(take(bank.masterPeakL)), now, dt);
    meterBallistics(masterMeter.peakR, masterMeter.holdR, masterMeter.holdTimeR,
                    meterDb(take(bank.masterPeakR)), now, dt);

    // 5. Master RMS, smoothed 15 % a frame; falls 30 dB/s while stopped and silent.
    const int32_t n = bank.masterFrames.exchange(0);
    const double sumL = take(bank.masterSumSqL), sumR = take(bank.masterSumSqR);
    if (n > 0) {
        const double rms = std::sqrt((sumL + sumR) / (2.0 * n));
        masterMeter.rmsDb = 0.85 * masterMeter.rmsDb + 0.15 * double(meterDb(float(rms)));
    } else if (!engine.published.playing.load()) {
        masterMeter.rmsDb = std::max(masterMeter.rmsDb - 30.0 * dt, -120.0);
    }

    // 6. Clip flag, sticky.
    if (bank.masterOvers.exchange(0) > 0) masterMeter.clipped = true;
}

void App::updateReductionMeters(const std::vector<Effect>& chain, std::map<std::string, float>& next,
                                double dt) {
    for (const Effect& e : chain) {
        const FxDesc* desc = fxDescChecked(int(e.type));
        if (!desc || !desc->hasReductionMeter) continue;
        FxProcessor* fx = findFxInstance(fxInstances, e.id);
        const float r = fx ? fx->takeReductionDb() : 0.0f;
        const auto prev = reductionMeters.find(e.id);
        const float p = prev == reductionMeters.end() ? 0.0f : prev->second;
        const float recovered = std::min(float(p + 20.0 * dt), 0.0f);
        next[e.id] = std::min(recovered, r);
    }
}

}  // namespace tavro
