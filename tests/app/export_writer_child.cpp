// Test helper: writes the FLAC file named on the command line as an export writes it (through
// its ".part" sibling), 20 s of stereo noise at 48 kHz, over and over until it is killed.
#include <cstdint>
#include <cstdio>
#include <string>

#include "export/flac_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    tavro::AudioBuffer noise;
    noise.allocate(2, 48000 * 20, 48000);
    uint32_t state = 12345;
    for (auto& channel : noise.channels)
        for (float& x : channel) {
            state = state * 1664525u + 1013904223u;
            x = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 24);
        }
    tavro::WavOptions options;
    options.format = tavro::WavFormat::Pcm24;
    std::string error;
    for (;;) {
        if (!tavro::writeFlac(argv[1], noise, options, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
}
