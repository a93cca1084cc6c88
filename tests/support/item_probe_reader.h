// The item list the program writes with TAVRO_UI_PROBE set (src/ui/item_probe.h), for the tests
// that walk the real program with xdotool: find a labelled item's rectangle, and wait until one
// is drawn. Test threads only.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro::test {

struct ProbeItem {
    unsigned id = 0;
    std::string window, label;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int cx() const { return int((x0 + x1) * 0.5f); }
    int cy() const { return int((y0 + y1) * 0.5f); }
};

inline std::vector<ProbeItem> readProbe(const std::filesystem::path& file) {
    std::vector<ProbeItem> items;
    std::istringstream in(slurp(file));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string part; std::getline(ls, part, '\t');) f.push_back(part);
        if (f.size() != 7) continue;
        ProbeItem it;
        it.id = unsigned(std::strtoul(f[0].c_str(), nullptr, 16));
        it.window = f[1];
        it.label = f[2];
        it.x0 = std::strtof(f[3].c_str(), nullptr);
        it.y0 = std::strtof(f[4].c_str(), nullptr);
        it.x1 = std::strtof(f[5].c_str(), nullptr);
        it.y1 = std::strtof(f[6].c_str(), nullptr);
        items.push_back(it);
    }
    return items;
}

// The first item labelled `label` (exactly) whose window name contains `window` (any window
// when empty), waiting up to `limit` for it to be drawn.
inline std::optional<ProbeItem> waitForItem(const std::filesystem::path& file, const std::string& label,
                                            const std::string& window = {},
                                            std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    std::optional<ProbeItem> found;
    waitFor(
        [&] {
            for (const ProbeItem& it : readProbe(file))
                if (it.label == label && (window.empty() || it.window.find(window) != std::string::npos)) {
                    found = it;
                    return true;
                }
            return false;
        },
        limit, std::chrono::milliseconds(50));
    return found;
}

}  // namespace tavro::test
