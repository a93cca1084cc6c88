// Read-back verification of exports (see export_verify.h). Export job thread.
#include "export/export_verify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "export/lame_library.h"

namespace tavro {
namespace {

double peakOf(const AudioBuffer& b) {
    float p = 0.0f;
    for (const auto& ch : b.channels)
        for (float x : ch)
            if (std::isfinite(x)) p = std::max(p, std::fabs(x));
    return double(p);
}

double toDb(double p) { return p > 1e-10 ? 20.0 * std::log10(p) : -200.0; }

void setExpectedPeak(ExportVerification& v, double p) { v.expectedPeakDb = p >= 1.0 ? 0.0 : toDb(p); }

// Common start: everything false, the expected side filled in; returns the source's peak.
double begin(ExportVerification& v, const AudioBuffer& source) {
    v = ExportVerification{};
    v.expectedFrames = source.frames;
    const double p = peakOf(source);
    setExpectedPeak(v, p);
    return p;
}

// Decodes the file; on failure the message names the decoder's reason and null comes back.
std::shared_ptr<AudioBuffer> reopen(ExportVerification& v, const std::filesystem::path& path, int rate,
                                    AudioProbe& probe, DecodeProgress* decoding) {
    std::string error;
    auto decoded = decodeAudioFile(path, rate, error, decoding, &probe);
    if (!decoded) {
        v.message = "No se pudo volver a abrir: " + error;
        return nullptr;
    }
    v.readable = true;
    v.actualFrames = decoded->frames;
    return decoded;
}

// The decoded peak d into the report; returns whether the file itself lies above -120 dBFS.
bool reportDecodedPeak(ExportVerification& v, double d) {
    if (d > 1e-10) {
        v.actualPeakDb = 20.0 * std::log10(d);
        return v.actualPeakDb > -120.0;
    }
    v.actualPeakDb = -200.0;
    return false;
}

bool measureDecoded(ExportVerification& v, const AudioBuffer& decoded, double& d) {
    d = peakOf(decoded);
    return reportDecodedPeak(v, d);
}

void collectMessage(ExportVerification& v, const char* peakPhrase) {
    if (!v.framesMatch) v.message += "Duracion distinta. ";
    if (!v.channelsMatch) v.message += "Canales distintos. ";
    if (!v.rateMatch) v.message += "Frecuencia distinta. ";
    if (!v.peakMatch) v.message += peakPhrase;
    if (!v.samplesMatch) v.message += "Las muestras releidas no coinciden con las renderizadas. ";
    if (!v.audible) v.message += "El archivo esta en silencio. ";
}

double toleranceOf(WavFormat format) {
    switch (format) {
        case WavFormat::Float32: return 1.1e-6;
        case WavFormat::Pcm24: return 2.1e-6;
        default: return 1.501e-4;
    }
}

// Every decoded sample of frames [from, to) against the source quantised again in the
// writer's order (frame by frame, channel 0 before channel 1) with the same options and
// seed, the quantiser taken to where the writer's stood at `from`.
bool piecesAgree(const AudioBuffer& source, const AudioBuffer& decoded, const WavOptions& options,
                 double tolerance, int64_t from, int64_t to) {
    const size_t channels = source.channels.size();
    if (options.format == WavFormat::Float32) {
        for (size_t c = 0; c < channels; ++c)
            for (int64_t i = from; i < to; ++i) {
                float x = source.channels[c][size_t(i)];
                if (!std::isfinite(x)) x = 0.0f;
                if (std::fabs(double(x) - double(decoded.channels[c][size_t(i)])) > tolerance) return false;
            }
        return true;
    }
    PcmQuantizer q(options.format, options.dither, options.seed);
    q.skipSamples(uint64_t(from) * channels);
    const double scale = q.scale;
    for (int64_t i = from; i < to; ++i)
        for (size_t c = 0; c < channels; ++c) {
            const double expected = double(q.quantize(source.channels[c][size_t(i)])) / scale;
            if (std::fabs(expected - double(decoded.channels[c][size_t(i)])) > tolerance) return false;
        }
    return true;
}

// The comparison in pieces of the file side by side, one thread each.
bool samplesAgree(const AudioBuffer& source, const AudioBuffer& decoded, const WavOptions& options,
                  double tolerance) {
    if (decoded.channels.size() != source.channels.size() || decoded.frames != source.frames) return false;
    constexpr int64_t kPieceFrames = 1 << 18;
    const int64_t frames = source.frames;
    const int pieces = int(std::clamp<int64_t>(frames / kPieceFrames, 1, 8));
    if (pieces == 1) return piecesAgree(source, decoded, options, tolerance, 0, frames);
    std::vector<char> agree(size_t(pieces), 0);
    std::vector<std::thread> threads;
    const auto bound = [&](int k) { return frames * k / pieces; };
    for (int k = 1; k < pieces; ++k)
        threads.emplace_back([&, k] { agree[size_t(k)] = piecesAgree(source, decoded, options, tolerance, bound(k), bound(k + 1)); });
    agree[0] = piecesAgree(source, decoded, options, tolerance, 0, bound(1));
    for (auto& t : threads) t.join();
    return std::all_of(agree.begin(), agree.end(), [](char a) { return a != 0; });
}

// The read-back of a file holding the source's frames and channels, in pieces side by side
// on the cores the finished render left: each piece's decoded peak and comparison as the
// decoded blocks come, without the whole decoded copy. False when the file is not one to
// read so (see readAudioFileInPieces) or does not hold as many frames and channels as the
// source: the caller then decodes it whole. A cancel reads as an unreadable file. The
// source's own peak is taken in the same pieces.
bool verifyInPieces(ExportVerification& v, const std::filesystem::path& path, const AudioBuffer& source,
                    const WavOptions& options, DecodeProgress* decoding, const FlacFrameStarts* flacStarts) {
    const size_t channels = source.channels.size();
    if (channels != 1 && channels != 2) return false;
    for (const auto& ch : source.channels)
        if (int64_t(ch.size()) != source.frames) return false;
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const double tolerance = toleranceOf(options.format);
    struct Piece {
        std::unique_ptr<PcmQuantizer> quantizer;
        float peak = 0.0f;
        float sourcePeak = 0.0f;
        bool agree = true;
        bool fits = true;
    };
    std::vector<Piece> pieces(size_t(std::max(threads, 1)));
    const bool headerFits = [&] {
        const AudioProbe head = probeAudioFile(path);
        return head.ok && head.channels == channels && head.lengthFrames == uint64_t(source.frames);
    }();
    if (!headerFits) return false;
    const auto compare = [&](int k, int64_t at, const float* decoded, int64_t count, int stride) {
        Piece& piece = pieces[size_t(k)];
        if (size_t(stride) != channels || at + count > source.frames) {
            piece.agree = false;
            piece.fits = false;
            return;
        }
        // The peaks in locals: a float member could be any of the samples for the compiler.
        float peak = piece.peak, sourcePeak = piece.sourcePeak;
        for (int64_t i = 0; i < count * int64_t(channels); ++i)
            if (std::isfinite(decoded[i])) peak = std::max(peak, std::fabs(decoded[i]));
        for (size_t c = 0; c < channels; ++c)
            for (const float x : std::span(source.channels[c].data() + at, size_t(count)))
                if (std::isfinite(x)) sourcePeak = std::max(sourcePeak, std::fabs(x));
        piece.peak = peak;
        piece.sourcePeak = sourcePeak;
        if (!piece.agree) return;
        if (options.format == WavFormat::Float32) {
            for (int64_t i = 0; i < count && piece.agree; ++i)
                for (size_t c = 0; c < channels; ++c) {
                    float x = source.channels[c][size_t(at + i)];
                    if (!std::isfinite(x)) x = 0.0f;
                    if (std::fabs(double(x) - double(decoded[size_t(i) * channels + c])) > tolerance) {
                        piece.agree = false;
                        break;
                    }
                }
            return;
        }
        if (!piece.quantizer) {
            piece.quantizer = std::make_unique<PcmQuantizer>(options.format, options.dither, options.seed);
            piece.quantizer->skipSamples(uint64_t(at) * channels);
        }
        PcmQuantizer& q = *piece.quantizer;
        const double scale = q.scale;
        for (int64_t i = 0; i < count; ++i)
            for (size_t c = 0; c < channels; ++c) {
                const double expected = double(q.quantize(source.channels[c][size_t(at + i)])) / scale;
                if (std::fabs(expected - double(decoded[size_t(i) * channels + c])) > tolerance) {
                    piece.agree = false;
                    return;
                }
            }
    };
    AudioProbe probe;
    int64_t frames = 0;
    switch (readAudioFileInPieces(path, threads, compare, probe, frames, decoding, flacStarts)) {
        case PiecesRead::Done: break;
        case PiecesRead::Cancelled:
            begin(v, source);
            v.message = "No se pudo volver a abrir: Cancelado";
            return true;
        case PiecesRead::Unsuited: return false;
    }
    if (frames != source.frames || probe.channels != channels) return false;
    for (const Piece& piece : pieces)
        if (!piece.fits) return false;
    v = ExportVerification{};
    v.expectedFrames = source.frames;
    v.readable = true;
    v.actualFrames = frames;
    v.framesMatch = true;
    v.channelsMatch = true;
    v.rateMatch = probe.sampleRate == source.sampleRate;
    float peak = 0.0f, sourcePeak = 0.0f;
    bool agree = true;
    for (const Piece& piece : pieces) {
        peak = std::max(peak, piece.peak);
        sourcePeak = std::max(sourcePeak, piece.sourcePeak);
        agree = agree && piece.agree;
    }
    const double p = double(sourcePeak);
    setExpectedPeak(v, p);
    const double d = double(peak);
    const bool fileAudible = reportDecodedPeak(v, d);
    v.audible = fileAudible && v.expectedPeakDb > -120.0;
    const double reference = options.format == WavFormat::Float32 ? p : std::min(p, 1.0);
    v.peakMatch = std::fabs(reference - d) <= tolerance;
    v.samplesMatch = agree;
    collectMessage(v, "Pico releido distinto del renderizado. ");
    return true;
}

// The encoder delay and end padding recorded in the LAME tag frame at the start of an MP3
// (after its ID3v2 tag); false when the file carries none.
bool lameDelayAndPadding(const std::filesystem::path& path, int& delay, int& padding) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[10];
    long start = 0;
    if (std::fread(head, 1, 10, f) == 10 && std::memcmp(head, "ID3", 3) == 0) {
        start = ((long(head[6]) & 0x7F) << 21) | ((long(head[7]) & 0x7F) << 14) |
                ((long(head[8]) & 0x7F) << 7) | (long(head[9]) & 0x7F);
        start += 10 + ((head[5] & 0x10) ? 10 : 0);
    }
    unsigned char frame[2048];
    size_t got = 0;
    if (std::fseek(f, start, SEEK_SET) == 0) got = std::fread(frame, 1, sizeof frame, f);
    std::fclose(f);
    if (got < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return false;
    const auto find = [&](const char* tag, size_t from) -> size_t {
        for (size_t i = from; i + 4 <= got; ++i)
            if (std::memcmp(frame + i, tag, 4) == 0) return i;
        return got;
    };
    size_t info = find("Info", 4);
    if (info == got) info = find("Xing", 4);
    if (info == got || info > 64) return false;
    const size_t lame = find("LAME", info);
    if (lame + 24 > got || lame > info + 140) return false;
    const unsigned char* d = frame + lame + 21;
    delay = (int(d[0]) << 4) | (int(d[1]) >> 4);
    padding = ((int(d[1]) & 0x0F) << 8) | int(d[2]);
    return true;
}

}  // namespace

ExportVerification verifyExport(const std::filesystem::path& path, const AudioBuffer& source,
                                const WavOptions& options, DecodeProgress* decoding,
                                const FlacFrameStarts* flacStarts) {
    ExportVerification v;
    if (verifyInPieces(v, path, source, options, decoding, flacStarts)) return v;
    const double p = begin(v, source);
    AudioProbe probe;
    auto decoded = reopen(v, path, 0, probe, decoding);
    if (!decoded) return v;
    v.framesMatch = v.actualFrames == v.expectedFrames;
    v.channelsMatch = probe.channels == source.channels.size();
    v.rateMatch = probe.sampleRate == source.sampleRate;
    double d = 0.0;
    const bool fileAudible = measureDecoded(v, *decoded, d);
    v.audible = fileAudible && v.expectedPeakDb > -120.0;
    const double tolerance = toleranceOf(options.format);
    const double reference = options.format == WavFormat::Float32 ? p : std::min(p, 1.0);
    v.peakMatch = std::fabs(reference - d) <= tolerance;
    v.samplesMatch = v.channelsMatch && v.framesMatch && samplesAgree(source, *decoded, options, tolerance);
    collectMessage(v, "Pico releido distinto del renderizado. ");
    return v;
}

namespace {

// The figures of an MP3 read-back from its decode at `rate`, the encoder's output rate.
void mp3Figures(ExportVerification& v, const std::filesystem::path& path, const AudioBuffer& source,
                const AudioBuffer& decoded, const AudioProbe& probe, int rate) {
    const double srcSeconds = source.sampleRate ? double(source.frames) / double(source.sampleRate) : 0.0;
    const auto agrees = [&](int64_t frames) {
        return std::fabs(srcSeconds - double(frames) / double(rate)) <= 1152.0 / double(rate) + 1e-6;
    };
    v.framesMatch = agrees(v.actualFrames);
    // A decoder that does not read the LAME tag also returns the encoder's delay and end
    // padding; the length without them is the stream's own.
    int delay = 0, padding = 0;
    if (!v.framesMatch && lameDelayAndPadding(path, delay, padding) &&
        agrees(v.actualFrames - delay - padding)) {
        v.actualFrames -= delay + padding;
        v.framesMatch = true;
    }
    const size_t expectedChannels = source.channels.size() == 1 ? 1 : 2;
    v.channelsMatch = probe.channels == expectedChannels;
    v.rateMatch = int(probe.sampleRate) == rate;
    double d = 0.0;
    const bool fileAudible = measureDecoded(v, decoded, d);
    const bool sourceAudible = v.expectedPeakDb > -120.0;
    v.audible = fileAudible && sourceAudible;
    v.peakMatch = fileAudible == sourceAudible && std::fabs(v.actualPeakDb - v.expectedPeakDb) <= 1.5;
    v.samplesMatch = true;  // a lossy file is not compared sample by sample
    collectMessage(v, "Nivel releido muy distinto del renderizado. ");
}

}  // namespace

ExportVerification verifyMp3Export(const std::filesystem::path& path, const AudioBuffer& source,
                                   DecodeProgress* decoding) {
    ExportVerification v;
    begin(v, source);
    const int rate = mp3SampleRate(int32_t(source.sampleRate));
    AudioProbe probe;
    auto decoded = reopen(v, path, rate, probe, decoding);
    if (decoded) mp3Figures(v, path, source, *decoded, probe, rate);
    return v;
}

ExportVerification verifyMp3Export(const std::filesystem::path& path, const AudioBuffer& source,
                                   const AudioBuffer& decoded, const AudioProbe& probe) {
    const int rate = mp3SampleRate(int32_t(source.sampleRate));
    if (int(decoded.sampleRate) != rate) return verifyMp3Export(path, source);
    ExportVerification v;
    begin(v, source);
    v.readable = true;
    v.actualFrames = decoded.frames;
    mp3Figures(v, path, source, decoded, probe, rate);
    return v;
}

}  // namespace tavro
