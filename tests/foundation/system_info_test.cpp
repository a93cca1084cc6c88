// System information and byte text.
#include "foundation/system_info.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <thread>

namespace {

// Checks the text for byte counts, and the machine, memory and disk figures against what Linux
// calls and the standard library report. The process memory case compares two readings around a
// large allocation.
TEST(SystemInfo, FormatBytesTable) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const std::uint64_t MB = 1ull << 20, GB = 1ull << 30;
    // The unit is chosen before rounding, so one byte less than a megabyte prints as 1024 KB, not
    // 1 MB. Only gigabytes get a decimal.
    const Case cases[] = {
        {0, "0 KB"},
        {1023, "1 KB"},
        {1536, "2 KB"},  // 1.5 rounds to even in printf
        {MB - 1, "1024 KB"},
        {MB, "1 MB"},
        {GB - 1, "1024 MB"},
        {GB, "1.0 GB"},
        {GB + GB / 2, "1.5 GB"},
        {(1ull << 63) + 1, "8589934592.0 GB"},  // unsigned, not negative
        {~0ull, "17179869184.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavro::formatBytes(c.bytes), c.text) << c.bytes;
}

TEST(SystemInfo, MachineFacts) {
    const tavro::SystemInfo info = tavro::systemInfo();
    EXPECT_EQ(info.os, "Linux");
    EXPECT_EQ(info.cpuThreads, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    // The kernel reports totalram in units of mem_unit bytes, so the product is needed.
    EXPECT_EQ(info.ramBytes, std::uint64_t(si.totalram) * si.mem_unit);
    EXPECT_GT(info.ramBytes, 0u);
}

TEST(SystemInfo, ProcessMemoryGrowsWithTouchedPages) {
    const std::uint64_t before = tavro::processMemoryBytes();
    EXPECT_GT(before, 0u);
    std::vector<char> block(64 << 20);
    // One write in each 4096-byte step makes the pages resident, not just reserved.
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    const std::uint64_t after = tavro::processMemoryBytes();
    // Asks for 48 of the 64 MB, leaving room for other memory released meanwhile.
    EXPECT_GE(after, before + (48u << 20));
    EXPECT_EQ(block[4096], 1);
}

TEST(SystemInfo, FreeDiskBytes) {
    const auto dir = tavro::test::makeTempDir("disk");
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
    const double expected = double(st.f_bavail) * double(st.f_frsize);
    // A name that does not exist yet inside an existing folder: that volume's space.
    const double got = double(tavro::freeDiskBytes(dir / "nuevo.wav"));
    EXPECT_GT(got, 0.0);
    EXPECT_NEAR(got, expected, 64.0 * (1 << 20));  // other writers may move it a little
    // Here the parent folder is missing too, and the answer is zero.
    EXPECT_EQ(tavro::freeDiskBytes(dir / "no" / "existe.wav"), 0u);
}

}  // namespace
