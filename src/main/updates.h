// The tray's update item: manual and daily checks of the update feed, the
// download of a found update, the rules that refuse an install while a
// capture or the start-up recovery is under way, the install on a worker
// thread and the restart into the new version.
//
// Every change of `Updates`, of the tray item and of the capture phase is
// made on the main thread; the check, the download, the install and the
// schedule run on worker threads and hand their results over with `on_main`.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/update_state.h"
#include "update/found_update.h"
#include "update/service.h"
#include "util/expected.h"

namespace app {

class App;

// The update service and, once an installed update asks for it, the program
// to restart into. `main` makes it; `restart` is written on the main thread
// and read by `main` after the run loop ended.
struct Updater {
    update::Service service;
    std::optional<std::filesystem::path> restart;
};

// The item's text and enabled flag when there is no update feed.
inline constexpr std::string_view kNoFeedText = "Install preview updates from the dev website";

// The refusals of a finished download.
inline constexpr std::string_view kRefusedRecovering =
    "Update not started: a capture from the last run is still being saved.";
inline constexpr std::string_view kRefusedCapture =
    "Update not started: finish the capture and close the preview first.";
inline constexpr std::string_view kRefusedInstalling = "The update is already installing.";

// The time limits of a check and of a download.
inline constexpr std::chrono::seconds kCheckTimeout{30};
inline constexpr std::chrono::seconds kReadTimeout{60};
inline constexpr std::chrono::seconds kDownloadTimeout{3600};

// Shows the current state's text and enabled flag on the item. Main thread,
// after the tray exists.
void show_update(App& app);

// Starts a check (`manual`: the user asked for it). Main thread.
void check_update(App& app, bool manual);

// A click on the update item: downloads the offered update, or starts a
// manual check. Main thread.
void click_update(App& app);

// The download task: downloads and verifies the archive of `found`, then
// posts `downloaded`.
void update_clicked(App& app, update::FoundUpdate found);

// A finished download, on the main thread: refuses, or starts the install.
void downloaded(App& app, update::FoundUpdate found,
                util::Expected<std::string, std::string> archive);

// Puts the item into Failed and shows "Error: update: {}". Main thread.
void update_failed(App& app, const std::string& failure);

// The main thread's part once a check has ended; dropped when `generation`
// moved on since the check started.
void check_finished(App& app, update::CheckResult result, std::uint64_t generation, bool manual);

// The main thread's part once an install has ended: the restart, or the
// failure.
void install_finished(App& app, const update::FoundUpdate& found, update::Outcome outcome);

// Starts the daily schedule on a worker thread when the program has an
// update feed.
void start_update_schedule(App& app, bool update_feed);

// The wall clock of the daily schedule.
class ScheduleClock {
public:
    virtual ~ScheduleClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Sleeps; false ends the schedule (only a test's clock says so).
    virtual bool sleep_for(std::chrono::system_clock::duration d) = 0;
};

// The daily schedule: the first check 60 s after the start, then every
// 86400 s; the setting `daily_update_check` is read at every due time, and a
// clock set back moves the due time no further than one interval ahead.
// Sleeps at most 600 s at a time. Never returns with the real clock.
void schedule_update_checks(App& app);
void schedule_update_checks(App& app, ScheduleClock& clock);

// Runs the restart an installed update asked for: returns at once when none
// was asked for, else only when it failed. Called by `main` after the run
// loop ended.
util::Expected<void, std::string> restart_after_update(App& app);

}  // namespace app
