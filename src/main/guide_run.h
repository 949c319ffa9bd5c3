// The permission guide's run: the page command that starts it, the watcher
// thread that samples the desktop, the main-thread tick that carries out the
// guide's steps, and its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guide/guide.h"
#include "guide/panel.h"
#include "permission/permission.h"
#include "util/expected.h"

namespace app {

class App;

// Hides the guide's floating panel, if one is shown. Main thread. The
// live-capture step calls it so that the panel never shows in a capture.
void hide_guide_panel(App& app);

// The command "start_guide": opens the permission's page of the settings
// program (for accessibility: turns the desktop's accessibility support on)
// and, unless the permission was already granted before, starts a guide on
// the main thread once the command has answered. Answers the opener's error
// text unchanged; no guide starts then. Main thread.
util::Expected<void, std::string> start_guide(App& app, permission::Permission p);

// Starts a guide for the permission, replacing a running one (which then
// gets no end): a new run number, a new hidden panel, a new watcher thread.
// Main thread; elsewhere the program stops.
void begin_guide(App& app, permission::Permission p);

// The watcher thread of run `run`: every 150 ms it samples the settings
// program, the displays and, every 7th time, the permission, and posts the
// sample to the main thread; it ends at its first look after the guide has
// ended or been replaced.
void watch_guide(App& app, std::uint64_t run);

// Applies one sample of run `run` on the main thread; a sample of an older
// run changes nothing.
void guide_tick(App& app, std::uint64_t run, const guide::SettingsApp& settings,
                std::vector<guide::Rect> screens, bool granted);

// Ends the guide of run `run` if it is still the running one: clears it and
// closes the panel; a granted permission also tells the window "settings"
// (event "permissions") and gives it the focus unless a capture is under way.
// Main thread.
void end_guide(App& app, std::uint64_t run, guide::GuideEnd why);

// What the panel's buttons and row report for run `run`. Main thread.
void guide_action(App& app, std::uint64_t run, guide::Action action);

}  // namespace app
