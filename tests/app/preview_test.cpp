// File preview on an App built without a sound device: only the latest request plays, a stop
// before the decoding ends plays nothing, the fourth preview releases the first buffer, the
// project's rate is used without a device, and an unreadable file is reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app_test_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

// A mono 16-bit WAV at 48000 Hz of `frames` frames.
fs::path writeWav(const fs::path& path, uint32_t frames) {
    return test::writeMonoWav16(path, frames, 48000, [](uint32_t i) { return i % 2000; });
}

struct PreviewFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path dir = test::makeTempDir("preview");
    const AudioBuffer* playing() { return app.engine.requests.preview.load(); }
};

TEST_F(PreviewFixture, OnlyTheLatestRequestPlays) {
    const fs::path a = writeWav(dir / "a.wav", 4800), b = writeWav(dir / "b.wav", 9600);
    app.previewFile(a.string());
    app.previewFile(b.string());
    app.jobs.waitAll();
    ASSERT_EQ(app.previewBuffers.size(), 1u);
    EXPECT_EQ(app.previewBuffers[0]->frames, 9600);
    EXPECT_EQ(playing(), app.previewBuffers[0].get());

    app.previewFile(a.string());
    app.stopPreview();
    EXPECT_EQ(playing(), nullptr);
    app.jobs.waitAll();
    EXPECT_EQ(playing(), nullptr);
    EXPECT_EQ(app.previewBuffers.size(), 1u);
}

TEST_F(PreviewFixture, TheFourthReleasesTheFirstAndRepeatsOfOneFileStaySound) {
    const fs::path a = writeWav(dir / "a.wav", 4800);
    std::weak_ptr<AudioBuffer> first;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        app.previewFile(a.string());
        app.jobs.waitAll();
        if (i == 0) first = app.previewBuffers.at(0);
        EXPECT_EQ(playing(), app.previewBuffers.back().get());
    }
    EXPECT_EQ(app.previewBuffers.size(), 3u);
    EXPECT_TRUE(first.expired());

    // Several completions of the same file in one poll; the engine's callback plays the last.
    for (int i = 0; i < 6; ++i) app.previewFile(a.string());
    app.jobs.waitAll();
    EXPECT_EQ(app.previewBuffers.size(), 3u);
    std::vector<float> out(512);
    app.engine.process(out.data(), nullptr, 256);
    EXPECT_EQ(playing(), app.previewBuffers.back().get());
    app.collectPreviewBuffers();
    EXPECT_TRUE(app.retiredPreviewBuffers.empty());  // no device: nothing can still read them
}

TEST_F(PreviewFixture, WithoutADeviceTheProjectRateAndFailuresAreReported) {
    const fs::path a = writeWav(dir / "a.wav", 4800);
    app.project.sampleRate = 44100;
    app.previewFile(a.string());
    app.jobs.waitAll();
    ASSERT_EQ(app.previewBuffers.size(), 1u);
    EXPECT_EQ(app.previewBuffers[0]->sampleRate, 44100u);
    EXPECT_NEAR(double(app.previewBuffers[0]->frames), 4410.0, 2.0);

    app.previewFile((dir / "falta.wav").string());
    app.jobs.waitAll();
    EXPECT_EQ(app.toasts.back().text.rfind("No se puede preescuchar: ", 0), 0u);
    EXPECT_EQ(app.previewBuffers.size(), 1u);
    EXPECT_EQ(playing(), app.previewBuffers[0].get());
}

}  // namespace
}  // namespace tavro
