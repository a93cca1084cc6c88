// The MP3 encoder library (LAME, its 3.100 interface), found and loaded at run time once
// per process. Every query and the load itself run under lameMutex, from the UI thread or
// an export job's thread; the entry points are written only during the one load attempt
// and read afterwards without the lock, so encoding never blocks the UI's queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tavro {

// The twenty entry points, resolved by name. The handle is LAME's lame_global_flags*.
struct LameApi {
    void* (*lame_init)() = nullptr;
    int (*lame_set_in_samplerate)(void*, int) = nullptr;
    int (*lame_set_out_samplerate)(void*, int) = nullptr;
    int (*lame_set_num_channels)(void*, int) = nullptr;
    int (*lame_set_mode)(void*, int) = nullptr;
    int (*lame_set_brate)(void*, int) = nullptr;
    int (*lame_set_VBR)(void*, int) = nullptr;
    int (*lame_set_VBR_quality)(void*, float) = nullptr;
    int (*lame_set_quality)(void*, int) = nullptr;
    int (*lame_set_bWriteVbrTag)(void*, int) = nullptr;
    int (*lame_init_params)(void*) = nullptr;
    int (*lame_encode_buffer_ieee_float)(void*, const float*, const float*, int, unsigned char*,
                                         int) = nullptr;
    int (*lame_encode_flush)(void*, unsigned char*, int) = nullptr;
    size_t (*lame_get_lametag_frame)(const void*, unsigned char*, size_t) = nullptr;
    int (*lame_close)(void*) = nullptr;
    const char* (*get_lame_version)() = nullptr;
    void (*id3tag_init)(void*) = nullptr;
    void (*id3tag_v2_only)(void*) = nullptr;
    void (*id3tag_set_title)(void*, const char*) = nullptr;
    void (*id3tag_set_comment)(void*, const char*) = nullptr;
};

// File name of the library on this platform.
inline constexpr const char* kLameLibraryName = "libmp3lame.so.0";

extern std::mutex lameMutex;
extern std::string lameFolder;     // UTF-8 folder to look in; empty until set
extern std::string lameLoadError;  // Spanish reason of a failed attempt; empty otherwise
extern LameApi lameApi;

// Remembers the folder (the program's own) to look in; ignored once the attempt was made
// and when the folder is not absolute.
void setLameFolder(const std::string& folder);

// Runs the one load attempt (at the first call) and gives its result; *error receives ""
// or the load error.
bool isMp3Available(std::string* error = nullptr);

// "LAME " + the library's version text, or "" when it is not available.
std::string lameVersion();

// Real path of the loaded library file; "" when none was loaded.
std::string lameLibraryFile();

// The rate an MP3 is written at: 32000, 44100 and 48000 kept, other multiples of 11025
// give 44100, everything else 48000. No lock, no library.
int32_t mp3SampleRate(int32_t rate);

// Whether the bare name is looked for in the system's library folders (default true). A
// build that must use only its own copy, and the tests, turn it off before the attempt.
void setLameSystemSearch(bool enabled);

// Internal: the load attempt. Call with lameMutex held. Candidates, in order: the absolute
// path in TAVRO_LAME_PATH, lameFolder/libmp3lame.so.0, then the bare name resolved against
// the system's library folders only (never the current or a project folder). The first
// attempt's result is final for the run.
bool loadLameLibrary();

}  // namespace tavro
