#include "guide/guide.h"

#include <algorithm>
#include <cmath>

#include "util/total_order.h"

namespace guide {

namespace {

// The smaller or larger of a value and a bound; a bound that is not a number
// leaves the value as it is.
double at_most(double value, double bound) { return std::isnan(bound) ? value : std::min(value, bound); }
double at_least(double value, double bound) { return std::isnan(bound) ? value : std::max(value, bound); }

// The area the window shares with a screen; 0 without overlap.
double shared_area(const Rect& a, const Rect& b) {
    const double w = std::max(0.0, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const double h = std::max(0.0, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    return w * h;
}

// Show the panel in this mode when the settings program is in front with a
// window to sit on and no capture needs the screen; hide it otherwise.
GuideStep frontmost_placement(const Observation& o, PanelMode mode) {
    if (o.settings.kind == SettingsApp::Frontmost && o.settings.window && !o.busy) {
        return GuideStep::show(anchor(*o.settings.window, o.screens), mode);
    }
    return GuideStep::hide();
}

}  // namespace

std::int64_t whole_seconds(Time earlier, Time later) {
    if (later <= earlier) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

std::optional<Rect> settings_window(const std::vector<capture::WindowRecord>& windows,
                                    std::int32_t pid) {
    std::optional<Rect> best;
    std::int64_t best_area = 0;
    for (const capture::WindowRecord& w : windows) {
        if (w.pid != pid || w.layer != 0) continue;
        // Written so that a size that is not a number never qualifies.
        if (!(w.bounds.width >= kMinWindowWidth) || !(w.bounds.height >= kMinWindowHeight)) continue;
        const std::int64_t area = util::total_order_key(w.bounds.width * w.bounds.height);
        if (!best || area >= best_area) {
            best = w.bounds;
            best_area = area;
        }
    }
    return best;
}

SettingsApp settings_sample(std::optional<std::int32_t> settings_pid,
                            std::optional<std::int32_t> active_pid,
                            const std::vector<capture::WindowRecord>& windows) {
    if (!settings_pid) return {SettingsApp::NotRunning, std::nullopt};
    if (active_pid != settings_pid) return {SettingsApp::Background, std::nullopt};
    return {SettingsApp::Frontmost, settings_window(windows, *settings_pid)};
}

Rect anchor(const Rect& window, const std::vector<Rect>& screens) {
    double half = (window.width - kSidebarWidth - kPanelWidth) * 0.5;
    if (std::isnan(half)) half = 0;
    double x = window.x + kSidebarWidth + std::max(0.0, half);
    double y = window.y + window.height - kPanelHeight - kBottomGap;

    if (!screens.empty()) {
        std::size_t chosen = 0;
        double chosen_area = shared_area(window, screens[0]);
        for (std::size_t i = 1; i < screens.size(); ++i) {
            const double area = shared_area(window, screens[i]);
            if (util::total_order_key(area) >= util::total_order_key(chosen_area)) {
                chosen = i;
                chosen_area = area;
            }
        }
        if (chosen_area > 0) {
            const Rect& s = screens[chosen];
            // Right and bottom first, so that on a screen too small for the
            // panel the left and top margins win.
            x = at_most(x, s.x + s.width - kPanelWidth - kScreenMargin);
            x = at_least(x, s.x + kScreenMargin);
            y = at_most(y, s.y + s.height - kPanelHeight - kScreenMargin);
            y = at_least(y, s.y + kScreenMargin);
        }
    }
    return {std::round(x), std::round(y), kPanelWidth, kPanelHeight};
}

GuideStep next(Guide& guide, const Observation& o, Time now) {
    if (o.granted && guide.phase.kind != GuidePhase::Granted) {
        guide.phase = {GuidePhase::Granted, now};
    }
    if (guide.phase.kind == GuidePhase::Granted) {
        if (whole_seconds(guide.phase.at, now) >= kAllowedSeconds) {
            return GuideStep::ended(GuideEnd::Granted);
        }
        return frontmost_placement(o, PanelMode::Allowed);
    }
    if (whole_seconds(guide.started, now) >= kLimitSeconds) return GuideStep::ended(GuideEnd::TimedOut);

    const PanelMode mode = guide.phase.kind == GuidePhase::Dropped &&
                                   whole_seconds(guide.phase.at, now) >= kNudgeSeconds
                               ? PanelMode::Nudge
                               : PanelMode::Instruct;
    switch (o.settings.kind) {
        case SettingsApp::Frontmost:
            return frontmost_placement(o, mode);
        case SettingsApp::Background:
            return GuideStep::hide();
        case SettingsApp::NotRunning:
            break;
    }
    if (whole_seconds(guide.started, now) >= kSettingsGraceSeconds) {
        return GuideStep::ended(GuideEnd::SettingsGone);
    }
    return GuideStep::hide();
}

}  // namespace guide
