// Latency test signal and its analysis.
#include "audio/latency_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro {

// Builds a mono train of windowed noise bursts and later measures how late each one comes back in
// a recording. The constructor fills the samples and notes each burst's start; analyzeLatency
// reads both, so the recording must share the signal's frame 0. A stereo capture has to go through
// louderChannel first, because the analysis treats its input as one channel. The noise comes from
// a fixed seed, so equal arguments give equal signals.
LatencyTestSignal::LatencyTestSignal(int32_t sr, int burstCount) : sampleRate(sr) {
    const int64_t n = std::max(1, burstCount);
    const int64_t rate = sr;
    burstLength = sr >= 6500 ? sr / 100 : 64;
    searchWindow = rate * 400 / 1000;
    // At 48000 Hz with 3 bursts: 4800 frames of lead-in, 2 * 24000 of spacing and 480 for the last
    // burst, 53280 in all. The buffer ends with the last burst and has no tail for its delay.
    const int64_t total = rate / 10 + (n - 1) * (rate / 2) + burstLength;
    buffer.allocate(1, static_cast<uint64_t>(std::max<int64_t>(total, 0)),
                    static_cast<uint32_t>(std::max(sr, 0)));

    using std::numbers::pi;
    uint32_t state = 0x9E3779B9u;
    std::vector<float>& out = buffer.channels[0];
    for (int64_t k = 0; k < n; ++k) {
        const int64_t start = rate / 10 + k * (rate / 2);
        burstStarts.push_back(start);
        // Mixing in the burst number gives each burst its own noise.
        state ^= static_cast<uint32_t>(0x85EBCA6Bu * static_cast<uint32_t>(k + 1));
        for (int32_t i = 0; i < burstLength; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const float noise = static_cast<float>(state) * 0x1p-32f * 2.0f - 1.0f;
            const float window =
                0.5f - 0.5f * std::cos(2.0f * static_cast<float>(pi) * static_cast<float>(i) /
                                       static_cast<float>(burstLength - 1));
            const int64_t at = start + i;
            if (at >= 0 && at < static_cast<int64_t>(out.size()))
                out[static_cast<size_t>(at)] = noise * window * 0.5f;
        }
    }
}

// An odd trailing sample is dropped by the halving; fewer than two samples give an empty result.
std::vector<float> louderChannel(const std::vector<float>& interleavedStereo) {
    const size_t frames = interleavedStereo.size() / 2;
    if (frames == 0) return {};
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double l = interleavedStereo[2 * i];
        const double r = interleavedStereo[2 * i + 1];
        left += l * l;
        right += r * r;
    }
    const size_t offset = right > left ? 1 : 0;
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = interleavedStereo[2 * i + offset];
    return out;
}

// Slides each burst over the recording from its own start onwards, keeps the lag with the
// strongest normalised correlation, then judges how well the bursts agree. A burst that is skipped
// or too weak still counts in `expected`, so it prevents an ok result.
LatencyResult analyzeLatency(const LatencyTestSignal& signal, const std::vector<float>& recording) {
    LatencyResult result;
    result.expected = static_cast<int32_t>(signal.burstStarts.size());
    if (signal.buffer.channels.empty() || signal.burstLength <= 0) {
        result.message = "Senal de prueba vacia";
        return result;
    }
    const std::vector<float>& ref = signal.buffer.channels[0];
    const int64_t N = signal.burstLength;
    const int64_t recSize = static_cast<int64_t>(recording.size());

    int negatives = 0;
    double minAbs = 0.0;
    for (const int64_t s : signal.burstStarts) {
        if (s < 0 || s + N > static_cast<int64_t>(ref.size())) continue;
        const float* r = ref.data() + s;
        double Er = 0.0;
        for (int64_t i = 0; i < N; ++i) Er += static_cast<double>(r[i]) * r[i];
        // The last lag must still leave a whole burst inside the recording. A recording only as
        // long as the signal gives the last burst L = 0, so just lag 0 is tried; capture must run
        // on past the signal.
        const int64_t L = std::min(signal.searchWindow, recSize - s - N);
        if (L < 0 || Er <= 0.0) continue;

        const float* x = recording.data() + s;
        double Ex = 0.0;
        for (int64_t i = 0; i < N; ++i) Ex += static_cast<double>(x[i]) * x[i];
        // Best lag: the first with the largest |c| (a later lag must beat it strictly).
        bool have = false;
        double best = -1.0, bestC = 0.0;
        int64_t bestLag = 0;
        for (int64_t d = 0; d <= L; ++d) {
            if (d > 0) {
                // Moves the window's energy along by one frame without summing it again: at d = 1,
                // x[N] enters and x[0] leaves.
                const double in = x[d + N - 1];
                const double out = x[d - 1];
                Ex += in * in - out * out;
            }
            // Near-silent windows are passed over; rounding in the running energy could otherwise
            // bring a zero or negative value to the square root.
            if (Ex > 1e-12) {
                double dot = 0.0;
                const float* w = x + d;
                for (int64_t i = 0; i < N; ++i) dot += static_cast<double>(r[i]) * w[i];
                // Dividing by both energies makes the figure independent of recording level,
                // within -1 to 1; the sign shows polarity.
                const double c = dot / std::sqrt(Er * Ex);
                if (std::fabs(c) > best) {
                    have = true;
                    best = std::fabs(c);
                    bestC = c;
                    bestLag = d;
                }
            }
        }
        if (have && best >= 0.25) {
            result.delays.push_back(bestLag);
            if (bestC < 0) ++negatives;
            minAbs = result.delays.size() == 1 ? best : std::min(minAbs, best);
        }
    }

    result.found = static_cast<int32_t>(result.delays.size());
    if (result.found == 0) {
        result.minCorrelation = 0.0;
        result.message =
            "No se detecto la senal en la entrada. Conecta la salida a la entrada (cable o altavoz cerca del "
            "microfono) y sube el nivel de entrada.";
        return result;
    }
    result.minCorrelation = minAbs;
    std::vector<int64_t> sorted = result.delays;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this takes the upper middle: delays 480, 480, 481, 9000 give 481, while
    // the spread of 8520 still marks the run unstable.
    result.delayFrames = sorted[static_cast<size_t>(result.found / 2)];
    result.spread = sorted.back() - sorted.front();
    result.delayMs =
        signal.sampleRate >= 1 ? static_cast<double>(result.delayFrames) * 1000.0 / signal.sampleRate : 0.0;
    // Needs a strict majority: 2 negatives of 4 is not inverted, 3 of 4 is.
    result.polarityInverted = negatives * 2 > result.found;

    // The delay figures stay filled in on this path, so callers must check `ok` before relying on
    // them.
    if (result.found < result.expected) {
        result.message = "Solo se encontraron " + std::to_string(result.found) + " de " +
                         std::to_string(result.expected) +
                         " rafagas: medicion no fiable. Repite con mas nivel o menos ruido.";
    } else if (result.spread < 3) {
        result.ok = true;
        result.message = "Medida estable en " + std::to_string(result.found) + " rafagas.";
    } else {
        result.message = "Las rafagas dieron retardos distintos (diferencia de " +
                         std::to_string(result.spread) + " muestras): medicion inestable. Repite la prueba.";
    }
    return result;
}

}  // namespace tavro
