// The desktop's settings program as the guide's watcher sees it on X11: its
// process found by executable name among the user's processes on this
// display, whether its window is the active one (_NET_ACTIVE_WINDOW, whose
// process is its client's as the X server knows it), and
// its main window in the on-screen window list, cut to what is drawn of it
// (_GTK_FRAME_EXTENTS).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform.h"
#include "guide/guide.h"

namespace capture::x11 {
class XcbConnection;
}

namespace guide::gtk {

// The executable of the desktop's settings program.
inline constexpr std::string_view kSettingsProgram = "gnome-control-center";

// Whether process `pid` belongs to this user and runs this executable.
bool is_program(std::int32_t pid, std::string_view executable);

// Whether a process runs for this X display: its DISPLAY is ours, or it has
// none (it may still show its windows here).
bool on_this_display(std::int32_t pid);

// The lowest process id of this user's processes of this executable that run
// for this display; none when there is none. Reads all of /proc.
std::optional<std::int32_t> find_process(std::string_view executable);

// Samples the settings program for the guide's watcher threads. The X
// properties are read over a connection of its own, kept from one sample to
// the next, each request checked on its own reply: Xlib's error handler is
// one for the whole process and GTK swaps it on the main thread. The process
// found last is kept too, and /proc is read through only when it is gone.
class SettingsFinder {
public:
    explicit SettingsFinder(std::string executable = std::string(kSettingsProgram));
    ~SettingsFinder();
    SettingsFinder(const SettingsFinder&) = delete;
    SettingsFinder& operator=(const SettingsFinder&) = delete;

    // One sample. Any thread; samples are taken one at a time.
    SettingsApp sample(capture::Platform& platform);

    // The atoms of the properties read, on the connection.
    struct Atoms {
        std::uint32_t active_window = 0;
        std::uint32_t frame_extents = 0;
    };

private:
    // The connection, opened anew when there is none or it broke; null when
    // the display cannot be reached.
    capture::x11::XcbConnection* connection();
    std::optional<std::int32_t> active_window_pid();
    std::optional<std::int32_t> running_process();
    void cut_frame_extents(std::vector<capture::WindowRecord>& windows, std::int32_t pid);

    std::mutex mutex_;
    const std::string executable_;
    std::unique_ptr<capture::x11::XcbConnection> conn_;
    Atoms atoms_;
    std::optional<std::int32_t> known_;
};

}  // namespace guide::gtk
