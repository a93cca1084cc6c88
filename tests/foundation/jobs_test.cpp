// Job manager and progress mirror, driven as the UI thread drives them.
#include "foundation/jobs.h"
#include "foundation/job_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <future>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using tavro::Job;
using tavro::JobManager;

// Polls until the manager is idle (or a generous limit passes).
void drain(JobManager& jobs) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (jobs.busy() && std::chrono::steady_clock::now() < limit) {
        jobs.poll();
        std::this_thread::sleep_for(1ms);
    }
}

// A latch the test opens to let job threads go on.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

TEST(Jobs, IdsStartAtOneAndAreNeverReused) {
    JobManager jobs;
    EXPECT_EQ(jobs.submit("a", [](Job&) { return JobManager::Completion{}; }), 1);
    EXPECT_EQ(jobs.submit("b", [](Job&) { return JobManager::Completion{}; }), 2);
    drain(jobs);
    EXPECT_EQ(jobs.submit("c", [](Job&) { return JobManager::Completion{}; }), 3);
    drain(jobs);
}

// The program's log: a line when a job starts and one when its completion has run, only when
// asked for (headless users of the manager print nothing).
TEST(Jobs, LogLinesNameEachJobAtItsStartAndEnd) {
    for (const bool logged : {false, true}) {
        JobManager jobs;
        tavro::setJobLogLines(logged);
        testing::internal::CaptureStdout();
        jobs.submit("Cargando voz.wav", [](Job&) { return JobManager::Completion{[] { std::printf("done\n"); }}; });
        drain(jobs);
        const std::string out = testing::internal::GetCapturedStdout();
        tavro::setJobLogLines(false);
        EXPECT_EQ(out, logged ? "[trabajo] Cargando voz.wav\ndone\n[trabajo hecho] Cargando voz.wav\n" : "done\n");
    }
}

TEST(Jobs, CompletionsRunOnThePollingThreadInSubmissionOrder) {
    JobManager jobs;
    Gate gate;
    std::vector<int> order;
    std::vector<std::thread::id> ran;
    // Job 2 finishes first, yet job 1's completion must run first when one poll finds both.
    std::atomic<Job*> first{nullptr}, second{nullptr};
    jobs.submit("primero", [&, f = gate.future](Job& job) {
        first = &job;
        f.wait();
        return [&] {
            order.push_back(1);
            ran.push_back(std::this_thread::get_id());
        };
    });
    jobs.submit("segundo", [&](Job& job) {
        second = &job;
        return [&] {
            order.push_back(2);
            ran.push_back(std::this_thread::get_id());
        };
    });
    const auto waitDone = [](std::atomic<Job*>& job) {
        while (!job.load() || !job.load()->done.load()) std::this_thread::sleep_for(1ms);
    };
    waitDone(second);
    gate.open();
    waitDone(first);
    jobs.poll();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(ran.size(), 2u);
    for (auto id : ran) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(jobs.busy());
}

// A poll with a budget stops starting completions once the budget is spent (running one at
// least); the finished jobs left keep their order before a job submitted since, and stay busy.
TEST(Jobs, APollWithABudgetLeavesTheRestInOrderForTheNextPoll) {
    JobManager jobs;
    std::vector<int> order;
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i)
        jobs.submit("trabajo", [&, i](Job&) {
            ++done;
            return [&, i] {
                order.push_back(i);
                std::this_thread::sleep_for(20ms);
            };
        });
    // Every work has returned (progress 1.0 is stored just before the job's end).
    const auto allReturned = [&] {
        for (const auto& row : jobs.snapshot())
            if (row.progress < 1.0) return false;
        return true;
    };
    while (done.load() < 6 || !allReturned()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    jobs.poll(1ms);
    EXPECT_EQ(order, (std::vector<int>{0}));
    EXPECT_TRUE(jobs.busy());
    EXPECT_EQ(jobs.snapshot().size(), 5u);
    jobs.submit("despues", [&](Job&) { return [&] { order.push_back(99); }; });
    jobs.poll(50ms);  // two or three more
    ASSERT_GE(order.size(), 2u);
    ASSERT_LE(order.size(), 4u);
    drain(jobs);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 99}));
    EXPECT_FALSE(jobs.busy());
}

TEST(Jobs, BusyAndSnapshotUntilCollected) {
    JobManager jobs;
    Gate gate;
    jobs.submit("Preescucha", [f = gate.future](Job& job) {
        job.progress = 0.25;
        f.wait();
        return JobManager::Completion{};
    });
    const auto waitProgress = [&](double p) {
        for (int i = 0; i < 5000; ++i) {
            auto rows = jobs.snapshot();
            if (rows.size() == 1 && rows[0].progress == p) return rows[0];
            std::this_thread::sleep_for(1ms);
        }
        return tavro::JobInfo{};
    };
    const tavro::JobInfo running = waitProgress(0.25);
    EXPECT_EQ(running.id, 1);
    EXPECT_EQ(running.name, "Preescucha");
    gate.open();
    // Finished but not collected: still listed, at 1.0, and busy.
    EXPECT_EQ(waitProgress(1.0).name, "Preescucha");
    EXPECT_TRUE(jobs.busy());
    jobs.poll();
    EXPECT_FALSE(jobs.busy());
    EXPECT_TRUE(jobs.snapshot().empty());
}

TEST(Jobs, ThrowingWorkIsCollectedWithoutCompletionAndReported) {
    JobManager jobs;
    bool otherRan = false;
    testing::internal::CaptureStderr();
    jobs.submit("Exportar", [](Job& job) -> JobManager::Completion {
        job.progress = 0.5;
        throw std::runtime_error("disco lleno");
    });
    jobs.submit("otro", [&](Job&) { return [&] { otherRan = true; }; });
    jobs.waitAll();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(jobs.busy());
    EXPECT_TRUE(otherRan);
    EXPECT_NE(err.find("Exportar"), std::string::npos) << err;
    EXPECT_NE(err.find("disco lleno"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(Jobs, ThrowingWorkEndsAtFullProgress) {
    JobManager jobs;
    Gate gate;
    testing::internal::CaptureStderr();
    jobs.submit("x", [f = gate.future](Job&) -> JobManager::Completion {
        f.wait();
        throw 42;
    });
    gate.open();
    for (int i = 0; i < 5000 && jobs.snapshot().at(0).progress != 1.0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(jobs.snapshot().at(0).progress, 1.0);
    jobs.poll();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\"x\""), std::string::npos);
    EXPECT_FALSE(jobs.busy());
}

TEST(Jobs, WaitAllReturnsAfterTheCompletionsRan) {
    JobManager jobs;
    int completions = 0;
    for (int i = 0; i < 4; ++i) {
        jobs.submit("lento", [&](Job&) {
            std::this_thread::sleep_for(30ms);
            return [&] { ++completions; };
        });
    }
    jobs.waitAll();
    EXPECT_EQ(completions, 4);
    EXPECT_FALSE(jobs.busy());
    jobs.waitAll();  // empty list: just polls
    EXPECT_EQ(completions, 4);
}

TEST(Jobs, CompletionMaySubmitAJobForALaterPoll) {
    JobManager jobs;
    bool secondDone = false;
    jobs.submit("uno", [&](Job&) {
        return [&] { jobs.submit("dos", [&](Job&) { return [&] { secondDone = true; }; }); };
    });
    jobs.waitAll();
    EXPECT_TRUE(jobs.busy());  // the job submitted by the completion is still listed
    EXPECT_FALSE(secondDone);
    drain(jobs);
    EXPECT_TRUE(secondDone);
}

TEST(Jobs, CancelAllAndDestructorSetTheCancelRequest) {
    std::atomic<int> sawCancel{0};
    bool completed = false;
    {
        JobManager jobs;
        const auto work = [&](Job& job) {
            while (!job.cancel.load()) std::this_thread::sleep_for(1ms);
            ++sawCancel;
            return [&] { completed = true; };
        };
        jobs.submit("a", work);
        jobs.cancelAll();
        jobs.waitAll();
        EXPECT_EQ(sawCancel.load(), 1);
        EXPECT_TRUE(completed);
        completed = false;
        jobs.submit("b", work);  // the destructor cancels it, waits and runs its completion
    }
    EXPECT_EQ(sawCancel.load(), 2);
    EXPECT_TRUE(completed);
}

TEST(Jobs, DestructorAlsoWaitsForJobsSubmittedByCompletions) {
    std::atomic<bool> lateFinished{false};
    {
        JobManager jobs;
        jobs.submit("uno", [&](Job&) {
            return [&] {
                jobs.submit("tarde", [&](Job&) {
                    std::this_thread::sleep_for(50ms);
                    lateFinished = true;
                    return JobManager::Completion{};
                });
            };
        });
    }
    EXPECT_TRUE(lateFinished.load());
}

TEST(ProgressMirror, CallsAtOnceThenEvery30msAndOnceMoreOnStop) {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::vector<Clock::time_point> calls;
    std::atomic<double> worker{0.0}, mirrored{0.0};
    const auto start = Clock::now();
    tavro::ProgressMirror mirror([&] {
        mirrored = worker.load();
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(Clock::now());
    });
    std::this_thread::sleep_for(200ms);
    worker = 1.0;  // the worker's final state, set just before stopping
    const auto stopAt = Clock::now();
    mirror.stop();
    EXPECT_EQ(mirrored.load(), 1.0);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_LT(calls.front() - start, 30ms);  // first call before any sleep
    // Every regular interval is at least the 30 ms sleep (the last call follows stop).
    for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_GE(calls[i] - calls[i - 1], 29ms) << i;
    // No more calls than one per 30 ms, plus the first and the final one.
    EXPECT_LE(calls.size(), size_t((stopAt - start) / 30ms) + 2);
    const size_t count = calls.size();
    mirror.stop();  // second stop: nothing happens
    EXPECT_EQ(calls.size(), count);
}

TEST(ProgressMirror, StoppedAtOnceStillCallsAtLeastOnce) {
    std::atomic<int> n{0};
    tavro::ProgressMirror mirror([&] { ++n; });
    mirror.stop();
    EXPECT_GE(n.load(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    mirror.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5ms);
}

}  // namespace
