// Finding and loading the MP3 encoder library once per process (see lame_library.h).
// UI thread and export job threads, serialised by lameMutex.
#include "export/lame_library.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/dynamic_library.h"

namespace tavro {

// Turns a short list of possible paths into a filled table of function pointers, or into a Spanish
// reason why there is none. The two setters only matter before the first query, because
// isMp3Available and lameVersion start loadLameLibrary, which freezes both the settings and the
// outcome. Queries and setters take lameMutex themselves; the loader does not, since it is called
// with the mutex already held and std::mutex is not recursive. lameApi is assigned in one go after
// all names have resolved, so a partly filled table never reaches it.
std::mutex lameMutex;
std::string lameFolder;
std::string lameLoadError;
LameApi lameApi;

namespace {

// Set before the search begins, so a failure is as final as a success; available tells the two
// apart.
bool attempted = false;
bool available = false;
bool systemSearch = true;
std::string loadedFile;

constexpr const char* kNotFound =
    "No se encuentra el codificador MP3 (libmp3lame.so.0). En Linux se instala con el paquete libmp3lame0; "
    "vuelve a abrir el programa.";
constexpr const char* kIncompatible =
    "La biblioteca MP3 encontrada no es compatible (faltan funciones de LAME 3.100).";

// Fn is deduced from the slot, so the pointer type declared in LameApi decides the cast and must
// match the library's real signature. A missing name leaves the slot null.
template <typename Fn>
bool resolve(void* lib, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(librarySymbol(lib, name));
    return slot != nullptr;
}

bool resolveAll(void* lib, LameApi& api) {
    // &= does not short-circuit, so every name is looked up even after one is missing, and the
    // result is true only if all were found.
    bool ok = true;
    ok &= resolve(lib, "lame_init", api.lame_init);
    ok &= resolve(lib, "lame_set_in_samplerate", api.lame_set_in_samplerate);
    ok &= resolve(lib, "lame_set_out_samplerate", api.lame_set_out_samplerate);
    ok &= resolve(lib, "lame_set_num_channels", api.lame_set_num_channels);
    ok &= resolve(lib, "lame_set_mode", api.lame_set_mode);
    ok &= resolve(lib, "lame_set_brate", api.lame_set_brate);
    ok &= resolve(lib, "lame_set_VBR", api.lame_set_VBR);
    ok &= resolve(lib, "lame_set_VBR_quality", api.lame_set_VBR_quality);
    ok &= resolve(lib, "lame_set_quality", api.lame_set_quality);
    ok &= resolve(lib, "lame_set_bWriteVbrTag", api.lame_set_bWriteVbrTag);
    ok &= resolve(lib, "lame_init_params", api.lame_init_params);
    ok &= resolve(lib, "lame_encode_buffer_ieee_float", api.lame_encode_buffer_ieee_float);
    ok &= resolve(lib, "lame_encode_flush", api.lame_encode_flush);
    ok &= resolve(lib, "lame_get_lametag_frame", api.lame_get_lametag_frame);
    ok &= resolve(lib, "lame_close", api.lame_close);
    ok &= resolve(lib, "get_lame_version", api.get_lame_version);
    ok &= resolve(lib, "id3tag_init", api.id3tag_init);
    ok &= resolve(lib, "id3tag_v2_only", api.id3tag_v2_only);
    ok &= resolve(lib, "id3tag_set_title", api.id3tag_set_title);
    ok &= resolve(lib, "id3tag_set_comment", api.id3tag_set_comment);
    return ok;
}

bool isAbsolute(const std::string& p) { return !p.empty() && p.front() == '/'; }

}  // namespace

bool loadLameLibrary() {
    if (attempted) return available;
    attempted = true;

    std::vector<std::string> candidates;
    // An empty variable counts as unset. A relative path is reported and dropped, and the search
    // goes on with the other candidates.
    if (const char* env = std::getenv("TAVRO_LAME_PATH"); env && *env) {
        if (isAbsolute(env))
            candidates.emplace_back(env);
        else
            std::fprintf(stderr, "TAVRO: TAVRO_LAME_PATH no es una ruta absoluta; se ignora\n");
    }
    // An unset or relative folder adds no candidate. "/opt/app" and "/opt/app/" both give
    // "/opt/app/libmp3lame.so.0".
    if (isAbsolute(lameFolder)) {
        std::string joined = lameFolder;
        if (joined.back() != '/') joined += '/';
        candidates.push_back(joined + kLameLibraryName);
    }
    if (systemSearch) {
        if (std::string system = findSystemLibrary(kLameLibraryName); !system.empty())
            candidates.push_back(std::move(system));
    }

    for (const auto& path : candidates) {
        std::string why;
        void* lib = loadLibraryFile(path, why);
        if (!lib) continue;
        LameApi api;
        // A library that loads but lacks a function ends the search: later candidates are not
        // tried. The pointers went into the local api, so lameApi keeps its nulls.
        if (!resolveAll(lib, api)) {
            lameLoadError = kIncompatible;
            std::fprintf(stderr, "TAVRO: biblioteca MP3 incompatible: %s\n",
                         libraryFileOf(librarySymbol(lib, "lame_init")).c_str());
            return false;
        }
        lameApi = api;
        // The file is asked for through a function's address; the candidate path is only the
        // fallback when that gives nothing.
        loadedFile = libraryFileOf(reinterpret_cast<const void*>(api.lame_init));
        if (loadedFile.empty()) loadedFile = path;
        std::fprintf(stderr, "TAVRO: codificador MP3 cargado desde %s\n", loadedFile.c_str());
        available = true;
        return true;
    }
    lameLoadError = kNotFound;
    return false;
}

void setLameFolder(const std::string& folder) {
    std::lock_guard lock(lameMutex);
    if (attempted) return;
    lameFolder = folder;
}

void setLameSystemSearch(bool enabled) {
    std::lock_guard lock(lameMutex);
    if (!attempted) systemSearch = enabled;
}

bool isMp3Available(std::string* error) {
    std::lock_guard lock(lameMutex);
    const bool ok = loadLameLibrary();
    if (error) *error = ok ? std::string() : lameLoadError;
    return ok;
}

std::string lameVersion() {
    std::lock_guard lock(lameMutex);
    if (!loadLameLibrary()) return {};
    const char* v = lameApi.get_lame_version();
    return std::string("LAME ") + (v ? v : "");
}

// Does not start the load, unlike lameVersion, so it also gives "" before the first attempt.
std::string lameLibraryFile() {
    std::lock_guard lock(lameMutex);
    return available ? loadedFile : std::string();
}

// For example 22050 and 88200 give 44100, while 8000 and 96000 give 48000.
int32_t mp3SampleRate(int32_t rate) {
    if (rate == 32000 || rate == 44100 || rate == 48000) return rate;
    if (rate % 11025 == 0) return 44100;
    return 48000;
}

}  // namespace tavro
