// The Voice Lab and stems windows' decisions, a table each.
#include "panels/voice_lab_rules.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Order matters as much as wording here: when several conditions block the button at once, the
// user sees one text, and these rows fix which one wins.
TEST(VoiceLabRules, TheFirstReasonThatAppliesDisablesConvertir) {
    // Positional values follow the field order of ConvertGate, so swapping two fields in its
    // declaration would still compile and silently change what this baseline means. As it stands
    // it blocks nothing, which the first row checks with an empty reason.
    const ConvertGate ready{true, false, false, true, false, true, true};
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(ConvertGate&);
        const char* reason;
    };
    // From the third row to the seventh, two neighbouring conditions fail together and the earlier
    // one must answer: with no consent and no clip, the consent text wins. The last row resets the
    // gate to its defaults, which must ask for the engine first.
    const Case cases[] = {
        {[](ConvertGate&) {}, ""},
        {[](ConvertGate& g) { g.clipActive = false; }, "Selecciona un clip en la Playlist"},
        {[](ConvertGate& g) { g.consented = false, g.clipActive = false; }, "Confirma que tienes permiso para usar esa voz"},
        {[](ConvertGate& g) { g.modelError = true, g.consented = false; }, "El modelo elegido no se puede usar"},
        {[](ConvertGate& g) { g.modelChosen = false, g.modelError = true; }, "Elige un modelo de voz"},
        {[](ConvertGate& g) { g.installing = true, g.modelChosen = false; }, "Esperando a la instalacion"},
        {[](ConvertGate& g) { g.engineOutdated = true, g.installing = true; }, "Instala primero el motor de conversion"},
        {[](ConvertGate& g) { g = ConvertGate{}; }, "Instala primero el motor de conversion"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so one row's change can't leak into the next.
        ConvertGate g = ready;
        c.change(g);
        EXPECT_EQ(convertBlockReason(g), c.reason);
    }
}

TEST(VoiceLabRules, TheInformationAndCreatorLinesReadTheInspectResult) {
    struct Case {
        const char* json;
        const char* info;
        const char* creator;
    };
    // Absent or wrongly typed fields fall back instead of failing. A rate is cut to whole kHz, not
    // rounded, so 32999 gives 32, and "f0":1 counts as no intonation because it is a number, not a
    // boolean. Without "tavrovoice" the creator line is empty, but an empty "tavrovoice" object
    // still yields a line made of defaults.
    const Case cases[] = {
        {R"({"version":"v2","sample_rate":48000,"f0":true,"speakers":2})", "RVC v2 - 48 kHz - con entonacion", ""},
        {R"({"version":"v1","sample_rate":40000,"f0":false})", "RVC v1 - 40 kHz - sin entonacion", ""},
        {R"({})", "RVC ? - 0 kHz - sin entonacion", ""},
        {R"({"sample_rate":32999,"f0":1})", "RVC ? - 32 kHz - sin entonacion", ""},
        {R"({"tavrovoice":{"creator":"Ana","training":{"epochs":200},"consent":{"own_voice":true}}})",
         "RVC ? - 0 kHz - sin entonacion", "Creado por Ana  -  200 epocas  -  declarada como voz propia"},
        {R"({"tavrovoice":{"creator":"","consent":{"authorized":true}}})", "RVC ? - 0 kHz - sin entonacion",
         "Creado por (sin nombre)  -  0 epocas  -  declarada con autorizacion de su dueno"},
        {R"({"tavrovoice":{}})", "RVC ? - 0 kHz - sin entonacion",
         "Creado por (sin nombre)  -  0 epocas  -  sin declaracion de permiso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto j = nlohmann::json::parse(c.json);
        EXPECT_EQ(modelInfoLine(j), c.info);
        EXPECT_EQ(modelCreatorLine(j), c.creator);
    }
    EXPECT_EQ(speakerCount(nlohmann::json::parse(R"({"speakers":3})")), 3);
    // An error in the result outweighs its speaker count, and a count given as a string is read as
    // 0.
    EXPECT_EQ(speakerCount(nlohmann::json::parse(R"({"speakers":3,"error":"x"})")), 0);
    EXPECT_EQ(speakerCount(nlohmann::json::parse(R"({"speakers":"3"})")), 0);
    EXPECT_TRUE(indexIncompatible(nlohmann::json::parse(R"({"index":{"compatible":false}})")));
    // An index that doesn't mention compatibility is not reported as incompatible; it takes an
    // explicit false.
    EXPECT_FALSE(indexIncompatible(nlohmann::json::parse(R"({"index":{}})")));
    EXPECT_TRUE(indexEmbedded(nlohmann::json::parse(R"({"index":{"embedded":true}})")));
}

TEST(VoiceLabRules, SliderAndProgressTexts) {
    // The switch to "Apagado" comes at 0.5 exactly; 0.49 still prints as a number.
    const std::pair<double, const char*> protect[] = {{0.0, "0.00"}, {0.33, "0.33"}, {0.49, "0.49"}, {0.5, "Apagado"}};
    for (const auto& [v, text] : protect) EXPECT_EQ(protectText(v), text);
    const std::pair<int, const char*> transpose[] = {{0, "0 semitonos"}, {2, "+2 semitonos"}, {-12, "-12 semitonos"}};
    for (const auto& [v, text] : transpose) EXPECT_EQ(transposeText(v), text);
    struct Case {
        const char* title;
        int step;
        bool installing;
        const char* line;
    };
    // The step prefix needs both an installation and a step above 0. An empty title takes the
    // fallback passed in the loop below, so step 1 reads "Paso 1 de 4: Instalando".
    const Case progress[] = {
        {"Instalando PyTorch", 2, true, "Paso 2 de 4: Instalando PyTorch"},
        {"", 1, true, "Paso 1 de 4: Instalando"},
        {"Convirtiendo", 2, false, "Convirtiendo"},  // a conversion never shows a step
        {"Preparando", 0, true, "Preparando"},
    };
    for (const Case& c : progress) EXPECT_EQ(progressLine(c.title, "Instalando", c.step, c.installing), c.line);
    EXPECT_EQ(deviceName("cuda"), "GPU NVIDIA (CUDA)");
    EXPECT_EQ(deviceName("mps"), "GPU Apple");
    EXPECT_EQ(deviceName("cpu"), "CPU");
    EXPECT_EQ(missingBaseLine({"hubert_base.pt", "rmvpe.pt"}), "Faltan los modelos base: hubert_base.pt, rmvpe.pt");
    EXPECT_EQ(missingBaseLine({"rmvpe.pt"}), "Faltan los modelos base: rmvpe.pt");
    EXPECT_EQ(stemsEngineLine(true, false, false), "");
    EXPECT_EQ(stemsEngineLine(true, true, true), "El motor de IA se esta instalando (Voice Lab).");
}

TEST(VoiceLabRules, AModelRowBringsItsIndexOnlyForPth) {
    const fs::path dir = test::makeTempDir("vlrules");
    // One byte of content will do, since the listing goes by file name and doesn't open a model to
    // judge it.
    for (const char* name : {"Ana.pth", "Ana.index", "Luis.TAVROVOICE", "b.PTH", "nota.txt"})
        std::ofstream(dir / name) << "x";
    EXPECT_EQ(indexForModel((dir / "Ana.pth").string()), (dir / "Ana.index").string());
    EXPECT_EQ(indexForModel((dir / "Luis.TAVROVOICE").string()), "");
    std::vector<fs::path> models, indexes;
    ASSERT_TRUE(listVoiceModels(dir, models, indexes));
    // Extensions match in any case, so b.PTH counts, while nota.txt is left out and Ana.index goes
    // to the other list. The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].filename(), "Ana.pth");
    EXPECT_EQ(models[1].filename(), "Luis.TAVROVOICE");
    // Capitals sort before small letters, which puts "b" after "Luis".
    EXPECT_EQ(models[2].filename(), "b.PTH");
    ASSERT_EQ(indexes.size(), 1u);
    // A folder that doesn't exist is reported by the return value, not by an exception.
    EXPECT_FALSE(listVoiceModels(dir / "no", models, indexes));
    EXPECT_EQ(lowerExtension("/a/b.Tavrovoice"), ".tavrovoice");
    EXPECT_EQ(lowerExtension("/a/b"), "");
}

}  // namespace
}  // namespace tavro
