// Palette helpers, style and font loading (no window: the font atlas is built on the CPU).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imgui.h"
#include "support/test_support.h"
#include "ui/theme.h"

namespace fs = std::filesystem;
using namespace tavro;

namespace {

// Checks palette packing and mixing, style scaling and font loading through what they leave in
// ImGui's state. The colour tests need no context; the others run in a fixture that gives each
// test a fresh ImGui context, because applyStyle writes to the current style and loadFonts to the
// current atlas. Font tests first lay out an assets folder with a chosen set of files, load it,
// then read the handles from uiFonts() and compare sizes and fallbacks.
fs::path builtFonts() { return fs::path(TAVRO_BINARY_DIR) / "assets" / "fonts"; }

// An assets folder holding only the listed font files (copied from the build tree).
fs::path assetsWith(std::initializer_list<const char*> files) {
    // Each call makes its own folder, so a test can leave out or damage a font without touching
    // the build tree; a missing source file throws and fails the test.
    fs::path dir = tavro::test::makeTempDir("assets");
    fs::create_directories(dir / "fonts");
    for (const char* f : files) fs::copy_file(builtFonts() / f, dir / "fonts" / f);
    return dir;
}

class ImGuiContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        // With no ini name, destroying the context writes no settings file, and none is read back
        // into a later test.
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }
    ImGuiContext* ctx_ = nullptr;
};

}  // namespace

TEST(Colors, PackedColourAndAlphaRounding) {
    // The packed form puts red in the lowest byte and alpha in the highest: 89 65 FF becomes FF FF
    // 65 89 read from the top.
    EXPECT_EQ(colorU32(0x8965FF, 1.0f), 0xFFFF6589u);
    // 0.55 x 255 = 140.25, stored as 140, which is 0x8C.
    EXPECT_EQ(colorU32(0x8965FF, 0.55f) >> 24, 0x8Cu);
    EXPECT_EQ(colorU32(0x123456, 0.0f), 0x00563412u);
    auto v = colorVec4(0x8965FF, 0.25f);
    EXPECT_FLOAT_EQ(v[0], 0x89 / 255.0f);
    EXPECT_FLOAT_EQ(v[1], 0x65 / 255.0f);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    EXPECT_FLOAT_EQ(v[3], 0.25f);
}

TEST(Colors, MixPerChannel) {
    // Each channel is rounded to nearest: green goes from 35 to 101, so 35 + 0.3 x 66 = 54.8 gives
    // 55, or 0x37, where truncation would give 0x36.
    EXPECT_EQ(mixColor(0x1D2330, 0x8965FF, 0.3f), 0x3D376Eu);
    EXPECT_EQ(mixColor(0x1D2330, 0x8965FF, 0.0f), 0x1D2330u);
    EXPECT_EQ(mixColor(0x1D2330, 0x8965FF, 1.0f), 0x8965FFu);
    EXPECT_EQ(mixColor(0x000000, 0xFFFFFF, 0.5f), 0x808080u);
}

TEST_F(ImGuiContextTest, StyleSizesScaleColoursDoNot) {
    applyStyle(1.0f);
    // A copy, since the second applyStyle below overwrites the context's style that s2 refers to.
    const ImGuiStyle s1 = ImGui::GetStyle();
    EXPECT_EQ(s1.FramePadding.x, 7.0f);
    EXPECT_EQ(s1.FramePadding.y, 4.0f);
    EXPECT_EQ(s1.WindowMenuButtonPosition, ImGuiDir_None);
    EXPECT_EQ(dockingSeparatorSize(), 2.0f);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[ImGuiCol_FrameBgActive]), colorU32(0x302F55, 1.0f));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[ImGuiCol_TabActive]), colorU32(0x171B24, 1.0f));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[ImGuiCol_NavHighlight]), colorU32(0x8965FF, 1.0f));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[ImGuiCol_ModalWindowDimBg]),
              colorU32(0x000000, 0.55f));

    // The slots left to the dark preset keep its colour.
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    for (int slot : {ImGuiCol_PlotLinesHovered, ImGuiCol_PlotHistogramHovered, ImGuiCol_TableRowBg,
                     ImGuiCol_NavWindowingHighlight, ImGuiCol_NavWindowingDimBg})
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[slot]),
                  ImGui::ColorConvertFloat4ToU32(dark.Colors[slot]))
            << slot;

    applyStyle(2.0f);
    const ImGuiStyle& s2 = ImGui::GetStyle();
    EXPECT_EQ(s2.FramePadding.x, 14.0f);
    EXPECT_EQ(s2.FramePadding.y, 8.0f);
    EXPECT_EQ(s2.WindowRounding, 8.0f);
    EXPECT_EQ(s2.ScrollbarSize, 22.0f);
    EXPECT_EQ(dockingSeparatorSize(), 4.0f);
    // Packed colours are compared slot by slot, so a scale that leaked into a colour or its alpha
    // shows up with the slot's index.
    for (int i = 0; i < ImGuiCol_COUNT; ++i)
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(s1.Colors[i]), ImGui::ColorConvertFloat4ToU32(s2.Colors[i]))
            << i;
}

TEST_F(ImGuiContextTest, FiveFontsAtScaleOneAndTwo) {
    const fs::path assets =
        assetsWith({"Inter-Regular.ttf", "Inter-SemiBold.ttf", "JetBrainsMono-Medium.ttf"});
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        loadFonts(assets.string(), scale);
        // Glyphs exist only once the atlas is built; the lookup below returns null for a missing
        // one instead of the fallback glyph.
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
        Fonts& f = uiFonts();
        ASSERT_TRUE(f.regular && f.bold && f.title && f.mono && f.monoLarge);
        EXPECT_FLOAT_EQ(f.regular->FontSize, 15.0f * scale);
        EXPECT_FLOAT_EQ(f.bold->FontSize, 15.0f * scale);
        EXPECT_FLOAT_EQ(f.title->FontSize, 40.0f * scale);
        EXPECT_FLOAT_EQ(f.mono->FontSize, 14.0f * scale);
        EXPECT_FLOAT_EQ(f.monoLarge->FontSize, 21.0f * scale);
        EXPECT_NE(f.regular, f.bold);
        EXPECT_NE(f.mono, f.regular);
        EXPECT_EQ(ImGui::GetIO().FontDefault, f.regular);
        // Spanish letters, the minus sign and the infinity sign are in the atlas.
        for (ImWchar ch :
             {ImWchar(0x00F1), ImWchar(0x00E9), ImWchar(0x2212), ImWchar(0x221E), ImWchar(0x2026)})
            EXPECT_NE(f.regular->FindGlyphNoFallback(ch), nullptr) << std::hex << ch;
    }
}

TEST_F(ImGuiContextTest, OversamplingByScale) {
    const fs::path assets =
        assetsWith({"Inter-Regular.ttf", "Inter-SemiBold.ttf", "JetBrainsMono-Medium.ttf"});
    // The cases bracket the switch: 1.85 still oversamples twice in both directions, 1.9 no longer
    // does.
    struct Case {
        float scale;
        int oversample;
    } cases[] = {{1.0f, 2}, {1.85f, 2}, {1.9f, 1}, {2.5f, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << k.scale);
        loadFonts(assets.string(), k.scale);
        const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        // One config per font, and still five on the fourth load, so a reload replaces the earlier
        // fonts instead of adding to them.
        ASSERT_EQ(atlas->ConfigData.Size, 5);
        for (const ImFontConfig& cfg : atlas->ConfigData) {
            EXPECT_EQ(cfg.OversampleH, k.oversample) << k.scale;
            EXPECT_EQ(cfg.OversampleV, k.oversample) << k.scale;
            EXPECT_FALSE(cfg.PixelSnapH);
        }
    }
}

TEST_F(ImGuiContextTest, AllFilesMissingGivesBuiltInFont) {
    const fs::path assets = tavro::test::makeTempDir("nofonts");
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        loadFonts(assets.string(), scale);
        ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
        Fonts& f = uiFonts();
        ASSERT_NE(f.regular, nullptr);
        EXPECT_FLOAT_EQ(f.regular->FontSize, 13.0f * scale);
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
        for (ImFont* x : {f.bold, f.title, f.mono, f.monoLarge}) EXPECT_EQ(x, f.regular);
    }
}

TEST_F(ImGuiContextTest, MissingMonoFallsBackToInter) {
    const fs::path assets = assetsWith({"Inter-Regular.ttf", "Inter-SemiBold.ttf"});
    loadFonts(assets.string(), 1.0f);
    ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
    Fonts& f = uiFonts();
    EXPECT_FLOAT_EQ(f.regular->FontSize, 15.0f);
    EXPECT_EQ(f.mono, f.regular);
    EXPECT_EQ(f.monoLarge, f.regular);
    EXPECT_NE(f.bold, f.regular);
    EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
}

TEST_F(ImGuiContextTest, UnreadableFontFileFallsBackAndAtlasStillBuilds) {
    const fs::path assets = assetsWith({"Inter-Regular.ttf", "JetBrainsMono-Medium.ttf"});
    { std::ofstream(assets / "fonts" / "Inter-SemiBold.ttf") << "no es una fuente"; }
    // The temporary stream above has closed its file by now, so loadFonts finds a file that exists
    // but holds plain text.
    loadFonts(assets.string(), 1.0f);
    Fonts& f = uiFonts();
    EXPECT_EQ(f.bold, f.regular);
    // The title shares the fate of bold when the semi-bold file cannot be used; mono has its own
    // file and keeps its font.
    EXPECT_EQ(f.title, f.regular);
    EXPECT_NE(f.mono, f.regular);
    EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
}
