// Waiting inside a GTK test program: the main loop keeps running (pages load,
// shell callbacks fire) while the test waits for a condition or a command.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// The ceiling of a wait for something that does come: pages load, windows
// map, calls answer. Far beyond the slowest such wait seen on a machine
// loaded past its core count, so that it is reached only when something
// hangs, never because the machine is slow.
inline constexpr std::chrono::seconds kHangCeiling{120};

// Runs the main loop until `done` or the time is up; false when the time ran out.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = kHangCeiling) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // A tick, so that the loop wakes up to look at `done` and the clock.
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

// Runs xdotool with `args` while the main loop keeps serving the pages; its
// exit status, or -1 when it did not start or did not end within the ceiling
// (it is then killed).
inline int xdotool(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"xdotool"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
    if (!process) {
        ADD_FAILURE() << "xdotool: " << (error ? error->message : "it did not start");
        g_clear_error(&error);
        return -1;
    }
    bool finished = false;
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; },
        &finished);
    if (!wait_for([&] { return finished; })) {
        g_subprocess_force_exit(process);
        wait_for([&] { return finished; }, std::chrono::seconds(5));
    }
    const int status =
        g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
    return finished ? status : -1;
}

}  // namespace test_support
