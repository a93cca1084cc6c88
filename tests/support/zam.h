// The zam-plugins VST3 effects installed in /usr/lib/vst3, as the plug-in tests use them.
// Test code only; any thread.
#pragma once

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// The value ZamComp's own state text gives `key` (its entries are separated by bytes
// outside the printable range); NaN when the key is absent.
inline double zamStateValue(const std::string& state, const std::string& key) {
    auto printable = [](char c) { return c > 32 && c < 127; };
    std::vector<std::string> words;
    std::string word;
    for (char c : state) {
        if (printable(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == key) return std::stod(words[i + 1]);
    return std::nan("");
}

inline std::string zamBundle(const std::string& name) { return "/usr/lib/vst3/" + name + ".vst3"; }

// Some of these libraries (ZamVerb's convolver) keep allocations in their own globals that
// they never free; once unloaded, the leak checker would report them against the host. The
// tests hold every zam library open, so those stay reachable and only the host is judged.
inline void holdZamLibrariesOpen() {
    static const bool held = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/usr/lib/vst3", ec)) {
            const fs::path lib = e.path() / "Contents/x86_64-linux" / (e.path().stem().string() + ".so");
            dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        }
        return true;
    }();
    (void)held;
}

}  // namespace tavro::test
