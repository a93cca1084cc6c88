// The export of one file (see export_job.h). The render runs on the export job's thread
// over its pool; the writer (with the read-back after it) and the level measurement run on
// threads of their own, each reading the render's buffer as far as it is final (with peak
// normalisation the measurement's thread first takes the peak as the render goes). An MP3's
// read-back decodes the part file on a thread of its own as the encoder writes it; a WAV or
// FLAC file's starts on one once the stream is complete, while the writer syncs it.
#include "export/export_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "engine/render_pool.h"
#include "export/flac_encoder.h"
#include "export/flac_writer.h"
#include "export/part_file.h"
#include "foundation/side_by_side.h"

namespace tavro {

namespace {

// The gain that takes a buffer's peak (AudioBuffer::peak) to targetDb; 0 when the buffer
// stays as it is.
float peakGain(float peak, float targetDb) {
    if (!(peak > 1e-9f) || !std::isfinite(peak)) return 0.0f;
    return std::pow(10.0f, targetDb / 20.0f) / peak;
}

// AudioBuffer::peak of frames [from, to) of every channel, carried on from `peak`: the
// largest magnitude, NaN left out, so the pieces' figure is the whole buffer's. Eight
// running peaks side by side, which the compiler keeps in one vector register (a largest
// value is the same in any order).
float peakOfFrames(const AudioBuffer& buffer, int64_t from, int64_t to, float peak) {
    constexpr int kLanes = 8;
    for (const auto& ch : buffer.channels) {
        const int64_t end = std::min(to, int64_t(ch.size()));
        const float* x = ch.data();
        float lanes[kLanes];
        for (float& l : lanes) l = peak;
        int64_t i = from;
        for (; i + kLanes <= end; i += kLanes)
            for (int j = 0; j < kLanes; ++j) {
                const float a = std::fabs(x[i + j]);
                lanes[j] = a > lanes[j] ? a : lanes[j];
            }
        for (; i < end; ++i) {
            const float a = std::fabs(x[i]);
            if (a > peak) peak = a;
        }
        for (const float l : lanes)
            if (l > peak) peak = l;
    }
    return peak;
}

// Frames [from, to) of every channel (as far as it reaches) times the gain.
void applyGain(AudioBuffer& buffer, float gain, int64_t from, int64_t to) {
    for (auto& ch : buffer.channels) {
        float* x = ch.data();
        for (int64_t i = from; i < std::min(to, int64_t(ch.size())); ++i) x[i] *= gain;
    }
}

// AudioBuffer::allocate of the render's two channels with the channels cleared side by side, so
// the render starts after one channel's clearing, not two. Throws std::bad_alloc as allocate
// does.
void allocateSong(AudioBuffer& buffer, int64_t frames, uint32_t rate) {
    buffer.sampleRate = rate;
    buffer.frames = frames;
    buffer.channels.clear();
    buffer.channels.resize(2);
    std::atomic<bool> failed{false};
    sideBySide(2, [&](int k, int n, const std::function<void()>&) {
        for (size_t c = size_t(k); c < buffer.channels.size(); c += size_t(n)) {
            try {
                buffer.channels[c].resize(size_t(frames), 0.0f);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    });
    if (failed) throw std::bad_alloc();
}

}  // namespace

void normalizePeak(AudioBuffer& buffer, float targetDb) {
    const float gain = peakGain(buffer.peak(), targetDb);
    if (gain != 0.0f) applyGain(buffer, gain, 0, std::numeric_limits<int64_t>::max());
}

namespace {

// What the steps of one export share: how far the render's buffer is final, the job's stop
// (a cancel, a failed write or render), and the progress made of the render's, the
// encoder's and the read-back's shares.
class ExportSteps {
public:
    ExportSteps(ExportProgress* progress, int64_t total) : progress_(progress), total_(total) {}

    // Frames [0, frames) of the buffer are final.
    void publish(int64_t frames) {
        {
            std::lock_guard lock(mutex_);
            ready_ = frames;
        }
        changed_.notify_all();
    }
    // Every step stops at its next look; the render before its next block.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        stopFlag.store(true, std::memory_order_release);
        changed_.notify_all();
    }
    bool stopped() const { return stopFlag.load(std::memory_order_acquire); }
    // The frames that are final once at least `frames` are; -1 when the job stopped first.
    int64_t waitFor(int64_t frames) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || ready_ >= frames; });
        return stopped_ ? -1 : ready_;
    }
    // The render's frames [0, frames) are rendered (not yet final with normalisation); read
    // with renderedFrames on another thread, without waking it.
    int64_t renderedFrames() const { return rendered_.load(std::memory_order_acquire); }
    // The render is over (every frame rendered): wakes followRender.
    void renderEnded() {
        {
            std::lock_guard lock(mutex_);
            renderEnded_ = true;
        }
        changed_.notify_all();
    }
    // Calls take(frames rendered) as the render goes on, every millisecond or so, and once
    // more after it ended; false when the job stopped first.
    template <class Take>
    bool followRender(const Take& take) {
        for (;;) {
            bool ended = false;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopped_ || renderEnded_; });
                if (stopped_) return false;
                ended = renderEnded_;
            }
            take(renderedFrames());
            if (ended) return true;
        }
    }
    // The peak of the whole render, from the step that follows it to the render's thread;
    // waitPeak returns NaN when the job stopped first.
    void peakFound(float peak) {
        {
            std::lock_guard lock(mutex_);
            peak_ = peak;
            peakKnown_ = true;
        }
        changed_.notify_all();
    }
    float waitPeak() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || peakKnown_; });
        return stopped_ ? std::numeric_limits<float>::quiet_NaN() : peak_;
    }
    // A step thread is done.
    void finished() {
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }
    // Waits up to `slice` for `count` step threads to be done; true when they are.
    bool waitFinished(int count, std::chrono::milliseconds slice) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, slice, [&] { return finished_ >= count; });
    }

    // Progress: the render and the encoder 0.46 each by their frames, the read-back the
    // rest up to 1. Only ever grows.
    void rendered(int64_t frames) {
        rendered_.store(frames, std::memory_order_release);
        report();
    }
    void wrote(int64_t frames) {
        wrote_.store(frames, std::memory_order_relaxed);
        report();
    }
    void verifying(double fraction) { set(0.92 + 0.08 * std::clamp(fraction, 0.0, 1.0)); }
    void set(double v) {
        if (!progress_) return;
        std::lock_guard lock(progressMutex_);
        if (v <= shown_) return;
        shown_ = v;
        progress_->progress.store(v, std::memory_order_release);
    }
    // Stores v whatever was shown before (a failed write's 0.85).
    void force(double v) {
        if (!progress_) return;
        std::lock_guard lock(progressMutex_);
        shown_ = v;
        progress_->progress.store(v, std::memory_order_release);
    }

    std::atomic<bool> stopFlag{false};

private:
    void report() {
        const double r = double(rendered_.load(std::memory_order_relaxed));
        const double w = double(wrote_.load(std::memory_order_relaxed));
        set(0.46 * (r + w) / double(total_));
    }

    ExportProgress* progress_;
    const int64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t ready_ = 0;
    bool stopped_ = false;
    bool renderEnded_ = false;
    bool peakKnown_ = false;
    float peak_ = 0.0f;
    int finished_ = 0;
    std::atomic<int64_t> rendered_{0}, wrote_{0};
    std::mutex progressMutex_;
    double shown_ = 0.0;
};

// The MP3 part file as the writer makes it, for the read-back that decodes it beside the
// encoder: how many bytes are written and flushed, and whether the file is finished.
class GrowingPart {
public:
    explicit GrowingPart(std::filesystem::path part) : part_(std::move(part)) {}
    ~GrowingPart() {
        if (fd_ >= 0) ::close(fd_);
    }
    // On the writer's thread.
    void grew(uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            bytes_ = bytes;
        }
        changed_.notify_all();
    }
    // The file is finished (complete) or given up (the write failed or stopped).
    void end(bool complete) {
        {
            std::lock_guard lock(mutex_);
            state_ = complete ? State::Finished : State::Abandoned;
        }
        changed_.notify_all();
    }
    // decodeMp3AsWritten's read, on the read-back's thread.
    int64_t read(uint64_t at, void* dst, size_t size) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return state_ != State::Writing || bytes_ >= at + size; });
            if (state_ == State::Abandoned) return -1;
        }
        if (fd_ < 0) fd_ = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return -1;
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(dst) + got, size - got, off_t(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += size_t(n);
        }
        return int64_t(got);
    }

private:
    enum class State { Writing, Finished, Abandoned };
    const std::filesystem::path part_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t bytes_ = 0;
    State state_ = State::Writing;
    int fd_ = -1;
};

// The step threads, stopped and joined on every way out (an exception of the render).
struct StepThreads {
    explicit StepThreads(ExportSteps& s) : steps(s) {}
    ~StepThreads() {
        if (writer.joinable() || meter.joinable()) steps.stop();
        join();
    }
    void join() {
        if (writer.joinable()) writer.join();
        if (meter.joinable()) meter.join();
    }
    ExportSteps& steps;
    std::thread writer, meter;
};

}  // namespace

ExportResult runExport(const RenderGraph& graph, const ExportSettings& settings, ExportProgress* progress) {
    ExportResult result;
    result.path = settings.path;
    const auto started = std::chrono::steady_clock::now();
    const auto cancelRequested = [&] { return progress && progress->cancel.load(std::memory_order_acquire); };
    try {
        if (settings.endFrame <= settings.startFrame) {
            result.error = "El rango de exportacion esta vacio";
            return result;
        }
        const int64_t total = settings.endFrame - settings.startFrame;
        auto buffer = std::make_shared<AudioBuffer>();
        allocateSong(*buffer, total, uint32_t(std::max(graph.sampleRate, 0)));
        ExportSteps steps(progress, total);
        LoudnessMeter meter(*buffer);
        const std::filesystem::path part = partPathFor(settings.path);
        // Beside the render, the MP3 encoder keeps a core busy and the FLAC encoder needs a
        // few to keep pace, so the render leaves them theirs: a pool thread sharing a core
        // would hold up every block. After a whole render first, the FLAC encoder takes
        // every core itself.
        const int cores = RenderPool::hardwareThreads();
        const bool beside = !settings.normalize;
        const bool flac = settings.flac && !settings.mp3;
        const int flacThreads = beside ? std::clamp(cores / 4, 1, 4) : 0;
        const int renderThreads = beside && cores > 4 ? cores - (flac ? flacThreads - 1 : 1) : 0;

        // The writer reads the buffer as far as it is final, leaves its part file for the
        // read-back, and the read-back follows on the same thread.
        WriteSteps writeSteps;
        writeSteps.ready = [&](int64_t frames) { return steps.waitFor(frames) >= 0; };
        writeSteps.wrote = [&](int64_t frames) { steps.wrote(frames); };
        writeSteps.leavePart = true;
        // A FLAC file's read-back starts each piece at a frame the writer placed.
        FlacFrameStarts flacStarts{uint32_t(kFlacBlockFrames), {}};
        if (flac) writeSteps.frameOffsets = &flacStarts.offsets;
        std::atomic<bool> written{false};  // also read by the render's thread while it waits
        bool verified = false;
        std::string writeError;
        DecodeProgress decoding;
        // The MP3 read-back decodes the part file beside the encoder as it grows.
        GrowingPart growing(part);
        std::shared_ptr<AudioBuffer> mp3Decoded;
        AudioProbe mp3Probe;
        PiecesRead mp3Read = PiecesRead::Unsuited;
        const auto writeMp3Beside = [&] {
            std::thread follower;
            try {
                follower = std::thread([&] {
                    mp3Read = decodeMp3AsWritten(
                        part, [&](uint64_t at, void* dst, size_t size) { return growing.read(at, dst, size); },
                        mp3Decoded, mp3Probe, &decoding, total);
                });
                writeSteps.flushed = [&](uint64_t bytes) { growing.grew(bytes); };
            } catch (const std::system_error&) {
                // No thread for it: the file is decoded whole once written.
            }
            const bool ok = writeMp3(settings.path, *buffer, settings.mp3Options, writeError, writeSteps);
            growing.end(ok);
            if (follower.joinable()) follower.join();
            return ok;
        };
        // A WAV or FLAC file is read back from the moment its stream is complete, while the
        // writer syncs it to disk and closes it; the result counts once the write succeeded.
        const auto readBack = [&] {
            result.verification =
                verifyExport(part, *buffer, settings.wav, &decoding, flac ? &flacStarts : nullptr);
        };
        std::thread reader;
        bool readerFailed = false;
        writeSteps.complete = [&] {
            try {
                reader = std::thread([&] {
                    try {
                        readBack();
                    } catch (...) {
                        readerFailed = true;  // out of memory: reported as such below
                    }
                });
            } catch (const std::system_error&) {
                // No thread for it: the file is read back once written.
            }
        };
        const auto writeAndVerify = [&] {
            bool ok = false;
            if (settings.mp3)
                ok = writeMp3Beside();
            else if (settings.flac)
                ok = writeFlac(settings.path, *buffer, settings.wav, writeError, flacThreads, &writeSteps);
            else
                ok = writeWav(settings.path, *buffer, settings.wav, writeError, writeSteps);
            const bool readAlready = reader.joinable();
            if (readAlready) reader.join();
            written.store(ok);
            // A failed write lets the render and the measurement finish: the report keeps
            // the levels of the audio that could not be written.
            if (!ok) return;
            steps.set(0.92);
            if (steps.stopped() || readerFailed) return;
            if (settings.mp3 && mp3Read == PiecesRead::Done)
                result.verification = verifyMp3Export(part, *buffer, *mp3Decoded, mp3Probe);
            else if (settings.mp3)
                result.verification = verifyMp3Export(part, *buffer, &decoding);
            else if (!readAlready)
                readBack();
            verified = !steps.stopped();
        };
        // The levels. Beside the render: the true peak of each channel on a thread of its own
        // (the costliest part), the sample figures and the K-weighted power on this one. After
        // a whole render first: the true peak in time pieces and the sample figures on helper
        // threads, the K-weighted power (one pass in frame order) on this one.
        bool measured = false;
        const auto follow = [&](const auto& add) {
            for (int64_t have = 0; have < total;) {
                const int64_t now = steps.waitFor(have + 1);
                if (now < 0) return false;
                add(now);
                have = now;
            }
            return true;
        };
        const auto measureWhole = [&] {
            if (steps.waitFor(total) < 0) return false;
            constexpr int kPiecesPerChannel = 8;
            const size_t channels = meter.channels();
            const auto bound = [&](int k) { return meter.truePeakBound(total * k / kPiecesPerChannel); };
            std::vector<double> piecePeaks(channels * kPiecesPerChannel, 0.0);
            const int tasks = 1 + int(piecePeaks.size());  // the sample figures, then the pieces
            std::atomic<int> next{0};
            const auto work = [&] {
                for (int task; (task = next.fetch_add(1)) < tasks;) {
                    if (task == 0) {
                        meter.addSamples(total);
                        continue;
                    }
                    const int piece = task - 1;
                    const int k = piece % kPiecesPerChannel;
                    const int64_t to = k + 1 == kPiecesPerChannel ? total : bound(k + 1);
                    piecePeaks[size_t(piece)] = meter.truePeakPiece(size_t(piece / kPiecesPerChannel), bound(k), to);
                }
            };
            std::vector<std::thread> helpers;
            try {
                for (int i = std::clamp(cores / 4, 1, 4); i > 0; --i) helpers.emplace_back(work);
            } catch (const std::system_error&) {
                // Fewer threads than asked: this one measures the rest.
            }
            meter.addPower(total);
            work();
            for (auto& t : helpers) t.join();
            for (size_t c = 0; c < channels; ++c)
                meter.addTruePeakPieces(c, total,
                                        *std::max_element(piecePeaks.begin() + std::ptrdiff_t(c * kPiecesPerChannel),
                                                          piecePeaks.begin() + std::ptrdiff_t((c + 1) * kPiecesPerChannel)));
            return true;
        };
        const auto measure = [&] {
            std::vector<std::thread> peaks;
            try {
                bool complete = false;
                if (settings.normalize) {
                    // The peak the gain needs, taken here as the render goes: on the render's
                    // thread it would hold up the render's pool after every block.
                    float peak = 0.0f;
                    int64_t seen = 0;
                    if (!steps.followRender([&](int64_t rendered) {
                            peak = peakOfFrames(*buffer, seen, rendered, peak);
                            seen = rendered;
                        }))
                        return;
                    steps.peakFound(peak);
                    complete = measureWhole();
                } else {
                    for (size_t c = 0; c < meter.channels(); ++c)
                        peaks.emplace_back([&, c] { follow([&](int64_t now) { meter.addTruePeak(c, meter.truePeakEnd(now)); }); });
                    complete = follow([&](int64_t now) {
                        meter.addSamples(now);
                        meter.addPower(now);
                    });
                    for (auto& t : peaks) t.join();
                }
                if (!complete) return;
                result.stats = meter.finish();
                measured = true;
            } catch (...) {
                steps.stop();  // out of memory or threads
                for (auto& t : peaks)
                    if (t.joinable()) t.join();
            }
        };

        StepThreads threads(steps);
        threads.writer = std::thread([&] {
            writeAndVerify();
            steps.finished();
        });
        threads.meter = std::thread([&] {
            measure();
            steps.finished();
        });

        // The render; with peak normalisation the gain needs the whole of it, so the other
        // steps start when it is applied.
        if (cancelRequested()) steps.stop();
        const bool renderedAll = renderRangeInto(
            graph, settings.startFrame, settings.endFrame, *buffer, &steps.stopFlag, [&](int64_t done) {
                if (cancelRequested()) steps.stop();
                steps.rendered(done);
                if (!settings.normalize) steps.publish(done);
            },
            renderThreads);
        if (renderedAll && settings.normalize) {
            steps.renderEnded();
            // The gain goes on in pieces, each handed to the steps as soon as it holds.
            constexpr int64_t kGainPiece = 1 << 16;
            const float peak = steps.waitPeak();
            const float gain = std::isnan(peak) ? 0.0f : peakGain(peak, settings.normalizeDb);
            for (int64_t done = 0; done < total && !std::isnan(peak);) {
                const int64_t end = gain != 0.0f ? std::min(total, done + kGainPiece) : total;
                if (gain != 0.0f) applyGain(*buffer, gain, done, end);
                steps.publish(end);
                done = end;
            }
        }
        // The render's thread now passes a cancel on to the steps and shows the read-back's
        // progress until they are done.
        while (!steps.waitFinished(2, std::chrono::milliseconds(10))) {
            if (cancelRequested()) {
                steps.stop();
                decoding.cancel.store(true);
            }
            if (written.load()) steps.verifying(decoding.fraction.load());
        }
        threads.join();

        if (cancelRequested()) {
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            result = ExportResult{};
            result.path = settings.path;
            result.error = "Exportacion cancelada";
            return result;
        }
        if (!renderedAll) {
            result = ExportResult{};
            result.path = settings.path;
            result.error = "No se pudo renderizar";
            return result;
        }
        if (!written) {
            if (!measured) throw std::bad_alloc();
            result.verification = ExportVerification{};
            result.error = writeError;
            steps.force(0.85);
            return result;
        }
        if (!measured || !verified) throw std::bad_alloc();
        if (!commitPartFile(part, settings.path, result.error)) {
            result.verification = ExportVerification{};
            steps.force(0.85);
            return result;
        }
        steps.set(1.0);
        result.ok = true;
        result.error.clear();
        result.seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()) /
                         1e9;
    } catch (const std::exception& e) {
        // Out of memory for a very long range, mostly.
        std::error_code ignored;
        std::filesystem::remove(partPathFor(settings.path), ignored);
        result = ExportResult{};
        result.path = settings.path;
        result.error = std::string("No se pudo renderizar: ") + e.what();
    }
    return result;
}

}  // namespace tavro
