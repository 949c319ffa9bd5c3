// The capture operations on an X11 desktop: the EWMH window list, the RandR
// monitors, the pointer, process names from /proc, and the capture tool run
// as a child process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/platform.h"

namespace capture::x11 {

// Window layers: 0 for ordinary application windows (normal, dialog, utility
// and untyped windows), and these for everything else.
enum Layer : std::int32_t {
    kDesktopLayer = -1000,
    kNormalLayer = 0,
    kKeptAboveLayer = 3,
    kDockLayer = 20,
    kNotificationLayer = 23,
    kMenuLayer = 101,
    kTooltipLayer = 102,
    kDragLayer = 500,
};

// The capture tool: $TAMBERLYN_SCREENCAPTURE when set and not empty; else
// <prefix>/libexec/tamberlyn-screenshot/screencapture beside the program
// (<folder of the executable>/../libexec/...), or, in a build tree where the
// program sits in the build folder itself, <that folder>/libexec/....
std::string default_tool_path();

// Pixels per point: $GDK_SCALE when it is a whole number from 1 up, else 1.
double desktop_scale();

class X11Platform final : public Platform {
public:
    explicit X11Platform(std::string tool_path = default_tool_path());

    util::Expected<std::vector<WindowRecord>, std::string> window_list(
        std::uint32_t options) override;
    util::Expected<std::vector<DisplayInfo>, std::int32_t> active_displays() override;
    std::optional<Point> pointer() override;
    std::optional<std::string> exe_name(std::int32_t pid) override;
    ToolRun run_tool(const std::vector<std::string>& args) override;
    std::unique_ptr<WaitingTool> start_tool(const std::vector<std::string>& args) override;
    std::int32_t own_pid() override;
    util::Expected<std::string, std::string> take_tool_output(const std::string& path) override;

    const std::string& tool_path() const { return tool_path_; }

private:
    std::string tool_path_;
};

}  // namespace capture::x11
