// The three-second countdown before a window, screen or delayed region
// capture: its panel, its timer and the timer's end.
#include <thread>
#include <utility>

#include "main/app.h"
#include "main/capture_job.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "main/workflow.h"

namespace app {

namespace {

constexpr double kCountdownSize = 120;

}  // namespace

std::pair<double, double> countdown_position(const std::optional<DisplayArea>& d) {
    if (!d) return {340, 240};
    const double half = kCountdownSize / 2;
    return {(d->x + d->width * 0.5) / d->scale - half, (d->y + d->height * 0.5) / d->scale - half};
}

void start_countdown(App& app, std::uint64_t generation) {
    std::optional<DisplayArea> display;
    if (const std::optional<PixelPoint> pointer = app.shell.pointer_position()) {
        display = app.shell.display_at(*pointer);
    }
    if (!display) display = app.shell.primary_display();
    const auto [x, y] = countdown_position(display);

    const std::string label = "countdown";
    WindowSpec spec = panel_spec(label, "countdown.html", x, y, kCountdownSize, kCountdownSize);
    // The three seconds are the ones the panel shows: its page counts from
    // its first frame on screen, and the timer from the panel's appearance.
    // Nothing stops the timer; a cancelled or replaced capture makes its end
    // do nothing.
    spec.on_shown = [&app, generation] {
        spawn(app, [generation](App& a) {
            std::this_thread::sleep_for(a.timings.countdown);
            on_main(a, [generation](App& b) { countdown_done(b, generation); });
        });
    };
    if (Status built = app.shell.open_window(spec); !built) {
        fail(app, "Countdown: " + built.error());
        return;
    }
    (void)app.shell.set_ignores_mouse(label, true);
    (void)app.shell.show_panel(label, false);
}

void countdown_done(App& app, std::uint64_t generation) {
    std::optional<Shot> next;
    app.state.workflow.with([&](Flow& f) {
        if (f.generation != generation || f.phase != CountingDown) return;
        f.phase = Shooting;
        const capture::Mode mode = f.mode.value_or(capture::Mode::Region);
        if (mode == capture::Mode::Region && f.pending_region) {
            next = shot::Later{f.pending_region->second, f.pending_region->first};
        } else {
            next = shot::Now{mode};
        }
    });
    if (!next) return;
    sync_esc(app);
    spawn(app, [job = std::move(*next)](App& a) mutable { shoot(a, std::move(job)); });
}

}  // namespace app
