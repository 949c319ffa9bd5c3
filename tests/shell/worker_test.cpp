// What a worker thread of the shell runs: an exception thrown by its task
// ends that task with one line on stderr, never the program.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/gtk_shell.h"

namespace shell {
namespace {

TEST(WorkerTask, AnExceptionEndsTheTaskNotTheProgram) {
    struct Case {
        const char* what;
        std::function<void()> task;
        std::string line;
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); },
         "a worker task ended with an exception: std::bad_alloc\n"},
        {"a standard exception", [] { throw std::runtime_error("no more files"); },
         "a worker task ended with an exception: no more files\n"},
        {"anything else", [] { throw 7; }, "a worker task ended with an exception\n"},
        {"nothing", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        // On a thread of its own, as spawn() runs it: an exception leaving
        // the thread would end the test program.
        std::thread worker([&c] { GtkShell::run_task(c.task); });
        worker.join();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace shell
