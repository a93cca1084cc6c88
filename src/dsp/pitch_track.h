// Pitch detection of one short window and the cleaned pitch track of a whole mono signal.
// The detector is a YIN-style difference estimator run on a decimated window, refined at the
// full rate. The tune effect keeps one Detector and runs it on the audio thread (it allocates
// nothing after init); clip analysis calls computeTrack on a job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavro::pitch {

// One note of a pitch track (hops inclusive at both ends). `target` equals `pitch` when the
// note is made; the user may move it later.
struct NoteSegment {
    int32_t startHop = 0;
    int32_t endHop = 0;
    float pitch = 0.0f;   // detected pitch, fractional MIDI note number
    float target = 0.0f;  // wanted pitch, MIDI note number
};

// Everything one detection needs for one sample rate; sized by init, then reused.
struct Detector {
    int32_t sampleRate = 0;       // analysis rate, at least 8000
    int32_t decimation = 1;       // D
    int32_t maxLag = 0;           // longest period in input samples
    int32_t minLag = 0;           // shortest period in input samples
    int32_t windowSize = 0;       // input samples one detection reads (D x decimatedSize)
    int32_t decimatedSize = 0;    // 2n + 4
    int32_t minLagDec = 0;        // shortest lag searched, decimated samples
    int32_t maxLagDec = 0;        // longest lag computed, decimated samples (n + 1)
    int32_t integrationSize = 0;  // W = n + 1
    std::vector<float> decimated;
    std::vector<float> cmnd;

    // Computes the sizes for `rate` and (re)allocates both buffers. Allocates.
    void init(int rate);
};

struct PitchResult {
    float period = 0.0f;  // input samples, 0 when unvoiced
    float f0 = 0.0f;      // Hz, 0 when unvoiced
    float confidence = 0.0f;
    float rms = 0.0f;
    bool voiced = false;
};

// Pitch per 5 ms hop of a mono signal. The three vectors always have the same length.
struct Track {
    int32_t sampleRate = 0;
    int32_t hop = 0;
    std::vector<float> midi;        // fractional MIDI note, 0 when unvoiced
    std::vector<float> confidence;  // kept for unvoiced hops too
    std::vector<float> rms;         // kept for unvoiced hops too
};

// Progress of a long pitch operation: takes the fraction done, returns false to cancel.
using ProgressFn = std::function<bool(float)>;

// Detects the pitch of exactly `detector.windowSize` samples. Writes only the detector's
// buffers; allocates nothing.
PitchResult detectPitch(Detector& detector, const float* window);

// max(1, round(0.005 x rate)): the analysis hop of tracks, the tune effect and the shifter.
int hopFor(int sampleRate);
// ceil(rate / 65): the longest period handled.
int maxLagFor(int sampleRate);

// Median of the values (reorders them partly); mean of the two middle ones for an even count.
float median(std::vector<float>& values);

// Pitch track of `length` mono samples. A false answer of `progress` cancels and returns an
// empty track (rate and hop still set).
Track computeTrack(const float* samples, int64_t length, int sampleRate, const ProgressFn& progress);

// Octave repair, gap bridging, island removal and a 3-point median over the MIDI values.
void cleanTrack(std::vector<float>& midi);

}  // namespace tavro::pitch
