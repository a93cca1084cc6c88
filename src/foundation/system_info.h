// Machine facts for the system monitor, the diagnostics file and the top bar: operating
// system, hardware threads, total and process memory, free disk space, and byte counts as
// short text. Stateless; callable from any thread. Failed queries give 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavro {

struct SystemInfo {
    std::string os;               // the operating system's name ("Linux" here)
    std::int32_t cpuThreads = 0;  // hardware threads; 0 when unknown
    std::uint64_t ramBytes = 0;   // total physical memory; 0 when the query fails
};

SystemInfo systemInfo();

// Resident memory of this process in bytes; 0 when the query fails.
std::uint64_t processMemoryBytes();

// Bytes available to the current user on the volume of the folder that holds the path's
// last component (the path itself need not exist); 0 when the query fails.
std::uint64_t freeDiskBytes(const std::filesystem::path& path);

// "%.1f GB" from 2^30 bytes, else "%.0f MB" from 2^20, else "%.0f KB".
std::string formatBytes(std::uint64_t bytes);

}  // namespace tavro
