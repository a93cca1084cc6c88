// Windowed-sinc taps of the true-peak interpolator (Blackman window over +-12 samples).
#include "audio/true_peak_taps.h"

#include <cmath>
#include <numbers>

namespace tavro {

// Fills the caller's table and keeps no state; row k serves the point 0.25 * (k + 1) past a base
// sample, and rows 0 and 2 mirror each other.
void designTruePeakTaps(double out[3][24]) {
    using std::numbers::pi;
    for (int k = 0; k < 3; ++k) {
        const double d = 0.25 * (k + 1);
        for (int c = 0; c < 24; ++c) {
            const int j = c - 11;
            // In row 0, c = 11 gives x = -0.25 and a tap near 0.90.
            const double x = j - d;
            double tap;
            if (std::fabs(x) >= 12.0) {
                tap = 0.0;
            } else {
                const double w = 0.42 + 0.5 * std::cos(pi * x / 12.0) + 0.08 * std::cos(2.0 * pi * x / 12.0);
                tap = std::fabs(x) < 1e-12 ? w : std::sin(pi * x) / (pi * x) * w;
            }
            out[k][c] = tap;
        }
    }
}

}  // namespace tavro
