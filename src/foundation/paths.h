// Path helpers: UTF-8 text <-> file-system paths, collision-free names next to a path, and
// paths relative to a folder. Stateless; callable from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavro {

// Builds a path from UTF-8 text. Text that is not well-formed UTF-8 raises
// std::filesystem::filesystem_error with std::errc::illegal_byte_sequence.
std::filesystem::path utf8ToPath(std::string_view utf8);

// The path's native form as UTF-8, separators as stored. A native form that is not
// well-formed UTF-8 raises the same error as utf8ToPath.
std::string pathToUtf8(const std::filesystem::path& path);

// The given path when nothing exists there; otherwise the first free "stem (N)ext" next to
// it for N = 2..99999 ("Voz.wav" -> "Voz (2).wav", folder "Mezcla" -> "Mezcla (2)").
// When every candidate is taken, the given path comes back. Any entry (file, folder, link,
// other) counts as taken; a failed query counts as free.
std::filesystem::path uniquePath(const std::filesystem::path& path);

// The path relative to the base folder, both made weakly canonical first, as UTF-8 with "/"
// separators ("Audio/x.wav", "../Samples/kick.wav", "." for the base itself); empty when no
// relative form exists or the computation fails.
std::string relativePath(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tavro
