// The sound engine of one instrument track: 16 voices playing the subtractive synth or the
// sampler, fed by the timeline notes of a render graph and by live notes from the UI.
//
// Threads: init runs on the creating thread before the processor is shared. pushLiveNote is
// called by the UI thread only (single producer); render, reset and isBusy run on the audio
// thread or an offline render's thread (single consumer). The live-note ring is the only
// shared state; render allocates nothing, takes no lock and calls no system service.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/audio_buffer.h"
#include "dsp/fx_kinds.h"

namespace tavro {

// The sampler's audio as the render graph hands it over: first channel, second channel (null
// for mono), channel count limited to 2, frame count. No sample rate: at the root note with
// tune 0 one source frame is read per output frame.
struct SampleView {
    const float* left = nullptr;
    const float* right = nullptr;
    int32_t channels = 1;
    int64_t frames = 0;
};

class InstrumentProcessor {
public:
    static constexpr int kVoiceCount = 16;
    static constexpr int kEventRingSize = 256;

    struct Voice {
        bool active = false;
        bool live = false;       // started by a live event, not by the timeline
        bool releasing = false;  // its note has ended; fading
        int32_t note = 60;
        float velocity = 0.0f;  // 0..1
        int64_t endFrame = 0;   // timeline end; INT64_MAX for live notes
        int32_t stage = 0;      // 0 attack, 1 decay and sustain, 2 release
        float level = 0.0f;
        float filterEnv = 0.0f;
        double phase1 = 0.0;
        double phase2 = 0.0;
        float svf1 = 0.0f;
        float svf2 = 0.0f;
        double samplePos = 0.0;
        uint32_t startOrder = 0;  // smaller is older
    };

    InstrumentProcessor() = default;
    InstrumentProcessor(const InstrumentProcessor&) = delete;
    InstrumentProcessor& operator=(const InstrumentProcessor&) = delete;

    // Kind 0 is the synth, any other value the sampler; the rate is raised to 8000.
    void init(int kind, int sampleRate);

    // UI thread. False when 256 events are pending; otherwise queues a note on or off
    // (note limited to 0..127, velocity rounded to 1..127).
    bool pushLiveNote(bool on, int note, float velocity);

    // True while a voice sounds or live events wait.
    bool isBusy() const;

    // Silences timeline voices at once; notes held live keep sounding.
    void reset();

    // Adds one block into left and right (cleared by the caller). `notes` is sorted by start.
    void render(const GraphNote* notes, int noteCount, int64_t blockStart, int frames, bool playing,
                const ParamValues& params, const SampleView& sample, float* left, float* right);

    int32_t resetEpoch = 0;  // the render context's reset counter last applied here
    int32_t kind = 0;
    int32_t sampleRate = 48000;
    Voice voices[kVoiceCount];
    uint32_t voiceCounter = 0;
    int64_t lastEnd = INT64_MIN;
    std::atomic<uint32_t> events[kEventRingSize];
    std::atomic<uint32_t> writeIndex{0};
    std::atomic<uint32_t> readIndex{0};
    std::atomic<int32_t> activeCount{0};

    void noteOn(int note, float velocity, bool live, int64_t endFrame, int64_t elapsed,
                const ParamValues& params);
    void renderVoices(int64_t blockStart, int from, int to, bool playing, const ParamValues& params,
                      const SampleView& sample, float* left, float* right);
    float synthSample(Voice& voice, const ParamValues& params);

private:
    struct SynthConsts {
        int wave;
        double dt1, dt2;
        float osc2;
        float cutoff, envAmt, reso;
    };
    SynthConsts synthConsts(const Voice& voice, const ParamValues& params) const;
    float synthSample(Voice& voice, const SynthConsts& c);
    double decayCoef(float ms) const;
};

}  // namespace tavro
