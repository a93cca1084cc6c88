// Child-process runner: line splitting, exit codes, arguments passed without a shell,
// programs that cannot start, time-out and cancel of silent and flooding children together
// with their grandchildren, and descriptors that must not leak into the child.
#include "foundation/process.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs a helper program through runProcess and checks what comes back: lines, exit code and
// elapsed time. The helper's first argument picks its behaviour, such as printing, staying silent
// or flooding the pipe. runChild gathers one run into a RunResult. For the stop tests the helper
// prints the pid of a grandchild, which grandchildPid extracts and processEnded then looks up in
// /proc, to show that the whole family is gone. The time limits add kSlackMs to the runner's own
// 100 ms bound, so a heavily loaded machine can affect them.
const std::string kChild = TAVRO_PROCESS_CHILD;

// Scheduling slack allowed on top of the bounds the runner promises.
constexpr long long kSlackMs = 100;

struct RunResult {
    bool started = false;
    // Neither -1 nor a possible exit status (0 to 255), so a run that never sets the code is
    // noticed.
    int32_t exitCode = 12345;
    std::vector<std::string> lines;
    long long elapsedMs = 0;
};

// Runs the child to its end or stop, collecting lines through a callback that refers to the local
// result. By default there is no time limit and no cancel flag.
RunResult runChild(const std::vector<std::string>& argv, int32_t timeoutMs = 0,
                   const std::atomic<bool>* cancel = nullptr) {
    RunResult r;
    const auto t0 = Clock::now();
    r.started = tavro::runProcess(
        argv, [&r](const std::string& line) { r.lines.push_back(line); }, cancel, r.exitCode, timeoutMs);
    // The cast drops part milliseconds, so a wait of 300.9 ms counts as 300 and still meets a
    // lower bound of 300.
    r.elapsedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
    return r;
}

// Must match the helper's echo format, two lower-case digits per byte: "a;" gives "613b". The loop
// variable is unsigned because a negative char would index outside the digits.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The pid in a "grandchild <pid>" line.
pid_t grandchildPid(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) {
        // rfind with position 0 tests for a prefix; 11 is the length of "grandchild " with its
        // space.
        if (l.rfind("grandchild ", 0) == 0) return static_cast<pid_t>(std::atol(l.c_str() + 11));
    }
    // 0 stands for no such line, which is why callers assert a pid above 0 before using it.
    return 0;
}

// True when the process is gone or only a zombie waiting for its new parent.
bool processEnded(pid_t pid, long long waitMs = 500) {
    const auto deadline = Clock::now() + milliseconds(waitMs);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The program name stands in parentheses and may itself contain spaces or a ")", so the
        // search is for the last one. In "4321 (child) Z 1" it is at index 11 and the state letter
        // at 13.
        const std::size_t close = content.rfind(')');
        if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z')
            return true;
        // Checked after looking, so the process is examined at least once. The wait is needed
        // because a killed process can stay visible for a moment.
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

TEST(RunProcess, SplitsLinesAndPassesExitCodes) {
    struct Case {
        const char* text;  // escapes decoded by the child
        int code;
        std::vector<std::string> lines;
    };
    // The doubled backslashes send the escapes as text, and the child turns them into bytes. One
    // "\r" directly before "\n" belongs to the line break; other "\r" bytes stay in the line.
    const Case cases[] = {
        {"a\\r\\nb", 0, {"a", "b"}},
        {"\\n\\n", 0, {"", ""}},
        {"x\\r", 0, {"x\r"}},
        {"a\\r\\r\\nb\\n", 7, {"a\r", "b"}},
        {"", 0, {}},
        {"uno\\ndos\\n", 42, {"uno", "dos"}},
        {"\\r\\n", 1, {""}},
        {"can\\xc3\\xa7\\xc3\\xa3o\\n\\xff\\xfe", 255, {"can\xc3\xa7\xc3\xa3o", "\xff\xfe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunResult r = runChild({kChild, "print", c.text, std::to_string(c.code)});
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, c.code);
        // A final line break adds no extra line: "\n\n" gives two empty lines, not three, and
        // empty output gives none.
        EXPECT_EQ(r.lines, c.lines);
    }
}

TEST(RunProcess, ArgumentsArriveByteForByteWithoutShell) {
    const std::vector<std::string> args = {
        "with space",
        "\"double\" and 'single'",
        "-leading-dash",
        "--flag=value",
        "a;b",
        "$(touch tavro_pwned)",
        "`id`",
        "",
        "back\\slash\\",
        "line\nbreak",
        "*",
        "canci\xc3\xb3n \xc3\xb1",
        "|&><",
        "trailing\\\"",
        "  ",
        "%PATH% ${HOME}",
    };
    std::vector<std::string> argv{kChild, "echo"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = runChild(argv);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> expected;
    // Hex keeps one output line per argument: the break inside "line\nbreak" travels as 0a, and
    // the empty argument as an empty line.
    for (const std::string& a : args) expected.push_back(hex(a));
    EXPECT_EQ(r.lines, expected);
    // A shell would have run the touch command among the arguments and left this file in the
    // working directory.
    EXPECT_FALSE(std::filesystem::exists("tavro_pwned"));
}

TEST(RunProcess, ProgramThatCannotStartDeliversNothing) {
    const auto dir = tavro::test::makeTempDir("nostart");
    const std::string notExecutable = (dir / "plain.txt").string();
    // The script text is valid, so the missing execute permission is what keeps it from starting.
    std::ofstream(notExecutable) << "#!/bin/sh\necho hi\n";
    // The last case gives its length, 10, to keep the zero byte in the string. Program arguments
    // end at a zero byte, so the child would see just "nul".
    const std::vector<std::vector<std::string>> cases = {
        {"tavro-no-such-program-7f3a"},
        {"/nonexistent/folder/program", "arg"},
        {notExecutable},
        {dir.string()},                            // a folder
        {},                                        // no program at all
        {kChild, std::string("nul\0inside", 10)},  // cannot be passed unchanged
    };
    for (const auto& argv : cases) {
        SCOPED_TRACE(argv.empty() ? std::string("<empty>") : argv[0]);
        const RunResult r = runChild(argv);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_TRUE(r.lines.empty());
    }
    int32_t code = 0;
    // The program itself could start; the empty callback alone makes the runner refuse. The code
    // begins at 0 to show that it is set to -1.
    EXPECT_FALSE(tavro::runProcess({kChild, "echo"}, tavro::ProcessLineFn{}, nullptr, code, 0));
    EXPECT_EQ(code, -1);
}

TEST(RunProcess, StandardInputIsDevNull) {
    const RunResult r = runChild({kChild, "stdin"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.lines, std::vector<std::string>{"eof devnull"});
}

TEST(RunProcess, ChildEndedBySignalIsNotSuccess) {
    const RunResult r = runChild({kChild, "signal"});
    ASSERT_TRUE(r.started);
    // 128 plus the signal number, as shells report it: SIGTERM is 15, giving 143. This stays
    // distinct from the -1 of a run the runner stopped.
    EXPECT_EQ(r.exitCode, 128 + 15);
}

TEST(RunProcess, ZeroOrNegativeTimeOutNeverStops) {
    for (int32_t timeout : {0, -1, -20000}) {
        SCOPED_TRACE(timeout);
        const RunResult r = runChild({kChild, "wait", "300"}, timeout);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, 0);
        // The full 300 ms show that the child ended by itself, so a negative limit is not taken as
        // one already passed.
        EXPECT_GE(r.elapsedMs, 300);
    }
}

TEST(RunProcess, TimeOutEndsSilentAndFloodingChildrenWithGrandchild) {
    constexpr int32_t kTimeout = 400;
    for (const char* mode : {"silent", "flood"}) {
        SCOPED_TRACE(mode);
        const RunResult r = runChild({kChild, mode}, kTimeout);
        ASSERT_TRUE(r.started);
        // A stopped run still counts as started; -1 is what tells it from a normal end.
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_GE(r.elapsedMs, kTimeout);
        EXPECT_LE(r.elapsedMs, kTimeout + 100 + kSlackMs);
        const pid_t grandchild = grandchildPid(r.lines);
        ASSERT_GT(grandchild, 0);
        // The grandchild would sleep for 60 s, so its end within processEnded's half second means
        // it was stopped along with the child.
        EXPECT_TRUE(processEnded(grandchild));
        if (std::string(mode) == "flood") {
            // The flooding child writes blocks of 328 lines, so even one block passes this; the
            // silent child prints just its grandchild line.
            EXPECT_GT(r.lines.size(), 100u);
        }
    }
}

TEST(RunProcess, CancelEndsSilentAndFloodingChildrenWithGrandchild) {
    for (const char* mode : {"silent", "flood"}) {
        SCOPED_TRACE(mode);
        std::atomic<bool> cancel{false};
        Clock::time_point setAt;
        std::thread canceller([&] {
            std::this_thread::sleep_for(milliseconds(300));
            // Taken before the flag is set, so the measured delay cannot come out too short. The
            // plain variable is read after join, which makes this write visible.
            setAt = Clock::now();
            cancel.store(true);
        });
        RunResult r = runChild({kChild, mode}, 0, &cancel);
        const auto returnedAt = Clock::now();
        // Joined before the first ASSERT, because a failing one returns from the test and
        // destroying a thread still joinable ends the program.
        canceller.join();
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, -1);
        EXPECT_LE(std::chrono::duration_cast<milliseconds>(returnedAt - setAt).count(), 100 + kSlackMs);
        const pid_t grandchild = grandchildPid(r.lines);
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(processEnded(grandchild));
    }
}

TEST(RunProcess, CancelFlagAlreadySetStopsAtOnce) {
    std::atomic<bool> cancel{true};
    const RunResult r = runChild({kChild, "silent"}, 0, &cancel);
    // The flag is not a reason to refuse: the child is started first and then stopped.
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_LE(r.elapsedMs, 100 + kSlackMs);
}

TEST(RunProcess, DoesNotWaitForGrandchildHoldingThePipe) {
    // The grandchild keeps the output open for 5 s after the child exits.
    const RunResult r = runChild({kChild, "orphan"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    // Well under the 5 s for which the pipe stays open, so the run must end with the child's exit
    // and not with the end of the output.
    EXPECT_LT(r.elapsedMs, 1000);
    ASSERT_EQ(r.lines.size(), 2u);
    // Output written just before the exit is still delivered.
    EXPECT_EQ(r.lines[1], "done");
}

TEST(RunProcess, NoParentDescriptorReachesTheChild) {
    // A descriptor opened without close-on-exec, and the pipe of another run in progress.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    std::atomic<bool> stopOther{false};
    std::atomic<bool> otherStarted{false};
    std::thread other([&] {
        int32_t code = 0;
        // The first line shows that this second child is running with its pipe open, which is when
        // the descriptor check is of use. The 10 s limit ends the run even if the flag had no
        // effect.
        tavro::runProcess(
            {kChild, "silent"}, [&](const std::string&) { otherStarted = true; }, &stopOther, code, 10000);
    });
    while (!otherStarted) std::this_thread::sleep_for(milliseconds(2));

    const RunResult r = runChild({kChild, "fds"});
    stopOther = true;
    // The other run has to end before the asserts, since an early return would leave its thread
    // unjoined.
    other.join();
    ::close(leaky[0]);
    ::close(leaky[1]);
    ASSERT_TRUE(r.started);
    // The helper leaves out the descriptor it uses for listing, so the three standard ones are
    // what remains.
    EXPECT_EQ(r.lines, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(RunProcess, LineWithoutBreakIsCutAtTheCap) {
    // Two and a half caps without a break: expected as two full pieces, a half piece ended by the
    // line break, and then "end".
    const std::size_t total = tavro::kProcessLineCap * 2 + tavro::kProcessLineCap / 2;
    const RunResult r = runChild({kChild, "bigline", std::to_string(total)});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], std::string(tavro::kProcessLineCap, 'x'));
    EXPECT_EQ(r.lines[1], std::string(tavro::kProcessLineCap, 'x'));
    EXPECT_EQ(r.lines[2], std::string(tavro::kProcessLineCap / 2, 'x'));
    EXPECT_EQ(r.lines[3], "end");
}

TEST(RunProcess, CallbackThatThrowsLeavesNoChildRunning) {
    pid_t grandchild = 0;
    int32_t code = 0;
    EXPECT_THROW(tavro::runProcess(
                     {kChild, "silent"},
                     [&](const std::string& line) {
                         // Stored before throwing, because the exception leaves runProcess without
                         // a result to read the pid from.
                         grandchild = grandchildPid({line});
                         throw std::runtime_error("parse failed");
                     },
                     nullptr, code, 0),
                 std::runtime_error);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processEnded(grandchild));
}

TEST(RunProcess, RunnerForwardsUnchanged) {
    // Holds the function as a value, so code that takes a ProcessRunner can be given the real one;
    // lines and exit code must come through the same.
    const tavro::ProcessRunner runner = tavro::runProcess;
    std::vector<std::string> lines;
    int32_t code = 0;
    EXPECT_TRUE(runner(
        {kChild, "print", "ok\\n", "5"}, [&](const std::string& l) { lines.push_back(l); }, nullptr, code,
        0));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(lines, std::vector<std::string>{"ok"});
}

TEST(FindProgramOnPath, FindsOnlyExecutableFiles) {
    const auto a = tavro::test::makeTempDir("path-a");
    const auto b = tavro::test::makeTempDir("path-b");
    // This folder comes first in PATH, so the search has to go on past a match that cannot be run.
    std::ofstream(a / "tool") << "";  // not executable: skipped
    std::ofstream(b / "tool") << "#!/bin/sh\n";
    ::chmod((b / "tool").c_str(), 0755);
    // A folder with execute permission passes a check of permissions alone; it must be refused for
    // not being a file.
    std::filesystem::create_directory(a / "dir");
    ::chmod((a / "dir").c_str(), 0755);
    // The leading "::" puts two empty entries before the real folders.
    const std::string path = "::" + a.string() + ":" + b.string();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(tavro::findProgramOnPath("tool"), (b / "tool").string());
    EXPECT_EQ(tavro::findProgramOnPath("dir"), "");
    EXPECT_EQ(tavro::findProgramOnPath("missing"), "");
    EXPECT_EQ(tavro::findProgramOnPath(""), "");
    // A name that already contains a slash is checked where it is, not looked up in the PATH
    // folders, and needs execute permission just the same.
    EXPECT_EQ(tavro::findProgramOnPath((b / "tool").string()), (b / "tool").string());
    EXPECT_EQ(tavro::findProgramOnPath((a / "tool").string()), "");
}

}  // namespace
