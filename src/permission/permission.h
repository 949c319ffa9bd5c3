// The two privacy permissions: whether they are granted now, the settings
// program's page for each, and the marker of the first-run permission setup.
//
// Every test asks the system afresh through the operations of a `Platform`;
// the module keeps no state. The only thing it writes is the empty marker
// file "permission-setup-complete" in the configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/types.h"
#include "util/expected.h"
#include "util/json.h"

namespace permission {

enum class Permission : std::uint8_t { ScreenRecording = 0, Accessibility = 1 };

// "screen_recording" or "accessibility".
std::string_view name(Permission p);
// The JSON form: "\"screen_recording\"" or "\"accessibility\"".
std::string to_json(Permission p);
// Accepts only the strings "screen_recording" and "accessibility"; anything
// else is refused with a description of the fault, e.g.
// "unknown variant `foo`, expected `screen_recording` or `accessibility`".
util::Expected<Permission, std::string> permission_from_json(const util::json::Value& v);
// The same for a whole JSON text; the fault ends with " at line {} column {}".
util::Expected<Permission, std::string> permission_from_json(std::string_view json);

// The answer of "permission_status".
struct PermissionStatus {
    bool screen_recording = false;
    bool accessibility = false;
    bool operator==(const PermissionStatus&) const = default;
};

// Compact, keys in this order: {"screen_recording":true,"accessibility":false}
std::string to_json(const PermissionStatus& s);

// Window-list options: every window of every process, also off-screen ones.
inline constexpr std::uint32_t kAllWindows = 0;

using WindowList = std::function<util::Expected<std::vector<capture::WindowRecord>,
                                                capture::CaptureError>(std::uint32_t options)>;

// The program that shows a permission's page of the settings program: the
// whole argument vector, run without a shell. argv[0] is looked up in PATH
// when it holds no slash.
struct PaneCommands {
    std::vector<std::string> screen_recording;
    std::vector<std::string> accessibility;
};

// What the tests need from the system.
struct Platform {
    // The window list, front to back, on a system that hides other programs'
    // titles from a program that may not record the screen; left empty where
    // titles say nothing about it (X11), so that the preflight alone decides.
    WindowList window_list;
    std::function<bool()> preflight;     // the system's own Screen Recording answer
    std::function<bool()> trusted;       // whether this process may use accessibility
    std::function<std::int32_t()> own_pid;
    PaneCommands panes;
    // Where set, turns the desktop's accessibility support on instead of
    // showing the accessibility page: on a desktop without a per-program
    // switch, the person's request is the consent. Answers an error text.
    std::function<util::Expected<void, std::string>()> enable_accessibility;
};

// Whether the permission is granted now. Never fails.
bool granted(const Platform& platform, Permission p);

// Turns accessibility on when the platform does that itself (see
// `Platform::enable_accessibility`); otherwise runs the permission's pane
// command with the standard streams inherited and waits for it. Errors: the system's text when it cannot be started or waited
// for; "open failed: exit status: {}" / "open failed: signal: {}" otherwise.
util::Expected<void, std::string> open_pane(const Platform& platform, Permission p);

// "permission_status": Screen Recording is tested first, then Accessibility.
PermissionStatus permission_status(const Platform& platform);

// The marker's file name inside the configuration folder.
inline constexpr std::string_view kSetupMarker = "permission-setup-complete";

// Whether the marker exists as a regular file in the configuration folder of
// the application id; false also when the folder cannot be determined.
bool setup_completed(std::string_view app_id);
bool setup_completed_in(const std::filesystem::path& config_dir);

// Closes the window that called "finish_permission_setup".
using CloseWindow = std::function<util::Expected<void, std::string>()>;

// "finish_permission_setup": creates the configuration folder, writes the
// empty marker (truncating an existing one), then closes the calling window.
// Answers the failing step's error text; no earlier step is undone.
util::Expected<void, std::string> finish_permission_setup(std::string_view app_id,
                                                          const CloseWindow& close_window);
util::Expected<void, std::string> finish_permission_setup_in(
    const std::filesystem::path& config_dir, const CloseWindow& close_window);

}  // namespace permission
