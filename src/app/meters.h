// Display state of the level meters: what the application object keeps from the engine's
// meter bank for the panels to draw, and the ballistics that turn raw peaks into it.
// UI thread only; the bank's atomics are the one thing shared with the audio thread.
#pragma once

namespace tavro {

// Per-channel falling peaks and held maxima of one track or bus (dB).
struct MeterState {
    float peakL = -120.0f, peakR = -120.0f;
    float holdL = -120.0f, holdR = -120.0f;
    double holdTimeL = 0.0, holdTimeR = 0.0;  // UI time when the hold was last set
};

// The master output: the same fields, a smoothed RMS level and a sticky clip flag.
struct MasterMeter : MeterState {
    double rmsDb = -120.0;
    bool clipped = false;  // set by the meter update, cleared only by its display
};

// Meter level of a linear value: 20 log10(x) above 0.000001, else -120.
float meterDb(float linear);

// One side's ballistics: the peak falls at 26 dB/s unless the new value is higher; the hold
// follows any new maximum at once and drops to the current value after 1.5 s.
void meterBallistics(float& peak, float& hold, double& holdTime, float valueDb, double now, double dt);

}  // namespace tavro
