// Whole-file read, durable atomic write and replace-by-rename on POSIX. Runs on any thread.
// Durability: the temporary file is fsync'ed before the rename and the folder after it, so
// once writeFileAtomic returns true the new content survives a crash or power cut, and at
// any moment the target holds either the old or the new content, never a mix.
#include "foundation/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <mutex>
#include <new>
#include <set>

namespace fs = std::filesystem;

namespace tavro {

namespace {

// Messages carry the path's bytes as stored (UTF-8 on this platform); never throws.
std::string display(const fs::path& p) { return p.native(); }

int openRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Syncs the folder that holds a name, so a rename into it reaches the disk.
int syncFolderOf(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = openRetry(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) err = errno;  // EINVAL: folder cannot be synced here
    ::close(fd);
    return err;
}

// The temporaries this process is writing now, by the key below. The lock is held across a
// cleanup's check and removal of each file, so a write that starts meanwhile waits for it.
std::mutex& inUseLock() {
    static std::mutex lock;
    return lock;
}
std::multiset<std::string>& inUse() {
    static std::multiset<std::string> names;
    return names;
}

// One text per file, however the path was spelled: the folder resolved (links, "..", a
// relative start) and the name as it stands. Never throws.
std::string temporaryKey(const fs::path& file) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
    if (ec) folder = file.parent_path().lexically_normal();
    return (folder / file.filename()).native();
}

}  // namespace

TemporaryInUse::TemporaryInUse(const fs::path& temporary) : key_(temporaryKey(temporary)) {
    const std::lock_guard<std::mutex> hold(inUseLock());
    inUse().insert(key_);
}

TemporaryInUse::~TemporaryInUse() {
    const std::lock_guard<std::mutex> hold(inUseLock());
    auto& names = inUse();
    const auto it = names.find(key_);
    if (it != names.end()) names.erase(it);
}

std::vector<fs::path> removeStaleTemporaries(const fs::path& folder,
                                             const std::function<bool(std::string_view)>& isOwnTemporary) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return removed;
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& e : it) {
        std::error_code typeError;
        // symlink_status: a link is never followed nor removed, whatever its name.
        if (!fs::is_regular_file(e.symlink_status(typeError)) || typeError) continue;
        if (isOwnTemporary(e.path().filename().native())) candidates.push_back(e.path());
    }
    for (const fs::path& file : candidates) {
        const std::string key = temporaryKey(file);
        const std::lock_guard<std::mutex> hold(inUseLock());
        if (inUse().count(key) != 0) continue;
        // Checked again under the lock: the listing is older than this moment.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(file.c_str()) != 0) continue;
        std::fprintf(stderr, "[temporales] eliminado el temporal de una escritura interrumpida: %s\n",
                     file.c_str());
        removed.push_back(file);
    }
    return removed;
}

std::function<bool(std::string_view)> temporariesOf(std::vector<std::string> targetNames) {
    return [names = std::move(targetNames)](std::string_view name) {
        for (const std::string& target : names)
            if (name.size() == target.size() + 4 && name.substr(0, target.size()) == target &&
                name.substr(target.size()) == ".tmp")
                return true;
        return false;
    };
}

bool openRegularFile(const fs::path& path, int& fd) {
    fd = -1;
    // Without O_NONBLOCK a FIFO would block here until some writer appears.
    const int opened = openRetry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return false;
    struct stat st {};
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return false;
    }
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0) ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    return true;
}

bool replaceFile(const fs::path& source, const fs::path& target, std::string& error) {
    int err = 0;
    if (::rename(source.c_str(), target.c_str()) != 0) {
        err = errno;
    } else {
        err = syncFolderOf(target);
    }
    if (err != 0) {
        error = "No se pudo reemplazar el archivo (codigo " + std::to_string(err) + ")";
        return false;
    }
    return true;
}

bool writeFileAtomic(const fs::path& target, std::string_view bytes, std::string& error) {
    fs::path tmp = target;
    tmp += ".tmp";
    const TemporaryInUse writing(tmp);
    // A temporary left by an interrupted write, or a link planted under its name, is
    // removed (the link itself, never what it points to); the new one is then created
    // exclusively, so nothing but a fresh file of ours is ever written.
    ::unlink(tmp.c_str());
    const int fd = openRetry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "No se puede escribir en " + display(tmp);
        return false;
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        error = "Error de escritura (disco lleno o sin permisos)";
        ::unlink(tmp.c_str());
        return false;
    }
    if (!replaceFile(tmp, target, error)) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool readFile(const fs::path& path, std::string& contents, std::string& error) {
    const auto fail = [&] {
        error = "No se puede abrir " + display(path);
        return false;
    };
    int fd = -1;
    if (!openRegularFile(path, fd)) return fail();
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // A read error would hand back a cut-off file as if it were whole.
            ::close(fd);
            return fail();
        }
    }
    ::close(fd);
    contents = std::move(data);
    return true;
}

void adviseLargePages(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < (std::size_t(4) << 20)) return;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = pageSize > 0 ? std::uintptr_t(pageSize) : 4096;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + bytes) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

bool readFileBytes(const fs::path& path, FileBytes& bytes, std::string& error,
                   const std::function<bool(char* data, size_t from, size_t& end)>& keep, bool& filtered) {
    filtered = false;
    int fd = -1;
    if (!openRegularFile(path, fd)) {
        error = "No se puede abrir " + display(path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const size_t n = static_cast<size_t>(st.st_size);
        // Memory that is not cleared first: only the pages the kept bytes reach are touched.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[n]);
        adviseLargePages(buffer.get(), n);
        size_t got = 0, kept = 0;  // bytes read, bytes kept (each piece lands after those kept)
        bool refused = false;
        while (buffer && got < n) {
            const ssize_t r = ::read(fd, buffer.get() + kept, std::min(kFilePieceBytes, n - got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            size_t end = kept + static_cast<size_t>(r);
            if (!keep(buffer.get(), kept, end)) {
                refused = true;
                break;
            }
            kept = std::min(end, kept + static_cast<size_t>(r));
        }
        // The whole file only when nothing follows the size it had.
        ssize_t tail = -1;
        if (buffer && got == n && !refused) {
            char more = 0;
            do {
                tail = ::read(fd, &more, 1);
            } while (tail < 0 && errno == EINTR);
        }
        if (tail == 0) {
            ::close(fd);
            bytes.owned_ = std::move(buffer);
            bytes.size_ = kept;
            filtered = true;
            return true;
        }
    }
    // Empty, grown or shortened meanwhile, not readable at once, or refused: the plain reader decides.
    ::close(fd);
    return readFile(path, bytes.read_, error);
}

bool readFileBytes(const fs::path& path, FileBytes& bytes, std::string& error) {
    bool filtered = false;
    return readFileBytes(path, bytes, error, [](char*, size_t, size_t&) { return true; }, filtered);
}

}  // namespace tavro
