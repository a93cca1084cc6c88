// Lyrics import of one line led by 100,000 time tags (about 1 MB): App::lyricsImportFile on the
// file, beside the same import of a file of the same size whose line has one tag and plain
// text instead of the many tags (the reference: one pass over the same bytes). Both are timed
// in turn in the same run; the counters are tags_ms, plain_ms and the ratio tags_over_plain,
// and the goal is tags_ms under 200.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTags = 100000;
const std::string kTag = "[00:01.00]";

struct Files {
    fs::path dir, tags, plain;
};

const Files& files() {
    static const Files f = [] {
        Files out;
        std::string templ = (fs::temp_directory_path() / "tavro-lyrics-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        out.dir = templ;
        // The program's settings and recovery folders go to the scratch folder too.
        setenv("XDG_CONFIG_HOME", (out.dir / "config").c_str(), 1);
        std::string line;
        line.reserve(kTag.size() * kTags + 8);
        for (int i = 0; i < kTags; ++i) line += kTag;
        line += "coro\n";
        const std::string plain = kTag + std::string(line.size() - kTag.size() - 1, 'a') + "\n";
        out.tags = out.dir / "etiquetas.lrc";
        out.plain = out.dir / "texto.lrc";
        std::ofstream(out.tags, std::ios::binary) << line;
        std::ofstream(out.plain, std::ios::binary) << plain;
        return out;
    }();
    return f;
}

// One import of `path` into a project with no lyrics and no undo history yet; its seconds.
double importOnce(tavro::App& app, const fs::path& path) {
    app.project.lyrics.clear();
    app.history.clear();
    const auto t0 = std::chrono::steady_clock::now();
    app.lyricsImportFile(path.string());
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ManyTagsAgainstPlainLine(benchmark::State& state) {
    const Files& f = files();
    tavro::App app{nullptr, "", ""};
    app.projectOpen = true;
    double tags = 0.0, plain = 0.0;
    for (auto _ : state) {
        tags += importOnce(app, f.tags);
        if (app.project.lyrics.size() != size_t(kTags)) state.SkipWithError("the tagged line did not import");
        plain += importOnce(app, f.plain);
        if (app.project.lyrics.size() != 1u) state.SkipWithError("the plain line did not import");
    }
    const double n = double(state.iterations());
    state.counters["tags_ms"] = tags / n * 1e3;
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["tags_over_plain"] = plain > 0.0 ? tags / plain : 0.0;
    state.counters["bytes"] = double(fs::file_size(f.tags));
}

}  // namespace

BENCHMARK(BM_ManyTagsAgainstPlainLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
