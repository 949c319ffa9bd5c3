/*
 * Lets worker threads run a task on the main thread and wait for it. call posts an idle source
 * whose run_pending moves a shared Pending from Waiting to Running to Done under the Shared mutex,
 * then wakes waiters through the condition variable. end sets the shared flag, so tasks not yet
 * started are skipped and their callers wake. The caller and the source each hold the Pending, so
 * either may outlive the other.
 */
#include "shell/main_calls.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace shell {

struct MainCalls::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

namespace {

// One call's life: the main thread moves it from Waiting to Running to Done;
// a caller released by the end moves it from Waiting to Dropped, after which
// the main thread leaves it alone.
enum class Step { Waiting, Running, Done, Dropped };

struct Pending {
    std::shared_ptr<MainCalls::Shared> shared;
    std::function<void()> task;
    Step step = Step::Waiting;
};

gboolean run_pending(gpointer data) {
    auto& pending = *static_cast<std::shared_ptr<Pending>*>(data);
    auto& shared = *pending->shared;
    {
        std::lock_guard lock(shared.mutex);
        // A call its caller already dropped, or any call after end, is skipped without running the
        // task.
        if (pending->step != Step::Waiting || shared.ended) return G_SOURCE_REMOVE;
        pending->step = Step::Running;
    }
    pending->task();
    pending->task = nullptr;  // what it holds goes on the thread that ran it
    {
        std::lock_guard lock(shared.mutex);
        pending->step = Step::Done;
    }
    shared.changed.notify_all();
    return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); }

}  // namespace

MainCalls::MainCalls(std::thread::id main) : main_(main), shared_(std::make_shared<Shared>()) {}

bool MainCalls::call(std::function<void()> task) const {
    if (std::this_thread::get_id() == main_) {
        // After end, even the main thread refuses, so no task runs once the loop is over.
        if (ended()) return false;
        task();
        return true;
    }
    auto pending = std::make_shared<Pending>();
    pending->shared = shared_;
    pending->task = std::move(task);
    {
        // Checked before attaching, so once end is seen nothing new is posted for the main loop.
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) return false;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_pending, new std::shared_ptr<Pending>(pending),
                          free_pending);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);

    std::unique_lock lock(shared_->mutex);
    // A task that is already Running is waited for even after end, so it never outlives the caller
    // whose state it may use.
    shared_->changed.wait(lock, [&] {
        return pending->step == Step::Done ||
               (shared_->ended && pending->step == Step::Waiting);
    });
    if (pending->step == Step::Done) return true;
    // Set under the lock, so a source that runs later sees Dropped and leaves the task alone.
    pending->step = Step::Dropped;
    return false;
}

void MainCalls::end() const {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->ended = true;
    }
    shared_->changed.notify_all();
}

bool MainCalls::ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
}

}  // namespace shell
