/*
 * Builds the window specs of the settings window and of the floating panels, shows the single
 * window labelled "settings", and reads and stores the settings. The settings page and the
 * permission setup page share that label, so only one of them is open at a time. Storing also
 * keeps the tray's delay check mark in step.
 */
#include "main/settings_window.h"

#include <utility>

#include "main/app.h"
#include "main/tray.h"

namespace app {

std::string settings_title(std::string_view product_name) {
    return std::string(product_name) + " settings";
}

std::string permission_setup_title(std::string_view product_name) {
    return "Set up " + std::string(product_name);
}

WindowSpec settings_window_spec(std::string_view page, std::string_view title, double height,
                                bool update_feed) {
    WindowSpec spec;
    spec.label = std::string(kSettingsLabel);
    spec.page = std::string(page);
    spec.title = std::string(title);
    spec.kind = WindowSpec::Kind::Normal;
    spec.width = kSettingsWidth;
    spec.height = height;
    spec.focused = true;
    // Example: without an update feed the script is "window.screenshotUpdatesEnabled = false", set
    // before the page's scripts read it.
    spec.init_script =
        std::string("window.screenshotUpdatesEnabled = ") + (update_feed ? "true" : "false");
    return spec;
}

void show_settings(App& app, std::string_view page, std::string_view title, double height) {
    const std::string label(kSettingsLabel);
    // Because both pages share the label, calling open_settings while the permission setup page is
    // open only brings that page forward.
    if (app.shell.has_window(label)) {
        // The window keeps the page it was opened with.
        (void)app.shell.show_window(label);
        (void)app.shell.focus_window(label);
        return;
    }
    const WindowSpec spec =
        settings_window_spec(page, title, height, config::has_update_feed(app.config));
    // No focus is tried on failure; the status line carries the shell's reason.
    if (Status built = app.shell.open_window(spec); !built) {
        set_status(app, "Error: settings window: " + built.error());
        return;
    }
    (void)app.shell.focus_window(label);
}

void open_settings(App& app) {
    show_settings(app, kSettingsPage, settings_title(app.config.product_name), kSettingsHeight);
}

settings::Settings load_settings(App& app) {
    auto dir = settings::config_dir(app.config.bundle_identifier);
    // Without a config folder nothing is read and the defaults are returned.
    if (!dir) return settings::Settings::defaults();
    return settings::load(*dir);
}

SettingsResult set_settings(App& app, const settings::Settings& s) {
    SettingsResult stored = settings::set_settings(app.config.bundle_identifier, s);
    // Only a successful store touches the check mark, and only once setup has built the tray; it
    // follows the value as stored, not the one passed in.
    if (stored && app.tray) (void)app.shell.set_item_checked(app.tray->delay, stored->delay);
    return stored;
}

// Position and size are in logical points; region overlays pass their pixel rectangles divided by
// the display scale.
WindowSpec panel_spec(std::string label, std::string page, double x, double y, double width,
                      double height) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.page = std::move(page);
    spec.kind = WindowSpec::Kind::Panel;
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.focused = false;
    spec.skip_taskbar = true;
    return spec;
}

}  // namespace app
