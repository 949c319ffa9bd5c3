// Worker threads that wait for the main thread: a call is posted to the
// default GLib main context and its caller sleeps until the task has run, or
// until the main loop has ended, whichever comes first. Once ended, no task
// posted here runs any more, so a worker is never left waiting at exit.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace shell {

class MainCalls {
public:
    // `main` is the thread that iterates the default main context.
    explicit MainCalls(std::thread::id main = std::this_thread::get_id());

    // Runs `task` on the main thread and returns once it has run: true; false,
    // without running it, once end() was called (before the call or while it
    // waited). On the main thread itself the task runs at once.
    bool call(std::function<void()> task) const;

    // Releases every waiting caller with false; calls made later fail at once.
    // Any thread; a task that is running already finishes first.
    void end() const;

    bool ended() const;

    struct Shared;

private:
    std::thread::id main_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace shell
