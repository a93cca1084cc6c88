// Loading and activation on fixture bundles: every refusal with its Spanish message and
// a clean teardown, the class choice, bus layouts, the module cache shared by two loads,
// the parameter list and the restart request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.h"
#include "vst3/host_objects.h"
#include "vst3/plugin.h"
#include "vst3_test_util.h"

namespace tavro::vst3 {
namespace {

namespace fs = std::filesystem;
using test::fixtureBundle;
using test::fixtureLibrary;
using test::fixtureStats;

// Compares the counters with each other, not with fixed numbers, because they add up over all
// loads in the process. Call it once the plug-in object is gone, since a live one still counts as
// an instance. The fatal assertion leaves this helper alone; the calling test goes on.
void expectBalanced(const std::string& fixture) {
    FixtureStats* s = fixtureStats(fixture);
    ASSERT_NE(s, nullptr) << fixture;
    EXPECT_EQ(s->initialises.load(), s->terminates.load()) << fixture;
    EXPECT_EQ(s->instances.load(), 0) << fixture;
    EXPECT_EQ(s->entries.load(), s->exits.load()) << fixture;
}

TEST(PluginLoad, EveryRefusalHasItsMessageAndLeavesNothingBehind) {
    const fs::path tmp = test::makeTempDir("vst3load");
    // A bundle with only a Windows library, and one whose Linux library is not an ELF file.
    fs::create_directories(tmp / "SoloWin.vst3/Contents/x86_64-win");
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // load looks at it.
    std::ofstream(tmp / "SoloWin.vst3/Contents/x86_64-win/SoloWin.vst3") << "MZ";
    fs::create_directories(tmp / "Texto.vst3/Contents/x86_64-linux");
    {
        // The inner block closes the stream before the load. Ten lines of 26 bytes make 260, more
        // than the 64 bytes of a 64-bit ELF header: the loader reports a shorter file as too
        // short, and the log check below looks for the invalid header.
        std::ofstream text(tmp / "Texto.vst3/Contents/x86_64-linux/Texto.so");
        for (int i = 0; i < 10; ++i) text << "esto no es una biblioteca\n";
    }
    const std::string soloWin = (tmp / "SoloWin.vst3").string();
    const std::string texto = (tmp / "Texto.vst3").string();
    // Without this, both bundles would be refused for lying outside the plug-in folders, before
    // reaching the reasons tested here.
    test::allowPluginFolder(tmp.string());

    struct Case {
        std::string path, classId, message;
        std::string fixture;  // whose init/terminate and entry/exit counts must balance
    };
    // The library name is taken from the text after the last slash. A bundle path with a trailing
    // slash therefore has an empty name, and the loader looks for a file called just ".so".
    const std::vector<Case> cases = {
        {"/no/existe/Nada.vst3", "", "No se encuentra el plugin: /no/existe/Nada.vst3", ""},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", "",
         "El plugin no es un paquete .vst3: /usr/lib/x86_64-linux-gnu/libc.so.6", ""},
        {"TavroPass.vst3", "", "El plugin no es un paquete .vst3: TavroPass.vst3", ""},
        {fixtureLibrary("TavroPass"), "", "El plugin no es un paquete .vst3: " + fixtureLibrary("TavroPass"),
         ""},
        {soloWin, "",
         "El paquete no trae la biblioteca para este sistema (" + soloWin +
             "/Contents/x86_64-linux/SoloWin.so).",
         ""},
        {fixtureBundle("TavroPass") + "/", "",
         "El paquete no trae la biblioteca para este sistema (" + fixtureBundle("TavroPass") +
             "/Contents/x86_64-linux/.so).",
         ""},
        {texto, "",
         "El sistema no pudo cargar la biblioteca del plugin: el archivo no es una biblioteca valida para "
         "este equipo o le falta otra de la que depende.",
         ""},
        {fixtureBundle("TavroEntryFalse"), "", "El plugin fallo al iniciarse (ModuleEntry).",
         "TavroEntryFalse"},
        {fixtureBundle("TavroNoFactory"), "",
         "La biblioteca no es un plugin VST3 valido (falta GetPluginFactory).", "TavroNoFactory"},
        {fixtureBundle("TavroNullFactory"), "", "El plugin no entrego su fabrica de clases.",
         "TavroNullFactory"},
        {fixtureBundle("TavroInstrument"), "",
         "El paquete no contiene ningun efecto de audio VST3 (puede que solo tenga instrumentos).",
         "TavroInstrument"},
        {fixtureBundle("TavroPass"), "00112233445566778899AABBCCDDEEFF",
         "El paquete ya no contiene la clase de plugin guardada (00112233445566778899AABBCCDDEEFF).",
         "TavroPass"},
        {fixtureBundle("TavroThreeIn"), "",
         "El plugin usa una configuracion de canales que TAVRO aun no admite (3 entrada, 2 salida).",
         "TavroThreeIn"},
    };
    // The test holds each fixture library open, so its counters survive the host's unloads.
    for (const Case& c : cases) {
        if (!c.fixture.empty()) {
            ASSERT_NE(fixtureStats(c.fixture), nullptr) << c.fixture;
        }
    }
    // Read before the loop because the counter is cumulative; the check at the end expects exactly
    // one more.
    const int entryFalseExits = fixtureStats("TavroEntryFalse")->exits.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        // GoogleTest allows one stderr capture at a time, so each one is collected straight after
        // the load, before the next case starts its own.
        testing::internal::CaptureStderr();
        auto p = Plugin::load(c.path, c.classId, 48000, 2048, error);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(error, c.message);
        // The system's own reason goes to the log, never into the message.
        if (c.path == texto) {
            EXPECT_NE(log.find("invalid ELF header"), std::string::npos) << log;
            EXPECT_NE(log.find("Texto.so"), std::string::npos) << log;
        }
        // The load has already returned null, so whatever it created must be gone by now, with
        // nothing left to a later clean-up.
        if (!c.fixture.empty()) expectBalanced(c.fixture);
    }
    // A refused ModuleEntry is still followed by ModuleExit.
    EXPECT_EQ(fixtureStats("TavroEntryFalse")->exits.load(), entryFalseExits + 1);
}

TEST(PluginLoad, ReadyPluginReportsItsClassBusesAndParameters) {
    FixtureStats* s = fixtureStats("TavroPass");
    ASSERT_NE(s, nullptr);
    // A successful load doesn't clear the error text, so callers must go by the returned pointer
    // and not by an empty string.
    std::string error = "sin tocar";
    auto p = Plugin::load(fixtureBundle("TavroPass"), "", 44100, 8, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(error, "sin tocar");
    // A block of 8 was asked for. The host raises it to 16 and sets the processor up with that
    // same number.
    EXPECT_EQ(p->maxBlock(), 16);
    EXPECT_EQ(s->setupMaxBlock.load(), 16);
    EXPECT_EQ(p->sampleRate(), 44100);
    EXPECT_EQ(p->info().name, "TavroPass");
    EXPECT_EQ(p->info().vendor, "TAVRO Pruebas");  // from the factory: the class has none
    EXPECT_EQ(p->info().version, "1.0.0");
    EXPECT_EQ(p->info().subCategories, "Fx|Dynamics");
    EXPECT_FALSE(p->info().isInstrument);
    EXPECT_EQ(p->info().cid,
              "54415652"
              "4F464958"
              "54555245"
              "00000001");
    EXPECT_EQ(p->path(), fixtureBundle("TavroPass"));
    EXPECT_EQ(p->inputChannels(), 2);
    EXPECT_EQ(p->outputChannels(), 2);
    EXPECT_EQ(s->activeBuses.load(), 0x101);
    ASSERT_EQ(p->params().size(), 4u);
    EXPECT_EQ(p->params()[0].id, 100u);
    EXPECT_EQ(p->params()[0].title, "Gain");
    EXPECT_EQ(p->params()[0].units, "x");
    EXPECT_DOUBLE_EQ(p->params()[0].defaultNormalized, 0.5);
    EXPECT_TRUE(p->params()[3].readOnly);
    // Four parameters, the last of them read-only, leave three to queue.
    EXPECT_EQ(p->ring().pending(), 3u);  // every writable parameter queued for the processor
    EXPECT_EQ(p->paramText(100, 0.25), "25 % x");
    // Values outside 0 to 1 are clamped before they are stored, so 1.7 reads back as 1.0.
    p->setParam(100, 1.7);
    EXPECT_EQ(p->getParam(100), 1.0);
    EXPECT_EQ(p->latencySamples(), 0u);
    EXPECT_EQ(p->tailSamples(), 0);
    EXPECT_FALSE(p->takeRestartRequest());
    // The plug-in has to go before the balance check, which expects no live instance.
    p.reset();
    expectBalanced("TavroPass");
}

TEST(PluginLoad, SavedClassIdInAnyOfItsFormsSelectsTheClass) {
    // The GUID form reverses the bytes of the first group and of each half of the second: 54 41 56
    // 52 becomes 52 56 41 54, and 4F46 4958 becomes 464F 5849. The last eight bytes stay as they
    // are.
    const std::vector<std::string> ids = {
        "54415652"
        "4F464958"
        "54555245"
        "00000001",  // memory order
        "544156524f46495854555245"
        "00000001",  // lower case
        "52564154"
        "464F5849"
        "54555245"
        "00000001",   // GUID text order
        "TavroPass",  // the class name
    };
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::string error;
        // The returned plug-in is destroyed at the end of this statement, so each form goes
        // through a load of its own.
        EXPECT_NE(Plugin::load(fixtureBundle("TavroPass"), id, 48000, 2048, error), nullptr) << error;
    }
    std::string error;
    // Naming the class lets an instrument load, while the same bundle with an empty id is refused
    // for having no effect.
    auto inst = Plugin::load(fixtureBundle("TavroInstrument"), "TavroInstrument", 48000, 2048, error);
    ASSERT_NE(inst, nullptr) << error;
    EXPECT_TRUE(inst->info().isInstrument);
}

TEST(PluginLoad, ChannelLayouts) {
    struct Case {
        const char* fixture;
        int in, out;
    };
    // The counts are the plug-in's own, not the host's stereo pair: a mono side reports 1 and a
    // missing input reports 0.
    for (const Case& c :
         {Case{"TavroMonoOut", 2, 1}, Case{"TavroMonoIn", 1, 2}, Case{"TavroNoInput", 0, 2}}) {
        SCOPED_TRACE(c.fixture);
        std::string error;
        auto p = Plugin::load(fixtureBundle(c.fixture), "", 48000, 2048, error);
        ASSERT_NE(p, nullptr) << error;
        EXPECT_EQ(p->inputChannels(), c.in);
        EXPECT_EQ(p->outputChannels(), c.out);
    }
}

TEST(PluginLoad, FactoryWithoutTheSecondInterfaceAndPluginWithoutController) {
    std::string error;
    auto old = Plugin::load(fixtureBundle("TavroOldFactory"), "", 48000, 2048, error);
    ASSERT_NE(old, nullptr) << error;
    // The vendor still comes from the factory; the fields the older class description lacks come
    // back empty, and without subcategories the class isn't taken for an instrument.
    EXPECT_EQ(old->info().vendor, "TAVRO Pruebas");
    EXPECT_EQ(old->info().version, "");
    EXPECT_EQ(old->info().subCategories, "");
    EXPECT_FALSE(old->info().isInstrument);

    auto bare = Plugin::load(fixtureBundle("TavroNoController"), "", 48000, 2048, error);
    ASSERT_NE(bare, nullptr) << error;
    EXPECT_EQ(bare->controller(), nullptr);
    EXPECT_TRUE(bare->params().empty());
    EXPECT_EQ(bare->ring().pending(), 0u);
    // With no controller there are no parameters to queue, so this is a no-op; reads give 0 and an
    // empty text.
    bare->queueAllParams();
    EXPECT_EQ(bare->ring().pending(), 0u);
    EXPECT_EQ(bare->getParam(100), 0.0);
    EXPECT_EQ(bare->paramText(100, 0.5), "");
}

TEST(PluginLoad, TwoLoadsOfOnePathShareOneLibrary) {
    FixtureStats* s = fixtureStats("TavroLatency");
    ASSERT_NE(s, nullptr);
    // The test's own handle on the fixture keeps the counters alive between loads, so the checks
    // compare with these starting values.
    const int entries = s->entries.load(), exits = s->exits.load();
    std::string error;
    auto a = Plugin::load(fixtureBundle("TavroLatency"), "", 48000, 2048, error);
    auto b = Plugin::load(fixtureBundle("TavroLatency"), "", 44100, 512, error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two plug-ins with different rates and block sizes are two instances, but the library's entry
    // function ran once for both.
    EXPECT_EQ(s->entries.load(), entries + 1);
    EXPECT_EQ(s->instances.load(), 2);
    // The first owner to leave must not shut the library down while the second still uses it; the
    // exit call comes with the last one.
    a.reset();
    EXPECT_EQ(s->exits.load(), exits);
    b.reset();
    EXPECT_EQ(s->exits.load(), exits + 1);
    // Another text for the same bundle is another cache entry and another module.
    auto c = Plugin::load(fixtureBundle("TavroLatency") + "/", "", 48000, 2048, error);
    EXPECT_EQ(c, nullptr);
    auto d = Plugin::load(fixtureBundle("TavroLatency"), "", 48000, 2048, error);
    ASSERT_NE(d, nullptr);
    // The load with the trailing slash failed before entering any module, so the second entry
    // belongs to this load.
    EXPECT_EQ(s->entries.load(), entries + 2);  // loaded anew after the last one went
    d.reset();
    expectBalanced("TavroLatency");
}

TEST(PluginLoad, SingleFileModuleIsLoadedDirectly) {
    const fs::path tmp = test::makeTempDir("vst3single");
    const fs::path single = tmp / "Suelto.vst3";
    // The copy is a plain file with the .vst3 ending and no bundle folders around it, so the path
    // itself is opened as the library.
    fs::copy_file(fixtureLibrary("TavroMonoIn"), single);
    test::allowPluginFolder(tmp.string());
    std::string error;
    auto p = Plugin::load(single.string(), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->info().name, "TavroMonoIn");
}

TEST(PluginLoad, TenThousandOfTwelveThousandParametersAndAFullRing) {
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroManyParams"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->params().size(), 10000u);
    // The list stops at 10,000 and keeps the first ones in order, so the last id is 10099.
    EXPECT_EQ(p->params().back().id, 100u + 9999u);
    EXPECT_EQ(p->ring().pending(), ParamRing::kCapacity);  // 9,999 writable: stopped at 8192
    p->setParam(100, 0.3);                                 // dropped, not reported
    EXPECT_EQ(p->ring().pending(), ParamRing::kCapacity);
    // setParam updates the controller and the ring separately. A full ring loses the processor's
    // copy of the change, so the two can disagree until the value is queued again.
    EXPECT_DOUBLE_EQ(p->getParam(100), 0.3);  // the controller still has it
}

TEST(PluginLoad, RestartRequestIsTakenOnce) {
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroRestart"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->latencySamples(), 64u);
    p->setParam(100, 1.0);
    // Taking the request also clears it, so whoever takes it has to act on it; the second call
    // returns false.
    EXPECT_TRUE(p->takeRestartRequest());
    EXPECT_FALSE(p->takeRestartRequest());
    // The latency is read from the running plug-in, so it shows the new 128 without a reload.
    EXPECT_EQ(p->latencySamples(), 128u);
}

}  // namespace
}  // namespace tavro::vst3
