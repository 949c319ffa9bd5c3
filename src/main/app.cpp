/*
 * Hands a task to the main loop or to a new thread, together with the application handle.
 */
#include "main/app.h"

#include <utility>

namespace app {

void on_main(App& app, std::function<void(App&)> task) {
    // A raw pointer: the App must outlive every queued task.
    App* handle = &app;
    app.shell.on_main([handle, task = std::move(task)] { task(*handle); });
}

void spawn(App& app, std::function<void(App&)> task) {
    App* handle = &app;
    app.shell.spawn([handle, task = std::move(task)] { task(*handle); });
}

}  // namespace app
