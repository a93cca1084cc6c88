// The shipped worker script run by Debian's Python (with python3-torch): refusals of a
// wrong command line and of damaged requests, "check" against the interpreter's own
// answers, "inspect" of weights files the test writes, and a model whose pickle would run
// code, refused without running it.
#include "voice/voice_requests.h"
#include "voice/worker_protocol.h"

#include "audio/audio_decoder.h"
#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using tavro::voice::test::Engine;
using tavro::voice::test::makeEngine;

const std::string kWorker = std::string(TAVRO_AI_WORKER_DIR) + "/voice_worker.py";
const std::string kDemucsModel = std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_demucs_test_model.py";
const std::string kRvcModels = std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_test_models.py";

using tavro::voice::test::python;

bool haveTorch() {
    int rc = 1;
    python("import torch", &rc);
    return rc == 0;
}

WorkerResult run(const Engine& e, const std::string& command, const nlohmann::json& request) {
    return runWorker(e.paths, tavro::voice::test::realRunner(), command, request, {}, nullptr, 120000);
}

// An RVC v2 checkpoint of the shape the worker reads, small enough for a test.
std::string rvcCheckpointCode() {
    return "import torch\n"
           "ckpt = {'weight': {'enc_p.emb_phone.weight': torch.zeros(192, 768),\n"
           "                   'emb_g.weight': torch.zeros(109, 256)},\n"
           "        'config': [1025, 32, 192, 192, 768, 2, 6, 3, 0, '1', [3, 7, 11],\n"
           "                   [[1, 3, 5], [1, 3, 5], [1, 3, 5]], [12, 10, 2, 2], 512, [24, 20, 4, 4], 109, "
           "256, 48000],\n"
           "        'info': '300epoch', 'sr': '48k', 'f0': 1, 'version': 'v2'}\n";
}

TEST(RealWorker, RefusesAnUnknownCommandAndDamagedRequests) {
    const Engine e = makeEngine("real-refuse", nullptr, kWorker);
    auto r = run(e, "bailar", {{"base_dir", "/b"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Orden desconocida para el motor de voz: bailar");

    r = run(e, "check", nlohmann::json::array({1, 2}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Peticion danada: no es un objeto JSON");

    r = run(e, "inspect", {{"base_dir", "/b"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Peticion danada: falta \"model\"");

    // A request file that is not JSON at all, given to the worker directly.
    const fs::path bad = e.dir / "peticion.json";
    tavro::voice::test::writeText(bad, "{\"base_dir\": ");
    std::vector<std::string> lines;
    int32_t code = 0;
    ASSERT_TRUE(tavro::runProcess(
        {tavro::voice::test::kSystemPython, "-I", kWorker, "check", bad.string()},
        [&](const std::string& l) { lines.push_back(l); }, nullptr, code, 60000));
    EXPECT_EQ(code, 2);
    ASSERT_EQ(lines.size(), 1u);
    WorkerEvent event;
    ASSERT_TRUE(parseWorkerEvent(lines[0], event));
    EXPECT_EQ(event.event, "error");
    EXPECT_EQ(event.message.rfind("Peticion danada: ", 0), 0u) << event.message;

    // A wrong number of arguments.
    lines.clear();
    ASSERT_TRUE(tavro::runProcess(
        {tavro::voice::test::kSystemPython, "-I", kWorker, "check"},
        [&](const std::string& l) { lines.push_back(l); }, nullptr, code, 60000));
    EXPECT_EQ(code, 2);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(parseWorkerEvent(lines[0], event));
    EXPECT_EQ(event.event, "error");
}

TEST(RealWorker, CheckReportsPythonTorchAndDeviceAsTheInterpreterSeesThem) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const Engine e = makeEngine("real-check", nullptr, kWorker);
    const auto r = run(e, "check", {{"base_dir", e.paths.base.string()}});
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ(r.result.at("python"), python("import platform; print(platform.python_version())"));
    EXPECT_EQ(r.result.at("torch"), python("import torch; print(torch.__version__)"));
    EXPECT_EQ(r.result.at("device"),
              python("import torch; print('cuda' if torch.cuda.is_available() else 'cpu')"));
    // Nothing was downloaded: the base models are not ready.
    EXPECT_EQ(r.result.at("base").at("ready"), false);
    EXPECT_EQ(r.result.at("base").at("missing"), (nlohmann::json{"hubert_base.pt", "rmvpe.pt"}));
}

TEST(RealWorker, InspectReadsAWeightsFileAndAPackage) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const Engine e = makeEngine("real-inspect", nullptr, kWorker);
    const fs::path model = e.dir / "Ana.pth";
    const fs::path index = e.dir / "added_IVF512_Flat_ana_v2.index";
    const fs::path package = e.dir / "Bea.tavrovoice";
    int rc = 1;
    python(rvcCheckpointCode() + "torch.save(ckpt, '" + model.string() +
               "')\n"
               "import struct, zipfile, io, json\n"
               "open('" +
               index.string() +
               "', 'wb').write(b'IwFl' + struct.pack('<i', 768) + bytes(40))\n"
               "buf = io.BytesIO(); torch.save(ckpt, buf)\n"
               "with zipfile.ZipFile('" +
               package.string() +
               "', 'w') as z:\n"
               "    z.writestr('model.pth', buf.getvalue())\n"
               "    z.writestr('model.index', b'IwFl' + struct.pack('<i', 256) + bytes(40))\n"
               "    z.writestr('tavrovoice.json', json.dumps({'creator': 'Bea', 'consent': {'own_voice': "
               "True},\n"
               "                                              'training': {'epochs': 200}}))\n",
           &rc);
    ASSERT_EQ(rc, 0);

    auto r = run(e, "inspect",
                 {{"base_dir", e.paths.base.string()}, {"model", model.string()}, {"index", index.string()}});
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ(r.result, (nlohmann::json{{"sample_rate", 48000},
                                        {"f0", true},
                                        {"version", "v2"},
                                        {"info", "300epoch"},
                                        {"speakers", 109},
                                        {"index", {{"embedded", false}, {"compatible", true}}}}));

    r = run(e, "inspect", {{"base_dir", e.paths.base.string()}, {"model", package.string()}, {"index", ""}});
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ(r.result.at("index"), (nlohmann::json{{"embedded", true}, {"compatible", false}}));
    EXPECT_EQ(r.result.at("tavrovoice"),
              (nlohmann::json{
                  {"creator", "Bea"}, {"consent", {{"own_voice", true}}}, {"training", {{"epochs", 200}}}}));

    // Something that is not a voice model.
    const fs::path other = e.dir / "otro.pth";
    python("import torch; torch.save({'a': torch.zeros(1)}, '" + other.string() + "')", &rc);
    r = run(e, "inspect", {{"base_dir", "/b"}, {"model", other.string()}, {"index", ""}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "El archivo no es un modelo de voz RVC");
}

TEST(RealWorker, AModelWhosePickleWouldRunCodeIsRefusedWithoutRunningIt) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const Engine e = makeEngine("real-pickle", nullptr, kWorker);
    const fs::path model = e.dir / "Trampa.pth";
    const fs::path marker = e.dir / "ejecutado";
    int rc = 1;
    python(
        "import os, torch\n"
        "class Payload:\n"
        "    def __reduce__(self):\n"
        "        return (os.system, ('touch " +
            marker.string() +
            "',))\n"
            "torch.save({'weight': Payload(), 'config': [1, 2, 3]}, '" +
            model.string() + "')\n",
        &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_FALSE(fs::exists(marker));

    const auto r = run(e, "inspect", {{"base_dir", "/b"}, {"model", model.string()}, {"index", ""}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "El modelo de voz no contiene solo pesos (podria ejecutar codigo al abrirlo); no se abre.");
    EXPECT_FALSE(fs::exists(marker));

    // The judge: an unrestricted load of the same file does run the payload.
    python("import torch; torch.load('" + model.string() + "', weights_only=False)", &rc);
    EXPECT_TRUE(fs::exists(marker));
}

// Hostile and damaged model files, each through "inspect" (and the bombs also through
// "convert") with an interpreter that reports the worker's peak memory: a Spanish reason for
// each, Python's own text in the log only, and nothing inflated into memory.
TEST(RealWorker, HostileModelFilesAreRefusedWithSpanishReasonsAndBoundedMemory) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const Engine e = makeEngine("real-hostile", nullptr, kWorker);
    // The environment's interpreter runs the worker as its child and prints the child's peak
    // resident size as a plain output line, which the protocol keeps in the log.
    tavro::voice::test::writeScript(
        envPython(e.paths),
        std::string("#!/bin/sh\nexec ") + tavro::voice::test::kSystemPython +
            " -c 'import resource, subprocess, sys\n"
            "rc = subprocess.call([\"" + tavro::voice::test::kSystemPython + "\"] + sys.argv[1:])\n"
            "print(\" peak_rss_kb %d\" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, flush=True)\n"
            "sys.exit(rc)' \"$@\"\n");
    const fs::path dir = e.dir / "modelos";
    std::string out;
    ASSERT_EQ(tavro::test::runCommand({tavro::voice::test::kSystemPython,
                                       std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_hostile_models.py",
                                       dir.string()},
                                      &out),
              0)
        << out;
    auto peakMb = [](const std::string& log) {
        const auto at = log.rfind("peak_rss_kb ");
        return at == std::string::npos ? -1.0 : std::stod(log.substr(at + 12)) / 1024.0;
    };

    const std::string tooBig = "El modelo es demasiado grande";
    const std::string damaged = "El archivo no es un modelo de voz valido o esta danado";
    const std::string badCard = "La ficha del modelo (tavrovoice.json) esta danada";
    const std::string notRvc = "El archivo no es un modelo de voz RVC";
    struct Case {
        const char* file;
        std::string error;
        const char* logged;  // part of the log line that says what Python found
    };
    const Case cases[] = {
        {"bomb.tavrovoice", tooBig, ""},
        {"bomb.pth", tooBig, ""},
        {"random.pth", damaged, "UnpicklingError"},
        {"random.tavrovoice", damaged, "UnpicklingError"},
        {"deep.tavrovoice", badCard, "tavrovoice.json: anidado"},
        {"broken.tavrovoice", badCard, "JSONDecodeError"},
        {"list.tavrovoice", badCard, "no es un objeto"},
        {"stand_in.pth", notRvc, "faltan los pesos"},
        {"wrong_rate.pth", notRvc, "22050"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run(e, "inspect",
                           {{"base_dir", e.paths.base.string()}, {"model", (dir / c.file).string()}, {"index", ""}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << r.log;
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        const double peak = peakMb(r.log);
        EXPECT_GT(peak, 0.0) << r.log;
        EXPECT_LT(peak, 300.0) << r.log;
    }

    // "convert" opens a model with PyTorch; the bombs are refused before it is even loaded.
    const fs::path wav = e.dir / "voz.wav";
    ASSERT_EQ(tavro::test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav.string(), "synth",
                                       "0.2", "sine", "220"}),
              0);
    for (const char* file : {"bomb.tavrovoice", "bomb.pth"}) {
        SCOPED_TRACE(file);
        ConvertSettings settings;
        settings.model = (dir / file).string();
        const auto r = run(e, "convert",
                           buildConvertRequest(e.paths, settings, wav.string(), (e.dir / "salida.wav").string(),
                                               48000));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, tooBig) << r.log;
        EXPECT_LT(peakMb(r.log), 300.0) << r.log;
        EXPECT_GT(peakMb(r.log), 0.0) << r.log;
    }
}

TEST(RealWorker, ConvertAndSeparateCheckTheirRequestsAndFilesFirst) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const Engine e = makeEngine("real-convert", nullptr, kWorker);
    const fs::path evil = e.dir / "Trampa.pth";
    const fs::path marker = e.dir / "ejecutado";
    const fs::path wav = e.dir / "voz.wav";
    int rc = 1;
    python(
        "import os, torch, struct\n"
        "class Payload:\n"
        "    def __reduce__(self):\n"
        "        return (os.system, ('touch " +
            marker.string() +
            "',))\n"
            "torch.save({'weight': Payload()}, '" +
            evil.string() +
            "')\n"
            "data = struct.pack('<4f', 0, 0.5, -0.5, 0)\n"
            "open('" +
            wav.string() +
            "', 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +\n"
            "    struct.pack('<IHHIIHH', 16, 3, 1, 48000, 192000, 4, 32) + b'data' + struct.pack('<I', "
            "len(data)) + data)\n",
        &rc);
    ASSERT_EQ(rc, 0);

    ConvertSettings settings;
    settings.model = evil.string();
    auto r = run(e, "convert",
                 buildConvertRequest(e.paths, settings, (e.dir / "falta.wav").string(),
                                     (e.dir / "salida.wav").string(), 48000));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("No se puede abrir el audio de entrada: ", 0), 0u) << r.error;

    r = run(e, "convert",
            buildConvertRequest(e.paths, settings, wav.string(), (e.dir / "salida.wav").string(), 48000));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "El modelo de voz no contiene solo pesos (podria ejecutar codigo al abrirlo); no se abre.");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(e.dir / "salida.wav"));

    settings.index = (e.dir / "no_existe.index").string();
    r = run(e, "convert",
            buildConvertRequest(e.paths, settings, wav.string(), (e.dir / "salida.wav").string(), 48000));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No se encuentra el indice del modelo de voz");

    nlohmann::json separate =
        buildSeparateRequest(e.paths, wav.string(), (e.dir / "Stems").string(), "", true);
    separate["mode"] = "3";
    r = run(e, "separate", separate);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Peticion danada: \"mode\" debe ser \"2\" o \"4\"");
}

// Runs a snippet with the worker script importable as a module ("w"), beside its download
// tables ("downloads"), whose entries a snippet may replace.
std::string withWorkerModule(const std::string& code, int* rc) {
    return python("import sys\nsys.path.insert(0, '" + std::string(TAVRO_AI_WORKER_DIR) +
                      "')\nimport voice_worker as w\nfrom tavro_worker import downloads\n"
                      "from tavro_worker.events import WorkerError\n" + code,
                  rc);
}

// A failure the worker did not foresee names in Spanish what it was doing; Python's text is
// in the log.
TEST(RealWorker, AnUnforeseenFailureKeepsPythonsTextInTheLog) {
    const Engine e = makeEngine("real-unforeseen", nullptr, kWorker);
    // The worker, loaded as a module, given a handler that fails deep inside.
    int rc = 1;
    const std::string answer = withWorkerModule(
        "import io, contextlib, json\n"
        "def deep(n):\n"
        "    return deep(n + 1)\n"
        "w.HANDLERS['inspect'] = lambda request: deep(0)\n"
        "open('" + (e.dir / "peticion.json").string() + "', 'w').write('{}')\n"
        "buf = io.StringIO()\n"
        "with contextlib.redirect_stdout(buf):\n"
        "    code = w.main(['voice_worker.py', 'inspect', '" + (e.dir / "peticion.json").string() + "'])\n"
        "print(json.dumps({'code': code, 'out': buf.getvalue()}))\n",
        &rc);
    ASSERT_EQ(rc, 0) << answer;
    const nlohmann::json j = nlohmann::json::parse(answer.substr(answer.rfind('\n') + 1));
    EXPECT_EQ(j["code"], 1);
    const std::string printed = j["out"];
    std::istringstream lines(printed);
    std::string line, error, log;
    for (WorkerEvent ev; std::getline(lines, line);) {
        if (parseWorkerEvent(line, ev) && ev.event == "error")
            error = ev.message;
        else
            log += line + "\n";
    }
    EXPECT_EQ(error, "Error interno del motor de voz al leer el modelo de voz");
    EXPECT_NE(log.find("RecursionError: maximum recursion depth exceeded"), std::string::npos) << printed;
}

// The protocol needs the standard library alone: loading the script (its command table, the
// events, the request reading and every command's module) and answering requests that each
// command refuses before its work loads neither PyTorch nor numpy, in a fresh interpreter.
TEST(RealWorker, TheProtocolAndTheCommandTableLoadNoHeavyLibrary) {
    const fs::path dir = tavro::test::makeTempDir("real-light");
    tavro::voice::test::writeText(dir / "vacia.json", "{}");
    tavro::voice::test::writeText(dir / "danada.json", "{\"base_dir\": ");
    int rc = 1;
    const std::string out = withWorkerModule(
        "import contextlib, io, json\n"
        "heavy = ('torch', 'numpy', 'scipy', 'faiss')\n"
        "loaded = lambda: [m for m in heavy if m in sys.modules]\n"
        "from tavro_worker import events\n"
        "print('loaded', loaded(), sorted(w.HANDLERS) == sorted(events.COMMANDS))\n"
        "cases = [(c, 'vacia') for c in events.COMMANDS] + [('check', 'danada'), ('bailar', 'vacia')]\n"
        "for command, name in cases:\n"
        "    lines = io.StringIO()\n"
        "    with contextlib.redirect_stdout(lines):\n"
        "        code = w.main(['voice_worker.py', command, '" + dir.string() + "/' + name + '.json'])\n"
        "    print(command, code, json.loads(lines.getvalue())['event'])\n"
        "print('loaded', loaded())\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out,
              "loaded [] True\n"
              "fetch-base 2 error\ncheck 2 error\ninspect 2 error\nconvert 2 error\nseparate 2 error\n"
              "dataset 2 error\ntrain 2 error\nexport 2 error\ncheck 2 error\nbailar 2 error\n"
              "loaded []");
}

TEST(RealWorker, BaseModelsAreKeptOnlyWhenTheirDigestMatches) {
    const fs::path dir = tavro::test::makeTempDir("real-digest");
    tavro::voice::test::writeText(dir / "origen.bin", "pesos de prueba");
    std::string sha;
    ASSERT_EQ(tavro::test::runCommand({"sha256sum", (dir / "origen.bin").string()}, &sha), 0);
    sha = sha.substr(0, 64);
    const std::string setup =
        "downloads.BASE_MODELS = ({'name': 'hubert_base.pt', 'label': 'HuBERT', 'url': 'file://" +
        (dir / "origen.bin").string() + "', 'sha256': DIGEST},)\n";
    int rc = 1;
    // A wrong digest: the download is thrown away and nothing is left.
    std::string out =
        withWorkerModule("DIGEST = '" + std::string(64, '0') + "'\n" + setup +
                             "try:\n    downloads.cmd_fetch_base({'base_dir': '" + (dir / "base").string() +
                             "'})\n"
                             "except WorkerError as e:\n    print('ERROR', e.message)\n",
                         &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("ERROR La huella SHA-256 de HuBERT no coincide; se descarta la descarga"),
              std::string::npos)
        << out;
    EXPECT_EQ(tavro::voice::test::filesIn(dir / "base"), std::vector<std::string>{});

    // The right digest (computed by sha256sum): kept, and the base reads as ready.
    out = withWorkerModule("DIGEST = '" + sha + "'\n" + setup + "print(downloads.cmd_fetch_base({'base_dir': '" +
                               (dir / "base").string() + "'}))\n",
                           &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string kept;
    ASSERT_EQ(tavro::test::runCommand(
                  {"cmp", (dir / "origen.bin").string(), (dir / "base" / "hubert_base.pt").string()}, &kept),
              0);
    EXPECT_TRUE(fs::exists(dir / "base" / "base_ok.json"));
}

TEST(RealWorker, TheSeparationModelIsReadWithoutCallingAnythingItNames) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    const fs::path dir = tavro::test::makeTempDir("real-state");
    const fs::path model = dir / "modelo.th";
    const fs::path marker = dir / "ejecutado";
    int rc = 1;
    const std::string out = withWorkerModule(
        "import os, torch, collections\n"
        "class HTDemucs: pass\n"
        "class Payload:\n"
        "    def __reduce__(self):\n"
        "        return (os.system, ('touch " +
            marker.string() +
            "',))\n"
            "state = collections.OrderedDict(w=torch.arange(12.).reshape(3, 4).t(), n=torch.tensor([1, 2]),\n"
            "                                p=torch.nn.Parameter(torch.ones(2)))\n"
            "torch.save({'klass': HTDemucs, 'kwargs': {'sources': ['drums', 'bass']}, 'state': state,\n"
            "            'extra': Payload()}, '" +
            model.string() +
            "')\n"
            "del HTDemucs\n"
            "from tavro_worker.safe_unpickler import load_state_only\n"
            "pkg = load_state_only('" +
            model.string() +
            "', 'El modelo')\n"
            "print(all(torch.equal(pkg['state'][k].detach(), v.detach()) for k, v in state.items()))\n"
            "print(type(pkg['klass']).__name__, type(pkg['extra']).__name__, pkg['kwargs']['sources'])\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "True\ntype _Opaque ['drums', 'bass']");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RealWorker, ConvertRunsTheWholeConversionOnStandInNetworks) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    int rc = 1;
    python("import scipy, faiss", &rc);
    if (rc != 0) GTEST_SKIP() << "Debian's python3-scipy and python3-faiss are not installed (scripts/setup)";
    const Engine e = makeEngine("real-rvc", nullptr, kWorker);
    const std::string made =
        python("import runpy, sys\nsys.argv = ['x', '" + std::string(TAVRO_AI_WORKER_DIR) + "', '" +
                   e.paths.root.string() + "']\nrunpy.run_path('" + kRvcModels + "')",
               &rc);
    ASSERT_EQ(rc, 0) << made;

    // 1.5 s of a 220 Hz tone at 44.1 kHz, stereo.
    const fs::path input = e.dir / "toma.wav";
    python(
        "import struct, math\nsr = 44100\nn = int(1.5 * sr)\n"
        "data = b''.join(struct.pack('<2f', 0.3 * math.sin(2 * math.pi * 220 * i / sr), 0.1) for i in "
        "range(n))\n"
        "open('" +
            input.string() +
            "', 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +\n"
            "    struct.pack('<IHHIIHH', 16, 3, 2, sr, sr * 8, 8, 32) + b'data' + struct.pack('<I', "
            "len(data)) + data)\n",
        &rc);
    ASSERT_EQ(rc, 0);

    ConvertSettings settings;
    settings.model = (e.paths.root / "Ana.pth").string();
    settings.index = (e.paths.root / "Ana.index").string();
    settings.transpose = 3;
    settings.speaker = 1;
    const fs::path output = e.dir / "convertida.wav";
    std::vector<WorkerEvent> events;
    const auto r = runWorker(
        e.paths, tavro::voice::test::realRunner(), "convert",
        buildConvertRequest(e.paths, settings, input.string(), output.string(), 44100),
        [&](const WorkerEvent& ev) { events.push_back(ev); }, nullptr, 300000);
    ASSERT_TRUE(r.ok) << r.error << r.log;
    ASSERT_GE(events.size(), 3u);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].value, events[i - 1].value);
    EXPECT_EQ(r.result.at("device"), "cpu");
    EXPECT_DOUBLE_EQ(r.result.at("input_seconds").get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(r.result.at("seconds").get<double>(), 1.5);

    std::string error;
    const auto decoded = tavro::decodeAudioFile(output, 0, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->sampleRate, 44100u);
    EXPECT_EQ(decoded->frames, 66150);
    double peak = 0;
    double energy = 0;
    for (float x : decoded->channels[0]) {
        ASSERT_TRUE(std::isfinite(x));
        peak = std::max(peak, static_cast<double>(std::fabs(x)));
        energy += static_cast<double>(x) * x;
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_LE(peak, 0.99 + 1e-6);
    EXPECT_NEAR(r.result.at("peak").get<double>(), peak, 1e-6);

    // The model has two voices: number 2 does not exist.
    settings.speaker = 2;
    const auto missing = runWorker(
        e.paths, tavro::voice::test::realRunner(), "convert",
        buildConvertRequest(e.paths, settings, input.string(), output.string(), 44100), {}, nullptr, 300000);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "El modelo no tiene la voz numero 2");
}

// Runs the worker's "separate" in-process with its separation model replaced by `model`
// (same checks: the file's size and digest prefix are taken from it). Returns the events.
std::vector<WorkerEvent> separateWith(const fs::path& model, const fs::path& request, int* exitCode) {
    const std::string out = withWorkerModule(
        "import hashlib, os\n"
        "p = '" +
            model.string() +
            "'\n"
            "downloads.STEMS_MODEL = {'name': os.path.basename(p), 'url': 'file:///no/descargar', 'size': "
            "os.path.getsize(p),\n"
            "                 'sha256_prefix': hashlib.sha256(open(p, 'rb').read()).hexdigest()[:8]}\n"
            "print('exit', w.main(['voice_worker.py', 'separate', '" +
            request.string() + "']))\n",
        exitCode);
    std::vector<WorkerEvent> events;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        WorkerEvent e;
        if (parseWorkerEvent(line, e)) events.push_back(e);
        if (line.rfind("exit ", 0) == 0) *exitCode = std::atoi(line.c_str() + 5);
    }
    return events;
}

TEST(RealWorker, SeparateRunsTheWholeSeparationOnAStandInNetwork) {
    if (!haveTorch()) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    int rc = 1;
    python("import scipy", &rc);
    if (rc != 0) GTEST_SKIP() << "Debian's python3-scipy is not installed (scripts/setup)";
    const Engine e = makeEngine("real-demucs", nullptr, kWorker);
    fs::create_directories(stemsDir(e.paths));
    const std::string made =
        python("import runpy, sys\nsys.argv = ['x', '" + std::string(TAVRO_AI_WORKER_DIR) + "', '" +
                   stemsDir(e.paths).string() + "']\nrunpy.run_path('" + kDemucsModel + "')",
               &rc);
    ASSERT_EQ(rc, 0) << made;
    const fs::path model = stemsDir(e.paths) / "htdemucs_prueba.th";

    // 1.3 s of mono at 48 kHz: the worker works at the model's 44.1 kHz and writes back at 48 kHz.
    const fs::path input = e.dir / "mezcla.wav";
    python(
        "import struct, math\nsr = 48000\nn = int(1.3 * sr)\n"
        "data = b''.join(struct.pack('<f', 0.3 * math.sin(2 * math.pi * 220 * i / sr)) for i in range(n))\n"
        "open('" +
            input.string() +
            "', 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +\n"
            "    struct.pack('<IHHIIHH', 16, 3, 1, sr, sr * 4, 4, 32) + b'data' + struct.pack('<I', "
            "len(data)) + data)\n",
        &rc);
    ASSERT_EQ(rc, 0);

    struct Mode {
        bool two;
        std::vector<std::string> keys;
        std::vector<std::string> labels;
    };
    std::map<std::string, std::vector<std::vector<float>>> audio[2];
    const Mode modes[] = {{false, {"vocals", "drums", "bass", "other"}, {"Voz", "Bateria", "Bajo", "Otros"}},
                          {true, {"vocals", "accompaniment"}, {"Voz", "Acompanamiento"}}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.two ? "two stems" : "four stems");
        const fs::path outDir = e.dir / (m.two ? "dos" : "cuatro");
        const fs::path request = e.dir / "peticion.json";
        tavro::voice::test::writeText(
            request,
            dumpRequest(buildSeparateRequest(e.paths, input.string(), outDir.string(), "Can/cion", m.two)));
        int exitCode = -1;
        const auto events = separateWith(model, request, &exitCode);
        ASSERT_EQ(exitCode, 0);
        ASSERT_FALSE(events.empty());
        ASSERT_EQ(events.back().event, "result");
        nlohmann::json result = events.back().raw;
        result.erase("event");
        EXPECT_EQ(result.at("device"), "cpu");
        std::vector<StemOutput> stems;
        ASSERT_TRUE(parseStemOutputs(result, outDir, stems));
        ASSERT_EQ(stems.size(), m.keys.size());
        for (std::size_t i = 0; i < stems.size(); ++i) {
            SCOPED_TRACE(m.keys[i]);
            EXPECT_EQ(stems[i].stem, m.keys[i]);
            EXPECT_EQ(stems[i].label, m.labels[i]);
            // The base name cannot lead out of the folder.
            EXPECT_EQ(fs::path(stems[i].path).filename().string(), "Can_cion - " + m.labels[i] + ".wav");
            std::string error;
            const auto decoded = tavro::decodeAudioFile(stems[i].path, 0, error);
            ASSERT_TRUE(decoded) << error;
            EXPECT_EQ(decoded->sampleRate, 48000u);
            EXPECT_EQ(decoded->frames, 62400);
            double peak = 0;
            for (const auto& ch : decoded->channels) {
                for (float x : ch) peak = std::max(peak, static_cast<double>(std::fabs(x)));
            }
            EXPECT_NEAR(stems[i].peak, peak, 1e-6);
            audio[m.two ? 1 : 0][m.keys[i]] = decoded->channels;
        }
    }
    // Two stems are the same network's vocals and the sum of the other three.
    const auto& four = audio[0];
    const auto& two = audio[1];
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 62400; i += 101) {
            EXPECT_NEAR(two.at("vocals")[c][i], four.at("vocals")[c][i], 1e-5);
            EXPECT_NEAR(two.at("accompaniment")[c][i],
                        four.at("drums")[c][i] + four.at("bass")[c][i] + four.at("other")[c][i], 1e-5);
        }
    }
}

}  // namespace
