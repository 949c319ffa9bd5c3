// Tray clicks, the delay item, and the hotkeys: presses, Escape by phase and
// the Escape registration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "main/app_fixture.h"
#include "main/setup.h"
#include "main/tray.h"
#include "main/workflow.h"
#include "settings/settings.h"

namespace app::test {
namespace {

class Tray : public AppTest {
protected:
    // Each test starts from a finished setup. The record of opened windows is cleared so that only
    // windows opened by the test itself are seen.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(setup(app()));
        shell().opened.clear();
    }
    void set_phase(std::uint8_t phase) {
        // Writes the phase under the workflow lock, leaving the other flow fields as they are.
        state().workflow.with([&](Flow& f) { f.phase = phase; });
    }
};

// Each click flips the stored delay but keeps the other stored fields, such as `captured_by`. It
// sends the open settings window a "delay" event with "true" or "false" and leaves the status at
// "Ready".
TEST_F(Tray, DelayItemStoresItsCheckMarkAndTellsTheSettingsPage) {
    write_file(config_dir() / "settings.json", R"({"captured_by": "Ann", "delay": false})");
    ASSERT_TRUE(open_window("settings"));

    shell().click("delay");
    settings::Settings stored = settings::load(config_dir());
    EXPECT_TRUE(stored.delay);
    EXPECT_EQ(stored.captured_by, "Ann");
    shell().click("delay");
    EXPECT_FALSE(settings::load(config_dir()).delay);

    const std::vector<FakeShell::Event> events = {{"settings", "delay", "true"},
                                                  {"settings", "delay", "false"}};
    EXPECT_EQ(shell().events, events);
    EXPECT_EQ(shell().item("status")->text, "Ready");
}

TEST_F(Tray, DelayItemWithoutASettingsWindowOnlySaves) {
    shell().click("delay");
    EXPECT_TRUE(settings::load(config_dir()).delay);
    EXPECT_TRUE(shell().events.empty());
}

// When saving fails, the status shows the error, the check mark still flips from its previous
// state, and no event is sent. HOME is restored after each case. The first case only requires some
// text after the prefix; the second checks the exact text through the tooltip.
TEST_F(Tray, DelayItemThatCannotSaveShowsTheErrorAndKeepsTheCheckMark) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string status;  // empty: any error text after the prefix
    } cases[] = {
        // The configuration home is a regular file: no folder can be made in it.
        {"folder cannot be made",
         [&] {
             write_file(root_ / "blocker", "x");
             set_config_home(root_ / "blocker");
         },
         ""},
        {"no configuration folder",
         [&] {
             ::unsetenv("XDG_CONFIG_HOME");
             ::unsetenv("HOME");
         },
         "Error: settings not saved: cannot determine the configuration folder: neither "
         "XDG_CONFIG_HOME nor HOME is set"},
    };
    ASSERT_TRUE(open_window("settings"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Read before the click so that the flip can be checked whatever the first case left.
        const bool before = *shell().item_checked("delay");
        shell().click("delay");
        const std::string status = shell().item("status")->text;
        if (c.status.empty()) {
            EXPECT_TRUE(status.starts_with("Error: settings not saved: ")) << status;
            EXPECT_GT(status.size(), std::string("Error: settings not saved: ").size());
        } else {
            EXPECT_EQ(shell().tooltip, "Tamberlyn Screenshot\n" + c.status);
        }
        EXPECT_EQ(shell().item_checked("delay"), !before);
        EXPECT_TRUE(shell().events.empty());
        ::setenv("HOME", home.c_str(), 1);
    }
}

TEST_F(Tray, MenuItems) {
    // The status item and an unknown id are both ignored: no window opens and no exit is
    // requested.
    shell().click("status");
    shell().click("no-such-item");
    EXPECT_TRUE(shell().windows.empty());
    EXPECT_FALSE(shell().exit_code);

    shell().click("settings");
    ASSERT_EQ(shell().opened, std::vector<std::string>{"settings"});
    const WindowSpec& spec = shell().windows.at("settings").spec;
    EXPECT_EQ(spec.page, "settings.html");
    EXPECT_EQ(spec.title, "Tamberlyn Screenshot settings");
    EXPECT_EQ(spec.height, 640);

    // The capture items and hotkeys start their capture; with no save folder
    // the capture stops at once and says why.
    const std::string missing =
        "Error: Save folder does not exist: " + (root_ / "home" / "Downloads").string();
    for (const char* id : {"region", "window", "screen"}) {
        // Reset before every click so each check sees the message produced by that click alone.
        ASSERT_TRUE(shell().set_item_text("status", "Ready"));
        shell().click(id);
        EXPECT_EQ(shell().item("status")->text, missing) << id;
    }
    ASSERT_TRUE(shell().set_item_text("status", "Ready"));
    // A capture hotkey press runs the same path as its menu item.
    on_hotkey_press(app(), hotkeys()[0].key);
    EXPECT_EQ(shell().item("status")->text, missing);

    shell().click("quit");
    EXPECT_EQ(shell().exit_code, 0);
}

// A key release is dropped. A press is only queued, and the phase changes when the main-thread
// queue is drained.
TEST_F(Tray, HotkeysAreHandledOnTheMainThreadAndOnlyOnPress) {
    set_phase(Selecting);
    on_shortcut(app(), escape_hotkey(), false);
    EXPECT_TRUE(shell().main_queue.empty());

    on_shortcut(app(), escape_hotkey(), true);
    EXPECT_EQ(state().workflow.copy().phase, Selecting);  // not yet: it waits for the main thread
    shell().drain();
    EXPECT_EQ(state().workflow.copy().phase, Idle);
}

TEST_F(Tray, EscapeCancelsOnlyWhileChoosingARegionOrCountingDown) {
    // Walks every phase value from Idle to Installing, relying on the phases being consecutive
    // numbers.
    for (std::uint8_t phase = Idle; phase <= Installing; ++phase) {
        SCOPED_TRACE(static_cast<int>(phase));
        state().workflow.with([&](Flow& f) {
            f.phase = phase;
            f.generation = 7;
            f.delay = true;
            f.mode = capture::Mode::Region;
        });
        ASSERT_TRUE(open_window("overlay-0"));
        ASSERT_TRUE(open_window("countdown"));
        ASSERT_TRUE(open_window("preview"));

        on_hotkey_press(app(), escape_hotkey());

        const Flow flow = state().workflow.copy();
        // A cancel resets the phase to Idle, bumps the generation from 7 to 8, clears delay and
        // mode, and closes the overlay and countdown. The preview stays open in every phase.
        const bool cancels = phase == Selecting || phase == CountingDown;
        EXPECT_EQ(flow.phase, cancels ? std::uint8_t{Idle} : phase);
        EXPECT_EQ(flow.generation, cancels ? 8u : 7u);
        EXPECT_EQ(flow.delay, !cancels);
        EXPECT_EQ(flow.mode.has_value(), !cancels);
        EXPECT_EQ(shell().has_window("overlay-0"), !cancels);
        EXPECT_EQ(shell().has_window("countdown"), !cancels);
        EXPECT_TRUE(shell().has_window("preview"));
        // Clears every window so the next phase opens its own from scratch.
        shell().windows.clear();
    }
}

TEST_F(Tray, EscapeIsHeldOnlyInThePhasesThatUseIt) {
    const Hotkey esc = escape_hotkey();
    // Selecting and CountingDown recur, and CountingDown appears twice in a row. This checks that
    // Escape is registered and released again on every change, and that repeating a phase is
    // harmless.
    for (std::uint8_t phase : {Idle, Selecting, CountingDown, Shooting, Previewing, Selecting,
                               Installing, CountingDown, CountingDown, Idle}) {
        set_phase(phase);
        sync_esc(app());
        EXPECT_EQ(shell().hotkey_registered(esc), phase == Selecting || phase == CountingDown)
            << static_cast<int>(phase);
    }
}

TEST_F(Tray, EscapeThatCannotBeRegisteredIsIgnored) {
    // The shell refuses Escape by key name, so `sync_esc` cannot hold it during Selecting.
    shell().hotkey_errors["Escape"] = "grabbed";
    set_phase(Selecting);
    sync_esc(app());
    EXPECT_FALSE(shell().hotkey_registered(escape_hotkey()));
    // A cancel still works from the tray or the overlay, and lets nothing go.
    cancel(app());
    EXPECT_EQ(state().workflow.copy().phase, Idle);
}

}  // namespace
}  // namespace app::test
