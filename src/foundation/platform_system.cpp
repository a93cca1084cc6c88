// Machine queries on Linux: sysinfo(2) for total memory, /proc/self/statm for the resident
// set, statvfs(3) for free space. Runs on any thread; keeps no state.
#include "foundation/system_info.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace fs = std::filesystem;

namespace tavro {

SystemInfo systemInfo() {
    SystemInfo info;
    // hardware_concurrency may return 0 when the count is unknown, so readers of cpuThreads must
    // allow for that.
    info.cpuThreads = static_cast<std::int32_t>(std::thread::hardware_concurrency());
    info.os = "Linux";
    struct sysinfo si {};
    // totalram counts blocks of mem_unit bytes; both are widened before multiplying. If the call
    // fails, ramBytes keeps its initial value.
    if (::sysinfo(&si) == 0)
        info.ramBytes = static_cast<std::uint64_t>(si.totalram) * static_cast<std::uint64_t>(si.mem_unit);
    return info;
}

std::uint64_t processMemoryBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    unsigned long long size = 0, resident = 0;
    const int got = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    const long page = ::sysconf(_SC_PAGESIZE);
    // The resident field is in pages: 2560 pages of 4096 bytes give 10485760. A short read or an
    // unknown page size gives 0, the same answer as a failed open.
    if (got != 2 || page <= 0) return 0;
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page);
}

std::uint64_t freeDiskBytes(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return 0;
    // The parent is queried because statvfs needs an existing path, and the file itself may not
    // have been written yet.
    const fs::path folder = absolute.parent_path();
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space
    // reserved for root is left out.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace tavro
