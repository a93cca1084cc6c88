// The golden corpus (support/producer_corpus.h): Spanish requests over a few named project
// snapshots, each with the plan it must give (steps with command, argument and label, notes,
// reply), written by hand from the assistant's rules. A second pass checks that capitals,
// "¿...?" and "¡...!" around a request change nothing where no name is cut from the raw text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "producer/producer_plan.h"
#include "support/producer_corpus.h"

namespace tavro {
namespace {

using test::corpus;
using test::Row;
using test::snapshots;

std::string describe(const ProducerPlan& p) {
    std::string s;
    for (const PlanStep& st : p.steps) {
        s += "  step [" + st.command + "] [" + st.argument + "] [" + st.label + "]\n";
    }
    for (const std::string& n : p.notes) s += "  note [" + n + "]\n";
    if (!p.reply.empty()) s += "  reply [" + p.reply.substr(0, 60) + "...]\n";
    return s;
}

void expectPlan(const ProducerPlan& p, const Row& r) {
    EXPECT_EQ(p.steps, r.steps) << describe(p);
    EXPECT_EQ(p.notes, r.notes) << describe(p);
    EXPECT_EQ(p.reply, r.reply) << describe(p);
}

TEST(RequestCorpus, EveryRowGivesItsPlan) {
    EXPECT_GE(corpus().size(), 150u);
    for (const Row& r : corpus()) {
        SCOPED_TRACE(r.snapshot + ": " + r.request);
        expectPlan(parseProducerRequest(r.request, snapshots().at(r.snapshot)), r);
    }
}

TEST(RequestCorpus, EveryStepNamesACommandAPlanMayHold) {
    for (const Row& r : corpus())
        for (const PlanStep& st : r.steps)
            EXPECT_TRUE(test::planCommandIds().count(st.command)) << r.request << ": " << st.command;
}

// ASCII and Latin accented letters in upper case (the second byte of C3 xx moves down
// by 0x20 for the lower-case letters).
std::string upperCase(const std::string& s) {
    std::string out = s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC3 && i + 1 < out.size()) {
            const unsigned char n = static_cast<unsigned char>(out[i + 1]);
            if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = static_cast<char>(n - 0x20);
            ++i;
        }
    }
    return out;
}

TEST(RequestCorpus, CapitalsAndSpanishPunctuationChangeNothing) {
    for (const Row& r : corpus()) {
        // Names cut from the raw request keep what the user typed.
        const bool rawName =
            r.request.find("llamad") != std::string::npos || r.request.find("llame") != std::string::npos ||
            r.request.find(" como ") != std::string::npos || r.request.find("nombre") != std::string::npos;
        if (rawName) continue;
        const ProducerContext& ctx = snapshots().at(r.snapshot);
        for (const std::string& variant : {upperCase(r.request), "¿" + r.request + "?", "¡" + r.request + "!",
                                           "  " + r.request + " ..."}) {
            SCOPED_TRACE(r.snapshot + ": " + variant);
            expectPlan(parseProducerRequest(variant, ctx), r);
        }
    }
}

}  // namespace
}  // namespace tavro
