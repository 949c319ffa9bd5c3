// What the guide run needs from the desktop: samples of the settings
// program and the displays, a monotonic clock and a sleep for the watcher,
// and the floating panel.
#pragma once

#include <chrono>
#include <vector>

#include "guide/guide.h"
#include "guide/panel.h"
#include "permission/permission.h"

namespace guide {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Any thread.
    virtual SettingsApp settings_app() = 0;
    // Every active display in global points; empty when they cannot be read.
    virtual std::vector<Rect> screens() = 0;
    virtual Time now() = 0;
    virtual void sleep(std::chrono::milliseconds period) = 0;

    // Whether the caller runs on the main thread.
    virtual bool on_main_thread() = 0;

    // The panel; main thread only.
    // Makes a new hidden panel for the permission, dropping an older one.
    // `action` is called on the main thread when the panel's close button is
    // pressed or its row was dropped on a target that took it.
    virtual void open(permission::Permission p, ActionCallback action) = 0;
    // Shows the panel at `place` in `mode`: the content is made anew only
    // when the mode changes, the panel moves only when the place changes,
    // and it is raised only when it was not shown. Nothing without a panel.
    virtual void show(const Rect& place, PanelMode mode) = 0;
    // Takes the panel off the screen; nothing without a panel.
    virtual void hide() = 0;
    // Takes the panel off the screen and drops it; nothing without a panel.
    virtual void close() = 0;
};

}  // namespace guide
