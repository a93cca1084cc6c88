// The ".part" sibling of the audio writers (see part_file.h).
#include "export/part_file.h"

#include <unistd.h>
#include <system_error>

#include "foundation/files.h"

namespace tavro {

std::filesystem::path partPathFor(const std::filesystem::path& destination) {
    std::filesystem::path part = destination;
    part += ".part";
    return part;
}

std::FILE* openPartFile(const std::filesystem::path& part) {
    // Paths are UTF-8 bytes on this platform; off_t is 64 bits, so files past 2 GB seek fine.
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file) std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    return file;
}

bool finishPartFile(std::FILE* file, const std::function<void()>& flushed) {
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    if (ok && flushed) flushed();
    // The data must be on disk before the rename replaces a good file with this one.
    if (ok && ::fsync(::fileno(file)) != 0) ok = false;
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

bool commitPartFile(const std::filesystem::path& part, const std::filesystem::path& destination,
                    std::string& err) {
    if (replaceFile(part, destination, err)) return true;
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return false;
}

}  // namespace tavro
