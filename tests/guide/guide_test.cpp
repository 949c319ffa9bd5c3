// The guide's rules: the settings program's main window, the panel's place on
// it, and the state machine's steps over time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "guide/guide.h"

namespace guide {
namespace {

using namespace std::chrono_literals;

// Used for sizes that must never qualify as the settings window, or that must fall back to the
// sidebar's edge. Any comparison with NaN is false, so these cases pin down how such sizes are
// treated.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a record with only pid, bounds and layer set. Layer defaults to 0, the only layer the
// cases below let qualify.
capture::WindowRecord window(std::int32_t pid, Rect bounds, std::int32_t layer = 0) {
    capture::WindowRecord w;
    w.pid = pid;
    w.bounds = bounds;
    w.layer = layer;
    return w;
}

// The cases show that settings_window keeps only windows of the given pid on layer 0 that are at
// least 600 wide and 470 high. It returns the one with the largest area. On a tie the later one in
// the list wins, so 800 x 600 and 600 x 800 (both 480000) give the second.
TEST(SettingsWindow, TheLargestQualifyingWindowOfTheProcess) {
    struct Case {
        const char* what;
        std::vector<capture::WindowRecord> windows;
        std::optional<Rect> want;
    } cases[] = {
        {"exactly 600 x 470 qualifies", {window(7, {1, 2, 600, 470})}, Rect{1, 2, 600, 470}},
        {"599.5 wide does not", {window(7, {1, 2, 599.5, 800})}, std::nullopt},
        {"469 high does not", {window(7, {1, 2, 900, 469})}, std::nullopt},
        {"not-a-number sizes do not", {window(7, {1, 2, kNaN, 800}), window(7, {1, 2, 800, kNaN})},
         std::nullopt},
        {"other processes and other layers never count",
         {window(8, {0, 0, 2000, 2000}), window(7, {0, 0, 1500, 1500}, 3), window(7, {5, 5, 700, 500})},
         Rect{5, 5, 700, 500}},
        {"the largest wins",
         {window(7, {0, 0, 700, 500}), window(7, {10, 10, 900, 700}), window(7, {20, 20, 800, 600})},
         Rect{10, 10, 900, 700}},
        {"equal areas: the later one", {window(7, {0, 0, 800, 600}), window(7, {50, 50, 600, 800})},
         Rect{50, 50, 600, 800}},
        {"an empty list", {}, std::nullopt},
    };
    // Every case asks for pid 7, so the pid-8 window of 2000 x 2000 is ignored although it is the
    // largest.
    for (const Case& c : cases) EXPECT_EQ(settings_window(c.windows, 7), c.want) << c.what;
}

// With the first argument absent the app is NotRunning, whatever the list holds. When the second
// is absent or differs from the first, it is Background with no window. Only when both are equal
// is it Frontmost, carrying settings_window of the list.
TEST(SettingsSample, RunningInFrontOrBehind) {
    const std::vector<capture::WindowRecord> list = {window(7, {0, 0, 800, 600}),
                                                     window(7, {0, 0, 300, 200})};
    EXPECT_EQ(settings_sample(std::nullopt, 7, list), (SettingsApp{SettingsApp::NotRunning, {}}));
    EXPECT_EQ(settings_sample(7, 9, list), (SettingsApp{SettingsApp::Background, {}}));
    EXPECT_EQ(settings_sample(7, std::nullopt, list), (SettingsApp{SettingsApp::Background, {}}));
    // Of 800 x 600 and 300 x 200, only the first passes the 600 x 470 minimum.
    EXPECT_EQ(settings_sample(7, 7, list), (SettingsApp{SettingsApp::Frontmost, Rect{0, 0, 800, 600}}));
    // In front with only small windows: nothing to sit on.
    EXPECT_EQ(settings_sample(7, 7, {window(7, {0, 0, 590, 600})}),
              (SettingsApp{SettingsApp::Frontmost, std::nullopt}));
}

// The cases fit x = window.x + 232 + (width − 232 − 380) / 2, never less than window.x + 232, and
// y = window bottom − 118. The result is then clamped into the screen that overlaps the window
// most, with an 8-point margin. For {100, 50, 800, 600}: 332 + (568 − 380) / 2 = 426 and 650 − 118
// = 532.
TEST(Anchor, BottomOfTheWindowRightOfTheSidebarInsideTheScreen) {
    const std::vector<Rect> screen = {{0, 0, 1440, 900}};
    struct Case {
        const char* what;
        Rect window;
        std::vector<Rect> screens;
        // Clamped case: 1200 + 232 + 44 = 1476 is past 1440 − 380 − 8 = 1052, and 1082 is past 900
        // − 104 − 8 = 788. Too-small screen: the right limit 300 − 388 = −88 and the bottom limit
        // −12 fall below the 8-point left and top margins, which win.
        double x, y;
    } cases[] = {
        {"centred right of the sidebar", {100, 50, 800, 600}, screen, 426, 532},
        {"clamped right and bottom", {1200, 700, 700, 500}, screen, 1052, 788},
        {"outside every screen: not clamped", {2000, 1000, 800, 600}, screen, 2326, 1482},
        {"612 wide: at the sidebar's edge", {100, 50, 612, 600}, screen, 332, 532},
        {"narrower than 612: at the sidebar's edge", {100, 50, 400, 600}, screen, 332, 532},
        {"no screens: not clamped", {-500, -400, 800, 600}, {}, -174, 82},
        {"2.5 rounds to 3", {2.5 - 232, 2.5 - 600 + 118, 612, 600}, {}, 3, 3},
        {"-2.5 rounds to -3", {-2.5 - 232, -2.5 - 600 + 118, 612, 600}, {}, -3, -3},
        {"equal overlap: the later screen",
         {500, 0, 1000, 600}, {{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}}, 1008, 482},
        {"the screen showing most of the window",
         {800, 0, 1000, 600}, {{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}}, 1226, 482},
        {"a screen too small: left and top margins win", {0, 0, 600, 470}, {{0, 0, 300, 100}}, 8, 8},
        {"a width that is not a number: at the sidebar's edge", {100, 50, kNaN, 600}, {}, 332, 532},
    };
    // The panel size is 380 x 104 in every case; only its position varies.
    for (const Case& c : cases) {
        EXPECT_EQ(anchor(c.window, c.screens), (Rect{c.x, c.y, 380, 104})) << c.what;
    }
}

// whole_seconds counts whole seconds from the first time to the second, truncating 999 ms to 0 and
// 599.9 s to 599. A second time earlier than the first gives 0, not a negative count.
TEST(WholeSeconds, TruncatedAndNeverNegative) {
    const Time t0{};
    EXPECT_EQ(whole_seconds(t0, t0 + 999ms), 0);
    EXPECT_EQ(whole_seconds(t0, t0 + 1000ms), 1);
    EXPECT_EQ(whole_seconds(t0, t0 + 599900ms), 599);
    EXPECT_EQ(whole_seconds(t0 + 5s, t0), 0);
}

// --- the state machine ------------------------------------------------------------------------

const Rect kWindow{100, 50, 800, 600};
// The anchor of kWindow on kScreens, as the first anchor case shows, so every shown step below
// sits here.
const Rect kPlace{426, 532, 380, 104};
const std::vector<Rect> kScreens{{0, 0, 1440, 900}};

// Four states of the settings program: in front with kWindow, in front with no qualifying window,
// behind other windows, and not running.
SettingsApp front() { return {SettingsApp::Frontmost, kWindow}; }
SettingsApp front_without_window() { return {SettingsApp::Frontmost, std::nullopt}; }
SettingsApp behind() { return {SettingsApp::Background, {}}; }
SettingsApp gone() { return {SettingsApp::NotRunning, {}}; }

// One sample at a time after the start, and the step it must give.
struct Sample {
    // Offset from guide.started; run adds it to the start time.
    std::chrono::milliseconds at;
    SettingsApp settings;
    // Whether the permission check passed at this sample.
    bool granted = false;
    // Whether a capture is in progress, which hides the panel even after a grant.
    bool busy = false;
    GuideStep want;
};

// Every shown step in these tests is at kPlace; only the mode differs.
GuideStep show(PanelMode mode) { return GuideStep::show(kPlace, mode); }

class Machine : public ::testing::Test {
protected:
    // The guide starts 1000 s after the clock's epoch; tests read guide.started instead of
    // repeating that time.
    Guide guide{{}, Time{} + 1000s, 4, permission::Permission::ScreenRecording};

    // Feeds the samples to next in order on the same guide, so a recorded grant or phase carries
    // from one sample to the next. The kind is compared on its own first, so a wrong kind fails
    // plainly before the whole step is compared.
    void run(const std::vector<Sample>& samples) {
        for (const Sample& s : samples) {
            SCOPED_TRACE(testing::Message() << "at " << s.at.count() << " ms");
            const GuideStep got =
                next(guide, Observation{s.settings, kScreens, s.granted, s.busy}, guide.started + s.at);
            EXPECT_EQ(got.kind, s.want.kind);
            EXPECT_EQ(got, s.want);
        }
    }
    // Sets the phase straight to Dropped at the given offset; nudge timing counts from this time.
    void drop(std::chrono::milliseconds at) { guide.phase = {GuidePhase::Dropped, guide.started + at}; }
};

// Instructions show only while the program is in front with a qualifying window. Behind, or in
// front without one, the panel hides, and it comes back once both hold again.
TEST_F(Machine, InFrontWithAWindowTheInstructionsShow) {
    run({
        {0ms, front(), false, false, show(PanelMode::Instruct)},
        {150ms, behind(), false, false, GuideStep::hide()},
        {300ms, front_without_window(), false, false, GuideStep::hide()},
        {450ms, front(), false, false, show(PanelMode::Instruct)},
    });
}

// The grant at 150 ms is kept though later samples say not granted. Allowed shows through 1149 ms,
// and the guide ends at 1150 ms, exactly 1000 ms after the grant.
TEST_F(Machine, AGrantShowsAllowedForUnderASecondThenEnds) {
    run({
        {150ms, front(), true, false, show(PanelMode::Allowed)},
        // Later ticks do not test; the grant stays.
        {300ms, front(), false, false, show(PanelMode::Allowed)},
        {1149ms, front(), false, false, show(PanelMode::Allowed)},
        {1150ms, front(), false, false, GuideStep::ended(GuideEnd::Granted)},
    });
    // The phase keeps the grant's time, which the 1000 ms count runs from.
    EXPECT_EQ(guide.phase, (GuidePhase{GuidePhase::Granted, guide.started + 150ms}));
}

// After a grant, being behind or not running neither shows the panel nor stops the end. Granted at
// 150 ms, the guide ends Granted at the 1200 ms sample, the first at least 1000 ms later.
TEST_F(Machine, AGrantBehindTheOtherWindowsStillEndsASecondLater) {
    run({
        {150ms, behind(), true, false, GuideStep::hide()},
        {1000ms, gone(), false, false, GuideStep::hide()},
        {1200ms, behind(), false, false, GuideStep::ended(GuideEnd::Granted)},
    });
}

// At 600 s the time limit is reached and the drop at 0 ms is over 15 s old. Still, the grant in
// that sample shows Allowed, and one second later the end is Granted, not TimedOut.
TEST_F(Machine, AGrantWinsOverTheTimeLimitAndANudge) {
    drop(0ms);
    run({
        {600s, front(), true, false, show(PanelMode::Allowed)},
        {601s, front(), false, false, GuideStep::ended(GuideEnd::Granted)},
    });
}

// A drop at 2 s gives Instruct up to 16999 ms and Nudge from 17 s, 15 s after the drop.
TEST_F(Machine, ANudgeFifteenSecondsAfterTheLatestDrop) {
    drop(2s);
    run({
        {16999ms, front(), false, false, show(PanelMode::Instruct)},
        {17s, front(), false, false, show(PanelMode::Nudge)},
    });
    // A second drop ten seconds after the first puts the nudge off.
    drop(12s);
    // The drop is set back to 12 s after the nudge at 17 s has already shown. Instruct returns
    // until 26999 ms, so the nudge follows the latest drop time rather than staying on.
    run({
        {26999ms, front(), false, false, show(PanelMode::Instruct)},
        {27s, front(), false, false, show(PanelMode::Nudge)},
    });
}

// The end comes 15 s after the start, although the first missing sample was at 5 s, so the count
// does not start at the first missing sample.
TEST_F(Machine, TheSettingsProgramMayBeMissingForFifteenSeconds) {
    run({
        {1s, front(), false, false, show(PanelMode::Instruct)},
        {5s, gone(), false, false, GuideStep::hide()},
        {14999ms, gone(), false, false, GuideStep::hide()},
        {15s, gone(), false, false, GuideStep::ended(GuideEnd::SettingsGone)},
    });
}

// Behind other windows the guide only hides: 599.9 s still hides, and 600 s ends TimedOut.
TEST_F(Machine, BehindTheOtherWindowsTheGuideWaitsUntilTheLimit) {
    run({
        {15s, behind(), false, false, GuideStep::hide()},
        {599900ms, behind(), false, false, GuideStep::hide()},
        {600s, behind(), false, false, GuideStep::ended(GuideEnd::TimedOut)},
    });
}

// A busy sample hides the panel even in front and even when it reports the grant. The grant at 2 s
// still counts, so at 2500 ms, not busy and 500 ms later, Allowed shows.
TEST_F(Machine, ACaptureInProgressKeepsThePanelHidden) {
    run({
        {1s, front(), false, true, GuideStep::hide()},
        {2s, front(), true, true, GuideStep::hide()},
        {2500ms, front(), false, false, show(PanelMode::Allowed)},
    });
}

}  // namespace
}  // namespace guide
