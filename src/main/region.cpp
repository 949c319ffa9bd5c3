// A region capture up to its job: the freeze of every display, one overlay
// panel per frozen display, and the rectangle the user drags on one of them.
#include <utility>

#include "flow/flow.h"
#include "main/app.h"
#include "main/capture_job.h"
#include "main/live_capture.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "main/workflow.h"

namespace app {

void freeze(App& app, std::uint64_t generation) {
    const capture::Context ctx = capture_context(app);
    auto [shutter, result] =
        own_windows_out(app, [&ctx] { return capture::capture_monitors(ctx); });
    on_main(app, [generation, shutter = std::move(shutter),
                  result = std::move(result)](App& a) mutable {
        freeze_done(a, generation, std::move(shutter), std::move(result));
    });
}

void freeze_done(App& app, std::uint64_t generation, record::Shutter shutter,
                 capture::Result<std::vector<capture::Capture>> result) {
    struct Overlay {
        capture::PixelRect area;
        double scale;
    };
    enum class Outcome { Dropped, Failed, Stored };
    std::vector<Overlay> overlays;
    const Outcome outcome = app.state.workflow.with([&](Flow& f) {
        if (f.generation != generation || f.phase != Selecting) return Outcome::Dropped;
        if (!result) return Outcome::Failed;
        for (const capture::Capture& c : *result) overlays.push_back({c.area, c.scale_factor});
        f.captures = std::move(*result);
        f.shutter = std::move(shutter);
        return Outcome::Stored;
    });
    if (outcome == Outcome::Dropped) return;
    if (outcome == Outcome::Failed) {
        failed(app, to_failure(result.error()));
        return;
    }
    for (std::size_t m = 0; m < overlays.size(); ++m) {
        if (Status opened = open_overlay(app, m, overlays[m].area, overlays[m].scale); !opened) {
            fail(app, "Region overlay: " + opened.error());
            return;
        }
    }
}

Status open_overlay(App& app, std::size_t m, const capture::PixelRect& area, double scale) {
    const std::string n = std::to_string(m);
    const std::string label = "overlay-" + n;
    const WindowSpec spec = panel_spec(label, "overlay.html?m=" + n, area.x / scale,
                                       area.y / scale, area.width / scale, area.height / scale);
    if (Status built = app.shell.open_window(spec); !built) return built;
    // Only the first overlay takes the keyboard, so that its page sees Escape.
    (void)app.shell.show_panel(label, m == 0);
    return {};
}

void region_drawn(App& app, std::uint32_t m, double from_x, double from_y, double to_x,
                  double to_y, double view_w, double view_h) {
    enum class Next { Nothing, Cancel, Countdown, Shoot };
    std::optional<shot::Frozen> frozen;
    std::uint64_t generation = 0;
    const Next next = app.state.workflow.with([&](Flow& f) {
        if (f.phase != Selecting) return Next::Nothing;
        std::optional<capture::PixelRect> rect;
        if (m < f.captures.size()) {
            if (auto size = flow::png_size(f.captures[m].png)) {
                rect = flow::drag_to_rect(size->first, size->second, {from_x, from_y},
                                          {to_x, to_y}, view_w, view_h);
            }
        }
        std::optional<record::Shutter> shutter = std::move(f.shutter);
        f.shutter.reset();
        if (!rect || !shutter) return Next::Cancel;
        capture::Capture picked = std::move(f.captures[m]);
        f.captures.clear();
        generation = f.generation;
        if (f.delay) {
            f.pending_region = std::pair{picked.monitor_id, *rect};
            f.phase = CountingDown;
            return Next::Countdown;
        }
        f.phase = Shooting;
        frozen = shot::Frozen{std::move(*shutter), std::move(picked), *rect};
        return Next::Shoot;
    });
    if (next == Next::Nothing) return;
    if (next == Next::Cancel) {
        cancel(app);
        return;
    }
    close_overlays(app);
    sync_esc(app);
    if (next == Next::Countdown) {
        start_countdown(app, generation);
    } else {
        spawn(app, [job = std::move(*frozen)](App& a) mutable { shoot(a, std::move(job)); });
    }
}

void overlay_cancelled(App& app) {
    const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
    if (phase == Selecting) cancel(app);
}

}  // namespace app
