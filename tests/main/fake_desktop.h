// A desktop for the capture operations without X11: displays, a window list
// and a pointer that the test sets, and a capture tool that writes real PNGs.
// Pixel (x, y) of a display image is (x, y, n) in red, green and blue, n
// being the number of the tool run (1 for the first), so a test can tell
// which run an image came from and where in the display a pixel lay.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/platform.h"
#include "flow/png_codec.h"
#include "main/fake_shell.h"

namespace app::test {

class FakeDesktop final : public capture::Platform {
public:
    explicit FakeDesktop(FakeShell& shell) : shell_(shell) {}

    std::vector<capture::DisplayInfo> displays;  // in the desktop's order
    std::vector<capture::WindowRecord> windows;  // front to back
    std::optional<capture::Point> pointer_at;
    std::optional<int> tool_exit;  // the tool fails with this exit status
    int runs = 0;

    util::Expected<std::vector<capture::WindowRecord>, std::string> window_list(
        std::uint32_t) override {
        return windows;
    }
    util::Expected<std::vector<capture::DisplayInfo>, std::int32_t> active_displays() override {
        return displays;
    }
    std::optional<capture::Point> pointer() override { return pointer_at; }
    std::optional<std::string> exe_name(std::int32_t pid) override {
        return "app" + std::to_string(pid);
    }
    std::int32_t own_pid() override { return static_cast<std::int32_t>(::getpid()); }
    util::Expected<std::string, std::string> take_tool_output(const std::string& path) override {
        return capture::take_file(path);
    }

    // "-x -t png -D <ordinal> <path>" or "-x -t png -o -l <window> <path>".
    capture::ToolRun run_tool(const std::vector<std::string>& args) override {
        ++runs;
        std::string kind;
        for (std::size_t i = 3; i + 1 < args.size(); ++i) kind += (kind.empty() ? "" : " ") + args[i];
        shell_.note("capture " + kind);
        if (tool_exit) return capture::ToolRun{std::nullopt, *tool_exit << 8};
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        if (args.size() > 4 && args[3] == "-D") {
            const capture::DisplayInfo& d = displays.at(std::stoul(args[4]) - 1);
            const double scale = double(d.pixel_width) / d.bounds.width;
            w = static_cast<std::uint32_t>(d.pixel_width);
            h = static_cast<std::uint32_t>(std::lround(d.bounds.height * scale));
        } else {
            // A window at the scale of the first display.
            const capture::DisplayInfo& d = displays.at(0);
            const double scale = double(d.pixel_width) / d.bounds.width;
            const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(args.at(5)));
            for (const capture::WindowRecord& win : windows) {
                if (win.number != number) continue;
                w = static_cast<std::uint32_t>(std::lround(win.bounds.width * scale));
                h = static_cast<std::uint32_t>(std::lround(win.bounds.height * scale));
            }
        }
        std::ofstream(args.back(), std::ios::binary) << picture(w, h, runs);
        return capture::ToolRun{};
    }

    // The image of tool run n.
    static std::string picture(std::uint32_t w, std::uint32_t h, int n) {
        flowtest::Image img;
        img.width = w;
        img.height = h;
        img.color_type = PNG_COLOR_TYPE_RGB;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                img.samples.push_back(static_cast<std::uint16_t>(x & 0xff));
                img.samples.push_back(static_cast<std::uint16_t>(y & 0xff));
                img.samples.push_back(static_cast<std::uint16_t>(n & 0xff));
            }
        }
        return flowtest::encode(img);
    }

private:
    FakeShell& shell_;
};

}  // namespace app::test
