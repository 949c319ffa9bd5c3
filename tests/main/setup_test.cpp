// The setup hook: tray menu, hotkeys, first status, the page opened at start
// and the background work it starts.
#include <gtest/gtest.h>

#include "main/app_fixture.h"
#include "main/setup.h"
#include "main/tray.h"
#include "permission/permission.h"

namespace app::test {
namespace {

using Kind = MenuItem::Kind;

// One expected tray menu row. For separators only the kind is checked.
struct Row {
    std::string id;
    std::string text;
    Kind kind;
    bool enabled;
    bool checked;
};

// Fails at once on a length mismatch, so the per-row loop never indexes past either vector.
void expect_menu(const std::vector<MenuItem>& items, const std::vector<Row>& rows) {
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Positions are reported counting from 1.
        SCOPED_TRACE("position " + std::to_string(i + 1));
        EXPECT_EQ(items[i].kind, rows[i].kind);
        if (rows[i].kind == Kind::Separator) continue;
        EXPECT_EQ(items[i].id, rows[i].id);
        EXPECT_EQ(items[i].text, rows[i].text);
        EXPECT_EQ(items[i].enabled, rows[i].enabled);
        EXPECT_EQ(items[i].checked, rows[i].checked);
    }
}

// The ten rows setup is expected to build: status, capture items, delay check, settings, update
// and quit. Only the delay mark and the update item's text and enabled state vary between
// configurations.
std::vector<Row> menu_rows(bool delay, const std::string& update_text, bool update_enabled) {
    return {
        {"status", "Ready", Kind::Plain, false, false},
        {"", "", Kind::Separator, true, false},
        {"region", "Capture region", Kind::Plain, true, false},
        {"window", "Capture window", Kind::Plain, true, false},
        {"screen", "Capture screen", Kind::Plain, true, false},
        {"delay", "3 s delay", Kind::Check, true, delay},
        {"", "", Kind::Separator, true, false},
        {"settings", "Settings\xE2\x80\xA6", Kind::Plain, true, false},
        {"update", update_text, Kind::Plain, update_enabled, false},
        {"quit", "Quit", Kind::Plain, true, false},
    };
}

using SetupHook = AppTest;

TEST_F(SetupHook, BuildsTheTrayWithoutAnUpdateFeed) {
    ASSERT_TRUE(setup(app()));
    ASSERT_TRUE(shell().tray_built);
    // The tray icon is 128 by 128 pixels of 4 bytes each, which is 65536 bytes.
    EXPECT_EQ(shell().icon_bytes, 128u * 128u * 4u);
    expect_menu(shell().items,
                menu_rows(false, "Install preview updates from the dev website", false));
    EXPECT_EQ(shell().tooltip, "Tamberlyn Screenshot\nReady");
    EXPECT_TRUE(app().tray.has_value());
    // The recovery is the only worker; no daily schedule without a feed.
    EXPECT_TRUE(state().recovering.load());
    EXPECT_EQ(shell().spawned.size(), 1u);
    // Running the spawned recovery worker is what clears the recovering flag. Setup only sets it.
    shell().run_spawned();
    EXPECT_FALSE(state().recovering.load());
}

TEST_F(SetupHook, UpdateItemAndScheduleWithAnUpdateFeed) {
    make_app(test_config(/*update_feed=*/true));
    ASSERT_TRUE(setup(app()));
    expect_menu(shell().items, menu_rows(false, "Check for updates", true));
    // With a feed, the daily update schedule is spawned next to the recovery worker.
    EXPECT_EQ(shell().spawned.size(), 2u);
}

TEST_F(SetupHook, DelayCheckMarkFollowsTheStoredSetting) {
    write_file(config_dir() / "settings.json", R"({"delay": true})");
    ASSERT_TRUE(setup(app()));
    EXPECT_EQ(shell().item_checked("delay"), true);
}

// Both tray failures end setup before anything else starts: no hotkey is registered, no worker
// spawned, no window opened and recovery not flagged. A refusal from the tray is prefixed with
// "tray icon: ".
TEST_F(SetupHook, FailsBeforeStartingAnythingWhenTheTrayCannotBeBuilt) {
    struct Case {
        const char* name;
        bool icon;
        std::optional<std::string> tray_error;
        std::string error;
    } cases[] = {
        {"no icon", false, std::nullopt, "bundle icon"},
        {"tray refused", true, "no status notifier host", "tray icon: no status notifier host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_app(test_config(false, c.icon));
        shell().tray_error = c.tray_error;
        Status status = setup(app());
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.error);
        EXPECT_EQ(shell().registrations, 0);
        EXPECT_TRUE(shell().spawned.empty());
        EXPECT_TRUE(shell().opened.empty());
        EXPECT_FALSE(state().recovering.load());
    }
}

// Failed hotkeys form one note line between the title and the status. It reads "Hotkey not
// available: " followed by "Ctrl+Shift+<key> (<error>)" entries joined by ", ". The error map is
// keyed by the hotkey's key string.
TEST_F(SetupHook, HotkeyFailuresShowInTheTooltip) {
    struct Case {
        std::map<std::string, std::string> errors;
        std::string tooltip;
    } cases[] = {
        {{}, "Tamberlyn Screenshot\nReady"},
        {{{"2", "grabbed by another program"}},
         "Tamberlyn Screenshot\n"
         "Hotkey not available: Ctrl+Shift+2 (grabbed by another program)\nReady"},
        {{{"1", "e1"}, {"3", "e3"}},
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+1 (e1), Ctrl+Shift+3 (e3)\n"
         "Ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        make_app(test_config());
        shell().hotkey_errors = c.errors;
        ASSERT_TRUE(setup(app()));
        EXPECT_EQ(shell().tooltip, c.tooltip);
        // The hotkeys that could be registered are held.
        for (const HotkeyRow& row : hotkeys()) {
            EXPECT_EQ(shell().hotkey_registered(row.key), c.errors.count(row.key.key) == 0)
                << row.label;
        }
        // Escape is not held after setup.
        EXPECT_FALSE(shell().hotkey_registered(escape_hotkey()));
    }
}

// A hotkey the shell loses later (its key moved to keycodes another program
// holds) is noted as one that failed at start, under the status shown.
TEST_F(SetupHook, AHotkeyLostLaterJoinsTheNoteUntilItIsBack) {
    // A key lost later enters the note in key order, so a lost Ctrl+Shift+1 comes before a
    // Ctrl+Shift+3 that failed at start. When it is back, its entry leaves the note. Losing Escape
    // never adds a note.
    struct Case {
        std::map<std::string, std::string> errors;  // at start
        Hotkey lost;
        std::string tooltip;       // once it is lost
        std::string back_tooltip;  // once it is held again
    } cases[] = {
        {{}, hotkeys()[0].key,
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+1 (moved)\nSaved x.png",
         "Tamberlyn Screenshot\nSaved x.png"},
        {{{"2", "e2"}}, hotkeys()[2].key,
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+2 (e2), Ctrl+Shift+3 (moved)\n"
         "Saved x.png",
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+2 (e2)\nSaved x.png"},
        {{{"3", "e3"}}, hotkeys()[0].key,
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+1 (moved), Ctrl+Shift+3 (e3)\n"
         "Saved x.png",
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+3 (e3)\nSaved x.png"},
        {{}, escape_hotkey(), "Tamberlyn Screenshot\nSaved x.png",
         "Tamberlyn Screenshot\nSaved x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tooltip);
        make_app(test_config());
        shell().hotkey_errors = c.errors;
        ASSERT_TRUE(setup(app()));
        // A status is set first so the tooltip's last line can be checked. The status item itself
        // must keep showing only that status.
        set_status(app(), "Saved x.png");
        on_hotkey_lost(app(), c.lost, "moved");
        EXPECT_EQ(shell().tooltip, c.tooltip);
        EXPECT_EQ(shell().item("status")->text, "Saved x.png");
        on_hotkey_lost(app(), c.lost, std::nullopt);
        EXPECT_EQ(shell().tooltip, c.back_tooltip);
    }
}

// Accessibility is asked only when screen recording is granted and setup was never completed. Then
// it picks None if granted and PermissionSetup if not. A completed setup without screen recording
// opens Settings. An incomplete one without screen recording opens PermissionSetup without asking.
TEST(StartPage, PermissionDecision) {
    struct Case {
        bool screen;
        bool completed;
        bool accessibility;
        StartPage page;
        bool accessibility_asked;
    } cases[] = {
        {true, true, true, StartPage::None, false},
        {true, true, false, StartPage::None, false},
        {false, true, true, StartPage::Settings, false},
        {false, true, false, StartPage::Settings, false},
        {true, false, true, StartPage::None, true},
        {true, false, false, StartPage::PermissionSetup, true},
        {false, false, true, StartPage::PermissionSetup, false},
        {false, false, false, StartPage::PermissionSetup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "screen " << c.screen << " completed " << c.completed
                                        << " accessibility " << c.accessibility);
        // Records whether `start_page` invoked the lazy accessibility check.
        bool asked = false;
        EXPECT_EQ(start_page(c.screen, c.completed,
                             [&] {
                                 asked = true;
                                 return c.accessibility;
                             }),
                  c.page);
        EXPECT_EQ(asked, c.accessibility_asked);
    }
}

// End-to-end version of the decision. Each case wipes the configuration folder and writes the
// completion marker only when the case says the setup was completed.
TEST_F(SetupHook, OpensThePageTheUserNeeds) {
    struct Case {
        bool screen;
        bool completed;
        bool accessibility;
        std::string page;  // empty: no window
        std::string title;
        double height;
    } cases[] = {
        {false, true, true, "settings.html", "Tamberlyn Screenshot settings", 640},
        {true, true, false, "", "", 0},
        {true, false, false, "permission-setup.html", "Set up Tamberlyn Screenshot", 420},
        {false, false, true, "permission-setup.html", "Set up Tamberlyn Screenshot", 420},
        {true, false, true, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "screen " << c.screen << " completed " << c.completed
                                        << " accessibility " << c.accessibility);
        std::filesystem::remove_all(config_dir());
        if (c.completed) write_file(config_dir() / "permission-setup-complete", "");
        perms_ = {c.screen, c.accessibility, 0};
        make_app(test_config());
        ASSERT_TRUE(setup(app()));
        // An empty page in the table means setup must open no window at all.
        if (c.page.empty()) {
            EXPECT_TRUE(shell().windows.empty());
        } else {
            ASSERT_EQ(shell().opened, std::vector<std::string>{"settings"});
            const WindowSpec& spec = shell().windows.at("settings").spec;
            EXPECT_EQ(spec.page, c.page);
            EXPECT_EQ(spec.title, c.title);
            EXPECT_EQ(spec.height, c.height);
        }
        // Deciding never completes the setup.
        EXPECT_EQ(std::filesystem::exists(config_dir() / "permission-setup-complete"),
                  c.completed);
    }
}

// A settings window that cannot be built at start is reported on the status line. Setup still
// succeeds and still spawns the recovery worker.
TEST_F(SetupHook, WindowFailureAtStartIsOnTheStatusLineAndStartContinues) {
    perms_.screen_recording = false;
    shell().open_error = "no display";
    ASSERT_TRUE(setup(app()));
    EXPECT_EQ(shell().item("status")->text, "Error: settings window: no display");
    EXPECT_EQ(shell().spawned.size(), 1u);
}

}  // namespace
}  // namespace app::test
