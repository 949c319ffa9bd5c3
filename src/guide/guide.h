// The permission guide's rules: which window of the settings program counts,
// where the floating panel sits on it, and the state machine that turns each
// sample of the desktop into one step (show the panel, hide it, or end the
// guide). Plain values only; the run that samples the desktop and carries the
// steps out lives in the application module.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/types.h"
#include "permission/permission.h"

namespace guide {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
// Rectangles in global points, origin at the top-left corner of the screen,
// y growing downward.
using Rect = capture::PointRect;

inline constexpr double kPanelWidth = 380;
inline constexpr double kPanelHeight = 104;
// The settings program's sidebar, left of where the panel is centred.
inline constexpr double kSidebarWidth = 232;
// Between the panel's bottom edge and the window's bottom edge.
inline constexpr double kBottomGap = 14;
// The least distance from the panel to every screen edge.
inline constexpr double kScreenMargin = 8;
// The smallest window of the settings program that the panel is put on.
inline constexpr double kMinWindowWidth = 600;
inline constexpr double kMinWindowHeight = 470;

// The watcher samples the desktop this often, and tests the permission on
// every kTestEvery-th sample only (ticks 0, 7, 14, ...).
inline constexpr std::chrono::milliseconds kWatchPeriod{150};
inline constexpr std::uint64_t kTestEvery = 7;
// Whole seconds: "Allowed" is shown while less than this has passed since the
// grant was seen; the nudge comes this long after the latest drop; the
// settings program may be missing this long after the start; the guide gives
// up after the limit.
inline constexpr std::int64_t kAllowedSeconds = 1;
inline constexpr std::int64_t kNudgeSeconds = 15;
inline constexpr std::int64_t kSettingsGraceSeconds = 15;
inline constexpr std::int64_t kLimitSeconds = 600;

struct GuidePhase {
    enum Kind : std::uint8_t {
        Waiting = 0,  // nothing dropped yet
        Dropped = 1,  // `at`: the latest completed drag of the program's row
        Granted = 2,  // `at`: when the grant was first seen
    };
    Kind kind = Waiting;
    Time at{};
    bool operator==(const GuidePhase&) const = default;
};

// The running guide.
struct Guide {
    GuidePhase phase;
    Time started{};
    // The run number: the guide counter's value when this guide began.
    std::uint64_t generation = 0;
    permission::Permission permission = permission::Permission::ScreenRecording;
};

// One sample of the settings program.
struct SettingsApp {
    enum Kind : std::uint8_t {
        NotRunning = 0,
        Background = 1,  // running, but another program's window is active
        Frontmost = 2,   // its window is active; `window`: its main window, if one qualifies
    };
    Kind kind = NotRunning;
    std::optional<Rect> window;
    bool operator==(const SettingsApp&) const = default;
};

// One sample handed to `next`.
struct Observation {
    SettingsApp settings;
    std::vector<Rect> screens;  // every active display; may be empty
    bool granted = false;       // tested on this tick and found granted
    bool busy = false;          // a capture is selecting, counting down or shooting
};

// What the panel shows.
enum class PanelMode : std::uint8_t {
    Instruct = 0,  // what to do
    Nudge = 1,     // not allowed yet
    Allowed = 2,   // the check and "Allowed"
};

// Why a guide ended.
enum class GuideEnd : std::uint8_t { Granted = 0, Dismissed = 1, SettingsGone = 2, TimedOut = 3 };

struct GuideStep {
    enum Kind : std::uint8_t { Show = 0, Hide = 1, End = 2 };
    Kind kind = Hide;
    Rect place;                             // Show
    PanelMode mode = PanelMode::Instruct;   // Show
    GuideEnd end = GuideEnd::Granted;       // End
    bool operator==(const GuideStep&) const = default;

    static GuideStep show(const Rect& place, PanelMode mode) { return {Show, place, mode, {}}; }
    static GuideStep hide() { return {}; }
    static GuideStep ended(GuideEnd why) { return {End, {}, PanelMode::Instruct, why}; }
};

// The whole seconds from `earlier` to `later`, truncated; 0 when `later` is
// not after `earlier`.
std::int64_t whole_seconds(Time earlier, Time later);

// The main window of process `pid` in the window list: of its windows on
// layer 0 that are at least 600 x 470 points, the largest (a later one wins a
// tie); none when no window qualifies.
std::optional<Rect> settings_window(const std::vector<capture::WindowRecord>& windows,
                                    std::int32_t pid);

// One sample of the settings program from what the desktop tells: its
// process id (none when it does not run), the process id of the active
// window's owner (none when no window is active or its owner is unknown) and
// the on-screen window list.
SettingsApp settings_sample(std::optional<std::int32_t> settings_pid,
                            std::optional<std::int32_t> active_pid,
                            const std::vector<capture::WindowRecord>& windows);

// The panel's place inside the bottom of the settings window: right of its
// sidebar, 14 points above its bottom edge, kept 8 points inside the screen
// that shows most of the window, rounded to whole points.
Rect anchor(const Rect& window, const std::vector<Rect>& screens);

// The step for one sample. May change the guide's phase (to Granted).
GuideStep next(Guide& guide, const Observation& observation, Time now);

}  // namespace guide
