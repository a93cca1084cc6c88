// Live audio engine: contexts and device opening (UI thread), and the real-time callback
// with the transport (audio device thread). The callback allocates nothing, takes no lock
// and makes no system call beyond reading the steady clock.
#include "engine/audio_engine.h"

#include "dsp/denormals.h"

#include <miniaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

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
    bool fadeInPending = false;  // audio thread only
};

// The callback shares these with the UI thread and must never take a lock through them.
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
              std::atomic<int64_t>::is_always_lock_free && std::atomic<const AudioBuffer*>::is_always_lock_free &&
              std::atomic<RenderGraph*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

namespace {

const char* const kNoBackend = "No se pudo iniciar ningun sistema de audio del sistema operativo";
const char* const kNoOutput = "No se pudo abrir ningun dispositivo de salida";
const char* const kNoInput = "No se pudo abrir la entrada de audio (sin microfono, sin permiso o en uso)";
const char* const kNoStart = "El dispositivo se abrio pero no pudo arrancar";

float dbToLinear(float db) { return std::pow(10.0f, db / 20.0f); }

void raisePeak(std::atomic<float>& field, float value) {
    float cur = field.load(std::memory_order_relaxed);
    while (value > cur && !field.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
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
    : dev(std::make_unique<DeviceBlock>()),
      render(std::make_unique<RenderContext>()),
      meters(std::make_unique<MeterBank>()),
      recordRing(std::make_unique<FloatRing>(kRecordRingFloats)),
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
    cfg.periodSizeInFrames = ma_uint32(std::clamp(config.bufferFrames, 32, 4096));
    cfg.periods = 2;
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
    if (dev->deviceOpen) {
        ma_device_uninit(&dev->device);
        dev->deviceOpen = false;
    }
    clearRunningState();
    config = request;
    // 3-5. Context and device lists.
    if (!ensureContext(error)) return false;
    if (dev->outputDevices.empty()) listOutputDevices();
    dev->inputError.clear();
    dev->inputActive = false;
    if (config.inputEnabled && dev->inputDevices.empty()) listInputDevices();
    // 6. The requested devices.
    const ma_device_id* out = findDevice(dev->outputDevices, config.outputDevice);
    const ma_device_id* in = config.inputEnabled ? findDevice(dev->inputDevices, config.inputDevice) : nullptr;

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
            if (tryDevice(&dev->context, true, nullptr, in) || (in && tryDevice(&dev->context, true, nullptr, nullptr))) {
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
    const int rate = int(dev->device.sampleRate);
    deviceRate.store(rate);
    render->setSampleRate(rate);
    render->reset();
    makeClicks(rate);
    overloads.store(0);
    callbacks.store(0);
    loadPeak.store(0.0f);
    // 13. Start.
    if (ma_device_start(&dev->device) != MA_SUCCESS) {
        ma_device_uninit(&dev->device);
        dev->deviceOpen = false;
        error = kNoStart;
        return false;
    }
    return true;
}

void AudioEngine::closeDevice() {
    if (dev->deviceOpen) {
        ma_device_uninit(&dev->device);
        dev->deviceOpen = false;
    }
    clearRunningState();
}

// Only while no callback can run. A count-in cut off by the device going away ends with
// it, so the UI does not go on showing a count-in that nothing is counting; a pending
// count-in request (and play request) stays for the next device.
void AudioEngine::clearRunningState() {
    playing.exchange(false);
    running = false;
    countInRemaining = 0;
    countingIn.exchange(false);
}

bool AudioEngine::isOpen() const { return dev->deviceOpen; }
bool AudioEngine::isInputActive() const { return dev->deviceOpen && dev->inputActive; }

AudioStatus AudioEngine::status() const {
    AudioStatus s;
    s.open = dev->deviceOpen;
    s.loadAverage = loadAverage.load(std::memory_order_relaxed);
    s.loadPeak = loadPeak.load(std::memory_order_relaxed);
    s.overloads = overloads.load(std::memory_order_relaxed);
    s.callbacks = callbacks.load(std::memory_order_relaxed);
    s.inputError = dev->inputError;
    if (!dev->deviceOpen) return s;
    ma_device& d = dev->device;
    s.backend = ma_get_backend_name(d.pContext->backend);
    char name[MA_MAX_DEVICE_NAME_LENGTH + 1] = {};
    if (ma_device_get_name(&d, ma_device_type_playback, name, sizeof name, nullptr) == MA_SUCCESS) s.device = name;
    s.sampleRate = int32_t(d.sampleRate);
    s.periodFrames = int32_t(d.playback.internalPeriodSizeInFrames);
    s.periods = int32_t(d.playback.internalPeriods);
    if (s.sampleRate > 0)
        s.outputLatencyMs = double(s.periodFrames) * std::max(s.periods, 1) * 1000.0 / double(s.sampleRate);
    s.silent = dev->silent;
    s.inputActive = dev->inputActive;
    if (dev->inputActive) {
        char in[MA_MAX_DEVICE_NAME_LENGTH + 1] = {};
        if (ma_device_get_name(&d, ma_device_type_capture, in, sizeof in, nullptr) == MA_SUCCESS) s.inputDevice = in;
        if (s.sampleRate > 0)
            s.inputLatencyMs = double(d.capture.internalPeriodSizeInFrames) *
                               std::max<ma_uint32>(d.capture.internalPeriods, 1) * 1000.0 / double(s.sampleRate);
    }
    return s;
}

// --- UI-side requests -------------------------------------------------------------------

void AudioEngine::play() { playRequested.store(1, std::memory_order_relaxed); }
void AudioEngine::stop() { playRequested.store(0, std::memory_order_relaxed); }

void AudioEngine::seek(int64_t frame) {
    // Refused while a take is being captured (armed, play requested, first block already
    // in the ring): the capture is contiguous, so a jump would misplace the rest of the
    // take. Before the first captured block (also during a count-in) the seek is kept.
    if (recordArmed.load() && playRequested.load(std::memory_order_relaxed) && firstRecordedFrame.load() >= 0)
        return;
    frame = std::max<int64_t>(0, frame);
    seekRequest.store(frame);
    if (!dev->deviceOpen && !playing.load()) {
        playhead.store(frame);
        position = frame;
        seekRequest.store(-1);
    }
}

void AudioEngine::setLoop(bool on, int64_t start, int64_t end) {
    loopStart.exchange(start);
    loopEnd.exchange(end);
    loopOn.exchange(on && start < end);
}

void AudioEngine::playWithCountIn(int64_t frames) {
    countInRequest.store(std::max<int64_t>(0, frames));
    playRequested.store(1, std::memory_order_relaxed);
}

void AudioEngine::setMetronome(bool on, double bpm, int beatsPerBar, float gainDb) {
    metronomeBpm.exchange(std::clamp(bpm, 20.0, 400.0));
    metronomeBeats.exchange(std::clamp(beatsPerBar, 1, 32));
    metronomeGain.exchange(dbToLinear(gainDb));
    metronomeOn.exchange(on);
}

void AudioEngine::setInputMonitor(bool on, float gainDb) {
    monitorGain.exchange(dbToLinear(gainDb));
    monitorOn.exchange(on);
}

void AudioEngine::takeInputPeaks(float& left, float& right) {
    left = inputPeakL.exchange(0.0f);
    right = inputPeakR.exchange(0.0f);
}

void AudioEngine::setRecordArmed(bool arm) {
    if (arm && !recordArmed.load()) {
        firstRecordedFrame.exchange(-1);
        droppedFrames.exchange(0);
    }
    recordArmed.store(arm);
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
    testExtra.store(extraFrames);
    testRestart.store(true);
    testSignal.store(buffer, std::memory_order_release);
}

void AudioEngine::startPreview(const AudioBuffer* buffer) {
    previewRestart.store(true);
    preview.store(buffer, std::memory_order_release);
}

double AudioEngine::previewProgress() const {
    const AudioBuffer* p = preview.load(std::memory_order_acquire);
    if (!p || p->frames <= 0) return 0.0;
    return double(previewPos.load()) / double(p->frames);
}

void AudioEngine::setGraph(std::unique_ptr<RenderGraph> g) {
    if (!g) return;
    g->serial = nextSerial++;
    RenderGraph* raw = g.get();
    graphs.push_back(std::move(g));
    graph.store(raw, std::memory_order_release);
    collectGraphs();
}

void AudioEngine::collectGraphs() {
    RenderGraph* current = graph.load(std::memory_order_acquire);
    const int64_t threshold = dev->deviceOpen ? ackSerial.load(std::memory_order_acquire) : (current ? current->serial : 0);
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
        accentClick[i] = float(std::sin(2.0 * M_PI * 1760.0 * t) * e);
        normalClick[i] = float(std::sin(2.0 * M_PI * 1100.0 * t) * e);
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
    const double bpm = metronomeBpm.load(std::memory_order_relaxed);
    const double framesPerBeat = double(deviceRate.load(std::memory_order_relaxed)) * 60.0 / bpm;
    if (framesPerBeat < 1.0 || accentClick.empty()) return;
    const int64_t beats = metronomeBeats.load(std::memory_order_relaxed);
    const float gain = metronomeGain.load(std::memory_order_relaxed) * 0.5f;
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
    if (wrote < want) droppedFrames.fetch_add(int64_t((want - wrote) / 2), std::memory_order_relaxed);
}

void AudioEngine::processSlice(RenderGraph* g, float* out, const float* in, int n) {
    float* mixL = scratch_.get();
    float* mixR = mixL + kSlice;
    float* clickL = mixR + kSlice;
    float* clickR = clickL + kSlice;
    const bool requested = playRequested.load(std::memory_order_relaxed) != 0;
    float fadeFrom = 1.0f, fadeTo = 1.0f;
    bool stopping = false, seeking = false;
    int64_t seekTarget = -1;

    if (running) {
        if (countInRemaining > 0) {
            if (!requested) {
                countInRemaining = 0;
                countingIn.store(false, std::memory_order_relaxed);
                running = false;
                playing.store(false, std::memory_order_relaxed);
                std::memset(out, 0, sizeof(float) * size_t(n) * 2);
                playhead.store(position, std::memory_order_relaxed);
                return;
            }
            // A seek asked for during the count-in stays pending until the count-in ends.
        } else if (!requested) {
            stopping = true;
            fadeFrom = 1.0f;
            fadeTo = 0.0f;
        } else {
            // While an armed take is captured the timeline does not jump: the ring is
            // contiguous and the rest of the take would land at the wrong place. A seek
            // that slipped in meanwhile stays pending and is applied once the transport
            // has stopped (the usual stop-then-seek-back comes in this order).
            const bool capturing = in && recordArmed.load(std::memory_order_relaxed);
            const int64_t s = capturing ? -1 : seekRequest.exchange(-1);
            if (s >= 0) {
                seeking = true;
                seekTarget = s;
                fadeFrom = 1.0f;
                fadeTo = 0.0f;
            } else if (dev->fadeInPending) {
                dev->fadeInPending = false;
                fadeFrom = 0.0f;
                fadeTo = 1.0f;
            }
        }
    } else {
        const int64_t s = seekRequest.exchange(-1);
        if (s >= 0) position = s;
        if (!requested) {
            bool busy = false;
            if (g)
                for (const auto& inst : g->instruments)
                    if (inst->isBusy()) {
                        busy = true;
                        break;
                    }
            if (busy) {
                render->render(*g, position, n, mixL, mixR, meters.get(), false);
                for (int i = 0; i < n; ++i) {
                    out[2 * i] = mixL[i];
                    out[2 * i + 1] = mixR[i];
                }
            } else {
                std::memset(out, 0, sizeof(float) * size_t(n) * 2);
            }
            playhead.store(position, std::memory_order_relaxed);
            return;
        }
        running = true;
        playing.store(true, std::memory_order_relaxed);
        render->reset();
        dev->fadeInPending = false;
        countInRemaining = countInRequest.exchange(0);
        countInPos = 0;
        countingIn.store(countInRemaining > 0, std::memory_order_relaxed);
        fadeFrom = 0.0f;
        fadeTo = 1.0f;
    }

    if (countInRemaining > 0) {
        const int m = int(std::min<int64_t>(n, countInRemaining));
        std::memset(mixL, 0, sizeof(float) * size_t(m));
        std::memset(mixR, 0, sizeof(float) * size_t(m));
        renderMetronome(mixL, mixR, countInPos, m);
        for (int i = 0; i < m; ++i) {
            out[2 * i] = mixL[i];
            out[2 * i + 1] = mixR[i];
        }
        countInRemaining -= m;
        countInPos += m;
        if (countInRemaining == 0) {
            countingIn.store(false, std::memory_order_relaxed);
            dev->fadeInPending = true;
            const int64_t s = seekRequest.exchange(-1);
            if (s >= 0) position = s;
        }
        playhead.store(position, std::memory_order_relaxed);
        if (m < n) processSlice(g, out + 2 * m, in ? in + 2 * m : nullptr, n - m);
        return;
    }

    // e. Capture of the armed input.
    if (in && recordArmed.load(std::memory_order_relaxed)) {
        int64_t none = -1;
        firstRecordedFrame.compare_exchange_strong(none, position);
        captureInto(in, n);
    }
    // f-g. Timeline with the loop, and the metronome on the same range.
    const bool metro = metronomeOn.load(std::memory_order_relaxed);
    if (metro) {
        std::memset(clickL, 0, sizeof(float) * size_t(n));
        std::memset(clickR, 0, sizeof(float) * size_t(n));
    }
    const bool loop = loopOn.load(std::memory_order_relaxed);
    const int64_t ls = loopStart.load(std::memory_order_relaxed);
    const int64_t le = loopEnd.load(std::memory_order_relaxed);
    int64_t t = position;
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
            render->render(*g, t, len, mixL + done, mixR + done, meters.get(), true);
        else {
            std::memset(mixL + done, 0, sizeof(float) * size_t(len));
            std::memset(mixR + done, 0, sizeof(float) * size_t(len));
        }
        if (metro) renderMetronome(clickL + done, clickR + done, t, len);
        done += len;
        t = next;
    }
    position = t;
    // h. Output with the slice's fade; the last frame gets exactly the end value.
    if (fadeFrom == 1.0f && fadeTo == 1.0f) {
        for (int i = 0; i < n; ++i) {
            out[2 * i] = mixL[i];
            out[2 * i + 1] = mixR[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float f = fadeFrom + (fadeTo - fadeFrom) * float(i + 1) / float(n);
            out[2 * i] = mixL[i] * f;
            out[2 * i + 1] = mixR[i] * f;
        }
    }
    // i. Clicks are never faded, and not heard on a stopping or seeking slice.
    if (metro && !stopping && !seeking)
        for (int i = 0; i < n; ++i) {
            out[2 * i] += clickL[i];
            out[2 * i + 1] += clickR[i];
        }
    // j.
    if (stopping) {
        running = false;
        playing.store(false, std::memory_order_relaxed);
    } else if (seeking) {
        position = seekTarget;
        dev->fadeInPending = true;
    }
    playhead.store(position, std::memory_order_relaxed);
}

void AudioEngine::process(float* output, const float* input, int frames) {
    const auto start = std::chrono::steady_clock::now();
    callbacks.fetch_add(1, std::memory_order_relaxed);
    RenderGraph* g = graph.load(std::memory_order_acquire);
    if (g) ackSerial.store(g->serial, std::memory_order_release);

    for (int done = 0; done < frames;) {
        const int n = std::min(kSlice, frames - done);
        processSlice(g, output + 2 * done, input ? input + 2 * done : nullptr, n);
        done += n;
    }

    // 4. Input peaks and monitoring.
    if (input) {
        float pl = 0.0f, pr = 0.0f;
        for (int i = 0; i < frames; ++i) {
            pl = std::max(pl, std::fabs(input[2 * i]));
            pr = std::max(pr, std::fabs(input[2 * i + 1]));
        }
        raisePeak(inputPeakL, pl);
        raisePeak(inputPeakR, pr);
        if (monitorOn.load(std::memory_order_relaxed)) {
            const float gain = monitorGain.load(std::memory_order_relaxed);
            for (int i = 0; i < 2 * frames; ++i) output[i] += input[i] * gain;
        }
    }

    // 5. File preview, mixed over everything else.
    if (const AudioBuffer* pv = preview.load(std::memory_order_acquire)) {
        if (previewRestart.exchange(false)) previewPos.store(0, std::memory_order_relaxed);
        int64_t pos = previewPos.load(std::memory_order_relaxed);
        const int64_t count = pv->frames;
        const float* c0 = pv->channels.empty() ? nullptr : pv->channels[0].data();
        const float* c1 = pv->channels.size() >= 2 ? pv->channels[1].data() : c0;
        for (int i = 0; i < frames && pos < count; ++i, ++pos) {
            if (!c0) continue;
            output[2 * i] += c0[pos] * 0.7071f;
            output[2 * i + 1] += c1[pos] * 0.7071f;
        }
        previewPos.store(pos, std::memory_order_relaxed);
        if (pos >= count) {
            const AudioBuffer* expected = pv;
            preview.compare_exchange_strong(expected, nullptr);
        }
    }

    // 6. Latency test signal: replaces the output and captures the input it returns.
    if (const AudioBuffer* ts = testSignal.load(std::memory_order_acquire)) {
        if (testRestart.exchange(false)) testPos = 0;
        const int64_t count = ts->frames;
        const int64_t extra = testExtra.load(std::memory_order_relaxed);
        const float* c0 = ts->channels.empty() ? nullptr : ts->channels[0].data();
        for (int i = 0; i < frames; ++i) {
            const int64_t k = testPos + i;
            const float v = (c0 && k < count) ? c0[k] : 0.0f;
            output[2 * i] = v;
            output[2 * i + 1] = v;
        }
        if (input) {
            const int64_t capture = std::min<int64_t>(std::max<int64_t>(0, count + extra - testPos), frames);
            if (capture > 0) captureInto(input, int(capture));
        }
        testPos += frames;
        if (testPos >= count + extra) {
            const AudioBuffer* expected = ts;
            testSignal.compare_exchange_strong(expected, nullptr);
        }
    }

    // 7. Load of this callback against the period's duration.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int rate = deviceRate.load(std::memory_order_relaxed);
    const double load = rate >= 1 && frames > 0 ? elapsed / (double(frames) / double(rate)) : elapsed;
    loadAverage.store(float(0.95 * loadAverage.load(std::memory_order_relaxed) + 0.05 * load), std::memory_order_relaxed);
    if (float(load) > loadPeak.load(std::memory_order_relaxed)) loadPeak.store(float(load), std::memory_order_relaxed);
    if (load > 0.9) overloads.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tavro
