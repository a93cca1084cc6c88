// Large inputs made at run time for the tests and the benchmarks: volume points out of order
// and a folder of plug-in bundles with large module information (one file, hard-linked into
// every bundle so the disk holds it once). Any thread; header only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro::test {

// `count` volume-automation pairs [frame, level] 100 frames apart, in a fixed shuffled order
// (in order when `shuffled` is false).
inline nlohmann::json volumePointsJson(size_t count, bool shuffled = true) {
    std::vector<int64_t> frames(count);
    for (size_t i = 0; i < count; ++i) frames[i] = int64_t(i) * 100;
    uint64_t x = 88172645463325252ull;
    for (size_t i = count; shuffled && i > 1; --i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::swap(frames[i - 1], frames[x % i]);
    }
    nlohmann::json points = nlohmann::json::array();
    for (int64_t f : frames) points.push_back({f, -double(f % 600) / 10.0});
    return points;
}

// `count` bundles "<prefix> NNNN.vst3" in `folder`, each with Contents/Resources/moduleinfo.json
// of about `bytes` bytes (a long compatibility list) listing one effect class named `className`.
inline void writeBundles(const std::filesystem::path& folder, int count, const std::string& prefix,
                         const std::string& className, size_t bytes) {
    namespace fs = std::filesystem;
    nlohmann::json compat = nlohmann::json::array();
    const nlohmann::json entry = {{"New", "0123456789ABCDEF0123456789ABCDEF"},
                                  {"Old", {"FEDCBA9876543210FEDCBA9876543210"}}};
    while (compat.size() * (entry.dump(2).size() + 8) < bytes) compat.push_back(entry);
    const nlohmann::json info = {
        {"Name", prefix},
        {"Version", "1.0"},
        {"Compatibility", compat},
        {"Classes",
         {{{"CID", "0123456789ABCDEF0123456789ABCDEF"}, {"Category", "Audio Module Class"}, {"Name", className},
           {"Vendor", "Fabrica"}, {"Sub Categories", {"Fx"}}}}}};
    fs::create_directories(folder);
    const fs::path original = folder / (prefix + " moduleinfo.json");
    std::ofstream(original) << info.dump(2);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, " %04d.vst3", i);
        const fs::path resources = folder / (prefix + name) / "Contents" / "Resources";
        fs::create_directories(resources);
        std::error_code ec;
        fs::create_hard_link(original, resources / "moduleinfo.json", ec);
        if (ec) fs::copy_file(original, resources / "moduleinfo.json", ec);
    }
}

}  // namespace tavro::test
