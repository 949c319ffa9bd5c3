// The desktop's settings program as the guide's watcher sees it on X11: its
// process found by executable name among the user's processes on this
// display, whether its window is the active one (_NET_ACTIVE_WINDOW), and
// its main window in the on-screen window list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/platform.h"
#include "guide/guide.h"

namespace guide::gtk {

// The executable of the desktop's settings program.
inline constexpr std::string_view kSettingsProgram = "gnome-control-center";

// Whether process `pid` belongs to this user and runs this executable.
bool is_program(std::int32_t pid, std::string_view executable);

// Whether a process runs for this X display: its DISPLAY is ours, or it has
// none (it may still show its windows here).
bool on_this_display(std::int32_t pid);

// The lowest process id of this user's processes of this executable that run
// for this display; none when there is none.
std::optional<std::int32_t> find_process(std::string_view executable);

// The process id that owns the active window (_NET_ACTIVE_WINDOW and its
// _NET_WM_PID); none without an active window or its owner.
std::optional<std::int32_t> active_window_pid();

// The windows of `pid` with their bounds cut down to what is drawn of them:
// client-side decorated windows carry their shadow in their own rectangle
// (_GTK_FRAME_EXTENTS). Other windows are kept as they are.
std::vector<capture::WindowRecord> without_frame_extents(std::vector<capture::WindowRecord> windows,
                                                         std::int32_t pid);

// One sample of the settings program. Any thread.
SettingsApp settings_app(capture::Platform& platform,
                         std::string_view executable = kSettingsProgram);

}  // namespace guide::gtk
