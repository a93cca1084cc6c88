// miniaudio: a null-back-end device that calls back, and its WAV, FLAC and MP3 decoders
// on files written by the reference encoders.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <miniaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// One test counts the frames a playback device asks for on miniaudio's null back end, using the
// callback to fill silence and add to a shared counter. The other encodes a generated sine with
// command-line tools, decodes it block by block to float samples, and compares the frame total
// with the source length. Its parameter picks the format and how strict that comparison is.
void onData(ma_device* dev, void* out, const void*, ma_uint32 frames) {
    auto* count = static_cast<std::atomic<uint64_t>*>(dev->pUserData);
    // The callback runs on the device's thread while the test polls the same counter, hence the
    // atomic.
    count->fetch_add(frames);
    // The size must match the stereo f32 set in the config: 256 frames are 256 x 2 x 4 = 2048
    // bytes.
    std::memset(out, 0, size_t(frames) * 2 * sizeof(float));
}

TEST(Miniaudio, NullBackendDeviceCallsBack) {
    ma_backend backends[] = {ma_backend_null};
    ma_context ctx;
    ASSERT_EQ(ma_context_init(backends, 1, nullptr, &ctx), MA_SUCCESS);
    std::atomic<uint64_t> frames{0};
    ma_device_config cfg = ma_device_config_init(ma_device_type_playback);
    cfg.playback.format = ma_format_f32;
    cfg.playback.channels = 2;
    cfg.sampleRate = 48000;
    cfg.periodSizeInFrames = 256;
    cfg.dataCallback = onData;
    cfg.pUserData = &frames;
    ma_device dev;
    ASSERT_EQ(ma_device_init(&ctx, &cfg, &dev), MA_SUCCESS);
    ASSERT_EQ(ma_device_start(&dev), MA_SUCCESS);
    // 4800 frames are 100 ms at 48000 Hz. The deadline makes a silent device fail the last check
    // instead of hanging the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (frames.load() < 4800 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The device goes before the context it was made from. Once it is gone no callback can touch
    // the counter, so the final read is stable.
    ma_device_uninit(&dev);
    ma_context_uninit(&ctx);
    EXPECT_GE(frames.load(), 4800u);
}

struct EncodedCase {
    const char* name;
    const char* ext;
    bool exactLength;
};

class MiniaudioDecode : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(MiniaudioDecode, DecodesFileMadeByReferenceTool) {
    const EncodedCase& c = GetParam();
    for (const char* tool : {"sox", "flac", "lame"}) ASSERT_TRUE(tavro::test::haveTool(tool)) << tool;
    const auto dir = tavro::test::makeTempDir(c.name);
    const auto wav = (dir / "src.wav").string();
    const int frames = 44100;  // one second of a 440 Hz sine, stereo
    ASSERT_EQ(tavro::test::runCommand(
                  {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"}),
              0);
    std::string file = wav;
    if (std::string(c.ext) == "flac") {
        file = (dir / "src.flac").string();
        ASSERT_EQ(tavro::test::runCommand({"flac", "-s", "-f", "-o", file, wav}), 0);
    } else if (std::string(c.ext) == "mp3") {
        file = (dir / "src.mp3").string();
        ASSERT_EQ(tavro::test::runCommand({"lame", "--quiet", "-b", "192", wav, file}), 0);
    }
    // Zero channels and zero rate keep the file's own values, so the two checks below see what the
    // decoder found, not what was requested.
    ma_decoder_config cfg = ma_decoder_config_init(ma_format_f32, 0, 0);
    ma_decoder dec;
    ASSERT_EQ(ma_decoder_init_file(file.c_str(), &cfg, &dec), MA_SUCCESS);
    EXPECT_EQ(dec.outputChannels, 2u);
    EXPECT_EQ(dec.outputSampleRate, 44100u);
    std::vector<float> buf(4096 * 2);
    uint64_t total = 0;
    for (;;) {
        ma_uint64 got = 0;
        ma_result r = ma_decoder_read_pcm_frames(&dec, buf.data(), 4096, &got);
        // Added before the result is tested, so a short last block still counts: 44100 frames are
        // ten blocks of 4096 and one of 3140.
        total += got;
        if (r != MA_SUCCESS || got == 0) break;
    }
    ma_decoder_uninit(&dec);
    if (c.exactLength) {
        EXPECT_EQ(total, uint64_t(frames));
    } else {
        // The MP3 decoder keeps the encoder's delay and padding: at least the source
        // length, and less than three MP3 frames (1152 samples each) more.
        EXPECT_GE(total, uint64_t(frames));
        // With 44100 source frames the total may reach 47555.
        EXPECT_LT(total, uint64_t(frames) + 3 * 1152);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MiniaudioDecode,
                         ::testing::Values(EncodedCase{"wav", "wav", true}, EncodedCase{"flac", "flac", true},
                                           EncodedCase{"mp3", "mp3", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
