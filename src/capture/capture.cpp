/*
 * Turns the platform's window list, monitor list and the output of an external screenshot tool
 * into Capture records whose areas are in pixels. Point rectangles are scaled by each display's
 * factor, rounded, and clamped into the 32-bit pixel ranges. Each capture operation first checks
 * the recording permission, then reads the displays and picks one by the pointer, by a window's
 * centre or by id. It then runs the tool with a fresh temporary PNG path and reads back its bytes
 * and exit status. capture_monitors can reuse tools begun by start_display_tools, but only when
 * the display list has not changed, and it pairs them with displays by index.
 */
#include "capture/capture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace capture {

namespace {

// Wraps platform and tool error text in the Other variant, so every failure here is one
// CaptureError type.
CaptureError other(std::string text) { return CaptureError{Other{std::move(text)}}; }

// std::round sends halves away from zero: 10.25 points at scale 2 is 20.5 and becomes 21.
double scaled_round(double points, double scale) { return std::round(points * scale); }

std::uint64_t nanos_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before the epoch gives a negative count, which is clamped to 0 instead of
    // wrapping in the unsigned cast.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

void set_source(Capture& cap, Platform& platform, const WindowRecord& w) {
    cap.app_name = w.owner;
    // The executable name is looked up through the platform by pid; the other fields are copied
    // from the window record.
    cap.exe_name = platform.exe_name(w.pid);
    cap.window_title = w.title;
    cap.pid = w.pid;
}

}  // namespace

// ---- rules -------------------------------------------------------------

std::int32_t to_pixel_coord(double points, double scale) {
    double v = scaled_round(points, scale);
    // NaN, for example from an infinite point value times a zero scale, has no order, so it is
    // mapped to 0 before the range checks.
    if (std::isnan(v)) {
        return 0;
    }
    // The range is checked in double before the cast, because casting an out-of-range double to an
    // integer is undefined. An infinite value clamps to the nearest limit.
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(v);
}

std::uint32_t to_pixel_size(double points, double scale) {
    double v = scaled_round(points, scale);
    // Zero, negative and NaN sizes all give 0, so -3 points reads as an empty size, not a huge
    // unsigned one.
    if (std::isnan(v) || v <= 0) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

PixelRect to_pixels(const PointRect& b, double scale) {
    return {to_pixel_coord(b.x, scale), to_pixel_coord(b.y, scale), to_pixel_size(b.width, scale),
            to_pixel_size(b.height, scale)};
}

bool contains(const PointRect& b, double x, double y) {
    // The rectangle is half-open. With x=0 and width 1920, the point x=1920 lies outside, so a
    // point on a border between side-by-side displays belongs only to the right-hand one.
    return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
}

// The list must not be empty, since front() on an empty vector is undefined. When there is no
// point, or no display contains it, the first display is used.
const Display& display_at(const std::vector<Display>& displays, std::optional<Point> point) {
    if (point) {
        for (const auto& d : displays) {
            if (contains(d.bounds, point->x, point->y)) {
                return d;
            }
        }
    }
    return displays.front();
}

std::optional<WindowRecord> pick_front_window(const std::vector<WindowRecord>& windows,
                                              std::int32_t own_pid) {
    // The first match in list order wins: a window that is not this process's own and is on layer
    // 0.
    for (const auto& w : windows) {
        if (w.pid != own_pid && w.layer == 0) {
            return w;
        }
    }
    return std::nullopt;
}

std::vector<std::string> window_args(std::uint32_t number) {
    return {"-o", "-l", std::to_string(number)};
}

std::vector<std::string> display_args(std::uint32_t ordinal) {
    return {"-D", std::to_string(ordinal)};
}

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    return dir && *dir ? dir : "/tmp";
}

std::string tool_output_path(std::int64_t pid, std::uint64_t nanos) {
    // The pid and nanosecond time keep names apart between processes and between calls, for
    // example tamberlyn-capture-412-1700000000123456789.png.
    auto name = "tamberlyn-capture-" + std::to_string(pid) + "-" + std::to_string(nanos) + ".png";
    return (std::filesystem::path(temp_folder()) / name).string();
}

// Returns nullopt only for a normal exit with status 0. Otherwise it gives text such as "exit
// status: 1" or "signal: 9 (SIGKILL)", and leaves out the name when sigabbrev_np returns null.
std::optional<std::string> exit_status_text(int status) {
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) {
            return std::nullopt;
        }
        return "exit status: " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        std::string text = "signal: " + std::to_string(sig);
        if (const char* abbrev = sigabbrev_np(sig)) {
            text += " (SIG" + std::string(abbrev) + ")";
        }
        if (WCOREDUMP(status)) {
            text += " (core dumped)";
        }
        return text;
    }
    return "wait status: " + std::to_string(status);
}

// ---- operations ----------------------------------------------------------

Result<std::vector<WindowRecord>> window_list(Platform& platform, std::uint32_t options) {
    auto list = platform.window_list(options);
    if (!list) {
        return util::unexpected(other(list.error()));
    }
    return std::move(list).value();
}

Result<std::optional<WindowRecord>> front_window(Platform& platform) {
    auto list = window_list(platform, kOnScreenWindows);
    if (!list) {
        return util::unexpected(list.error());
    }
    return pick_front_window(*list, platform.own_pid());
}

Result<std::vector<Display>> active_displays(Platform& platform) {
    // Displays past the 32nd are dropped. Ordinals count from 1 in the order the platform lists
    // the displays.
    constexpr std::size_t kMaxDisplays = 32;
    auto infos = platform.active_displays();
    std::int32_t code = 0;
    if (!infos) {
        // A call that succeeds but returns an empty list leaves code at 0, so the message reads
        // "error 0".
        code = infos.error();
    }
    if (!infos || infos->empty()) {
        return util::unexpected(other("XRRGetMonitors error " + std::to_string(code)));
    }
    std::vector<Display> displays;
    for (const auto& info : *infos) {
        if (displays.size() == kMaxDisplays) {
            break;
        }
        Display d;
        d.bounds = info.bounds;
        d.ordinal = static_cast<std::uint32_t>(displays.size() + 1);
        // The scale is pixels per point, so 2880 pixels over 1440 points gives 2.0. It falls back
        // to 1.0 when the point width is not positive or the pixel width is 0.
        d.scale = info.bounds.width > 0 && info.pixel_width != 0
                      ? static_cast<double>(info.pixel_width) / info.bounds.width
                      : 1.0;
        d.id = info.id;
        displays.push_back(d);
    }
    return displays;
}

std::vector<PointRect> display_bounds(Platform& platform) {
    std::vector<PointRect> out;
    // Errors are dropped here, and the caller gets an empty vector.
    if (auto displays = active_displays(platform)) {
        for (const auto& d : *displays) {
            out.push_back(d.bounds);
        }
    }
    return out;
}

namespace {

std::vector<std::string> tool_args(const std::vector<std::string>& kind_args,
                                   const std::string& path) {
    // Fixed options come first, then the kind's options, then the output path as the last
    // argument.
    std::vector<std::string> args{"-x", "-t", "png"};
    args.insert(args.end(), kind_args.begin(), kind_args.end());
    args.push_back(path);
    return args;
}

// The image of a tool's run that has ended, or the error text.
util::Expected<std::string, std::string> tool_outcome(Platform& platform, const ToolRun& run,
                                                      const std::string& path) {
    // The output is read before any status is checked. Errors are then reported in order: a
    // failure to start, a non-zero exit, and only then a missing image.
    auto bytes = platform.take_tool_output(path);

    if (run.start_error) {
        return util::unexpected("screencapture: " + *run.start_error);
    }
    if (auto status = exit_status_text(run.wait_status)) {
        return util::unexpected("screencapture exited with " + *status);
    }
    if (!bytes) {
        return util::unexpected("screencapture wrote no image: " + bytes.error());
    }
    return std::move(bytes).value();
}

Result<Capture> display_capture(Platform& platform, util::Expected<std::string, std::string> png,
                                const Display& display, Mode mode,
                                const std::optional<WindowRecord>& front) {
    if (!png) {
        return util::unexpected(other(png.error()));
    }
    Capture cap;
    cap.png = std::move(png).value();
    // Without a front window the source fields keep their default values.
    if (front) {
        set_source(cap, platform, *front);
    }
    cap.area = to_pixels(display.bounds, display.scale);
    // For a whole-display capture the captured area and the monitor are the same rectangle.
    cap.monitor = cap.area;
    cap.scale_factor = display.scale;
    cap.monitor_id = display.id;
    cap.mode = mode;
    return cap;
}

}  // namespace

util::Expected<std::string, std::string> screencapture(Platform& platform,
                                                       const std::vector<std::string>& kind_args) {
    const std::string path = tool_output_path(platform.own_pid(), nanos_since_epoch());
    ToolRun run = platform.run_tool(tool_args(kind_args, path));
    return tool_outcome(platform, run, path);
}

// Tools start one per display in list order, each with its own path, so tools[i] belongs to
// displays[i]. capture_monitors relies on that pairing.
DisplayTools start_display_tools(Platform& platform, const std::vector<Display>& displays) {
    DisplayTools ahead;
    ahead.displays = displays;
    for (const auto& d : displays) {
        std::string path = tool_output_path(platform.own_pid(), nanos_since_epoch());
        auto tool = platform.start_tool(tool_args(display_args(d.ordinal), path));
        ahead.tools.push_back({std::move(path), std::move(tool)});
    }
    return ahead;
}

Result<Capture> capture_display(Platform& platform, const Display& display, Mode mode,
                                const std::optional<WindowRecord>& front) {
    return display_capture(platform, screencapture(platform, display_args(display.ordinal)),
                           display, mode, front);
}

Result<Capture> capture_window(const Context& ctx) {
    if (!ctx.recording_granted()) {
        return util::unexpected(CaptureError{RecordingDenied{}});
    }
    auto list = window_list(ctx.platform, kOnScreenWindows);
    if (!list) {
        return util::unexpected(list.error());
    }
    auto window = pick_front_window(*list, ctx.platform.own_pid());
    if (!window) {
        return util::unexpected(CaptureError{NoWindow{}});
    }
    auto displays = active_displays(ctx.platform);
    if (!displays) {
        return util::unexpected(displays.error());
    }
    const auto& b = window->bounds;
    // The display is picked by the window's centre. A window at x=1800 with width 400 has its
    // centre at 2000, so it goes to a display starting at 1920, not one at 0 with width 1920. The
    // list cannot be empty here, because active_displays refuses an empty one.
    const Display& display = display_at(*displays, Point{b.x + b.width / 2, b.y + b.height / 2});

    auto png = screencapture(ctx.platform, window_args(window->number));
    if (!png) {
        return util::unexpected(other(png.error()));
    }
    Capture cap;
    cap.png = std::move(png).value();
    set_source(cap, ctx.platform, *window);
    // The whole window area uses the scale of the display under its centre, even when the window
    // spans two displays.
    cap.area = to_pixels(window->bounds, display.scale);
    cap.monitor = to_pixels(display.bounds, display.scale);
    cap.scale_factor = display.scale;
    cap.monitor_id = display.id;
    cap.mode = Mode::Window;
    return cap;
}

Result<Capture> capture_monitor(const Context& ctx, Mode mode) {
    if (!ctx.recording_granted()) {
        return util::unexpected(CaptureError{RecordingDenied{}});
    }
    auto displays = active_displays(ctx.platform);
    if (!displays) {
        return util::unexpected(displays.error());
    }
    // When the platform gives no pointer position, display_at falls back to the first display.
    auto pointer = ctx.platform.pointer();
    auto front = front_window(ctx.platform);
    if (!front) {
        return util::unexpected(front.error());
    }
    return capture_display(ctx.platform, display_at(*displays, pointer), mode, *front);
}

Result<std::vector<Capture>> capture_monitors(const Context& ctx, DisplayTools* ahead) {
    if (!ctx.recording_granted()) {
        return util::unexpected(CaptureError{RecordingDenied{}});
    }
    auto displays = active_displays(ctx.platform);
    if (!displays) {
        return util::unexpected(displays.error());
    }
    auto front = front_window(ctx.platform);
    if (!front) {
        return util::unexpected(front.error());
    }
    // Tools started for another display list would read the wrong areas.
    const bool started = ahead && ahead->displays == *displays;
    std::vector<Capture> captures;
    for (std::size_t i = 0; i < displays->size(); ++i) {
        const Display& d = (*displays)[i];
        // A tool is used only when the lists are equal, which makes the indexes line up. Otherwise
        // the display is captured fresh. Every capture is tagged Region, and the first failure
        // ends the whole list.
        WaitingTool* tool = started ? ahead->tools[i].tool.get() : nullptr;
        auto cap = tool ? display_capture(ctx.platform,
                                          tool_outcome(ctx.platform, tool->go(),
                                                       ahead->tools[i].path),
                                          d, Mode::Region, *front)
                        : capture_display(ctx.platform, d, Mode::Region, *front);
        if (!cap) {
            return util::unexpected(cap.error());
        }
        captures.push_back(std::move(cap).value());
    }
    return captures;
}

Result<Capture> capture_monitor_id(const Context& ctx, std::uint32_t id) {
    if (!ctx.recording_granted()) {
        return util::unexpected(CaptureError{RecordingDenied{}});
    }
    auto displays = active_displays(ctx.platform);
    if (!displays) {
        return util::unexpected(displays.error());
    }
    const Display* chosen = nullptr;
    // The first display with a matching id is chosen. An id no longer present produces an Other
    // error rather than a fallback display.
    for (const auto& d : *displays) {
        if (d.id == id) {
            chosen = &d;
            break;
        }
    }
    if (!chosen) {
        return util::unexpected(other("the monitor of the region is gone"));
    }
    auto front = front_window(ctx.platform);
    if (!front) {
        return util::unexpected(front.error());
    }
    return capture_display(ctx.platform, *chosen, Mode::Region, *front);
}

Result<Capture> capture(const Context& ctx, Mode mode) {
    // Every mode other than Window captures the display under the pointer.
    if (mode == Mode::Window) {
        return capture_window(ctx);
    }
    return capture_monitor(ctx, mode);
}

}  // namespace capture
