// The system's figures the monitor shows, read once, and the anonymous diagnostics file written
// on request into the configuration folder. UI thread only.
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"

namespace tavro {

const SystemInfo& App::monitorSystemInfo() {
    if (!windows.monitor.infoRead) {
        windows.monitor.info = systemInfo();
        windows.monitor.infoRead = true;
    }
    return windows.monitor.info;
}

std::string App::writeDiagnostics(const std::string& stamp, std::string& error) {
    const AudioStatus st = audioStatus();
    const SystemInfo& info = monitorSystemInfo();
    // Only figures and the names of the back-end, system and renderer: no paths, no device
    // names, no audio and no settings.
    nlohmann::json doc = {
        {"app", "1.0.0"},
        {"audio",
         {{"backend", st.backend},
          {"buffer", st.periodFrames},
          {"cpuLoad", double(st.loadAverage)},
          {"nullBackend", st.silent},
          {"overloads", st.overloads},
          {"sampleRate", st.sampleRate}}},
        {"cpuThreads", info.cpuThreads},
        {"gpu", glRenderer},
        {"note", "Sin rutas personales, audio ni claves."},
        {"os", info.os},
        {"ramBytes", info.ramBytes},
    };
    std::string text;
    try {
        // Text from a driver or library that is not UTF-8 is written with replacement marks.
        text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
        error = std::string("No se pudo preparar el diagnostico: ") + e.what();
        return {};
    }
    const std::filesystem::path folder = appDataDir();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows in the write's error
    const std::filesystem::path target = folder / ("diagnostico_" + stamp + ".json");
    if (!writeFileAtomic(target, text, error)) return {};
    return pathToUtf8(target);
}

}  // namespace tavro
