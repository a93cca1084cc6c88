// Test material for the restoration stages: mono signals synthesised by sox, deterministic
// noise, raw float files for numpy, and the error and level measures the tests judge by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "clipfx/restore_progress.h"

namespace tavro::test {

// A progress callback that appends every fraction to `seen` and never cancels.
inline restore::Progress recordInto(std::vector<float>& seen) {
    return [&seen](float f) {
        seen.push_back(f);
        return true;
    };
}

// Debian's interpreter that imports numpy (the first python3 on PATH is another one).
inline constexpr const char* kNumpyPython = "/usr/bin/python3";

// Runs `sox -n -r <rate> -c 1 <raw float file> <effects...>` and returns the samples;
// empty when sox failed (the failure is reported through gtest).
std::vector<float> soxMono(int32_t rate, const std::vector<std::string>& effects);

// Speech-like voice: a harmonic source at about 120-180 Hz through three formant peaks,
// syllables at about 4 per second with pauses, after `leadIn` seconds of silence.
std::vector<float> speechLike(int32_t rate, double seconds, double leadIn);

// Music-like material: a sustained chord of sines and a triangle with tremolo, band limited,
// faded in.
std::vector<float> musicLike(int32_t rate, double seconds);

// Gaussian white noise of the given RMS, from a fixed seed.
std::vector<float> whiteNoise(int64_t count, double rms, uint32_t seed);

double energy(const float* x, int64_t count);
double rms(const float* x, int64_t count);
// 10 log10 of the energy of (a - b) over [from, to).
double errorEnergy(const std::vector<float>& a, const std::vector<float>& b, int64_t from, int64_t to);

// Amplitude of the component at f Hz over [from, to) (a single-frequency DFT).
double toneAmplitude(const std::vector<float>& x, int32_t rate, double f, int64_t from, int64_t to);

void writeFloats(const std::filesystem::path& path, const std::vector<float>& x);
std::vector<float> readFloats(const std::filesystem::path& path);

// Runs a numpy script with the numpy interpreter; returns its standard output, or an
// empty text with a gtest failure when it did not exit with 0.
std::string runNumpy(const std::string& script, const std::vector<std::string>& args = {});

}  // namespace tavro::test
