// The live-capture step: every live screen image (the freeze of the displays,
// a window or screen capture, the region after a countdown) is taken with the
// program's own windows out of the way.
#pragma once

#include <thread>
#include <utility>

#include "main/app.h"
#include "record/record.h"

namespace app {

// Hides every window of the program, then has the main thread hide the
// guide panel and waits for it; answers whether "settings" was visible.
// Worker thread.
bool hide_own_windows(App& app);

// Shows the window "settings" again. Worker thread.
void show_settings_again(App& app);

// Runs a capture operation on the calling worker thread with the program's
// windows hidden: hides them, waits for the desktop to settle, takes the
// capture identity, captures, and shows "settings" again if it was visible.
// No other window is shown again. `hidden` runs on this thread once the
// windows are hidden, before the wait. Returns the identity and the
// operation's result.
template <class Op, class Hidden = void (*)()>
auto own_windows_out(App& app, Op&& op, Hidden&& hidden = [] {})
    -> std::pair<record::Shutter, decltype(op())> {
    const bool settings_shown = hide_own_windows(app);
    hidden();
    std::this_thread::sleep_for(app.timings.settle);
    record::Shutter shutter = record::Shutter::now();
    auto result = std::forward<Op>(op)();
    if (settings_shown) show_settings_again(app);
    return {std::move(shutter), std::move(result)};
}

}  // namespace app
