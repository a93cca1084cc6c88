// Live audio engine: contexts and device opening (UI thread), and the real-time callback
// with the transport (audio device thread). The callback allocates nothing, takes no lock
// and makes no system call beyond reading the steady clock and waking the render workers.
#include "engine/audio_engine.h"

#include "dsp/denormals.h"

#include <miniaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tavro {

struct AudioEngine::DeviceBlock {
    ma_context context{};
    bool contextReady = false;
    ma_context nullContext{};
    bool nullContextReady = false;
    ma_device device{};
    bool deviceOpen = false;
    bool silent = false;
    std::vector<ma_device_info> outputDevices;
    std::vector<ma_device_info> inputDevices;
    bool inputActive = false;
    std::string inputError;
    // The open device's names, read once it is open and before it starts: asking the sound
    // server for them while the device thread runs would share its client connection.
    std::string outputName;
    std::string inputName;
};

// The callback shares these with the UI thread and must never take a lock through them.
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
              std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<const AudioBuffer*>::is_always_lock_free &&
              std::atomic<RenderGraph*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

namespace {

const char* const kNoBackend = "No se pudo iniciar ningun sistema de audio del sistema operativo";
const char* const kNoOutput = "No se pudo abrir ningun dispositivo de salida";
const char* const kNoInput = "No se pudo abrir la entrada de audio (sin microfono, sin permiso o en uso)";
// The periods the device buffer is split into.
constexpr ma_uint32 kPeriods = 2;
const char* const kNoStart = "El dispositivo se abrio pero no pudo arrancar";

float dbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }

void raisePeak(std::atomic<float>& field, float value) {
    float cur = field.load(std::memory_order_relaxed);
    while (value > cur && !field.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {}
}

// The real-time priority of the library's device thread (made when the device opened,
// waiting for the start), or 0 when it runs with normal scheduling or is not known.
int deviceThreadPriority(ma_device& device) {
#if defined(__linux__)
    pthread_t thread{};
    static_assert(sizeof(thread) == sizeof(device.thread));
    std::memcpy(&thread, &device.thread, sizeof(thread));
    if (!thread) return 0;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) return 0;
    if (policy == SCHED_FIFO || policy == SCHED_RR) return param.sched_priority;
#else
    (void)device;
#endif
    return 0;
}

// Playback devices come first in the library's listing call; pick one direction.
bool enumerate(ma_context& ctx, bool playback, std::vector<ma_device_info>& out) {
    ma_device_info* play = nullptr;
    ma_device_info* cap = nullptr;
    ma_uint32 playCount = 0, capCount = 0;
    if (ma_context_get_devices(&ctx, &play, &playCount, &cap, &capCount) != MA_SUCCESS) return false;
    if (playback)
        out.assign(play, play + playCount);
    else
        out.assign(cap, cap + capCount);
    return true;
}

const ma_device_id* findDevice(const std::vector<ma_device_info>& list, const std::string& name) {
    if (name.empty()) return nullptr;
    const ma_device_id* found = nullptr;
    for (const ma_device_info& d : list)
        if (name == d.name) found = &d.id;  // the last of equal names
    return found;
}

}  // namespace

AudioEngine::AudioEngine()
    : recordRing(std::make_unique<FloatRing>(kRecordRingFloats)),
      render(std::make_unique<RenderContext>(1)),
      dev(std::make_unique<DeviceBlock>()),
      scratch_(new float[4 * size_t(kSlice)]()),
      drain_(new float[4096]()) {
    render->setSampleRate(48000);
    makeClicks(48000);
}

AudioEngine::~AudioEngine() {
    closeDevice();
    if (dev->nullContextReady) ma_context_uninit(&dev->nullContext);
    if (dev->contextReady) ma_context_uninit(&dev->context);
}

bool AudioEngine::ensureContext(std::string& error) {
    if (dev->contextReady) return true;
    // The library's own back-end order without its null back-end: silence is a fallback of
    // its own (a separate null-only context), never a side effect of the main context.
    ma_backend enabled[MA_BACKEND_COUNT];
    size_t count = 0;
    if (ma_get_enabled_backends(enabled, MA_BACKEND_COUNT, &count) != MA_SUCCESS) count = 0;
    ma_backend real[MA_BACKEND_COUNT];
    ma_uint32 n = 0;
    for (size_t i = 0; i < count; ++i)
        if (enabled[i] != ma_backend_null) real[n++] = enabled[i];
    if (n == 0 || ma_context_init(real, n, nullptr, &dev->context) != MA_SUCCESS) {
        error = kNoBackend;
        return false;
    }
    dev->contextReady = true;
    return true;
}

std::vector<std::string> AudioEngine::listOutputDevices() {
    dev->outputDevices.clear();
    std::vector<std::string> names;
    if (!dev->contextReady) return names;
    if (!enumerate(dev->context, true, dev->outputDevices)) {
        dev->outputDevices.clear();
        return names;
    }
    for (const ma_device_info& d : dev->outputDevices) names.emplace_back(d.name);
    return names;
}

std::vector<std::string> AudioEngine::listInputDevices() {
    dev->inputDevices.clear();
    std::vector<std::string> names;
    if (!dev->contextReady) return names;
    if (!enumerate(dev->context, false, dev->inputDevices)) {
        dev->inputDevices.clear();
        return names;
    }
    for (const ma_device_info& d : dev->inputDevices) names.emplace_back(d.name);
    return names;
}

std::string AudioEngine::defaultOutputDevice() {
    if (dev->outputDevices.empty()) listOutputDevices();
    for (const ma_device_info& d : dev->outputDevices)
        if (d.isDefault) return d.name;
    return dev->outputDevices.empty() ? std::string() : std::string(dev->outputDevices.front().name);
}

bool AudioEngine::tryDevice(void* context, bool duplex, const void* playbackId, const void* captureId) {
    ma_device_config cfg = ma_device_config_init(duplex ? ma_device_type_duplex : ma_device_type_playback);
    cfg.sampleRate = static_cast<ma_uint32>(config.sampleRate);  // as requested; 0 = the device's own
    const ma_uint32 period = ma_uint32(std::clamp(config.bufferFrames, 32, 4096));
    cfg.periodSizeInFrames = period;
    cfg.periods = kPeriods;
    // The library's PulseAudio back-end makes one "period" the whole target buffer of the
    // server's stream (its tlength; the periods only size the stream's maximum), so a
    // 256-frame request became a 5.3 ms buffer that the server refills in ~64-frame pieces
    // and runs dry on any scheduling delay. Asked for all the periods at once, the stream
    // holds the latency the settings report (period x periods).
    if (static_cast<ma_context*>(context)->backend == ma_backend_pulseaudio)
        cfg.periodSizeInFrames *= kPeriods;
    cfg.performanceProfile = ma_performance_profile_low_latency;
    cfg.playback.pDeviceID = static_cast<const ma_device_id*>(playbackId);
    cfg.playback.format = ma_format_f32;
    cfg.playback.channels = 2;
    if (duplex) {
        cfg.capture.pDeviceID = static_cast<const ma_device_id*>(captureId);
        cfg.capture.format = ma_format_f32;
        cfg.capture.channels = 2;
        cfg.capture.shareMode = ma_share_mode_shared;
    }
    cfg.dataCallback = [](ma_device* d, void* out, const void* in, ma_uint32 frames) {
        AudioEngine::dataCallback(d, out, in, frames);
    };
    cfg.pUserData = this;
    return ma_device_init(static_cast<ma_context*>(context), &cfg, &dev->device) == MA_SUCCESS;
}

bool AudioEngine::open(const AudioDeviceConfig& request, std::string& error) {
    // 1-2. Close what is open; keep the request.
    closeDevice();
    config = request;
    // 3-5. Context and device lists.
    if (!ensureContext(error)) return false;
    if (dev->outputDevices.empty()) listOutputDevices();
    dev->inputError.clear();
    dev->inputActive = false;
    if (config.inputEnabled && dev->inputDevices.empty()) listInputDevices();
    // 6. The requested devices.
    const ma_device_id* out = findDevice(dev->outputDevices, config.outputDevice);
    const ma_device_id* in =
        config.inputEnabled ? findDevice(dev->inputDevices, config.inputDevice) : nullptr;

    bool opened = false;
    bool silentMode = false;
    // 8. Duplex on the requested output.
    if (config.inputEnabled) {
        if (tryDevice(&dev->context, true, out, in) || (in && tryDevice(&dev->context, true, out, nullptr))) {
            dev->inputActive = true;
            opened = true;
        } else {
            dev->inputError = kNoInput;
        }
    }
    // 9. Playback only.
    if (!opened) opened = tryDevice(&dev->context, false, out, nullptr);
    // 10. The requested output failed: the system default, with input when asked.
    if (!opened && out) {
        if (config.inputEnabled) {
            in = findDevice(dev->inputDevices, config.inputDevice);
            if (tryDevice(&dev->context, true, nullptr, in) ||
                (in && tryDevice(&dev->context, true, nullptr, nullptr))) {
                dev->inputActive = true;
                dev->inputError.clear();
                opened = true;
            } else {
                dev->inputError = kNoInput;
            }
        }
        if (!opened) opened = tryDevice(&dev->context, false, nullptr, nullptr);
    }
    // 11. No hardware: the null back-end keeps the engine running without sound.
    if (!opened) {
        if (!dev->nullContextReady) {
            ma_backend onlyNull[] = {ma_backend_null};
            if (ma_context_init(onlyNull, 1, nullptr, &dev->nullContext) != MA_SUCCESS) {
                error = kNoOutput;
                return false;
            }
            dev->nullContextReady = true;
        }
        if (!tryDevice(&dev->nullContext, false, nullptr, nullptr)) {
            error = kNoOutput;
            return false;
        }
        opened = true;
        silentMode = true;
        dev->inputActive = false;
    }
    // 12. Device state at its real rate.
    dev->silent = silentMode;
    dev->deviceOpen = true;
    readDeviceNames();
    const int rate = int(dev->device.sampleRate);
    requests.deviceRate.store(rate);
    render->setSampleRate(rate);
    render->reset();
    makeClicks(rate);
    startRenderPool(0, deviceThreadPriority(dev->device) - 1);
    published.overloads.store(0);
    published.callbacks.store(0);
    published.loadPeak.store(0.0f);
    // 13. Start.
    if (ma_device_start(&dev->device) != MA_SUCCESS) {
        ma_device_uninit(&dev->device);
        stopRenderPool();
        dev->deviceOpen = false;
        error = kNoStart;
        return false;
    }
    return true;
}

void AudioEngine::closeDevice() {
    if (dev->deviceOpen) {
        // Stopped first: the library's uninit only marks the device and waits for its thread,
        // and a PulseAudio thread whose server has gone away waits for server events that
        // never come, so the wait would never end. Stopping wakes that thread up.
        if (ma_device_is_started(&dev->device)) ma_device_stop(&dev->device);
        ma_device_uninit(&dev->device);
        dev->deviceOpen = false;
    }
    dev->outputName.clear();
    dev->inputName.clear();
    stopRenderPool();
    clearRunningState();
}

void AudioEngine::startRenderPool(int threads, int realtimePriority) {
    stopRenderPool();
    if (threads <= 0) threads = RenderPool::hardwareThreads();
    threads = std::min(threads, RenderPool::kMaxThreads);
    if (threads < 2) return;
    renderPool = std::make_unique<RenderPool>(threads, realtimePriority > 0, realtimePriority);
    render->attachPool(renderPool.get());
    // A worker held up half a millisecond (a scheduler time slice lost, where a phase
    // takes tens of microseconds) sends the next 2000 periods to the device thread alone.
    render->setStraggleGuard(500000, 2000);
}

void AudioEngine::stopRenderPool() {
    if (!renderPool) return;
    render->attachPool(nullptr);
    render->setStraggleGuard(0, 0);
    renderPool.reset();
}

// Only while no callback can run. A count-in cut off by the device going away ends with
// it, so the UI does not go on showing a count-in that nothing is counting; a pending
// count-in request (and play request) stays for the next device.
void AudioEngine::clearRunningState() {
    published.playing.exchange(false);
    rt_.running = false;
    rt_.countInRemaining = 0;
    published.countingIn.exchange(false);
}

bool AudioEngine::isOpen() const { return dev->deviceOpen; }
bool AudioEngine::isInputActive() const { return dev->deviceOpen && dev->inputActive; }

void AudioEngine::readDeviceNames() {
    char name[MA_MAX_DEVICE_NAME_LENGTH + 1] = {};
    dev->outputName.clear();
    dev->inputName.clear();
    if (ma_device_get_name(&dev->device, ma_device_type_playback, name, sizeof name, nullptr) == MA_SUCCESS)
        dev->outputName = name;
    if (!dev->inputActive) return;
    name[0] = '\0';
    if (ma_device_get_name(&dev->device, ma_device_type_capture, name, sizeof name, nullptr) == MA_SUCCESS)
        dev->inputName = name;
}

AudioStatus AudioEngine::status() const {
    AudioStatus s;
    s.open = dev->deviceOpen;
    s.loadAverage = published.loadAverage.load(std::memory_order_relaxed);
    s.loadPeak = published.loadPeak.load(std::memory_order_relaxed);
    s.overloads = published.overloads.load(std::memory_order_relaxed);
    s.callbacks = published.callbacks.load(std::memory_order_relaxed);
    s.inputError = dev->inputError;
    if (!dev->deviceOpen) return s;
    ma_device& d = dev->device;
    s.backend = ma_get_backend_name(d.pContext->backend);
    s.device = dev->outputName;
    s.sampleRate = int32_t(d.sampleRate);
    s.periodFrames = int32_t(d.playback.internalPeriodSizeInFrames);
    s.periods = int32_t(d.playback.internalPeriods);
    const bool pulse = d.pContext->backend == ma_backend_pulseaudio;
    if (pulse) {
        // There one internal period is the stream's whole buffer (see tryDevice).
        s.periods = int32_t(kPeriods);
        s.periodFrames = std::max<int32_t>(1, int32_t(d.playback.internalPeriodSizeInFrames / kPeriods));
    }
    if (s.sampleRate > 0)
        s.outputLatencyMs = double(s.periodFrames) * std::max(s.periods, 1) * 1000.0 / double(s.sampleRate);
    s.silent = dev->silent;
    s.inputActive = dev->inputActive;
    if (dev->inputActive) {
        s.inputDevice = dev->inputName;
        if (s.sampleRate > 0)
            s.inputLatencyMs = double(d.capture.internalPeriodSizeInFrames) *
                               (pulse ? 1u : std::max<ma_uint32>(d.capture.internalPeriods, 1)) * 1000.0 /
                               double(s.sampleRate);
    }
    return s;
}

// --- UI-side requests -------------------------------------------------------------------

void AudioEngine::play() { requests.play.store(1, std::memory_order_relaxed); }
void AudioEngine::stop() { requests.play.store(0, std::memory_order_relaxed); }

void AudioEngine::seek(int64_t frame) {
    // Refused while a take is being captured (armed, play requested, first block already
    // in the ring): the capture is contiguous, so a jump would misplace the rest of the
    // take. Before the first captured block (also during a count-in) the seek is kept.
    if (requests.recordArmed.load() && requests.play.load(std::memory_order_relaxed) &&
        published.firstRecordedFrame.load() >= 0)
        return;
    frame = std::max<int64_t>(0, frame);
    requests.seek.store(frame);
    if (!dev->deviceOpen && !published.playing.load()) {
        published.playhead.store(frame);
        rt_.position = frame;
        requests.seek.store(-1);
    }
}

void AudioEngine::setLoop(bool on, int64_t start, int64_t end) {
    requests.loopStart.exchange(start);
    requests.loopEnd.exchange(end);
    requests.loopOn.exchange(on && start < end);
}

void AudioEngine::playWithCountIn(int64_t frames) {
    requests.countIn.store(std::max<int64_t>(0, frames));
    requests.play.store(1, std::memory_order_relaxed);
}

void AudioEngine::setMetronome(bool on, double bpm, int beatsPerBar, float gainDb) {
    requests.metronomeBpm.exchange(std::clamp(bpm, 20.0, 400.0));
    requests.metronomeBeats.exchange(std::clamp(beatsPerBar, 1, 32));
    requests.metronomeGain.exchange(dbToLinear(gainDb));
    requests.metronomeOn.exchange(on);
}

void AudioEngine::setInputMonitor(bool on, float gainDb) {
    requests.monitorGain.exchange(dbToLinear(gainDb));
    requests.monitorOn.exchange(on);
}

void AudioEngine::takeInputPeaks(float& left, float& right) {
    left = published.inputPeakL.exchange(0.0f);
    right = published.inputPeakR.exchange(0.0f);
}

void AudioEngine::setRecordArmed(bool arm) {
    if (arm && !requests.recordArmed.load()) {
        published.firstRecordedFrame.exchange(-1);
        published.droppedFrames.exchange(0);
    }
    requests.recordArmed.store(arm);
}

size_t AudioEngine::drainRecording(std::vector<float>& out) {
    size_t total = 0;
    while (recordRing->available() > 0) {
        const uint64_t n = recordRing->read(drain_.get(), 4096);
        out.insert(out.end(), drain_.get(), drain_.get() + n);
        total += size_t(n);
    }
    return total;
}

void AudioEngine::playTestSignal(const AudioBuffer* buffer, int64_t extraFrames) {
    requests.testExtra.store(extraFrames);
    requests.testRestart.store(true);
    requests.testSignal.store(buffer, std::memory_order_release);
}

void AudioEngine::startPreview(const AudioBuffer* buffer) {
    requests.previewRestart.store(true);
    // Sequentially consistent with the callback counter: a callback counted after the caller
    // reads `published.callbacks` sees this buffer, not the one it replaces.
    requests.preview.store(buffer, std::memory_order_seq_cst);
}

double AudioEngine::previewProgress() const {
    const AudioBuffer* p = requests.preview.load(std::memory_order_acquire);
    if (!p || p->frames <= 0) return 0.0;
    return double(published.previewPos.load()) / double(p->frames);
}

void AudioEngine::setGraph(std::unique_ptr<RenderGraph> g) {
    if (!g) return;
    g->serial = nextSerial++;
    RenderGraph* raw = g.get();
    graphs.push_back(std::move(g));
    requests.graph.store(raw, std::memory_order_release);
    collectGraphs();
}

void AudioEngine::collectGraphs() {
    RenderGraph* current = requests.graph.load(std::memory_order_acquire);
    const int64_t threshold = dev->deviceOpen ? published.ackSerial.load(std::memory_order_acquire)
                                              : (current ? current->serial : 0);
    graphs.erase(std::remove_if(graphs.begin(), graphs.end(),
                                [&](const std::unique_ptr<RenderGraph>& g) {
                                    return g.get() != current && g->serial < threshold;
                                }),
                 graphs.end());
}

void AudioEngine::makeClicks(int rate) {
    const int r = std::max(1, rate);
    const size_t length = size_t(std::max(1, r * 30 / 1000));
    accentClick.assign(length, 0.0f);
    normalClick.assign(length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / double(r);
        const double e = std::exp(-t / 0.006);
        accentClick[i] = float(std::sin(2.0 * std::numbers::pi * 1760.0 * t) * e);
        normalClick[i] = float(std::sin(2.0 * std::numbers::pi * 1100.0 * t) * e);
    }
}

// --- Audio thread --------------------------------------------------------------------------

void AudioEngine::dataCallback(void* device, void* output, const void* input, uint32_t frames) {
    const ScopedFlushDenormals noDenormals;  // for the whole period, effects and all
    auto* d = static_cast<ma_device*>(device);
    auto* engine = static_cast<AudioEngine*>(d->pUserData);
    engine->process(static_cast<float*>(output), static_cast<const float*>(input), int(frames));
}

void AudioEngine::renderMetronome(float* left, float* right, int64_t startFrame, int frames) {
    const double bpm = requests.metronomeBpm.load(std::memory_order_relaxed);
    const double framesPerBeat = double(requests.deviceRate.load(std::memory_order_relaxed)) * 60.0 / bpm;
    if (framesPerBeat < 1.0 || accentClick.empty()) return;
    const int64_t beats = requests.metronomeBeats.load(std::memory_order_relaxed);
    const float gain = requests.metronomeGain.load(std::memory_order_relaxed) * 0.5f;
    const int64_t length = int64_t(accentClick.size());
    for (int i = 0; i < frames; ++i) {
        const int64_t t = startFrame + i;
        const double beat = std::floor(double(t) / framesPerBeat);
        const int64_t offset = t - std::llround(beat * framesPerBeat);
        if (offset < 0 || offset >= length) continue;
        const int64_t b = int64_t(beat);
        const std::vector<float>& click = (b % beats == 0) ? accentClick : normalClick;
        const float s = click[size_t(offset)] * gain;
        left[i] += s;
        right[i] += s;
    }
}

void AudioEngine::captureInto(const float* in, int frames) {
    const uint64_t want = uint64_t(frames) * 2;
    const uint64_t wrote = recordRing->write(in, want);
    if (wrote < want)
        published.droppedFrames.fetch_add(int64_t((want - wrote) / 2), std::memory_order_relaxed);
}

void AudioEngine::process(float* output, const float* input, int frames) {
    const auto start = std::chrono::steady_clock::now();
    // Counted before anything is read, and in one order with the UI thread's hand-overs: a
    // count the UI thread reads also hands it everything the earlier callbacks read, so it may
    // free a preview buffer replaced two counts before (App::collectPreviewBuffers).
    published.callbacks.fetch_add(1, std::memory_order_seq_cst);
    RenderGraph* g = takeGraph();
    for (int done = 0; done < frames;) {
        const int n = std::min(kSlice, frames - done);
        processSlice(g, output + 2 * done, input ? input + 2 * done : nullptr, n);
        done += n;
    }
    meterAndMonitorInput(output, input, frames);
    mixPreview(output, frames);
    runLatencyTest(output, input, frames);
    publishLoad(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), frames);
}

// The graph published last, acknowledged so the UI thread may retire older ones.
RenderGraph* AudioEngine::takeGraph() {
    RenderGraph* g = requests.graph.load(std::memory_order_acquire);
    if (g) published.ackSerial.store(g->serial, std::memory_order_release);
    return g;
}

// One slice of at most kSlice frames: the transport decides, then a count-in or the
// timeline plays.
void AudioEngine::processSlice(RenderGraph* g, float* out, const float* in, int n) {
    const bool requested = requests.play.load(std::memory_order_relaxed) != 0;
    SlicePlan plan;
    if (rt_.running) {
        if (!steerTransport(requested, in, plan)) {
            std::memset(out, 0, sizeof(float) * size_t(n) * 2);
            published.playhead.store(rt_.position, std::memory_order_relaxed);
            return;
        }
    } else {
        applyPendingSeek();
        if (!requested) {
            renderIdle(g, out, n);
            published.playhead.store(rt_.position, std::memory_order_relaxed);
            return;
        }
        startTransport(plan);
    }
    if (rt_.countInRemaining > 0) {
        countInSlice(g, out, in, n);
        return;
    }
    captureArmedInput(in, n);
    const bool metronome = requests.metronomeOn.load(std::memory_order_relaxed);
    renderTimeline(g, n, metronome);
    // Clicks are never faded, and not heard on a stopping or seeking slice.
    writeSlice(out, n, plan, metronome && !plan.stopping && !plan.seeking);
    endSlice(plan);
}

void AudioEngine::applyPendingSeek() {
    const int64_t s = requests.seek.exchange(-1);
    if (s >= 0) rt_.position = s;
}

// Stopped: instruments still ringing out (live notes, releases) sound; else silence.
void AudioEngine::renderIdle(RenderGraph* g, float* out, int n) {
    bool busy = false;
    if (g)
        for (const auto& inst : g->instruments)
            if (inst->isBusy()) {
                busy = true;
                break;
            }
    if (!busy) {
        std::memset(out, 0, sizeof(float) * size_t(n) * 2);
        return;
    }
    float* mixL = scratch_.get();
    float* mixR = mixL + kSlice;
    render->setLoop(false, 0, 0);
    render->render(*g, rt_.position, n, mixL, mixR, published.meters.get(), false);
    for (int i = 0; i < n; ++i) {
        out[2 * i] = mixL[i];
        out[2 * i + 1] = mixR[i];
    }
}

// Play was requested while stopped: the transport starts with a fade-in, after the
// count-in when one was asked for.
void AudioEngine::startTransport(SlicePlan& plan) {
    rt_.running = true;
    published.playing.store(true, std::memory_order_relaxed);
    render->reset();
    rt_.refillPending = true;
    rt_.fadeInPending = false;
    rt_.countInRemaining = requests.countIn.exchange(0);
    rt_.countInPos = 0;
    published.countingIn.store(rt_.countInRemaining > 0, std::memory_order_relaxed);
    plan.fadeFrom = 0.0f;
    plan.fadeTo = 1.0f;
}

// The running transport: a stop fades out, a seek fades out and jumps, the slice after a
// seek or count-in fades in. False when the stop came during a count-in: it ends at once.
bool AudioEngine::steerTransport(bool requested, const float* in, SlicePlan& plan) {
    if (rt_.countInRemaining > 0) {
        // A seek asked for during the count-in stays pending until the count-in ends.
        if (requested) return true;
        rt_.countInRemaining = 0;
        published.countingIn.store(false, std::memory_order_relaxed);
        rt_.running = false;
        published.playing.store(false, std::memory_order_relaxed);
        return false;
    }
    if (!requested) {
        plan.stopping = true;
        plan.fadeFrom = 1.0f;
        plan.fadeTo = 0.0f;
        return true;
    }
    // While an armed take is captured the timeline does not jump: the ring is contiguous
    // and the rest of the take would land at the wrong place. A seek that slipped in
    // meanwhile stays pending and is applied once the transport has stopped (the usual
    // stop-then-seek-back comes in this order).
    const bool capturing = in && requests.recordArmed.load(std::memory_order_relaxed);
    const int64_t s = capturing ? -1 : requests.seek.exchange(-1);
    if (s >= 0) {
        plan.seeking = true;
        plan.seekTarget = s;
        plan.fadeFrom = 1.0f;
        plan.fadeTo = 0.0f;
    } else if (rt_.fadeInPending) {
        rt_.fadeInPending = false;
        plan.fadeFrom = 0.0f;
        plan.fadeTo = 1.0f;
    }
    return true;
}

// Metronome clicks only, counted from 0; the rest of the slice plays once the count-in
// is over (with a seek asked for during it applied first).
void AudioEngine::countInSlice(RenderGraph* g, float* out, const float* in, int n) {
    float* mixL = scratch_.get();
    float* mixR = mixL + kSlice;
    const int m = int(std::min<int64_t>(n, rt_.countInRemaining));
    std::memset(mixL, 0, sizeof(float) * size_t(m));
    std::memset(mixR, 0, sizeof(float) * size_t(m));
    renderMetronome(mixL, mixR, rt_.countInPos, m);
    for (int i = 0; i < m; ++i) {
        out[2 * i] = mixL[i];
        out[2 * i + 1] = mixR[i];
    }
    rt_.countInRemaining -= m;
    rt_.countInPos += m;
    if (rt_.countInRemaining == 0) {
        published.countingIn.store(false, std::memory_order_relaxed);
        rt_.fadeInPending = true;
        applyPendingSeek();
    }
    published.playhead.store(rt_.position, std::memory_order_relaxed);
    if (m < n) processSlice(g, out + 2 * m, in ? in + 2 * m : nullptr, n - m);
}

// The armed input goes to the ring; the first captured block marks the take's start.
void AudioEngine::captureArmedInput(const float* in, int n) {
    if (!in || !requests.recordArmed.load(std::memory_order_relaxed)) return;
    int64_t none = -1;
    published.firstRecordedFrame.compare_exchange_strong(none, rt_.position);
    captureInto(in, n);
}

// The timeline from the position on, wrapping at the loop's end, into the mix buffers;
// the metronome's clicks for the same range into the click buffers.
void AudioEngine::renderTimeline(RenderGraph* g, int n, bool metronome) {
    float* mixL = scratch_.get();
    float* mixR = mixL + kSlice;
    float* clickL = mixR + kSlice;
    float* clickR = clickL + kSlice;
    if (metronome) {
        std::memset(clickL, 0, sizeof(float) * size_t(n));
        std::memset(clickR, 0, sizeof(float) * size_t(n));
    }
    const bool loop = requests.loopOn.load(std::memory_order_relaxed);
    const int64_t ls = requests.loopStart.load(std::memory_order_relaxed);
    const int64_t le = requests.loopEnd.load(std::memory_order_relaxed);
    render->setLoop(loop, ls, le);  // tracks read ahead by their latency wrap here too
    if (g && rt_.refillPending) {
        // As an offline render pre-rolls: the frames before the position go through the
        // graph and are thrown away, so the bus and master chains (which delay compensation
        // reads ahead of) deliver the position's audio from its first frame. The mix
        // blocks serve as scratch; the slice overwrites them below.
        const int64_t fill = std::min<int64_t>(g->preRollFrames, kMaxRefill);
        for (int64_t at = rt_.position - fill; at < rt_.position;) {
            const int len = int(std::min<int64_t>(kSlice, rt_.position - at));
            render->render(*g, at, len, mixL, mixR, nullptr, true);
            at += len;
        }
    }
    rt_.refillPending = false;
    int64_t t = rt_.position;
    int done = 0;
    while (done < n) {
        int len = n - done;
        int64_t next;
        if (loop && t < le && t + len >= le) {
            len = int(le - t);
            next = ls;
        } else {
            next = t + len;
        }
        if (g)
            render->render(*g, t, len, mixL + done, mixR + done, published.meters.get(), true);
        else {
            std::memset(mixL + done, 0, sizeof(float) * size_t(len));
            std::memset(mixR + done, 0, sizeof(float) * size_t(len));
        }
        if (metronome) renderMetronome(clickL + done, clickR + done, t, len);
        done += len;
        t = next;
    }
    rt_.position = t;
}

// The mix with the slice's fade (the last frame gets exactly the end value), then the
// clicks when asked for.
void AudioEngine::writeSlice(float* out, int n, const SlicePlan& plan, bool clicks) const {
    const float* mixL = scratch_.get();
    const float* mixR = mixL + kSlice;
    const float* clickL = mixR + kSlice;
    const float* clickR = clickL + kSlice;
    if (plan.fadeFrom == 1.0f && plan.fadeTo == 1.0f) {
        for (int i = 0; i < n; ++i) {
            out[2 * i] = mixL[i];
            out[2 * i + 1] = mixR[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float f = plan.fadeFrom + (plan.fadeTo - plan.fadeFrom) * float(i + 1) / float(n);
            out[2 * i] = mixL[i] * f;
            out[2 * i + 1] = mixR[i] * f;
        }
    }
    if (clicks)
        for (int i = 0; i < n; ++i) {
            out[2 * i] += clickL[i];
            out[2 * i + 1] += clickR[i];
        }
}

// A stopping slice stops the transport; a seeking one jumps and fades the next one in.
void AudioEngine::endSlice(const SlicePlan& plan) {
    if (plan.stopping) {
        rt_.running = false;
        published.playing.store(false, std::memory_order_relaxed);
    } else if (plan.seeking) {
        rt_.position = plan.seekTarget;
        rt_.fadeInPending = true;
        // The chains still hold the old place's audio: fill them at the target.
        render->reprime();
        rt_.refillPending = true;
    }
    published.playhead.store(rt_.position, std::memory_order_relaxed);
}

// Input peaks for the meters, and the input mixed into the output while monitoring.
void AudioEngine::meterAndMonitorInput(float* output, const float* input, int frames) {
    if (!input) return;
    float pl = 0.0f, pr = 0.0f;
    for (int i = 0; i < frames; ++i) {
        pl = std::max(pl, std::fabs(input[2 * i]));
        pr = std::max(pr, std::fabs(input[2 * i + 1]));
    }
    raisePeak(published.inputPeakL, pl);
    raisePeak(published.inputPeakR, pr);
    if (requests.monitorOn.load(std::memory_order_relaxed)) {
        const float gain = requests.monitorGain.load(std::memory_order_relaxed);
        for (int i = 0; i < 2 * frames; ++i) output[i] += input[i] * gain;
    }
}

// File preview, mixed over everything else; it clears itself when it ends.
void AudioEngine::mixPreview(float* output, int frames) {
    const AudioBuffer* pv = requests.preview.load(std::memory_order_seq_cst);  // see startPreview
    if (!pv) return;
    if (requests.previewRestart.exchange(false)) published.previewPos.store(0, std::memory_order_relaxed);
    int64_t pos = published.previewPos.load(std::memory_order_relaxed);
    const int64_t count = pv->frames;
    const float* c0 = pv->channels.empty() ? nullptr : pv->channels[0].data();
    const float* c1 = pv->channels.size() >= 2 ? pv->channels[1].data() : c0;
    for (int i = 0; i < frames && pos < count; ++i, ++pos) {
        if (!c0) continue;
        output[2 * i] += c0[pos] * 0.7071f;
        output[2 * i + 1] += c1[pos] * 0.7071f;
    }
    published.previewPos.store(pos, std::memory_order_relaxed);
    if (pos >= count) {
        const AudioBuffer* expected = pv;
        requests.preview.compare_exchange_strong(expected, nullptr);
    }
}

// Latency test signal: replaces the output and captures the input it returns.
void AudioEngine::runLatencyTest(float* output, const float* input, int frames) {
    const AudioBuffer* ts = requests.testSignal.load(std::memory_order_acquire);
    if (!ts) return;
    if (requests.testRestart.exchange(false)) rt_.testPos = 0;
    const int64_t count = ts->frames;
    const int64_t extra = requests.testExtra.load(std::memory_order_relaxed);
    const float* c0 = ts->channels.empty() ? nullptr : ts->channels[0].data();
    for (int i = 0; i < frames; ++i) {
        const int64_t k = rt_.testPos + i;
        const float v = (c0 && k < count) ? c0[k] : 0.0f;
        output[2 * i] = v;
        output[2 * i + 1] = v;
    }
    if (input) {
        const int64_t capture = std::min<int64_t>(std::max<int64_t>(0, count + extra - rt_.testPos), frames);
        if (capture > 0) captureInto(input, int(capture));
    }
    rt_.testPos += frames;
    if (rt_.testPos >= count + extra) {
        const AudioBuffer* expected = ts;
        requests.testSignal.compare_exchange_strong(expected, nullptr);
    }
}

// Load of this callback against the period's duration.
void AudioEngine::publishLoad(double elapsed, int frames) {
    const int rate = requests.deviceRate.load(std::memory_order_relaxed);
    const double load = rate >= 1 && frames > 0 ? elapsed / (double(frames) / double(rate)) : elapsed;
    published.loadAverage.store(
        float(0.95 * published.loadAverage.load(std::memory_order_relaxed) + 0.05 * load),
        std::memory_order_relaxed);
    if (float(load) > published.loadPeak.load(std::memory_order_relaxed))
        published.loadPeak.store(float(load), std::memory_order_relaxed);
    if (load > 0.9) published.overloads.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavro
