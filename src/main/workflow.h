// The capture workflow's state and the entry points that the tray, the
// hotkeys and the overlay pages call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/types.h"
#include "record/record.h"

namespace app {

class App;

// The capture phase kept in `Flow::phase`.
enum Phase : std::uint8_t {
    Idle = 0,          // no capture in progress
    Selecting = 1,     // displays being frozen, or region overlays shown
    CountingDown = 2,  // the countdown panel is shown and its timer runs
    Shooting = 3,      // a capture job runs
    Previewing = 4,    // the preview shows this capture's result or failure
    Installing = 5,    // an update is being installed
};

// The state of the capture in progress (the `workflow` field of `State`).
struct Flow {
    // The frozen display images of the current region selection; the index is
    // the overlay number.
    std::vector<capture::Capture> captures;
    // The capture identity taken when the displays were frozen.
    std::optional<record::Shutter> shutter;
    // A region drawn before a countdown: the display id and the rectangle in
    // that display image's pixels.
    std::optional<std::pair<std::uint32_t, capture::PixelRect>> pending_region;
    // Raised by every start and every cancel; never reset.
    std::uint64_t generation = 0;
    // The delay setting as it was when the capture started.
    bool delay = false;
    std::optional<capture::Mode> mode;
    std::uint8_t phase = Idle;
};

// Whether the Escape hotkey belongs to the program in this phase.
constexpr bool escape_wanted(std::uint8_t phase) {
    return phase == Selecting || phase == CountingDown;
}

// The capture entry point of the tray items and hotkeys. Captures are not
// wired in yet: it says so on the status line.
void trigger(App& app, capture::Mode mode);

// Resets the workflow (a new generation, phase Idle), closes the overlay and
// countdown panels and lets Escape go. Main thread.
void cancel(App& app);

// Closes the window or panel with this label; a missing one is no error.
void close_window(App& app, const std::string& label);

// Closes every window whose label begins with "overlay-".
void close_overlays(App& app);

}  // namespace app
