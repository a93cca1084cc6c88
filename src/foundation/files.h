// Whole-file helpers: durable atomic write through a ".tmp" sibling, replace-by-rename,
// whole-file read and the page hint for the large buffers readers fill. Failures return false
// and replace the caller's error text with a Spanish message; on success the error text is
// left untouched. Callable from any thread, but one
// target must not be written from two threads at once (the temporary name is fixed).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Moves source over target (same volume only) and makes the move durable (the folder is
// synced). Error: "No se pudo reemplazar el archivo (codigo <errno>)".
bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                 std::string& error);

// Writes the bytes to "<target>.tmp", syncs it to disk and renames it over the target.
// Whatever already holds the temporary name (a stale temporary, a planted link) is removed
// first and the temporary is created exclusively, never through a link; the rename puts
// a link at the target aside, it never writes into the link's target.
// After true the new content survives a crash or power cut; after false the previous
// target is intact. No folder is created. Errors: "No se puede escribir en <tmp path>",
// "Error de escritura (disco lleno o sin permisos)", or the replaceFile message.
bool writeFileAtomic(const std::filesystem::path& target, std::string_view bytes, std::string& error);

// Marks a temporary sibling ("<target>.tmp", "<target>.part") as being written by this
// process for the guard's lifetime, so removeStaleTemporaries leaves it alone. Taken before
// the temporary is created and dropped once it has been moved into place or removed.
class TemporaryInUse {
public:
    explicit TemporaryInUse(const std::filesystem::path& temporary);
    ~TemporaryInUse();
    TemporaryInUse(const TemporaryInUse&) = delete;
    TemporaryInUse& operator=(const TemporaryInUse&) = delete;

private:
    std::string key_;
};

// Removes what interrupted writes of this program left in `folder`: the regular files (never a
// link, a folder or anything else) directly in it whose name `isOwnTemporary` accepts and
// that no write of this process holds (TemporaryInUse). The rule names only the temporaries
// the program's own writes there would make. Each removal is logged on standard error
// ("[temporales] ..." with the path). Returns the removed paths; a folder that cannot be
// listed and a file that cannot be removed are passed over.
std::vector<std::filesystem::path> removeStaleTemporaries(
    const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& isOwnTemporary);

// The rule for a folder whose own temporaries are the ".tmp" siblings of these exact names.
std::function<bool(std::string_view)> temporariesOf(std::vector<std::string> targetNames);

// Opens an existing regular file (links followed) read-only into `fd`, which the caller
// closes. False and fd -1 for anything else (folder, FIFO, device, socket) without blocking
// on it, or when it cannot be opened.
bool openRegularFile(const std::filesystem::path& path, int& fd);

// Reads the whole file, bytes as stored. Only regular files are read (see openRegularFile).
// On failure contents is left as it was and the error is "No se puede abrir <path>".
bool readFile(const std::filesystem::path& path, std::string& contents, std::string& error);

// A whole file's bytes, read-only, for readers that only scan them: read straight into memory
// that is not cleared first (one pass over a large file, no second copy). A file that another
// program changes meanwhile reads as readFile would read it. The bytes are valid while the
// object lives.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string_view view() const { return owned_ ? std::string_view(owned_.get(), size_) : std::string_view(read_); }

private:
    friend bool readFileBytes(const std::filesystem::path&, FileBytes&, std::string&,
                              const std::function<bool(char*, size_t, size_t&)>&, bool&);
    std::unique_ptr<char[]> owned_;
    size_t size_ = 0;
    std::string read_;
};

// Asks the system to back the pages of a large block about to be filled (4 MiB or more; smaller
// ones are left alone) with large pages where it has them: far fewer page faults as it is first
// written. A hint only: nothing changes where it is refused. The block stays the caller's.
void adviseLargePages(void* data, std::size_t bytes);

// Fills `bytes` (empty before) with the whole file, as readFile reads it and with its error.
bool readFileBytes(const std::filesystem::path& path, FileBytes& bytes, std::string& error);

// The same, read in pieces of at most kFilePieceBytes, each straight after the bytes kept of the
// pieces before, and handed to `keep` as it arrives: keep(data, from, end) sees the bytes kept so
// far in data[0, from) and the new piece in data[from, end); it may rewrite any of them and
// lowers `end` to drop what follows. `filtered` tells whether the bytes are what `keep` left of
// the whole file; false when the file was read at once instead, as readFileBytes reads it (its
// size changed while it was read, or `keep` returned false, which ends the pieces).
inline constexpr size_t kFilePieceBytes = size_t(1) << 20;
bool readFileBytes(const std::filesystem::path& path, FileBytes& bytes, std::string& error,
                   const std::function<bool(char* data, size_t from, size_t& end)>& keep, bool& filtered);

}  // namespace tavro
