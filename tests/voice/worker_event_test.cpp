// Event lines of the worker: which output lines count as events and what their fields
// hold, and the request writer's text.
#include "voice/worker_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavro::voice::parseWorkerEvent;
using tavro::voice::WorkerEvent;

struct LineCase {
    // Shown through SCOPED_TRACE, so a failing row can be told from the others in the loop.
    const char* name;
    std::string line;
    // When this is false the expected columns after it are placeholders that the loop does not
    // compare.
    bool accepted;
    std::string event;
    std::string stage;
    std::string message;
    double value;
};

TEST(WorkerEvent, LinesAreEventsOnlyWhenTheyAreOneObjectWithATextName) {
    // A bad name refuses the whole line, while a bad optional field only falls back to its
    // default: a numeric event is refused, but a numeric stage reads as "". Numbers outside 0..1
    // are clamped, so 2 gives 1.0 and -3 gives 0.0, and the text "0.5" is not converted but gives
    // 0.0. After the object only white space may follow, which is why a left-over CR passes and a
    // second object does not.
    const LineCase cases[] = {
        {"progress", R"({"event":"progress","stage":"Convirtiendo","value":0.4})", true, "progress",
         "Convirtiendo", "", 0.4},
        {"blank before the brace", R"( {"event":"progress","value":0.5})", false, "", "", "", 0},
        {"tab before the brace", "\t{\"event\":\"progress\"}", false, "", "", "", 0},
        {"truncated object", R"({"event":"progress","value":0.)", false, "", "", "", 0},
        {"array of events", R"([{"event":"progress"}])", false, "", "", "", 0},
        {"numeric event", R"({"event":3})", false, "", "", "", 0},
        {"null event", R"({"event":null})", false, "", "", "", 0},
        {"no event key", R"({"stage":"x"})", false, "", "", "", 0},
        {"text after the object", R"({"event":"result"} x)", false, "", "", "", 0},
        {"two objects", R"({"event":"result"}{"event":"error"})", false, "", "", "", 0},
        {"blanks after the object", "{\"event\":\"result\"}   ", true, "result", "", "", 0},
        {"CR line end left in", "{\"event\":\"result\"}\r", true, "result", "", "", 0},
        {"CR inside a cut line", "{\"event\":\"res\r", false, "", "", "", 0},
        {"empty line", "", false, "", "", "", 0},
        {"plain text", "Traceback (most recent call last):", false, "", "", "", 0},
        {"invalid UTF-8 inside a text", "{\"event\":\"x\xff\"}", false, "", "", "", 0},
        {"value above one", R"({"event":"progress","value":2})", true, "progress", "", "", 1.0},
        {"value 1.7", R"({"event":"progress","value":1.7})", true, "progress", "", "", 1.0},
        {"value below zero", R"({"event":"progress","value":-3})", true, "progress", "", "", 0.0},
        {"value -0.2", R"({"event":"progress","value":-0.2})", true, "progress", "", "", 0.0},
        {"value as text", R"({"event":"progress","value":"0.5"})", true, "progress", "", "", 0.0},
        {"integer value", R"({"event":"progress","value":1})", true, "progress", "", "", 1.0},
        {"stage as number", R"({"event":"progress","stage":5,"value":0.5})", true, "progress", "", "", 0.5},
        {"error with message", R"({"event":"error","message":"Sin memoria"})", true, "error", "",
         "Sin memoria", 0},
        {"message not text", R"({"event":"error","message":["a"]})", true, "error", "", "", 0},
        {"unicode kept", R"({"event":"progress","stage":"Separaci\u00f3n \u266a"})", true, "progress",
         "Separaci\xc3\xb3n \xe2\x99\xaa", "", 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerEvent event;
        // These marks differ from what any row expects, so a parser that writes into the event
        // before it has decided to refuse the line is caught. 0.125 is exact in binary, which lets
        // the check below use plain equality.
        event.event = "untouched";
        event.value = 0.125;
        const bool accepted = parseWorkerEvent(c.line, event);
        EXPECT_EQ(accepted, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(event.event, "untouched");
            EXPECT_EQ(event.value, 0.125);
            continue;
        }
        EXPECT_EQ(event.event, c.event);
        EXPECT_EQ(event.stage, c.stage);
        EXPECT_EQ(event.message, c.message);
        EXPECT_DOUBLE_EQ(event.value, c.value);
        ASSERT_TRUE(event.raw.is_object());
        // The name has to be found in the raw object as well as in the parsed field, since callers
        // can read further keys from there.
        EXPECT_EQ(event.raw.at("event"), c.event);
    }
}

TEST(WorkerEvent, AnAcceptedLineResetsEveryFieldAndKeepsTheWholeObject) {
    // One event object takes both lines on purpose. The second line has no stage, message or
    // value, so anything left from the first ("A", "m", 0.7) would show in the checks.
    WorkerEvent event;
    ASSERT_TRUE(parseWorkerEvent(
        R"({"event":"progress","stage":"A","message":"m","value":0.7,"device":"cpu"})", event));
    ASSERT_TRUE(parseWorkerEvent(R"({"event":"epoch","epoch":3})", event));
    EXPECT_EQ(event.event, "epoch");
    EXPECT_EQ(event.stage, "");
    EXPECT_EQ(event.message, "");
    EXPECT_EQ(event.value, 0.0);
    // Comparing the whole object proves two things: "epoch", which has no field of its own, is
    // kept, and "device" from the first line is gone.
    EXPECT_EQ(event.raw, nlohmann::json::parse(R"({"event":"epoch","epoch":3})"));
}

TEST(WorkerRequest, IsCompactSortedRawUtf8AndNeverThrowsOnForeignBytes) {
    nlohmann::json request;
    // The keys go in as zeta, input, a and are expected as a, input, zeta, at the nested level too
    // (y, b becomes b, y).
    request["zeta"] = 1;
    request["input"] = "/m\xc3\xbasica/Canci\xc3\xb3n \xe2\x99\xaa.wav";
    request["a"] = {{"y", 2.5}, {"b", true}};
    EXPECT_EQ(tavro::voice::dumpRequest(request),
              "{\"a\":{\"b\":true,\"y\":2.5},\"input\":\"/m\xc3\xbasica/Canci\xc3\xb3n \xe2\x99\xaa.wav\","
              "\"zeta\":1}");

    // A file name stored as Latin-1 bytes: written with a replacement character.
    nlohmann::json foreign;
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a '.' follows it here. A strict dump
    // of the json library throws on such text; the writer has to put U+FFFD (EF BF BD) for that
    // one byte and keep ".pth" whole.
    foreign["model"] = std::string("/voces/Jos\xe9.pth");
    std::string text;
    EXPECT_NO_THROW(text = tavro::voice::dumpRequest(foreign));
    EXPECT_EQ(text, "{\"model\":\"/voces/Jos\xef\xbf\xbd.pth\"}");
}

}  // namespace
