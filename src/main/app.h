// The application handle: what every handler, main-thread task and worker
// thread of the program reaches the desktop, the configuration and the shared
// state through.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/product_config.h"
#include "main/services.h"
#include "main/shell.h"
#include "main/state.h"
#include "permission/permission.h"

namespace guide {
class Desktop;
}

namespace app {

struct Updater;

// The tray handles that later work changes: the tray icon (there is one per
// program, owned by the shell) and the three menu items addressed by id.
struct Tray {
    std::string status = "status";
    std::string delay = "delay";
    std::string update = "update";
};

class App {
public:
    App(Shell& shell, const config::ProductConfig& config, State& state,
        permission::Platform permissions)
        : shell(shell), config(config), state(state), permissions(std::move(permissions)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Shell& shell;
    const config::ProductConfig& config;
    State& state;
    // What the permission tests ask the desktop.
    permission::Platform permissions;
    // The desktop and text readers of captures, and the capture road's waits.
    Services services;
    Timings timings;
    // Built by the setup hook once the tray icon exists; main thread only.
    // Before that there is no tray and no status line.
    std::optional<Tray> tray;
    // The status text shown last (set_status); main thread only.
    std::string status_text;
    // The capture hotkeys not available now, by label: why (the hotkey note
    // is made of them); main thread only.
    std::map<std::string, std::string> hotkey_failures;
    // The guide's panel and its view of the desktop; none: guides run
    // without a panel and never see the settings program.
    guide::Desktop* guide_desktop = nullptr;
    // The update service and the restart it may ask for; none in a program
    // that cannot install updates.
    Updater* updater = nullptr;
};

// Runs `task` on the main thread later, with the application handle; returns
// at once. A task that cannot be delivered (the loop is gone) never runs.
void on_main(App& app, std::function<void(App&)> task);

// Runs `task` on a new detached thread with the application handle.
void spawn(App& app, std::function<void(App&)> task);

}  // namespace app
