// Helpers of the writer tests (see export_test_util.h).
#include "export_test_util.h"

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tavro::test {

// Each byte passes through uint8_t first, because a signed char such as 0xFF would otherwise widen
// to 0xFFFFFFFF and spoil the upper bits. The bytes 34 12 give 0x1234. The caller must make sure
// that at + 1 is inside the string.
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8);
}

// The low half comes first, so 78 56 34 12 reads as 0x12345678. Needs four bytes from at.
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Builds a triangle wave plus noise that depends only on the arguments, so the same call gives the
// same samples again. The peak can reach triangleAmp + noiseAmp, and period must not be zero.
AudioBuffer makeTestBuffer(int channels, int64_t frames, uint32_t rate, double triangleAmp, int period,
                           double noiseAmp, uint32_t seed) {
    AudioBuffer b;
    b.allocate(channels, static_cast<uint64_t>(frames), rate);
    for (int c = 0; c < channels; ++c) {
        // Each channel gets its own noise sequence. The added 1 makes channel 0 start at 1 when
        // seed is 0; a xorshift state of zero would stay zero and give no noise.
        uint32_t s = seed + 977u * static_cast<uint32_t>(c) + 1u;
        for (int64_t i = 0; i < frames; ++i) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // Shifts each channel by a quarter period, so channels differ even without noise. With
            // a period of 100, channel 1 starts at phase 25.
            const int64_t phase = (i + c * period / 4) % period;
            // With a period of 100, phase 0 gives 1, phase 25 gives 0, phase 50 gives -1 and phase
            // 75 gives 0 again.
            const double tri = 4.0 * std::abs(static_cast<double>(phase) / period - 0.5) - 1.0;
            // Maps the 32-bit state to the range from -1 up to, but not including, 1.
            const double noise = static_cast<double>(s) / 4294967296.0 * 2.0 - 1.0;
            b.channels[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                static_cast<float>(triangleAmp * tri + noiseAmp * noise);
        }
    }
    return b;
}

namespace {
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

// The flag is passed without its dash, such as "r" for the rate. A failed command gives an empty
// string, and the trailing newline is removed so that results compare directly.
std::string soxi(const fs::path& file, const std::string& flag) {
    std::string out;
    if (runCommand({"soxi", "-" + flag, file.string()}, &out) != 0) return {};
    return trim(out);
}

// Writes bare little-endian signed samples with no header, so the output can be compared byte for
// byte with the expected audio data.
bool flacDecodeRaw(const fs::path& flac, const fs::path& raw, std::string* log) {
    return runCommand({"flac", "-d", "-f", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                       "-o", raw.string(), flac.string()},
                      log) == 0;
}

std::string md5sumOf(const fs::path& file) {
    std::string out;
    if (runCommand({"md5sum", file.string()}, &out) != 0) return {};
    return out.substr(0, out.find(' '));
}

// Block 0 of a FLAC file is always STREAMINFO. Lines without a colon are skipped, and a failed
// command returns an empty map.
std::map<std::string, std::string> metaflacStreamInfo(const fs::path& flac) {
    std::map<std::string, std::string> fields;
    std::string out;
    if (runCommand({"metaflac", "--list", "--block-number=0", flac.string()}, &out) != 0) return fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ');
        std::string key = line.substr(start, colon - start);
        std::string value = line.substr(colon + 1);
        // A value made only of spaces, or an empty one, is kept from position 0, since substr with
        // npos would throw.
        value = value.substr(
            value.find_first_not_of(' ') == std::string::npos ? 0 : value.find_first_not_of(' '));
        // Keeps the first word only, which drops units: "44100 Hz" is stored as "44100".
        fields[key] = value.substr(0, value.find(' '));
    }
    return fields;
}

// Frames and subframes are collected in file order, with subframes in one flat list across all
// frames. ok becomes true only after the analysis has been read, so a failed command leaves it
// unset.
FlacAnalysis analyzeFlac(const fs::path& flac, const fs::path& scratchDir) {
    FlacAnalysis a;
    const fs::path txt = scratchDir / (flac.filename().string() + ".ana");
    if (runCommand({"flac", "--analyze", "-s", "-f", "-o", txt.string(), flac.string()}) != 0) return a;
    std::ifstream in(txt);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> kv;
        std::istringstream fields(line);
        std::string token;
        while (std::getline(fields, token, '\t')) {
            // The indenting tabs of nested lines produce empty tokens, which have no equals sign
            // and are dropped here.
            const size_t eq = token.find('=');
            if (eq != std::string::npos) kv[token.substr(0, eq)] = token.substr(eq + 1);
        }
        if (kv.count("frame")) {
            a.frames.push_back(kv);
        } else if (kv.count("subframe")) {
            a.subframes.push_back(kv);
            // Added for each subframe, even one with no parameters, so that parameters[i] always
            // belongs to subframes[i].
            a.parameters.emplace_back();
        } else if (!a.parameters.empty()) {
            for (const auto& [k, v] : kv)
                if (k.rfind("parameter[", 0) == 0) a.parameters.back().push_back(std::atoi(v.c_str()));
        }
    }
    a.ok = true;
    return a;
}

namespace {
// Mounting needs root. Setting the variable to any value turns it off and selects the fallbacks.
bool mayMount() { return geteuid() == 0 && std::getenv("TAVRO_TEST_NO_MOUNT") == nullptr; }
}  // namespace

// As root this is a real tmpfs that fills up at the given size. If the mount is not allowed or
// fails, mounted_ stays false and run() imitates the limit.
SmallDisk::SmallDisk(const fs::path& dir, uint64_t bytes) : dir_(dir), bytes_(bytes) {
    fs::create_directories(dir_);
    if (mayMount()) {
        const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
}

SmallDisk::~SmallDisk() {
    // A lazy unmount detaches the folder even if a file in it is still open.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

// On a mount, fn runs in this process. Otherwise it runs in a forked child, so that the size limit
// cannot stick to the test process. Changes fn makes to memory are then lost, and only the Outcome
// returns through the pipe. The fallback limits each file, not their total.
SmallDisk::Outcome SmallDisk::run(const std::function<Outcome()>& fn) const {
    if (mounted_) return fn();
    int fds[2];
    if (pipe(fds) != 0) return {false, "pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The default action of SIGXFSZ kills the process. Ignored, it lets the oversized write
        // fail with EFBIG, which the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(bytes_), static_cast<rlim_t>(bytes_)};
        setrlimit(RLIMIT_FSIZE, &limit);
        const Outcome o = fn();
        // The first character carries ok and the rest is the text: "0disk full" becomes {false,
        // "disk full"}.
        const std::string msg = (o.ok ? "1" : "0") + o.text;
        (void)!::write(fds[1], msg.data(), msg.size());
        // Leaves without running the exit handlers and static destructors copied from the parent.
        _exit(0);
    }
    ::close(fds[1]);
    // The parent had to close its write end first, or the read loop would never see the end of the
    // pipe. Reading before waitpid keeps a long message from blocking the child on a full pipe.
    std::string msg;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child sends at least the ok character, so an empty message means it ended before
    // reporting.
    if (msg.empty()) return {false, "child died"};
    return {msg[0] == '1', msg.substr(1)};
}

// Stays writable until seal() is called, so a test can put files in place first.
ReadOnlyFolder::ReadOnlyFolder(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    if (mayMount()) mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16m,mode=0777") == 0;
}

void ReadOnlyFolder::seal() {
    if (mounted_) {
        ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=16m");
    } else {
        // Without write permission on the folder, an ordinary user can list and read it but cannot
        // create, rename or delete entries.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) {
        ::umount2(dir_.c_str(), MNT_DETACH);
    } else {
        // The error code overload keeps the destructor from throwing. Giving the owner write
        // access back lets the folder be removed later.
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

FolderWatch::FolderWatch(const fs::path& dir) {
    // Non-blocking, so events() can drain the queue and return when it is empty. Only changes made
    // after construction are seen, and only directly inside the folder.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
        inotify_add_watch(fd_, dir.c_str(),
                          IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_OPEN);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns what happened since the previous call, in order; reading removes the events. A rename
// within the folder shows as "moved_from" the old name and then "moved_to" the new one.
std::vector<std::string> FolderWatch::events() {
    std::vector<std::string> out;
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            // len is zero when the event concerns the folder itself, which then appears with an
            // empty name.
            const std::string name = e->len ? std::string(e->name) : std::string();
            if (e->mask & IN_CREATE) out.push_back("create " + name);
            if (e->mask & IN_OPEN) out.push_back("open " + name);
            if (e->mask & IN_CLOSE_WRITE) out.push_back("close_write " + name);
            if (e->mask & IN_MOVED_FROM) out.push_back("moved_from " + name);
            if (e->mask & IN_MOVED_TO) out.push_back("moved_to " + name);
            if (e->mask & IN_DELETE) out.push_back("delete " + name);
            // Records vary in size: len counts the name with its null padding, so it leads exactly
            // to the next record.
            p += sizeof(inotify_event) + e->len;
        }
    }
    return out;
}

}  // namespace tavro::test
