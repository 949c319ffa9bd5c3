// The setup hook that the shell runs once on the main thread when the run
// loop is ready: tray menu, hotkeys, status line, the page the user needs at
// start, and the background work of the start.
#pragma once

#include <functional>
#include <vector>

#include "main/shell.h"
#include "settings/settings.h"

namespace app {

class App;

Status setup(App& app);

// The tray menu in display order: status, separator, the three capture
// items, the delay check item, separator, settings, update, quit.
std::vector<MenuItem> tray_menu(const settings::Settings& loaded, bool update_feed);

// Which page the user needs at start.
enum class StartPage { None, Settings, PermissionSetup };

// The permission decision. `accessibility_granted` is asked only when the
// setup was not completed and Screen Recording is granted.
StartPage start_page(bool screen_recording_granted, bool setup_completed,
                     const std::function<bool()>& accessibility_granted);

}  // namespace app
