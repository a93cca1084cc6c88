// libFuzzer entry for the request parser over random requests and random project
// snapshots. The input's first bytes build the snapshot, the rest is the request. The
// parser must never throw, never return an empty plan, emit only command ids the plans
// may hold, and when the request and the track names are valid UTF-8, every argument,
// label, note and the reply must be valid UTF-8 too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "foundation/text.h"
#include "producer/producer_plan.h"
#include "support/producer_corpus.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: [%s]\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pos = 0;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
    tavro::ProducerContext ctx;
    const uint8_t flags = next();
    ctx.projectOpen = flags & 1;
    ctx.masteringApplied = flags & 2;
    ctx.masterVolumeDb = static_cast<float>(static_cast<int8_t>(next()));
    const int count = next() % 7;
    const int selected = (flags >> 2) % 8;
    bool namesValid = true;
    if (ctx.projectOpen) {
        for (int i = 0; i < count; ++i) {
            tavro::ProducerTrackInfo t;
            t.id = "t" + std::to_string(i);
            t.role = static_cast<tavro::TrackRole>(next() % 10);
            const uint8_t f = next();
            t.hasClips = f & 1;
            t.mute = f & 2;
            t.solo = f & 4;
            t.isInstrument = f & 8;
            t.volumeDb = static_cast<float>(static_cast<int8_t>(next()));
            // The name runs to the next newline, at most 40 bytes.
            while (pos < size && data[pos] != '\n' && t.name.size() < 40) {
                t.name.push_back(static_cast<char>(data[pos++]));
            }
            if (pos < size && data[pos] == '\n') ++pos;
            namesValid = namesValid && tavro::isValidUtf8(t.name);
            ctx.tracks.push_back(t);
        }
        if (selected < count) ctx.selectedTrackId = "t" + std::to_string(selected);
    }
    const std::string request(reinterpret_cast<const char*>(data) + pos, size - pos);

    tavro::ProducerPlan plan;
    try {
        plan = tavro::parseProducerRequest(request, ctx);
    } catch (...) {
        fail("exception from the parser", request);
    }
    if (plan.steps.empty() && plan.notes.empty() && plan.reply.empty()) fail("empty plan", request);
    for (const tavro::PlanStep& s : plan.steps) {
        if (!tavro::test::planCommandIds().count(s.command)) fail("unknown command", s.command);
    }
    if (!namesValid || !tavro::isValidUtf8(request)) return 0;
    for (const tavro::PlanStep& s : plan.steps) {
        if (!tavro::isValidUtf8(s.argument)) fail("argument not UTF-8", s.argument);
        if (!tavro::isValidUtf8(s.label)) fail("label not UTF-8", s.label);
    }
    for (const std::string& n : plan.notes) {
        if (!tavro::isValidUtf8(n)) fail("note not UTF-8", n);
    }
    if (!tavro::isValidUtf8(plan.reply)) fail("reply not UTF-8", plan.reply);
    return 0;
}
