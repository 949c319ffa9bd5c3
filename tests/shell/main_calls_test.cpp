/*
 * Checks shell::MainCalls, which lets a worker thread run a task on the main thread of the default
 * GLib main context and blocks the worker until that task has run. `call()` returns true once its
 * task ran and false after `end()`; on the main thread itself the task runs at once. The tests
 * turn the main loop by hand with `g_main_context_iteration`, so each case decides when queued
 * tasks get their turn. `end()` frees workers that are still waiting, and tasks left in the queue
 * at that point never run.
 */
#include "shell/main_calls.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace shell {
namespace {

using namespace std::chrono_literals;

// Runs the default main context until `done` (or 20 s).
bool iterate_until(const std::function<bool()>& done) {
    // The 20 s bound makes a lost wakeup fail the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The iteration does not block, so `done()` is checked again even when no source is ready;
        // the 1 ms sleep keeps the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(MainCalls, AWorkersTaskRunsOnTheMainThreadBeforeTheCallReturns) {
    MainCalls calls;
    const auto main = std::this_thread::get_id();
    std::vector<int> ran;  // touched by the main thread only, read after join
    std::atomic<int> answered{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            // i is captured by value, so each task pushes its own index even though the loop moves
            // on.
            bool ok = calls.call([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), main);
                ran.push_back(i);
            });
            EXPECT_TRUE(ok);
            // The call has returned only once its task ran.
            EXPECT_EQ(answered.load(), i);
            // The counter only moves after the check, so the main thread stops iterating once it
            // reads 3, which is after the third call has returned.
            answered = i + 1;
        }
    });
    ASSERT_TRUE(iterate_until([&] { return answered == 3; }));
    worker.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(MainCalls, OnTheMainThreadTheTaskRunsAtOnce) {
    MainCalls calls;
    int ran = 0;
    // On the main thread the task runs inside `call()` itself, with no queue and no loop
    // iteration.
    EXPECT_TRUE(calls.call([&] { ++ran; }));
    EXPECT_EQ(ran, 1) << "no main loop iteration was needed";
    calls.end();
    // After `end()` even a call on the main thread fails without running its task.
    EXPECT_FALSE(calls.call([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(MainCalls, TheEndReleasesAWaitingWorkerAndItsTaskNeverRuns) {
    MainCalls calls;
    std::atomic<bool> started{false}, returned{false}, result{true}, ran{false};
    std::thread worker([&] {
        started = true;
        result = calls.call([&] { ran = true; });
        returned = true;
    });
    // The main loop is never iterated, so the worker waits until the end.
    while (!started) std::this_thread::yield();
    // This gives the worker time to enter `call()` and block; `returned` still being false shows
    // that it waits while the loop is idle.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    calls.end();
    worker.join();
    EXPECT_FALSE(result);
    // The task is still queued; the main loop drops it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(calls.ended());

    // A call made after the end, from a thread that never called before, returns false without
    // waiting, so the join returns.
    std::thread late([&] { result = calls.call([&] { ran = true; }); });
    late.join();
    EXPECT_FALSE(result) << "after the end a call fails at once";
    EXPECT_FALSE(ran);
}

TEST(MainCalls, ATaskThatEndsTheLoopStillCountsAsRun) {
    MainCalls calls;
    std::atomic<int> result{-1};
    // The task ends the loop while it runs, yet its call still returns true, stored as 1; -1 marks
    // that the call has not returned yet.
    std::thread worker([&] { result = calls.call([&] { calls.end(); }); });
    ASSERT_TRUE(iterate_until([&] { return result != -1; }));
    worker.join();
    EXPECT_EQ(result, 1);
}

TEST(MainCalls, BusyWorkersAreAllReleasedWhenTheLoopEnds) {
    MainCalls calls;
    std::atomic<int> runs{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            // Each worker calls again until a call returns false, which here only `end()` brings
            // about.
            while (calls.call([&] { ++runs; })) {
            }
        });
    }
    // Past 200 runs, all four workers are in a steady stream of calls when the end comes.
    ASSERT_TRUE(iterate_until([&] { return runs > 200; }));
    calls.end();
    for (auto& t : workers) t.join();  // would hang if a waiter were left behind
    // Read after every worker has joined, so no call is still in flight; draining the loop
    // afterwards must leave the count unchanged.
    const int at_end = runs;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(runs, at_end) << "nothing runs after the end";
}

}  // namespace
}  // namespace shell
