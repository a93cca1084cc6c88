// libFuzzer entry for the settings reader. The input is "settings.json" of a scratch
// configuration folder. Loading must either succeed or name the damage with the settings'
// own message; a record that was read must save and read back as the same record.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/settings.h"
#include "foundation/user_folders.h"

namespace fs = std::filesystem;

namespace {

void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "settings_reader_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

fs::path scratch() { return fs::temp_directory_path() / ("tavro-settings-fuzz-" + std::to_string(getpid())); }

const fs::path& settingsFile() {
    static const fs::path file = [] {
        ::setenv("XDG_CONFIG_HOME", scratch().c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        fs::create_directories(tavro::appDataDir());
        return tavro::appDataDir() / "settings.json";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& file = settingsFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tavro::Settings settings;
    std::string error;
    const bool ok = settings.load(error);
    if (!ok && error.rfind("Preferencias danadas, se usan valores por defecto: ", 0) != 0)
        fail("refused without the settings message:", error);
    if (ok && !error.empty()) fail("read with a message:", error);

    if (!settings.save(error)) fail("save failed:", error);
    tavro::Settings again;
    std::string againError;
    if (!again.load(againError)) fail("saved file refused:", againError);
    if (!(again == settings)) fail("saved file reads back differently");
    return 0;
}
