// Byte-count text. The machine queries themselves are in platform_system.cpp.
#include "foundation/system_info.h"

#include <cstdio>

namespace tavro {

// The unit is picked from the exact integer before rounding, so a value just under a limit keeps
// the smaller unit: 1048575 bytes give "1024 KB", not "1 MB". Zero gives "0 KB".
std::string formatBytes(std::uint64_t bytes) {
    const double value = static_cast<double>(bytes);
    char buf[32];
    if (bytes >= (std::uint64_t{1} << 30)) {
        std::snprintf(buf, sizeof buf, "%.1f GB", value * (1.0 / 1073741824.0));
    } else if (bytes >= (std::uint64_t{1} << 20)) {
        std::snprintf(buf, sizeof buf, "%.0f MB", value * (1.0 / 1048576.0));
    } else {
        std::snprintf(buf, sizeof buf, "%.0f KB", value * (1.0 / 1024.0));
    }
    return buf;
}

}  // namespace tavro
