// Test helper: records a take with TakeWriter as the recording flow does (1000 stereo frames
// of a 441 Hz triangle per call at 48 kHz, about ten calls per second) and prints the frames
// written after each call, until it is killed. Usage: take_writer_child <path>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "export/take_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    tavro::TakeWriter writer;
    std::string err;
    if (!writer.open(argv[1], 2, 48000, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::vector<float> block(2000);
    int64_t frame = 0;
    for (;;) {
        for (int i = 0; i < 1000; ++i, ++frame) {
            const double phase = static_cast<double>(frame % 109) / 109.0;
            const float v = static_cast<float>(0.5 * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase));
            block[static_cast<size_t>(2 * i)] = v;
            block[static_cast<size_t>(2 * i + 1)] = -v;
        }
        if (!writer.write(block.data(), 1000)) return 1;
        std::printf("%lld\n", static_cast<long long>(writer.frames()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
