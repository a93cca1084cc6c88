// Loading native libraries at run time (the MP3 encoder, plug-in modules) without ever
// picking up a file from the current folder: a library is loaded only by an absolute path,
// and a bare library name is resolved here against the system's own library folders.
// Callable from any thread; the caller serialises loads it wants to happen once.
#pragma once

#include <string>
#include <vector>

namespace tavro {

// The system's library folders for a bare name, in search order: the absolute entries of
// LD_LIBRARY_PATH (empty and relative entries, which would mean the current folder, are
// skipped), the absolute folders of /etc/ld.so.conf and the files it includes, then the
// default folders. Duplicates are removed.
std::vector<std::string> systemLibraryFolders();

// Full path of the first regular file called `name` in systemLibraryFolders(); empty when
// none exists. A name holding a slash is refused (empty result).
std::string findSystemLibrary(const std::string& name);

// Loads the library at `path`, which must be absolute; null with `error` set otherwise
// (relative paths are refused without touching the loader). The library stays loaded.
void* loadLibraryFile(const std::string& path, std::string& error);

// Address of an exported symbol, null when absent.
void* librarySymbol(void* library, const char* name);

// Real (symlink-free) path of the file a loaded symbol comes from; empty when unknown.
std::string libraryFileOf(const void* symbol);

// Keeps every OpenGL driver module now loaded (a "*_dri.so" file in a "dri" folder) loaded
// until the process ends, even when its last user unloads it. For the sanitizer build: a
// driver that is unloaded at exit leaves its own allocations with addresses in no module,
// which no suppression can name; kept loaded, they carry the driver's name. Returns how many
// modules it kept. Not thread-safe with concurrent loads; call it once after the GL context.
int keepGlDriversLoaded();

}  // namespace tavro
