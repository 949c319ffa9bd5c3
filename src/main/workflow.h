// The capture workflow's state and the entry points that the tray, the
// hotkeys and the overlay pages call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capture.h"
#include "capture/types.h"
#include "main/shell.h"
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

// Where an overlay panel covers its display: the display's area in global
// pixels and its scale.
struct OverlayFrame {
    capture::PixelRect area;
    double scale = 1;
    bool operator==(const OverlayFrame&) const = default;
};

// A frozen display image that an overlay page asked for before the freeze
// had ended: its number, and the function that answers the page.
struct WaitingImage {
    std::uint64_t index = 0;
    std::function<void(SchemeReply)> answer;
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
    // The overlay panels built, out of sight, while the displays were being
    // frozen ("overlay-<m>" covers frame m), and the frozen images their
    // pages asked for meanwhile.
    std::vector<OverlayFrame> built;
    std::vector<WaitingImage> waiting;
};

// Whether the Escape hotkey belongs to the program in this phase.
constexpr bool escape_wanted(std::uint8_t phase) {
    return phase == Selecting || phase == CountingDown;
}

// What one capture job takes.
namespace shot {
// Capture at once with this mode.
struct Now {
    capture::Mode mode = capture::Mode::Region;
};
// A region drawn on a frozen display image, without delay: the job crops the
// frozen image and keeps the freeze's identity.
struct Frozen {
    record::Shutter shutter;
    capture::Capture capture;
    capture::PixelRect rect;
};
// A region drawn before a countdown: the job captures that display again and
// crops it with the same rectangle.
struct Later {
    capture::PixelRect rect;
    std::uint32_t monitor = 0;
};
}  // namespace shot
using Shot = std::variant<shot::Now, shot::Frozen, shot::Later>;

// A capture failure for the user.
struct Failure {
    std::string message;
    // True only when the Screen Recording permission is missing.
    bool needs_settings = false;
    bool operator==(const Failure&) const = default;
};

// The error's display text; needs the settings exactly when the permission
// is missing.
Failure to_failure(const capture::CaptureError& error);

// The capture entry point of the tray items and hotkeys: cancels a region
// choice or a countdown, does nothing while a job runs or an update
// installs, else (closing an open preview first) checks the save folder and
// starts a new capture. Main thread.
void trigger(App& app, capture::Mode mode);

// Resets the workflow (a new generation, phase Idle), closes the overlay and
// countdown panels and lets Escape go. Main thread.
void cancel(App& app);

// `cancel`, then the status line "Error: {}". Main thread.
void fail(App& app, const std::string& message);

// Routes a failure of the freeze or the capture job: to the settings page
// when the permission is missing, to the open preview while it is saving,
// else to `fail`. Main thread.
void failed(App& app, const Failure& failure);

// Closes the window or panel with this label; a missing one is no error.
void close_window(App& app, const std::string& label);

// Has the shell keep its web process while a capture is under way (phases
// Selecting, CountingDown and Shooting), whose windows follow one another
// with gaps of seconds, and lets it go once the capture has ended (the
// preview, when open, holds it as any window does). Main thread.
void sync_web(App& app);

// Closes every window whose label begins with "overlay-".
void close_overlays(App& app);

// Region selection ----------------------------------------------------------

// Freezes every display through the live-capture step and posts the result
// with the generation it was started with. Worker thread.
void freeze(App& app, std::uint64_t generation);

// The freeze's result: stores the frozen displays and opens one overlay per
// display, unless the capture was cancelled or replaced meanwhile. Main
// thread.
void freeze_done(App& app, std::uint64_t generation, record::Shutter shutter,
                 capture::Result<std::vector<capture::Capture>> result);

// Builds the overlay panels over these frames, out of sight, while the
// freeze of that generation runs; their pages wait for the frozen images.
// Main thread.
void build_overlays(App& app, std::uint64_t generation, const std::vector<OverlayFrame>& frames);

// Answers the overlay pages that wait for frozen images: with the image when
// it is there, else with nothing (404). Main thread, without the workflow
// mutex.
void answer_waiting(App& app, std::vector<WaitingImage> waiting);

// Opens overlay panel m over a display area in global pixels. Main thread.
Status open_overlay(App& app, std::size_t m, const capture::PixelRect& area, double scale);

// A drag on overlay m, in the overlay's view: maps it to the frozen image and
// goes on to the countdown or the job, or cancels when there is no
// rectangle. Only while selecting. Main thread.
void region_drawn(App& app, std::uint32_t m, double from_x, double from_y, double to_x,
                  double to_y, double view_w, double view_h);

// Escape on an overlay: cancels while selecting. Main thread.
void overlay_cancelled(App& app);

// Countdown ------------------------------------------------------------------

// Opens the countdown panel centred on the display under the pointer and
// starts its timer. Main thread.
void start_countdown(App& app, std::uint64_t generation);

// The timer's end: starts the job unless the capture was cancelled or
// replaced meanwhile. Main thread.
void countdown_done(App& app, std::uint64_t generation);

// Where the 120 x 120 countdown panel goes, in logical points: centred on
// the display, or at (340, 240) without one.
std::pair<double, double> countdown_position(const std::optional<DisplayArea>& display);

}  // namespace app
