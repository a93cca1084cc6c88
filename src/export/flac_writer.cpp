// FLAC file writer (see flac_writer.h). Runs on the caller's thread, which reads the
// source and keeps the MD5 signature; full blocks are encoded, and written in order,
// on the workers of a render pool of the writer's own, one encoder state per thread.
#include "export/flac_writer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>

#include "engine/render_pool.h"
#include "export/flac_encoder.h"
#include "export/part_file.h"
#include "foundation/files.h"

namespace tavro {

namespace {

// A batch of blocks encoded side by side (and, for a source that may be read in any
// order, read side by side) while one task writes the batch before it to the file in order
// and the writing thread signs that batch and reads the next one.
struct FlacBatches {
    int channels = 0;
    int64_t frames = 0;
    const FlacBlockSource* source = nullptr;
    bool anyOrder = false;
    FlacEncoder* main = nullptr;  // the signature, the frame count and the file
    std::vector<std::unique_ptr<FlacEncoder>> encoders;  // one per thread
    std::vector<int32_t> samples[2];
    std::vector<uint8_t> staged[2];  // the signature bytes of each block
    size_t stagedPerBlock = 0;
    int blocks[2] = {0, 0};
    int64_t firstFrame[2] = {0, 0};
    std::vector<FlacBitWriter> coded[2];
    int current = 0;
    int previousBlocks = 0;  // blocks of the batch before the current one, still to be signed
    int64_t previousFirst = 0;  // and its first frame (its buffer's own is the next batch's then)
    int perBatch = 0;
    const WriteSteps* steps = nullptr;
    bool stopped = false;  // the job stopped while a batch waited for its frames
    std::atomic<bool> failed{false};

    int blockFrames(int batch, int i) const {
        return int(std::min<int64_t>(kFlacBlockFrames, frames - firstFrame[batch] - int64_t(i) * kFlacBlockFrames));
    }
    int32_t* blockSamples(int batch, int i) {
        return samples[batch].data() + size_t(i) * size_t(channels) * kFlacBlockFrames;
    }
    // The batch starting at `start` into buffer b: its size, and its samples unless the
    // tasks read them.
    void prepare(int b, int64_t start) {
        firstFrame[b] = start;
        blocks[b] = int(std::min<int64_t>(perBatch, (frames - start + kFlacBlockFrames - 1) / kFlacBlockFrames));
        if (blocks[b] > 0 && steps && steps->ready &&
            !steps->ready(std::min<int64_t>(frames, start + int64_t(blocks[b]) * kFlacBlockFrames))) {
            stopped = true;
            blocks[b] = 0;
            return;
        }
        if (anyOrder) return;
        for (int i = 0; i < blocks[b]; ++i) (*source)(start + int64_t(i) * kFlacBlockFrames, blockFrames(b, i), blockSamples(b, i));
    }
    // The signature of the batch in buffer b, block by block in stream order.
    void sign(int b, int count) {
        for (int i = 0; i < count; ++i)
            main->updateSignatureBytes(staged[b].data() + size_t(i) * stagedPerBlock, main->signatureBytes(blockFrames(b, i)));
    }
};

// The frames of the batch in buffer b written out in order.
void writeBatch(FlacBatches& b, int batch, int count) {
    for (int i = 0; i < count; ++i) {
        const int64_t at = b.previousFirst + int64_t(i) * kFlacBlockFrames;
        b.main->appendFrame(b.coded[batch][size_t(i)], int(std::min<int64_t>(kFlacBlockFrames, b.frames - at)));
    }
    if (count > 0 && b.steps && b.steps->wrote)
        b.steps->wrote(std::min<int64_t>(b.frames, b.previousFirst + int64_t(count) * kFlacBlockFrames));
}

// Task 0 writes the batch before (when there is one); the others encode a block each.
void encodeTask(void* p, int task, int thread) {
    auto* b = static_cast<FlacBatches*>(p);
    const int cur = b->current;
    if (b->previousBlocks > 0) {
        if (task == 0) {
            writeBatch(*b, 1 - cur, b->previousBlocks);
            return;
        }
        --task;
    }
    try {
        const int n = b->blockFrames(cur, task);
        int32_t* samples = b->blockSamples(cur, task);
        if (b->anyOrder) (*b->source)(b->firstFrame[cur] + int64_t(task) * kFlacBlockFrames, n, samples);
        FlacEncoder& e = *b->encoders[size_t(thread)];
        e.stageSignature(samples, n, b->staged[cur].data() + size_t(task) * b->stagedPerBlock);
        const uint64_t number = uint64_t(b->firstFrame[cur] / kFlacBlockFrames) + uint64_t(task);
        e.encodeFrame(samples, n, number, b->coded[cur][size_t(task)]);
    } catch (...) {
        b->failed.store(true);
    }
}

// On the writing thread while the batch is encoded (and the one before written): the
// batch before signed in order, then the next batch prepared.
void signAndReadNext(void* p) {
    auto* b = static_cast<FlacBatches*>(p);
    const int cur = b->current;
    try {
        b->sign(1 - cur, b->previousBlocks);
        b->prepare(1 - cur, b->firstFrame[cur] + int64_t(b->blocks[cur]) * kFlacBlockFrames);
    } catch (...) {
        b->failed.store(true);
        b->blocks[1 - cur] = 0;
    }
}

// Every block of the stream through the pool; false when something failed (out of memory)
// or the job stopped (then `stopped`).
bool encodeInBatches(FlacEncoder& main, int channels, uint32_t sampleRate, int bitsPerSample, int64_t frames,
                     const FlacBlockSource& source, bool anyOrder, int threads, const WriteSteps* steps,
                     bool& stopped) {
    RenderPool pool(threads);
    FlacBatches b;
    b.steps = steps;
    b.channels = channels;
    b.frames = frames;
    b.source = &source;
    b.anyOrder = anyOrder;
    b.main = &main;
    b.perBatch = pool.threads() * 4;
    for (int t = 0; t < pool.threads(); ++t)
        b.encoders.push_back(std::make_unique<FlacEncoder>(nullptr, channels, sampleRate, bitsPerSample));
    b.stagedPerBlock = main.signatureBytes(kFlacBlockFrames);
    for (int i = 0; i < 2; ++i) {
        b.samples[i].assign(size_t(b.perBatch) * size_t(channels) * kFlacBlockFrames, 0);
        b.staged[i].assign(size_t(b.perBatch) * b.stagedPerBlock, 0);
    }
    for (auto& c : b.coded) c.resize(size_t(b.perBatch));
    b.prepare(0, 0);
    if (b.stopped) {
        stopped = true;
        return false;
    }
    while (b.blocks[b.current] > 0) {
        pool.run(b.blocks[b.current] + (b.previousBlocks > 0 ? 1 : 0), &encodeTask, &b, &signAndReadNext);
        if (b.failed.load()) return false;
        if (b.stopped) {
            stopped = true;
            return false;
        }
        b.previousBlocks = b.blocks[b.current];
        b.previousFirst = b.firstFrame[b.current];
        b.current = 1 - b.current;
    }
    writeBatch(b, 1 - b.current, b.previousBlocks);
    b.sign(1 - b.current, b.previousBlocks);
    return true;
}

}  // namespace

bool encodeFlacFile(const std::filesystem::path& path, int channels, uint32_t sampleRate, int bitsPerSample,
                    int64_t frames, const FlacBlockSource& source, std::string& err, int threads,
                    bool sourceInAnyOrder, const WriteSteps* steps) {
    if (channels != 1 && channels != 2) {
        err = "Numero de canales no soportado";
        return false;
    }
    if (bitsPerSample != 16 && bitsPerSample != 24) {
        err = "FLAC solo se exporta a 16 o 24 bits";
        return false;
    }
    if (sampleRate == 0 || sampleRate > 655350) {
        err = "Frecuencia de muestreo no valida para FLAC";
        return false;
    }
    const std::filesystem::path part = partPathFor(path);
    const TemporaryInUse writing(part);
    std::FILE* file = openPartFile(part);
    if (!file) {
        err = "No se puede crear el archivo de destino";
        return false;
    }
    bool ok = true;
    bool stopped = false;
    try {
        // Writes are not checked one by one: the stream's error flag is read once at the end.
        auto encoder = std::make_unique<FlacEncoder>(file, channels, sampleRate, bitsPerSample);
        encoder->writeStreamHeader();
        if (threads <= 0) threads = RenderPool::hardwareThreads();
        threads = std::min(threads, RenderPool::kMaxThreads);
        // A short stream is not worth the threads.
        if (threads > 1 && frames > int64_t(kFlacBlockFrames) * 4) {
            if (!encodeInBatches(*encoder, channels, sampleRate, bitsPerSample, frames, source, sourceInAnyOrder,
                                 threads, steps, stopped))
                ok = false;
        } else {
            std::vector<int32_t> block(static_cast<size_t>(channels) * kFlacBlockFrames, 0);
            for (int64_t start = 0; start < frames; start += kFlacBlockFrames) {
                const int n = static_cast<int>(std::min<int64_t>(kFlacBlockFrames, frames - start));
                if (steps && steps->ready && !steps->ready(start + n)) {
                    stopped = true;
                    ok = false;
                    break;
                }
                source(start, n, block.data());
                encoder->encodeBlock(block.data(), n);
                if (steps && steps->wrote) steps->wrote(start + n);
            }
        }
        // A stopped stream is not finished: it is removed below.
        if (!stopped) encoder->finishSignature();
        const off_t end = ftello(file);
        if (stopped || end < 0 || fseeko(file, 0, SEEK_SET) != 0) ok = false;
        if (ok) {
            encoder->writeStreamHeader();
            if (fseeko(file, end, SEEK_SET) != 0) ok = false;
        }
        if (ok && steps && steps->frameOffsets) *steps->frameOffsets = encoder->frameOffsets();
    } catch (...) {
        // Out of memory for the buffers: the file is incomplete, handled like a failed write.
        ok = false;
    }
    if (stopped)
        std::fclose(file);
    else if (!finishPartFile(file, ok && steps ? steps->complete : std::function<void()>{}))
        ok = false;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        err = stopped ? kWriteStopped : "Error al escribir el audio (disco lleno o sin permisos)";
        return false;
    }
    if (steps && steps->leavePart) return true;
    return commitPartFile(part, path, err);
}

bool writeFlac(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
               std::string& err, int threads, const WriteSteps* steps) {
    if (options.format == WavFormat::Float32) {
        err = "FLAC no admite coma flotante: elige 16 o 24 bits";
        return false;
    }
    PcmQuantizer quantizer(options.format, options.dither, options.seed);
    const int channels = static_cast<int>(audio.channels.size());
    const int bits = options.format == WavFormat::Pcm24 ? 24 : 16;
    const float* channelData[2] = {channels > 0 ? audio.channels[0].data() : nullptr,
                                   channels > 1 ? audio.channels[1].data() : nullptr};
    const FlacBlockSource source = [&](int64_t start, int n, int32_t* block) {
        quantizer.quantizeFrames(channelData, channels, start, n, block);
    };
    // Without dither a sample's value is its own alone, so blocks may be read on any thread.
    return encodeFlacFile(path, channels, audio.sampleRate, bits, std::max<int64_t>(audio.frames, 0), source,
                          err, threads, !options.dither, steps);
}

bool writeFlacInterleaved(const std::filesystem::path& path, const std::vector<int32_t>& samples,
                          int channels, uint32_t sampleRate, int bitsPerSample, std::string& err,
                          int threads) {
    if (channels <= 0 || samples.size() % static_cast<size_t>(channels) != 0) {
        err = "Datos intercalados no validos";
        return false;
    }
    // A value outside the stream's width would be cut to its low bits and come back changed.
    if (bitsPerSample == 16 || bitsPerSample == 24) {
        const int32_t hi = (1 << (bitsPerSample - 1)) - 1, lo = -hi - 1;
        for (int32_t v : samples) {
            if (v < lo || v > hi) {
                err = "Datos intercalados no validos";
                return false;
            }
        }
    }
    const int64_t frames = static_cast<int64_t>(samples.size() / static_cast<size_t>(channels));
    const FlacBlockSource source = [&](int64_t start, int n, int32_t* block) {
        std::copy_n(samples.data() + start * channels, static_cast<size_t>(n) * static_cast<size_t>(channels),
                    block);
    };
    return encodeFlacFile(path, channels, sampleRate, bitsPerSample, frames, source, err, threads, true);
}

}  // namespace tavro
