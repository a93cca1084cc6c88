// Declipping, click detection and repair, and the AR model and interpolation they share
// (see declick.h). Runs on the calling job thread; the working arrays are per call.
#include "clipfx/declick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavro::restore {
namespace {

// Detection reads 24 neighbours on each side of a sample and fits this model only to stretches of
// at least 48 samples.
constexpr int32_t kDetectOrder = 24;
constexpr int32_t kRepairOrder = 32;
// Each block gets its own model and error scale, so a loud passage elsewhere does not hide a click
// in a quiet one. The fit also sees kContext samples on both sides: 1024 + 2048 + 1024 = 4096 for
// an inner block.
constexpr int64_t kBlock = 2048;
constexpr int64_t kContext = 1024;

// Median as the element at floor(m / 2) of the ascending order; `values` is reordered.
double medianOf(std::vector<double>& values) {
    // For four values this picks index 2, the upper of the two middle ones. The list must not be
    // empty, or values[mid] would read past its end.
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

// Least-squares polynomial of degree 4 through the anchors, in the position u = (i - c) / s.
// False when the normal equations are singular (a pivot below 1e-12).
bool fitQuartic(const std::vector<std::pair<int64_t, float>>& anchors, double c, double s,
                std::array<double, 5>& coef) {
    // Entry (i, j) sums u^(i+j), hence the powers up to 8. Scaling positions to u keeps these
    // powers small; with raw sample indices the system would be too badly conditioned to solve.
    std::array<std::array<double, 6>, 5> m{};  // normal equations, right-hand side in column 5
    for (const auto& [index, value] : anchors) {
        const double u = (static_cast<double>(index) - c) / s;
        std::array<double, 9> powers{};
        powers[0] = 1.0;
        for (int i = 1; i < 9; ++i) powers[static_cast<size_t>(i)] = powers[static_cast<size_t>(i - 1)] * u;
        for (size_t i = 0; i < 5; ++i) {
            for (size_t j = 0; j < 5; ++j) m[i][j] += powers[i + j];
            m[i][5] += static_cast<double>(value) * powers[i];
        }
    }
    // Gauss-Jordan elimination with row pivoting. Clearing each column above and below the pivot
    // leaves the solution in column 5, so no back substitution follows.
    for (size_t col = 0; col < 5; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < 5; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        }
        if (std::fabs(m[pivot][col]) < 1e-12) return false;
        std::swap(m[pivot], m[col]);
        const double inv = 1.0 / m[col][col];
        for (size_t j = col; j < 6; ++j) m[col][j] *= inv;
        for (size_t r = 0; r < 5; ++r) {
            if (r == col) continue;
            const double f = m[r][col];
            if (f == 0.0) continue;
            for (size_t j = col; j < 6; ++j) m[r][j] -= f * m[col][j];
        }
    }
    for (size_t i = 0; i < 5; ++i) coef[i] = m[i][5];
    return true;
}

double evalQuartic(const std::array<double, 5>& coef, double u) {
    return (((coef[4] * u + coef[3]) * u + coef[2]) * u + coef[1]) * u + coef[0];
}

// Forward and backward prediction errors of the detection model over [s, end); terms
// outside the channel are left out. Samples far enough from both ends take the loop
// without bounds checks (the same terms in the same order).
void residuals(const float* x, int64_t count, int64_t s, int64_t end, const std::vector<double>& c,
               std::vector<double>& fwd, std::vector<double>& bwd) {
    const double* cj = c.data();
    for (int64_t t = s; t < end; ++t) {
        // Both directions use the same coefficients because the autocorrelation they come from is
        // symmetric in time. The neighbours may lie outside [s, end), so only the channel's ends
        // limit them, not the block's.
        double f = x[t];
        double g = x[t];
        if (t >= kDetectOrder && t + kDetectOrder < count) {
            for (int32_t j = 1; j <= kDetectOrder; ++j) {
                f -= cj[j - 1] * x[t - j];
                g -= cj[j - 1] * x[t + j];
            }
        } else {
            for (int32_t j = 1; j <= kDetectOrder; ++j) {
                if (t - j >= 0) f -= cj[j - 1] * x[t - j];
                if (t + j < count) g -= cj[j - 1] * x[t + j];
            }
        }
        fwd[static_cast<size_t>(t - s)] = f;
        bwd[static_cast<size_t>(t - s)] = g;
    }
}

}  // namespace

std::vector<double> arModel(const float* samples, int32_t count, int32_t order) {
    std::vector<double> coef(order > 0 ? static_cast<size_t>(order) : 0, 0.0);
    // A model of zeros predicts nothing, so a caller's prediction error is then the sample itself.
    if (order <= 0 || order >= count) return coef;
    const size_t n = static_cast<size_t>(count);
    const size_t p = static_cast<size_t>(order);
    // The window depends only on the length, and detection fits most models on the same
    // length, so each thread keeps the last one.
    thread_local std::vector<double> hann;
    if (hann.size() != n) {
        hann.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // The half-sample offset makes the window symmetric without a zero at either end: for
            // n = 4 it is 0.146, 0.854, 0.854, 0.146.
            const double angle = 2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / count;
            hann[i] = 0.5 - 0.5 * std::cos(angle);
        }
    }
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = hann[i] * static_cast<double>(samples[i]);
    // Every lag's sum runs over i in ascending order; the lags are accumulated side by side.
    std::vector<double> r(p + 1, 0.0);
    double* rk = r.data();
    const size_t full = n - p;  // i + p < n for i < full (p < n here)
    for (size_t i = 0; i < full; ++i) {
        const double wi = w[i];
        const double* ahead = w.data() + i;
        for (size_t k = 0; k <= p; ++k) rk[k] += wi * ahead[k];
    }
    for (size_t i = full; i < n; ++i) {
        for (size_t k = 0; i + k < n; ++k) rk[k] += w[i] * w[i + k];
    }
    // Silence would make the recursion below divide by an energy of about zero.
    if (r[0] <= 1e-20) return coef;
    // Raising lag 0 by a millionth acts like a noise floor 60 dB below the signal. It helps keep
    // the error energy e positive for almost perfectly predictable input such as a steady tone.
    r[0] *= 1.000001;

    std::vector<double> a(p + 1, 0.0), prev(p + 1, 0.0);
    a[0] = 1.0;
    double e = r[0];
    // Levinson-Durbin recursion: step m extends the order m - 1 filter by one coefficient and
    // shrinks the error energy e by 1 - q * q.
    for (size_t m = 1; m <= p; ++m) {
        double acc = r[m];
        for (size_t j = 1; j < m; ++j) acc += a[j] * r[m - j];
        const double q = -acc / e;
        // a[j] and a[m - j] are updated from each other, so the old values must be read from a
        // copy.
        prev = a;
        for (size_t j = 1; j < m; ++j) a[j] = prev[j] + q * prev[m - j];
        a[m] = q;
        e *= (1.0 - q * q);
        // Rounding can use up the remaining energy. The coefficients found so far stay and the
        // higher ones remain 0.
        if (e <= 0.0) break;
    }
    // `a` is the error filter with a leading 1; moving its terms to the other side of the equation
    // flips their signs into predictor coefficients.
    for (size_t j = 1; j <= p; ++j) coef[j - 1] = -a[j];
    return coef;
}

void arInterpolate(float* samples, int64_t count, const std::vector<int64_t>& missing,
                   const std::vector<double>& coefficients) {
    if (missing.empty()) return;
    const int64_t p = static_cast<int64_t>(coefficients.size());
    std::vector<double> b(static_cast<size_t>(p) + 1);
    // b is the prediction-error filter: the error at t is the sum of b[j] * x[t - j], with b[0] =
    // 1 for the sample itself.
    b[0] = 1.0;
    for (int64_t j = 1; j <= p; ++j) b[static_cast<size_t>(j)] = -coefficients[static_cast<size_t>(j - 1)];
    const size_t m = missing.size();
    std::vector<double> a(m * m, 0.0), rhs(m, 0.0);

    // Only errors that involve a missing sample matter, and each needs its full history inside the
    // channel. With p = 32 and 100..104 missing, t runs from 100 to 136: 37 errors to minimise for
    // 5 unknowns.
    const int64_t tFirst = std::max(p, missing.front());
    const int64_t tLast = std::min(count - 1, missing.back() + p);
    for (int64_t t = tFirst; t <= tLast; ++t) {
        // Missing samples among x[t - p .. t]: positions lo..hi-1 of the set.
        const size_t lo =
            static_cast<size_t>(std::lower_bound(missing.begin(), missing.end(), t - p) - missing.begin());
        const size_t hi =
            static_cast<size_t>(std::upper_bound(missing.begin(), missing.end(), t) - missing.begin());
        double known = 0.0;
        size_t next = hi;  // walks the missing indices downwards with t - j
        for (int64_t j = 0; j <= p; ++j) {
            const int64_t at = t - j;
            if (next > lo && missing[next - 1] == at) {
                --next;
                continue;
            }
            // The old values at the missing indices are skipped, so the damage itself has no
            // influence on the result.
            known += b[static_cast<size_t>(j)] * static_cast<double>(samples[at]);
        }
        // Adds this error's share to the normal equations. Setting the derivative of the squared
        // error to zero puts the known part on the right with its sign reversed.
        for (size_t u = lo; u < hi; ++u) {
            const double bu = b[static_cast<size_t>(t - missing[u])];
            rhs[u] -= bu * known;
            for (size_t v = lo; v < hi; ++v) {
                a[u * m + v] += bu * b[static_cast<size_t>(t - missing[v])];
            }
        }
    }
    // Keeps the matrix positive definite. With a model of zeros, a missing sample below index p
    // meets only zero weights, and this term alone gives it a usable pivot; its right-hand side is
    // 0, so the sample becomes 0.
    for (size_t i = 0; i < m; ++i) a[i * m + i] += 1e-9;

    // Cholesky A = L L^T, in place in the lower triangle.
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j <= i; ++j) {
            double sum = a[i * m + j];
            for (size_t k = 0; k < j; ++k) sum -= a[i * m + k] * a[j * m + k];
            if (i == j) {
                // Nothing has been written to `samples` yet, so leaving here keeps the gap as it
                // was.
                if (sum <= 1e-18) return;
                a[i * m + i] = std::sqrt(sum);
            } else {
                a[i * m + j] = sum / a[j * m + j];
            }
        }
    }
    // Forward substitution solves L z = rhs.
    std::vector<double> z(m);
    for (size_t i = 0; i < m; ++i) {
        double sum = rhs[i];
        for (size_t k = 0; k < i; ++k) sum -= a[i * m + k] * z[k];
        z[i] = sum / a[i * m + i];
    }
    // Back substitution with the transposed L, in place: entries above ii are already final when
    // row ii reads them.
    for (size_t ii = m; ii-- > 0;) {
        double sum = z[ii];
        for (size_t k = ii + 1; k < m; ++k) sum -= a[k * m + ii] * z[k];
        z[ii] = sum / a[ii * m + ii];
    }
    for (size_t i = 0; i < m; ++i) samples[missing[i]] = static_cast<float>(z[i]);
}

DeclipResult declip(float* samples, int64_t count, int32_t /*sampleRate*/, const Progress& progress) {
    DeclipResult result;
    if (count <= 0) return result;
    float peak = 0.0f;
    for (int64_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    if (!(peak > 0.0f)) return result;

    // The small tolerance admits tops that differ by rounding. The peak sample itself reaches h in
    // any channel that is not silent, which is why a run needs three samples before it counts as
    // clipping.
    const float h = 0.99999f * peak;
    const auto clipped = [&](int64_t i) { return std::fabs(samples[i]) >= h; };

    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t i = 0; i < count;) {
        if (!clipped(i)) {
            ++i;
            continue;
        }
        // A jump from a positive top straight to a negative one gives two runs, so each run is
        // rebuilt in one direction.
        const bool positive = samples[i] > 0.0f;
        int64_t e = i + 1;
        while (e < count && clipped(e) && (samples[e] > 0.0f) == positive) ++e;
        if (e - i >= 3) runs.emplace_back(i, e);
        i = e;
    }
    if (runs.empty()) return result;
    result.peak = peak;

    std::vector<std::pair<int64_t, float>> anchors;
    for (size_t r = 0; r < runs.size(); ++r) {
        const auto [d, e] = runs[r];
        const int64_t len = e - d;
        // The fit looks at 30% of the run's length on each side, but at least 5 samples: 5 for a
        // run of 10, 12 for a run of 40.
        const int64_t margin = std::max<int64_t>(5, static_cast<int64_t>(0.3 * static_cast<double>(len)));
        // Both walks stop at the first clipped sample. Rebuilding only raises magnitudes, so runs
        // repaired earlier still test as clipped and never serve as anchors.
        anchors.clear();
        for (int64_t i = d - 1; i >= std::max<int64_t>(0, d - margin); --i) {
            if (clipped(i)) break;
            anchors.emplace_back(i, samples[i]);
        }
        for (int64_t i = e; i < std::min(count, e + margin); ++i) {
            if (clipped(i)) break;
            anchors.emplace_back(i, samples[i]);
        }
        // Counted before the checks below, so the totals include runs that are found but left
        // unchanged.
        result.runs += 1;
        result.samples += len;
        // Five coefficients need more than five points to be a fit rather than an exact pass
        // through the anchors.
        if (anchors.size() < 6) continue;

        double s1 = 0.0, s2 = 0.0;
        if (e + 1 < count && !clipped(e) && !clipped(e + 1)) {
            s1 = std::fabs(static_cast<double>(samples[e]) - static_cast<double>(samples[e + 1]));
        }
        if (d >= 2 && !clipped(d - 1) && !clipped(d - 2)) {
            s2 = std::fabs(static_cast<double>(samples[d - 1]) - static_cast<double>(samples[d - 2]));
        }
        const double slope = std::max(s1, s2);
        // The steeper edge bounds how far the top may rise. With h = 0.8, slope 0.02 and a run of
        // 10, the bound is 0.8 + 0.02 * 1.5 * 10 * 0.25 = 0.875, below the ceiling of 1.4 * h =
        // 1.12.
        const float limit = std::min(
            static_cast<float>(slope * 1.5 * static_cast<double>(len) * 0.25 + static_cast<double>(h)),
            static_cast<float>(1.4 * static_cast<double>(h)));

        // Centred on the run and scaled by margin + len, so every anchor has |u| below 1. For the
        // run 100..109, c = 104.5 and s = 15, and the anchors span about -0.63 to 0.63.
        const double c = 0.5 * static_cast<double>(d + e - 1);
        const double s = static_cast<double>(margin + len);
        std::array<double, 5> coef{};
        if (!fitQuartic(anchors, c, s, coef)) continue;
        const bool positive = samples[d] > 0.0f;
        for (int64_t i = d; i < e; ++i) {
            const double poly = evalQuartic(coef, (static_cast<double>(i) - c) / s);
            // Keeps 85% of the overshoot above h; negative runs are mirrored first. A fitted 0.9
            // over h = 0.8 gives 0.885, which the limit of 0.875 from the example above would cut.
            const double raw = positive ? (poly - h) * 0.85 + h : (-poly - h) * 0.85 + h;
            const float level = std::min(static_cast<float>(raw), limit);
            // A fit that dips below the clipped level is ignored, so no sample loses magnitude.
            if (level > std::fabs(samples[i])) samples[i] = positive ? level : -level;
        }
        if (r % 256 == 0 && progress) {
            const float f = std::clamp(static_cast<float>(e) / static_cast<float>(count), 0.0f, 1.0f);
            if (!progress(f)) {
                result.runs = -1;
                return result;
            }
        }
    }
    return result;
}

double clickBaseThreshold(float sensitivity) {
    return 10.0 / static_cast<double>(std::clamp(sensitivity, 0.3f, 4.0f));
}

int32_t declick(float* samples, int64_t count, int32_t sampleRate, const DeclickSettings& settings,
                const Progress& progress) {
    // The limit in samples: 2 ms at 48000 Hz is 96.
    const int64_t maxLen = std::max<int64_t>(
        4, static_cast<int64_t>(static_cast<double>(settings.maxClickMs) * 0.001 * sampleRate));
    const double k = clickBaseThreshold(settings.sensitivity);
    if (count <= 0) return 0;

    // Remembers every sample rebuilt so far, across passes, so that a place repaired twice counts
    // as one click.
    std::vector<uint8_t> marks(static_cast<size_t>(count), 0);
    std::vector<double> fwd(kBlock), bwd(kBlock), scores(kBlock), scratch(kBlock);
    std::vector<int64_t> missing;
    const int64_t blocks = (count + kBlock - 1) / kBlock;
    int32_t total = 0;

    // Strong clicks go first because they distort the model and the error scale that weaker ones
    // are judged by. At sensitivity 1 the thresholds are 40, 10 and 10.
    for (int pass = 0; pass < 3; ++pass) {
        const double threshold = pass == 0 ? 4.0 * k : k;
        int32_t newClicks = 0;
        for (int64_t blockIndex = 0; blockIndex < blocks; ++blockIndex) {
            const int64_t s = blockIndex * kBlock;
            const int64_t end = std::min(s + kBlock, count);
            const size_t width = static_cast<size_t>(end - s);

            // Each round refits the model to the samples as repaired by the round before, which
            // can bring out clicks that a stronger one masked.
            for (int iteration = 0; iteration < 8; ++iteration) {
                const int64_t c0 = std::max<int64_t>(0, s - kContext);
                const int64_t c1 = std::min(count, end + kContext);
                const std::vector<double> c =
                    (c1 - c0 >= 48) ? arModel(samples + c0, static_cast<int32_t>(c1 - c0), kDetectOrder)
                                    : std::vector<double>(kDetectOrder, 0.0);

                residuals(samples, count, s, end, c, fwd, bwd);
                for (size_t i = 0; i < width; ++i) scratch[i] = std::fabs(fwd[i]);
                // The last block can be shorter than kBlock; stale entries beyond its width must
                // not enter the median.
                scratch.resize(width);
                // For Gaussian noise, 1.4826 times the median magnitude estimates the standard
                // deviation, and a few clicks hardly move it. The floor of 1e-5 avoids huge scores
                // in near silence.
                const double sf = std::max(1e-5, 1.4826 * medianOf(scratch));
                for (size_t i = 0; i < width; ++i) scratch[i] = std::fabs(bwd[i]);
                const double sb = std::max(1e-5, 1.4826 * medianOf(scratch));
                scratch.resize(kBlock);

                double best = 0.0;
                for (size_t i = 0; i < width; ++i) {
                    // The smaller score decides, so a sample must surprise the model from both
                    // sides. Samples just after a click have a large forward error, because the
                    // click is in their history, but can still be predicted backwards.
                    scores[i] = std::min(std::fabs(fwd[i]) / sf, std::fabs(bwd[i]) / sb);
                    best = std::max(best, scores[i]);
                }
                if (best <= threshold) break;

                // Takes the strongest bursts of this round and leaves the rest for the next fit.
                // If best is 100 and the threshold 10, only scores above 75 open a burst. The best
                // score exceeds this value, so at least one burst opens.
                const double startThreshold = std::max(0.75 * best, threshold);
                int repaired = 0;
                const auto repair = [&](int64_t first, int64_t last) {
                    // Two extra samples on each side cover the click's weak edges.
                    const int64_t i = std::max<int64_t>(0, first - 2);
                    const int64_t j = std::min(count - 1, last + 2);
                    // The widened range counts against the limit: with maxLen = 96 at most 96
                    // samples are rebuilt, and longer bursts are left alone.
                    if (j - i >= maxLen) return;
                    int64_t m0, m1;
                    // The model comes from samples beside the gap, never from the gap itself.
                    // Normally these are the 1024 before it; near the channel's start, where fewer
                    // than 512 may precede it, the 1024 after it.
                    if (first <= 513) {
                        m0 = j + 1;
                        m1 = std::min(count, j + 1025);
                    } else {
                        m0 = std::max<int64_t>(0, i - 1024);
                        m1 = i;
                    }
                    const std::vector<double> model =
                        (m1 - m0 >= 64) ? arModel(samples + m0, static_cast<int32_t>(m1 - m0), kRepairOrder)
                                        : std::vector<double>(kRepairOrder, 0.0);
                    missing.clear();
                    for (int64_t q = i; q <= j; ++q) missing.push_back(q);
                    arInterpolate(samples, count, missing, model);
                    bool seen = false;
                    for (int64_t q = i; q <= j; ++q) {
                        seen = seen || marks[static_cast<size_t>(q)] != 0;
                        marks[static_cast<size_t>(q)] = 1;
                    }
                    ++repaired;
                    if (!seen) ++newClicks;
                };

                bool open = false;
                int64_t first = 0, last = 0;
                // A burst opens above startThreshold and then grows through weaker scores above k,
                // at most 4 samples apart. With 75 and 10, scores of 80 at 100, 12 at 103 and 11
                // at 108 give the burst 100..103, rebuilt as 98..105.
                for (int64_t t = s; t < end; ++t) {
                    const double score = scores[static_cast<size_t>(t - s)];
                    if (!open) {
                        if (score > startThreshold) {
                            open = true;
                            first = last = t;
                        }
                    } else if (t - last <= 4 && score > k) {
                        last = t;
                    } else if (score > startThreshold) {
                        repair(first, last);
                        first = last = t;
                    }
                }
                // Bursts do not carry over into the next block, so one still open is closed here.
                if (open) repair(first, last);
                // Every burst was too long to repair, so the samples are unchanged and another
                // round would find the same ones.
                if (repaired == 0) break;
            }

            if (progress) {
                const double f =
                    (static_cast<double>(blockIndex + 1) / static_cast<double>(blocks) + pass) / 3.0;
                if (!progress(static_cast<float>(std::clamp(f, 0.0, 1.0)))) return -1;
            }
        }
        total += newClicks;
        // The first pass never ends the search, because the next one uses a lower threshold.
        if (pass >= 1 && newClicks == 0) break;
    }
    return total;
}

}  // namespace tavro::restore
