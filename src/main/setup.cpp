/*
 * Runs the program's start on the main thread in a fixed order: load the settings, build the tray
 * menu, check the bundle icon, build the tray, register hotkeys, set the status line, open the
 * page the permissions call for, then start recovery and the update schedule. A bad icon or a tray
 * that cannot be built ends setup early with an error, before hotkeys or background work start.
 * The tray exists before anything can write to the status line or the delay check mark.
 */
#include "main/setup.h"

#include <string>

#include "main/app.h"
#include "main/recovery.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "main/updates.h"
#include "permission/permission.h"

namespace app {

namespace {

// Plain items are never checked; only `enabled` varies.
MenuItem plain(std::string id, std::string text, bool enabled = true) {
    return MenuItem{std::move(id), std::move(text), MenuItem::Kind::Plain, enabled, false};
}

MenuItem separator() { return MenuItem{"", "", MenuItem::Kind::Separator, true, false}; }

}  // namespace

std::vector<MenuItem> tray_menu(const settings::Settings& loaded, bool update_feed) {
    const Tray ids;
    // The check mark starts from the stored settings.
    MenuItem delay{ids.delay, "3 s delay", MenuItem::Kind::Check, true, loaded.delay};
    const auto [idle_text, idle_enabled] = UpdateState{}.menu_item();
    // Without an update feed the item shows the no-feed text and stays disabled; otherwise it
    // takes the idle update state's text and enablement.
    MenuItem update = update_feed ? plain(ids.update, idle_text, idle_enabled)
                                  : plain(ids.update, std::string(kNoFeedText), false);
    return {
        plain(ids.status, "Ready", false),
        separator(),
        plain("region", "Capture region"),
        plain("window", "Capture window"),
        plain("screen", "Capture screen"),
        std::move(delay),
        separator(),
        plain("settings", "Settings\xE2\x80\xA6"),
        std::move(update),
        plain("quit", "Quit"),
    };
}

StartPage start_page(bool screen_recording_granted, bool setup_completed,
                     const std::function<bool()>& accessibility_granted) {
    // Example: setup not completed, Screen Recording granted, Accessibility not granted gives
    // PermissionSetup; once setup is completed a missing Screen Recording grant opens the plain
    // settings page.
    if (setup_completed) return screen_recording_granted ? StartPage::None : StartPage::Settings;
    if (!screen_recording_granted || !accessibility_granted()) return StartPage::PermissionSetup;
    return StartPage::None;
}

Status setup(App& app) {
    // Nothing to switch for the accessory policy: on this desktop the program
    // has no main window and no taskbar entry to begin with, and the tray is
    // its only permanent presence.

    const settings::Settings loaded = load_settings(app);
    const bool update_feed = config::has_update_feed(app.config);
    const std::vector<MenuItem> items = tray_menu(loaded, update_feed);

    const config::ProductConfig& config = app.config;
    // The icon must be 4 bytes per pixel: a 32 by 32 icon needs exactly 4096 bytes, and any other
    // size fails before the tray is built.
    if (config.icon_rgba.empty() ||
        config.icon_rgba.size() !=
            std::size_t{config.icon_width} * std::size_t{config.icon_height} * 4) {
        return util::unexpected(std::string("bundle icon"));
    }
    // The menu callback outlives this call, so it holds a pointer to the App rather than the
    // reference.
    App* handle = &app;
    if (Status built = app.shell.build_tray(config.icon_rgba, config.icon_width, config.icon_height,
                                            config.product_name, items,
                                            [handle](const std::string& id) { on_menu(*handle, id); });
        !built) {
        return util::unexpected("tray icon: " + built.error());
    }
    // Set only after the tray was built, so set_settings never updates menu items that do not
    // exist.
    app.tray = Tray{};

    register_hotkeys(app);
    set_status(app, "Ready");

    const bool screen = permission::granted(app.permissions, permission::Permission::ScreenRecording);
    const bool completed = permission::setup_completed(config.bundle_identifier);
    const StartPage page = start_page(screen, completed, [&app] {
        return permission::granted(app.permissions, permission::Permission::Accessibility);
    });
    if (page == StartPage::Settings) {
        open_settings(app);
    } else if (page == StartPage::PermissionSetup) {
        show_settings(app, kPermissionSetupPage, permission_setup_title(config.product_name),
                      kPermissionSetupHeight);
    }

    // Started after "Ready" is shown, so a recovery status set later through on_main replaces it.
    start_recovery(app);
    start_update_schedule(app, update_feed);
    return {};
}

}  // namespace app
