// The window "settings", the settings as the program reads and stores them,
// and the window settings shared by the floating panels.
#pragma once

#include <string>
#include <string_view>

#include "main/commands.h"
#include "main/shell.h"
#include "settings/settings.h"

namespace app {

class App;

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kSettingsPage = "settings.html";
inline constexpr double kSettingsHeight = 640;
inline constexpr std::string_view kPermissionSetupPage = "permission-setup.html";
inline constexpr double kPermissionSetupHeight = 420;
inline constexpr double kSettingsWidth = 560;

// "{} settings" and "Set up {}" with the product name.
std::string settings_title(std::string_view product_name);
std::string permission_setup_title(std::string_view product_name);

// The window "settings" as it is built for a page: 560 wide, centred,
// focused, with the update-feed global set before the page runs.
WindowSpec settings_window_spec(std::string_view page, std::string_view title, double height,
                                bool update_feed);

// Shows the window "settings": an existing one is only shown and focused (its
// page stays); otherwise it is built with this page, title and height. A
// window that cannot be built is reported on the status line. Main thread.
void show_settings(App& app, std::string_view page, std::string_view title, double height);

// The settings page in the window "settings".
void open_settings(App& app);

// The stored settings, or the defaults when they cannot be read. Any thread.
settings::Settings load_settings(App& app);

// Stores the settings and returns them as stored; the tray's delay check mark
// follows the stored value. Main thread.
SettingsResult set_settings(App& app, const settings::Settings& s);

// A floating panel (region overlays, countdown): kept above everything, on
// every workspace, never activating the program, without decorations or
// shadow, not resizable, created hidden, accepting the first click.
WindowSpec panel_spec(std::string label, std::string page, double x, double y, double width,
                      double height);

}  // namespace app
