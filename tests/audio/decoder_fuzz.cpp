// libFuzzer entry for probing and decoding. The first byte of an input picks the file
// extension and the target rate, the rest is the file. Every input must end in either a
// consistent buffer or one of the decoder's Spanish messages.
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/audio_decoder.h"

namespace fs = std::filesystem;

namespace {

// A fresh private folder of this process (mkdtemp), removed at exit. The removal is registered
// once the folder's path is complete, so it runs before that path is destroyed.
const fs::path& scratchFolder() {
    static const fs::path dir = [] {
        std::string name = (fs::temp_directory_path() / "tavro-decoder-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        return fs::path(name);
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     fs::remove_all(scratchFolder(), ec);
                                 }),
                                 true);
    (void)cleanup;
    return dir;
}

bool knownMessage(const std::string& e) {
    return e == "El archivo no existe" || e == "Formato no reconocido o archivo danado" ||
           e == "Cabecera de audio no valida" || e == "No se pudo abrir el decodificador" ||
           e == "El archivo no contiene audio decodificable" ||
           e == "Memoria insuficiente para decodificar el archivo";
}

void fail(const char* what) {
    std::fprintf(stderr, "decoder_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kExt[] = {"wav", "flac", "mp3", "wave"};
    const uint8_t sel = data[0];
    const fs::path file = scratchFolder() / (std::string("input.") + kExt[sel & 3]);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }

    const tavro::AudioProbe probe = tavro::probeAudioFile(file);
    if (!probe.ok && !knownMessage(probe.error)) fail("probe failed without a known message");

    // Resample only files with a plausible rate, so a header claiming 1 Hz does not
    // legitimately expand a tiny input into gigabytes.
    int target = 0;
    if ((sel & 4) && probe.ok && probe.sampleRate >= 8000 && probe.sampleRate <= 192000) target = 48000;

    tavro::DecodeProgress progress;
    tavro::AudioProbe copy;
    std::string error;
    auto buffer = tavro::decodeAudioFile(file, target, error, (sel & 8) ? &progress : nullptr, &copy);
    if (copy.ok != probe.ok || copy.error != probe.error) fail("probe copy differs from the probe");
    if (!buffer) {
        if (!knownMessage(error)) fail("decode failed without a known message");
        return 0;
    }
    if (!error.empty()) fail("success changed the error text");
    if (buffer->frames <= 0) fail("success without frames");
    if (buffer->channels.size() != 1 && buffer->channels.size() != 2) fail("channel count not 1 or 2");
    for (const auto& ch : buffer->channels) {
        if (static_cast<int64_t>(ch.size()) != buffer->frames) fail("channel length differs from frames");
        for (float s : ch)
            if (std::isnan(s) || std::fabs(s) > 1000000.0f) fail("sample out of range survived");
    }
    if ((sel & 8) && progress.fraction.load() != 1.0) fail("progress not finished");
    return 0;
}
