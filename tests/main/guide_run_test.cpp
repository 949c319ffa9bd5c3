// The guide's run: the command that starts it, the watcher, the main-thread
// ticks and the end, on the fake shell with a clock the test moves.
#include <gtest/gtest.h>

#include <memory>

#include "guide/desktop.h"
#include "main/app_fixture.h"
#include "main/fake_guide_desktop.h"
#include "main/guide_run.h"
#include "main/workflow.h"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using permission::Permission;

// Tests the guide's run through the app: start_guide answers the page, a task posted to the main
// thread begins the guide, a spawned watcher samples the settings program on the fake desktop, and
// guide_tick, guide_action and end_guide move it to its end. The fixture puts a FakeGuideDesktop
// in the app, counts screen-recording tests and makes turning accessibility on grant it. Time
// passes only through the desktop's sleep, which drains the main queue first, so running the
// spawned watcher plays a whole guide at once, tick by tick.
const guide::Rect kWindow{100, 50, 800, 600};  // the panel's place on it: 426, 532

// The settings program in front, with its window at kWindow; the argument guide_tick takes in the
// tests that tick by hand.
guide::SettingsApp in_front() { return {guide::SettingsApp::Frontmost, kWindow}; }

class GuideRun : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        desktop_ = std::make_unique<FakeGuideDesktop>(shell());
        app().guide_desktop = desktop_.get();
        // Counts each screen-recording test so a test can tell how often the guide asks; the
        // answer is the fake permission's current value.
        app().permissions.preflight = [this] {
            ++screen_tests_;
            return perms_.screen_recording;
        };
        // The pane opener succeeds by default; the first test swaps it for one that fails with
        // exit status 1.
        app().permissions.panes.screen_recording = {"true"};
        // Turning accessibility on grants it at once, so the guide's first test already sees the
        // grant.
        app().permissions.enable_accessibility = [this]() -> util::Expected<void, std::string> {
            perms_.accessibility = true;
            return {};
        };
    }

    // Starts a guide as the page does and lets the main thread run.
    void start(Permission p) {
        auto started = start_guide(app(), p);
        ASSERT_TRUE(started) << started.error();
        // The guide begins in a task posted to the main thread, so without this drain no guide
        // would be running yet.
        shell().drain();
    }
    // Empty when no guide runs; a copy, so later changes to the state do not show in it.
    std::optional<guide::Guide> running() { return state().guide.copy(); }

    FakeGuideDesktop& desktop() { return *desktop_; }

    std::unique_ptr<FakeGuideDesktop> desktop_;
    // Preflight calls since SetUp, or since a test reset it.
    int screen_tests_ = 0;
};

TEST_F(GuideRun, TheOpenersErrorIsTheAnswerAndNoGuideStarts) {
    perms_.screen_recording = false;
    perms_.accessibility = false;
    app().permissions.panes.screen_recording = {"false"};
    app().permissions.enable_accessibility = []() -> util::Expected<void, std::string> {
        return util::unexpected(std::string("Could not turn on accessibility support: no bus"));
    };
    struct Case {
        Permission p;
        std::string error;
    } cases[] = {
        {Permission::ScreenRecording, "open failed: exit status: 1"},
        {Permission::Accessibility, "Could not turn on accessibility support: no bus"},
    };
    // Each failing opener's text comes back as the error, and no task is posted, so no guide can
    // begin later.
    for (const Case& c : cases) {
        auto started = start_guide(app(), c.p);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        EXPECT_TRUE(shell().main_queue.empty());
    }
    EXPECT_FALSE(running());
    EXPECT_TRUE(desktop().log.empty());
}

TEST_F(GuideRun, AnAlreadyGrantedPermissionOpensThePageButStartsNoGuide) {
    int opened = 0;
    app().permissions.panes.screen_recording = {"true"};
    app().permissions.enable_accessibility = [&opened]() -> util::Expected<void, std::string> {
        ++opened;
        return {};
    };
    // With both permissions granted, the opener still runs but nothing is posted; opened counts
    // only the accessibility enabler's call.
    for (Permission p : {Permission::ScreenRecording, Permission::Accessibility}) {
        ASSERT_TRUE(start_guide(app(), p));
        EXPECT_TRUE(shell().main_queue.empty());
    }
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(running());
}

TEST_F(GuideRun, TheGuideBeginsOnTheMainThreadAfterTheAnswer) {
    perms_.screen_recording = false;
    ASSERT_TRUE(start_guide(app(), Permission::ScreenRecording));
    EXPECT_FALSE(running()) << "the command answers first";
    shell().drain();
    auto g = running();
    ASSERT_TRUE(g);
    // The first guide of an app gets generation 0; started is the fake clock's start.
    EXPECT_EQ(g->generation, 0u);
    EXPECT_EQ(g->phase.kind, guide::GuidePhase::Waiting);
    EXPECT_EQ(g->started, desktop().start);
    EXPECT_EQ(g->permission, Permission::ScreenRecording);
    EXPECT_EQ(desktop().log, std::vector<std::string>{"open screen_recording"});
    // One watcher thread per guide, queued but not yet run.
    EXPECT_EQ(shell().spawned.size(), 1u);
}

// Accessibility on this desktop: the button turns it on, and the guide sees
// the grant on its first test and reports it a second later.
TEST_F(GuideRun, TurningAccessibilityOnEndsGrantedAndBringsTheSettingsWindowForward) {
    perms_.accessibility = false;
    ASSERT_TRUE(open_window("settings"));
    start(Permission::Accessibility);
    EXPECT_TRUE(perms_.accessibility);
    ASSERT_TRUE(running());
    shell().run_spawned();  // the watcher, until its guide has ended

    EXPECT_FALSE(running());
    // Ticks fall every 150 ms; the grant is seen at 150 ms and the first tick at least one second
    // later is 8 × 150 = 1200 ms.
    EXPECT_EQ(desktop().closed_at, 1200ms) << "granted at the first tick (150 ms), ended one whole second later";
    EXPECT_EQ(shell().events, (std::vector<FakeShell::Event>{{"settings", "permissions", "null"}}));
    EXPECT_EQ(shell().windows.at("settings").focused, 1);
    EXPECT_EQ(desktop().changes(), (std::vector<std::string>{"open accessibility", "hide", "close"}));
}

TEST_F(GuideRun, ThePermissionIsTestedOnEverySeventhTickOnly) {
    perms_.screen_recording = false;
    start(Permission::ScreenRecording);
    // Reset so only the watcher's tests count, not any made while starting.
    screen_tests_ = 0;
    // The settings program never runs: the guide gives up at 15 s.
    shell().run_spawned();
    EXPECT_EQ(desktop().closed_at, 15000ms);
    // With settings unset the desktop returns a default SettingsApp; 15000 / 150 = 100 samples.
    EXPECT_EQ(desktop().samples, 100) << "ticks at 150 ms, 300 ms, ... 15000 ms";
    // Ticks 0 to 98 in steps of 7 make 98 / 7 + 1 = 15 tests.
    EXPECT_EQ(screen_tests_, 15) << "ticks 0, 7, ... 98";
    EXPECT_TRUE(shell().events.empty());
}

TEST_F(GuideRun, ThePanelFollowsTheSettingsWindowNudgesAfterADropAndCloses) {
    perms_.screen_recording = false;
    start(Permission::ScreenRecording);
    FakeGuideDesktop& d = desktop();
    // The script fires the panel's callback from inside a sample; 1050 ms and 20100 ms are
    // multiples of 150 ms, so a tick lands on each exactly.
    d.settings = [&d](std::chrono::milliseconds t) {
        if (t == 1050ms) d.action(guide::Action::Dropped);
        if (t == 20100ms) d.action(guide::Action::Close);
        guide::Rect w = kWindow;
        // Moving the window 100 px right moves the panel from x 426 to 526.
        if (t >= 3000ms) w.x += 100;  // moved
        // The settings program in the background for one second hides the panel until it returns
        // to the front.
        if (t >= 5000ms && t < 6000ms) return guide::SettingsApp{guide::SettingsApp::Background, {}};
        return guide::SettingsApp{guide::SettingsApp::Frontmost, w};
    };
    shell().run_spawned();
    // changes() folds the repeated show entries of each tick into one.
    EXPECT_EQ(d.changes(), (std::vector<std::string>{
                               "open screen_recording", "show 426,532 instruct",
                               "show 526,532 instruct", "hide", "show 526,532 instruct",
                               "show 526,532 nudge", "close"}));
    EXPECT_EQ(d.closed_at, 20100ms);
    EXPECT_FALSE(running());
    EXPECT_TRUE(shell().events.empty()) << "dismissed, not granted";
}

TEST_F(GuideRun, ACaptureInProgressKeepsThePanelHidden) {
    perms_.screen_recording = false;
    start(Permission::ScreenRecording);
    const std::pair<std::uint8_t, const char*> rows[] = {
        {Idle, "show 426,532 instruct"}, {Selecting, "hide"},   {CountingDown, "hide"},
        {Shooting, "hide"},              {Previewing, "show 426,532 instruct"},
        {Installing, "show 426,532 instruct"},
    };
    // Only the selecting, counting-down and shooting phases hide the panel; the others show it
    // where the window puts it.
    for (const auto& [phase, want] : rows) {
        state().workflow.with([phase = phase](Flow& f) { f.phase = phase; });
        // Generation 0 is the running guide's; the last argument says whether the permission is
        // granted.
        guide_tick(app(), 0, in_front(), {{0, 0, 1440, 900}}, false);
        EXPECT_EQ(desktop().log.back(), want) << int(phase);
    }
}

TEST_F(GuideRun, DropsCountOnlyForTheRunningGuideBeforeTheGrant) {
    perms_.screen_recording = false;
    start(Permission::ScreenRecording);
    desktop().clock += 2s;
    guide_action(app(), 0, guide::Action::Dropped);
    EXPECT_EQ(running()->phase, (guide::GuidePhase{guide::GuidePhase::Dropped, desktop().start + 2s}));
    // A drop tagged with a generation no guide has is ignored.
    guide_action(app(), 7, guide::Action::Dropped);  // another run
    desktop().clock += 3s;
    guide_action(app(), 0, guide::Action::Dropped);  // a later drop moves the time on
    EXPECT_EQ(running()->phase.at, desktop().start + 5s);

    // A tick that reports the grant turns the phase to Granted at the current clock, start + 5 s.
    guide_tick(app(), 0, in_front(), {}, true);
    desktop().clock += 500ms;
    guide_action(app(), 0, guide::Action::Dropped);
    // Once granted, a drop leaves the phase and its time as they were.
    EXPECT_EQ(running()->phase, (guide::GuidePhase{guide::GuidePhase::Granted, desktop().start + 5s}));
}

TEST_F(GuideRun, ASecondGuideReplacesTheFirst) {
    perms_.screen_recording = false;
    perms_.accessibility = false;
    // With no enabler, accessibility opens its pane, so the grant waits until the test sets it.
    app().permissions.enable_accessibility = nullptr;
    app().permissions.panes.accessibility = {"true"};
    ASSERT_TRUE(open_window("settings"));
    start(Permission::ScreenRecording);
    const guide::ActionCallback first_panel = desktop().action;
    start(Permission::Accessibility);
    auto g = running();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->generation, 1u);
    EXPECT_EQ(g->permission, Permission::Accessibility);
    EXPECT_EQ(desktop().log, (std::vector<std::string>{"open screen_recording", "open accessibility"}));

    // What the first guide still sends changes nothing.
    guide_tick(app(), 0, in_front(), {}, true);
    // The first panel's callback, kept from before the replacement, still reaches the app but
    // carries the old generation.
    first_panel(guide::Action::Close);
    end_guide(app(), 0, guide::GuideEnd::Granted);
    EXPECT_EQ(running()->generation, 1u);
    EXPECT_EQ(running()->phase.kind, guide::GuidePhase::Waiting);
    // Only the two open entries: nothing the first guide sent after the replacement reached the
    // desktop.
    EXPECT_EQ(desktop().log.size(), 2u);

    // The first watcher stops at its first look, before sampling anything.
    ASSERT_EQ(shell().spawned.size(), 2u);
    auto first_watcher = std::move(shell().spawned[0]);
    shell().spawned.erase(shell().spawned.begin());
    // The first watcher sees its generation replaced and returns before taking a sample.
    first_watcher();
    EXPECT_EQ(desktop().samples, 0);

    // The second one runs its guide to its end.
    perms_.accessibility = true;
    shell().run_spawned();
    EXPECT_FALSE(running());
    EXPECT_EQ(shell().events, (std::vector<FakeShell::Event>{{"settings", "permissions", "null"}}));
}

TEST_F(GuideRun, OnlyAGrantTellsTheSettingsWindowAndFocusWaitsForNoCapture) {
    struct Case {
        guide::GuideEnd why;
        bool window;
        std::uint8_t phase;
        std::size_t events;
        int focused;
    } cases[] = {
        {guide::GuideEnd::Granted, true, Idle, 1, 1},
        {guide::GuideEnd::Granted, true, Previewing, 1, 1},
        {guide::GuideEnd::Granted, true, Selecting, 1, 0},
        {guide::GuideEnd::Granted, true, Shooting, 1, 0},
        {guide::GuideEnd::Granted, false, Idle, 0, 0},
        {guide::GuideEnd::Dismissed, true, Idle, 0, 0},
        {guide::GuideEnd::SettingsGone, true, Idle, 0, 0},
        {guide::GuideEnd::TimedOut, true, Idle, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << int(c.why) << " window " << c.window << " phase "
                                        << int(c.phase));
        // A fresh app per case, so each begins at generation 0 with no leftover events or focus.
        make_app(test_config());
        FakeGuideDesktop d(shell());
        app().guide_desktop = &d;
        if (c.window) {
            ASSERT_TRUE(open_window("settings"));
        }
        state().workflow.with([&](Flow& f) { f.phase = c.phase; });
        // Called directly, not through start_guide, so the guide begins at once without a drain.
        begin_guide(app(), Permission::ScreenRecording);
        end_guide(app(), 0, c.why);
        EXPECT_FALSE(running());
        EXPECT_EQ(d.log.back(), "close");
        // The settings window gets the permissions event only for a grant, and only when it is
        // open; focus also waits for a phase with no capture in progress.
        EXPECT_EQ(shell().events.size(), c.events);
        if (c.window) {
            EXPECT_EQ(shell().windows.at("settings").focused, c.focused);
        }
        // A second end of the same run does nothing more.
        end_guide(app(), 0, c.why);
        // Still just "open screen_recording" and "close".
        EXPECT_EQ(d.log.size(), 2u);
    }
}

TEST_F(GuideRun, ThePanelHidesForACapture) {
    // Asked with no guide running, the desktop is still told to hide.
    hide_guide_panel(app());
    EXPECT_EQ(desktop().log, std::vector<std::string>{"hide"});
}

TEST_F(GuideRun, BeginningOffTheMainThreadStopsTheProgram) {
    desktop().main_thread = false;
    // begin_guide checks the desktop's main-thread answer and stops the program with this message
    // when it is false.
    EXPECT_DEATH(begin_guide(app(), Permission::ScreenRecording), "begin_guide runs on the main thread");
}

}  // namespace
}  // namespace app::test
