// The autosave as the main loop runs it: App::frame in a real window under Xvfb. Once the
// interval has passed, a modification is copied to "Recovery" in the very next frame; a second
// modification waits a full interval; nothing is written while the project is unmodified.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app_test_util.h"
#include "foundation/user_folders.h"
#include "model/project_file.h"
#include "panels/frame.h"
#include "ui/dock.h"
#include "ui/ui_helpers.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::slurp;

class AutosaveFrameTest : public test::StyledUiTest {
protected:
    std::unique_ptr<test::FreshConfig> config;
    std::unique_ptr<App> app;
    fs::path autosave;

    void SetUp() override {
        StyledUiTest::SetUp();
        if (HasFatalFailure()) return;
        setWindowSize(1280, 800);
        config = std::make_unique<test::FreshConfig>();
        dock::init();
        app = std::make_unique<App>(window(), test::fontDir().parent_path().string(), "");
        fs::create_directories(appDataDir() / "Recovery");  // made by start-up
        autosave = appDataDir() / "Recovery" / "autosave.tavro";
        app->settings.autosaveMinutes = 1;
        app->projectOpen = true;  // an untitled project, no sound device
        app->project.addTrack("Voz", TrackRole::LeadVocal);
        run(2, [&] { runFrame(*app); });
    }
    void TearDown() override {
        app.reset();
        config.reset();
    }
    bool loopInCopy() {
        Project p;
        std::vector<MediaRef> refs;
        std::string error;
        EXPECT_TRUE(projectFromJson(slurp(autosave), autosave.parent_path(), p, refs, error)) << error;
        return p.loopEnabled;
    }
};

TEST_F(AutosaveFrameTest, AModificationAfterTheIntervalIsCopiedInTheNextFrame) {
    // The interval has passed, but an unmodified project is not copied.
    app->lastAutosave = std::chrono::steady_clock::now() - 2min;
    run(3, [&] { runFrame(*app); });
    EXPECT_FALSE(fs::exists(autosave));

    app->toggleLoop();
    ASSERT_TRUE(app->dirty);
    run(1, [&] { runFrame(*app); });
    ASSERT_TRUE(fs::exists(autosave)) << "written in the frame right after the modification";
    EXPECT_TRUE(loopInCopy());
    EXPECT_EQ(app->statusText.rfind("Autoguardado de recuperacion ", 0), 0u) << app->statusText;
    EXPECT_EQ(app->statusText.size(), std::string("Autoguardado de recuperacion 12:34:56").size());

    // A second modification waits a full interval from that copy.
    app->toggleLoop();
    run(5, [&] { runFrame(*app); });
    EXPECT_TRUE(loopInCopy()) << "not written again before the interval";
    app->lastAutosave -= 61s;
    run(1, [&] { runFrame(*app); });
    EXPECT_FALSE(loopInCopy());
}

}  // namespace
}  // namespace tavro
