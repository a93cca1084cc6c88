// The live audio engine: the back-end contexts, the device with its chain of fallbacks
// ending in a silent mode, the status snapshot, and the real-time callback with the
// transport, metronome, input capture, preview, latency test signal and the hand-over of
// render graphs.
//
// Threads: every public operation except dataCallback/process/renderMetronome runs on the
// UI thread; those three run on the audio library's device thread. The two sides share no
// lock: requests cross as atomics one way and published figures the other, graphs are
// published with a release store and retired by serial, captured input crosses through a
// single-producer ring, and the callback's own state is private to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "engine/float_ring.h"
#include "engine/render_graph.h"
#include "engine/renderer.h"

namespace tavro {

struct AudioDeviceConfig {
    std::string outputDevice;  // name as the library lists it; empty = system default
    bool inputEnabled = false;
    std::string inputDevice;  // empty = system default
    int32_t sampleRate = 48000;
    int32_t bufferFrames = 256;  // clamped to 32..4096 when the device opens
};

struct AudioStatus {
    bool open = false;
    std::string backend;
    std::string device;
    int32_t sampleRate = 0;
    int32_t periodFrames = 0;
    int32_t periods = 0;
    double outputLatencyMs = 0.0;
    float loadAverage = 0.0f;
    float loadPeak = 0.0f;
    int64_t overloads = 0;
    int64_t callbacks = 0;
    bool silent = false;
    bool inputActive = false;
    std::string inputDevice;
    double inputLatencyMs = 0.0;
    std::string inputError;
};

class AudioEngine {
public:
    static constexpr uint64_t kRecordRingFloats = 4194304;
    static constexpr int kSlice = 2048;

    AudioEngine();
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // --- Device (UI thread).
    bool ensureContext(std::string& error);
    bool open(const AudioDeviceConfig& request, std::string& error);
    void closeDevice();
    bool isOpen() const;
    bool isInputActive() const;
    AudioStatus status() const;
    std::vector<std::string> listOutputDevices();
    std::vector<std::string> listInputDevices();
    std::string defaultOutputDevice();

    // --- Transport and features (UI thread; all return at once).
    void play();
    void stop();
    // Refused while an armed take is being captured: the capture is contiguous, so the
    // timeline must not jump under it. During a count-in the seek waits for its end.
    void seek(int64_t frame);
    void setLoop(bool on, int64_t start, int64_t end);
    void playWithCountIn(int64_t frames);
    void setMetronome(bool on, double bpm, int beatsPerBar, float gainDb);
    void setInputMonitor(bool on, float gainDb);
    void takeInputPeaks(float& left, float& right);
    void setRecordArmed(bool arm);
    size_t drainRecording(std::vector<float>& out);
    // The engine keeps a raw pointer: the caller keeps the buffer alive while it may sound.
    void playTestSignal(const AudioBuffer* buffer, int64_t extraFrames);
    void startPreview(const AudioBuffer* buffer);
    double previewProgress() const;
    void setGraph(std::unique_ptr<RenderGraph> graph);
    void collectGraphs();
    void makeClicks(int rate);
    // Starts the render workers (0 = every hardware thread, the device thread included;
    // at most 16) and has the render context use them, or stops them. With realtimePriority
    // above 0 the workers ask for SCHED_FIFO at it (open() passes one below the device
    // thread's own when that thread runs SCHED_FIFO or SCHED_RR; else they run normally).
    // Only while no callback runs: open() and closeDevice() call these; tests and
    // benchmarks that drive process() themselves may too.
    void startRenderPool(int threads = 0, int realtimePriority = 0);
    void stopRenderPool();

    // --- Audio thread.
    static void dataCallback(void* device, void* output, const void* input, uint32_t frames);
    // output: interleaved stereo, `frames` frames; input: interleaved stereo or null.
    void process(float* output, const float* input, int frames);
    void renderMetronome(float* left, float* right, int64_t startFrame, int frames);

    // --- Shared state, grouped by who writes it. No lock guards any of it.

    // Requests: written by the UI thread, read by the callback. The callback only ever
    // clears a one-shot request (seek, count-in, restarts) or a sound that has ended.
    struct Requests {
        std::atomic<int32_t> play{0};
        std::atomic<int64_t> seek{-1};  // -1: none
        std::atomic<bool> loopOn{false};
        std::atomic<int64_t> loopStart{0};
        std::atomic<int64_t> loopEnd{0};
        std::atomic<int64_t> countIn{0};  // frames of count-in for the next start
        std::atomic<bool> metronomeOn{false};
        std::atomic<double> metronomeBpm{120.0};
        std::atomic<int32_t> metronomeBeats{4};
        std::atomic<float> metronomeGain{0.5f};
        std::atomic<bool> monitorOn{false};
        std::atomic<float> monitorGain{1.0f};
        std::atomic<bool> recordArmed{false};
        std::atomic<const AudioBuffer*> preview{nullptr};
        std::atomic<bool> previewRestart{false};
        std::atomic<const AudioBuffer*> testSignal{nullptr};
        std::atomic<int64_t> testExtra{0};
        std::atomic<bool> testRestart{false};
        std::atomic<RenderGraph*> graph{nullptr};  // published with a release store
        std::atomic<int32_t> deviceRate{48000};    // set while no callback runs
    };
    Requests requests;

    // Published figures: written by the callback, read by the UI thread (which may only
    // take and reset the peaks, the first captured frame and the drop count).
    struct Published {
        std::atomic<bool> playing{false};
        std::atomic<int64_t> playhead{0};
        std::atomic<bool> countingIn{false};
        std::atomic<float> inputPeakL{0.0f};
        std::atomic<float> inputPeakR{0.0f};
        std::atomic<int64_t> previewPos{0};
        std::atomic<int64_t> firstRecordedFrame{-1};
        std::atomic<int64_t> droppedFrames{0};
        std::atomic<int64_t> ackSerial{0};  // serial of the graph the callback last took
        std::atomic<float> loadAverage{0.0f};
        std::atomic<float> loadPeak{0.0f};
        std::atomic<int64_t> overloads{0};
        std::atomic<int64_t> callbacks{0};
        std::unique_ptr<MeterBank> meters = std::make_unique<MeterBank>();
    };
    Published published;

    // Captured input, single producer (callback) and single consumer (drainRecording).
    std::unique_ptr<FloatRing> recordRing;

    // The UI thread's own: the device request, the graphs not yet retired, and what it
    // prepares for the callback while no callback runs (render context, clicks).
    AudioDeviceConfig config;
    int64_t nextSerial = 1;
    std::vector<std::unique_ptr<RenderGraph>> graphs;
    std::unique_ptr<RenderContext> render;
    // The render workers, started with the device and stopped with it.
    std::unique_ptr<RenderPool> renderPool;
    std::vector<float> accentClick;
    std::vector<float> normalClick;
    struct DeviceBlock;
    std::unique_ptr<DeviceBlock> dev;

private:
    // The callback's own state: nothing else touches it while a device runs.
    struct RealTime {
        int64_t position = 0;  // timeline frame of the next slice
        bool running = false;  // the transport has started (count-in included)
        int64_t countInRemaining = 0;
        int64_t countInPos = 0;
        int64_t testPos = 0;  // frames of the latency test signal played
        bool fadeInPending = false;
        // The bus and master chains are to be filled at the position before the next
        // timeline slice (playback started, or the timeline jumped).
        bool refillPending = false;
    };
    // Most frames rendered ahead to fill the bus and master chains at a start or seek.
    static constexpr int64_t kMaxRefill = 4 * kSlice;
    // What one slice does besides playing on: a fade, and whether it stops or seeks.
    struct SlicePlan {
        float fadeFrom = 1.0f;
        float fadeTo = 1.0f;
        bool stopping = false;
        bool seeking = false;
        int64_t seekTarget = -1;
    };

    void clearRunningState();
    // Reads the open device's output (and active input) name for status(); open() calls it
    // before the device starts.
    void readDeviceNames();
    bool tryDevice(void* context, bool duplex, const void* playbackId, const void* captureId);

    // The callback's steps, in the order it runs them.
    RenderGraph* takeGraph();
    void processSlice(RenderGraph* g, float* out, const float* in, int n);
    void applyPendingSeek();
    void renderIdle(RenderGraph* g, float* out, int n);
    void startTransport(SlicePlan& plan);
    bool steerTransport(bool requested, const float* in, SlicePlan& plan);
    void countInSlice(RenderGraph* g, float* out, const float* in, int n);
    void captureArmedInput(const float* in, int n);
    void renderTimeline(RenderGraph* g, int n, bool metronome);
    void writeSlice(float* out, int n, const SlicePlan& plan, bool clicks) const;
    void endSlice(const SlicePlan& plan);
    void meterAndMonitorInput(float* output, const float* input, int frames);
    void mixPreview(float* output, int frames);
    void runLatencyTest(float* output, const float* input, int frames);
    void publishLoad(double elapsedSeconds, int frames);
    void captureInto(const float* in, int frames);

    RealTime rt_;
    std::unique_ptr<float[]> scratch_;  // mix L, mix R, click L, click R
    std::unique_ptr<float[]> drain_;    // 4096 floats for drainRecording
};

}  // namespace tavro
