// The tray's update item.
#pragma once

#include <string_view>

namespace app {

class App;

// The update item's text and enabled flag at start.
inline constexpr std::string_view kUpdateIdleText = "Check for updates";
inline constexpr std::string_view kNoFeedText = "Install preview updates from the dev website";

// Starts the daily update schedule on a worker thread when the program has
// an update feed.
void start_update_schedule(App& app, bool update_feed);

// The daily schedule, on a worker thread. Update checks are not part of the
// program yet: it returns at once.
void schedule_update_checks(App& app);

// A click on the update item. Update checks are not part of the program yet:
// it does nothing.
void click_update(App& app);

}  // namespace app
