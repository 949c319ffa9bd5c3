// Taking images of a display or of the front window of another application
// with the capture tool, and the rules that pick the window, the display and
// the pixel rectangles. The desktop itself is reached through `Platform`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/platform.h"
#include "capture/types.h"
#include "util/expected.h"

namespace capture {

template <class T>
using Result = util::Expected<T, CaptureError>;

// One active display.
struct Display {
    PointRect bounds;            // global points
    std::uint32_t ordinal = 0;   // 1-based position in the display list; the tool's "-D" number
    double scale = 1.0;          // pixels per point
    std::uint32_t id = 0;
    bool operator==(const Display&) const = default;
};

// What every capture needs: the desktop, and the Screen Recording test asked
// before each capture.
struct Context {
    Platform& platform;
    std::function<bool()> recording_granted;
};

// ---- rules -------------------------------------------------------------

// A point value times the scale, rounded half away from zero and saturated to
// the target range; not-a-number gives 0.
std::int32_t to_pixel_coord(double points, double scale);
std::uint32_t to_pixel_size(double points, double scale);
PixelRect to_pixels(const PointRect& bounds, double scale);

// Left and top edges inside, right and bottom edges outside.
bool contains(const PointRect& bounds, double x, double y);

// The first display containing the point; the first display when none does
// (also when there is no point). `displays` must not be empty.
const Display& display_at(const std::vector<Display>& displays, std::optional<Point> point);

// The front window of another application: the first entry whose pid is not
// `own_pid` and whose layer is 0.
std::optional<WindowRecord> pick_front_window(const std::vector<WindowRecord>& windows,
                                              std::int32_t own_pid);

// The tool's arguments for a window ("-o", "-l", number) and a display ("-D", ordinal).
std::vector<std::string> window_args(std::uint32_t number);
std::vector<std::string> display_args(std::uint32_t ordinal);

// $TMPDIR when set and not empty, else /tmp.
std::string temp_folder();

// "<temp folder>/tamberlyn-capture-<pid>-<nanos>.png"
std::string tool_output_path(std::int64_t pid, std::uint64_t nanos);

// "exit status: 1", "signal: 9 (SIGKILL)"; none for a successful exit.
std::optional<std::string> exit_status_text(int wait_status);

// ---- operations ----------------------------------------------------------

// The window list with the given options; its failure becomes `Other`.
Result<std::vector<WindowRecord>> window_list(Platform& platform, std::uint32_t options);

// The front window of another application among the on-screen windows.
Result<std::optional<WindowRecord>> front_window(Platform& platform);

// The active displays (at most 32), with their ordinals and scales.
Result<std::vector<Display>> active_displays(Platform& platform);

// The bounds of every active display; empty when the list cannot be read.
std::vector<PointRect> display_bounds(Platform& platform);

// Runs the capture tool with the kind's arguments into a temporary file and
// returns the file's bytes, or the error text.
util::Expected<std::string, std::string> screencapture(Platform& platform,
                                                       const std::vector<std::string>& kind_args);

// One display capture. Makes no permission test.
Result<Capture> capture_display(Platform& platform, const Display& display, Mode mode,
                                const std::optional<WindowRecord>& front);

// The front window of another application.
Result<Capture> capture_window(const Context& ctx);

// The display under the pointer.
Result<Capture> capture_monitor(const Context& ctx, Mode mode);

// Capture tools started for these displays before the images are wanted, so
// that they prepare their reads meanwhile (`start_display_tools`). Dropped
// unused, the tools end without images.
struct DisplayTools {
    struct Started {
        std::string path;  // the tool's output file
        std::unique_ptr<WaitingTool> tool;
    };
    std::vector<Display> displays;
    std::vector<Started> tools;  // one per display; a tool may be missing
};

// Starts one waiting capture tool per display, with the arguments the display
// capture gives it.
DisplayTools start_display_tools(Platform& platform, const std::vector<Display>& displays);

// One capture per active display, in display-list order (mode `Region`).
// Tools started ahead for the same display list read the displays; otherwise
// the tool is run for each.
Result<std::vector<Capture>> capture_monitors(const Context& ctx, DisplayTools* ahead = nullptr);

// The display with this id (mode `Region`).
Result<Capture> capture_monitor_id(const Context& ctx, std::uint32_t id);

// `Window`: the front window; `Region` and `Screen`: the display under the pointer.
Result<Capture> capture(const Context& ctx, Mode mode);

}  // namespace capture
