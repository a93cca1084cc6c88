// The 4x oversampling interpolation filter shared by the true-peak meter and the
// true-peak limiter: rows for the fractional positions 0.25, 0.5 and 0.75, 24 taps each
// for j = -11 .. 12.
#pragma once

namespace tavro {

void designTruePeakTaps(double out[3][24]);

}  // namespace tavro
