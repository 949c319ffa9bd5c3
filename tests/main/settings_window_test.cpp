// The window "settings", the program's settings functions and the panel
// window settings.
#include <gtest/gtest.h>

#include "main/app_fixture.h"
#include "main/settings_window.h"
#include "main/setup.h"

namespace app::test {
namespace {

using SettingsWindow = AppTest;

// Runs once with the update feed off and once with it on. Only the init script is expected to
// differ between the two.
TEST_F(SettingsWindow, IsBuiltCentredFocusedWithTheUpdateGlobal) {
    for (bool feed : {false, true}) {
        SCOPED_TRACE(feed);
        make_app(test_config(feed));
        open_settings(app());
        ASSERT_TRUE(shell().has_window("settings"));
        const FakeShell::Window& w = shell().windows.at("settings");
        EXPECT_EQ(w.spec.kind, WindowSpec::Kind::Normal);
        EXPECT_EQ(w.spec.page, "settings.html");
        EXPECT_EQ(w.spec.title, "Tamberlyn Screenshot settings");
        EXPECT_EQ(w.spec.width, 560);
        EXPECT_EQ(w.spec.height, 640);
        // No position is given, so placement is left to the shell; the test's name calls this
        // centred.
        EXPECT_FALSE(w.spec.x.has_value());
        EXPECT_FALSE(w.spec.y.has_value());
        EXPECT_TRUE(w.spec.focused);
        // The feed setting reaches the page as a global boolean set before the page runs.
        EXPECT_EQ(w.spec.init_script,
                  feed ? "window.screenshotUpdatesEnabled = true"
                       : "window.screenshotUpdatesEnabled = false");
        // The window is focused exactly once when it is built.
        EXPECT_EQ(w.focused, 1);
    }
}

// `show_settings` builds the window with the permission page and a height of 420. The following
// `open_settings` must not rebuild it: there is still one open, the page, title and height are
// untouched, and it is focused a second time.
TEST_F(SettingsWindow, AnOpenWindowIsOnlyBroughtForward) {
    show_settings(app(), "permission-setup.html", "Set up Tamberlyn Screenshot", 420);
    open_settings(app());
    EXPECT_EQ(shell().opened.size(), 1u);
    const FakeShell::Window& w = shell().windows.at("settings");
    EXPECT_EQ(w.spec.page, "permission-setup.html");
    EXPECT_EQ(w.spec.title, "Set up Tamberlyn Screenshot");
    EXPECT_EQ(w.spec.height, 420);
    EXPECT_EQ(w.shown, 1);
    EXPECT_EQ(w.focused, 2);
}

TEST_F(SettingsWindow, AWindowThatCannotBeBuiltIsReported) {
    // Setup builds the tray, whose status item is where the open error must appear.
    ASSERT_TRUE(setup(app()));
    shell().open_error = "the display went away";
    open_settings(app());
    EXPECT_FALSE(shell().has_window("settings"));
    EXPECT_EQ(shell().item("status")->text, "Error: settings window: the display went away");
}

// Defaults are returned when the file is missing, when its JSON is cut off, and when neither
// XDG_CONFIG_HOME nor HOME is set. Only HOME is restored afterwards.
TEST_F(SettingsWindow, LoadSettingsFallsBackToTheDefaults) {
    settings::Settings defaults = settings::Settings::defaults();
    EXPECT_EQ(load_settings(app()), defaults);
    write_file(config_dir() / "settings.json", "{\"delay\": tru");
    EXPECT_EQ(load_settings(app()), defaults);
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string saved_home = home ? home : "";
    ::unsetenv("HOME");
    EXPECT_EQ(load_settings(app()).captured_by, "");
    EXPECT_FALSE(load_settings(app()).delay);
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

// The stored copy has `captured_by` trimmed of spaces and tabs. The returned value equals what a
// fresh load reads back, and the tray's delay check mark follows every successful save, in both
// directions.
TEST_F(SettingsWindow, SetSettingsStoresNormalizedAndTheTrayFollows) {
    ASSERT_TRUE(setup(app()));
    settings::Settings s = settings::Settings::defaults();
    s.captured_by = "  Ann Example \t";
    s.delay = true;
    SettingsResult stored = set_settings(app(), s);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->captured_by, "Ann Example");
    EXPECT_TRUE(stored->delay);
    EXPECT_EQ(settings::load(config_dir()), *stored);
    EXPECT_EQ(shell().item_checked("delay"), true);

    s.delay = false;
    ASSERT_TRUE(set_settings(app(), s));
    EXPECT_EQ(shell().item_checked("delay"), false);
}

TEST_F(SettingsWindow, SetSettingsFailureLeavesTheTrayAlone) {
    ASSERT_TRUE(setup(app()));
    // The configuration home is a regular file, so saving fails. The error text must be non-empty
    // and the delay check mark stays unset.
    write_file(root_ / "blocker", "x");
    set_config_home(root_ / "blocker");
    settings::Settings s = settings::Settings::defaults();
    s.delay = true;
    SettingsResult stored = set_settings(app(), s);
    ASSERT_FALSE(stored);
    EXPECT_FALSE(stored.error().empty());
    EXPECT_EQ(shell().item_checked("delay"), false);
}

}  // namespace
}  // namespace app::test
