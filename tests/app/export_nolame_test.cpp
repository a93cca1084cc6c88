// In a process whose encoder search finds nothing (no environment path, no library beside
// the program, the system's folders left out): an MP3 export is refused with the loader's
// text as a red toast and starts nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_test_util.h"
#include "export/lame_library.h"

namespace tavro {
namespace {

TEST(ExportWithoutEncoder, Mp3ExportIsRefusedWithTheRedToast) {
    unsetenv("TAVRO_LAME_PATH");
    setLameSystemSearch(false);
    test::FreshConfig config;
    App app(nullptr, "", test::makeTempDir("program").string());
    app.projectOpen = true;
    test::addVoiceTrack(app);
    app.exportChoices.format = 5;
    app.startExport();
    EXPECT_FALSE(app.exporting);
    EXPECT_TRUE(app.jobs.snapshot().empty());
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text,
              "No se encuentra el codificador MP3 (libmp3lame.so.0). En Linux se instala con el paquete "
              "libmp3lame0; vuelve a abrir el programa.");
    EXPECT_EQ(app.toasts.back().colour, 0xFF455Du);
}

}  // namespace
}  // namespace tavro
