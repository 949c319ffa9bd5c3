// A region capture up to its job: the freeze of every display, one overlay
// panel per frozen display, and the rectangle the user drags on one of them.
#include <string>
#include <utility>
#include <vector>

#include "flow/flow.h"
#include "main/app.h"
#include "main/capture_job.h"
#include "main/live_capture.h"
#include "main/preview.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "main/workflow.h"

namespace app {

namespace {

// Every overlay shows only once its page has reported a frame drawn with
// its frozen image, whether it was built during the freeze or opened after
// it: a panel built out of sight may be shown before its page has loaded,
// and a panel opened anew is.
WindowSpec overlay_spec(std::size_t m, const capture::PixelRect& area, double scale) {
    const std::string n = std::to_string(m);
    WindowSpec spec = panel_spec("overlay-" + n, "overlay.html?m=" + n, area.x / scale,
                                 area.y / scale, area.width / scale, area.height / scale);
    spec.drawn_unseen = true;
    return spec;
}

// Only the first overlay takes the keyboard, so that its page sees Escape.
void show_overlay(App& app, std::size_t m) {
    (void)app.shell.show_panel("overlay-" + std::to_string(m), m == 0);
}

}  // namespace

void freeze(App& app, std::uint64_t generation) {
    const capture::Context ctx = capture_context(app);
    // While the desktop settles and the displays are captured, the main
    // thread builds the overlay panels out of sight; then only the frozen
    // images remain to be handed to their pages. The capture tools start
    // meanwhile too and prepare their reads; they read the screen only when
    // the capture asks them to, after the pause.
    capture::DisplayTools ahead;
    const auto build = [&app, &ctx, &ahead, generation] {
        auto displays = capture::active_displays(ctx.platform);
        if (!displays) return;
        std::vector<OverlayFrame> frames;
        for (const capture::Display& d : *displays) {
            frames.push_back({capture::to_pixels(d.bounds, d.scale), d.scale});
        }
        on_main(app, [generation, frames = std::move(frames)](App& a) {
            build_overlays(a, generation, frames);
        });
        if (ctx.recording_granted()) ahead = capture::start_display_tools(ctx.platform, *displays);
    };
    auto [shutter, result] =
        own_windows_out(app, [&ctx, &ahead] { return capture::capture_monitors(ctx, &ahead); },
                        build);
    on_main(app, [generation, shutter = std::move(shutter),
                  result = std::move(result)](App& a) mutable {
        freeze_done(a, generation, std::move(shutter), std::move(result));
    });
}

void freeze_done(App& app, std::uint64_t generation, record::Shutter shutter,
                 capture::Result<std::vector<capture::Capture>> result) {
    enum class Outcome { Dropped, Failed, Stored };
    std::vector<OverlayFrame> overlays;
    std::vector<OverlayFrame> built;
    std::vector<WaitingImage> waiting;
    const Outcome outcome = app.state.workflow.with([&](Flow& f) {
        if (f.generation != generation || f.phase != Selecting) return Outcome::Dropped;
        built = std::exchange(f.built, {});
        waiting = std::exchange(f.waiting, {});
        if (!result) return Outcome::Failed;
        for (const capture::Capture& c : *result) overlays.push_back({c.area, c.scale_factor});
        f.captures = std::move(*result);
        f.shutter = std::move(shutter);
        return Outcome::Stored;
    });
    if (outcome == Outcome::Dropped) return;
    answer_waiting(app, std::move(waiting));
    if (outcome == Outcome::Failed) {
        // The panels built meanwhile were never shown; they go.
        close_overlays(app);
        failed(app, to_failure(result.error()));
        return;
    }
    // A panel built for another frame (the displays changed meanwhile) goes,
    // and the overlay is opened anew.
    for (std::size_t m = overlays.size(); m < built.size(); ++m) {
        close_window(app, "overlay-" + std::to_string(m));
    }
    for (std::size_t m = 0; m < overlays.size(); ++m) {
        if (m < built.size() && built[m] == overlays[m]) {
            show_overlay(app, m);
            continue;
        }
        if (m < built.size()) close_window(app, "overlay-" + std::to_string(m));
        if (Status opened = open_overlay(app, m, overlays[m].area, overlays[m].scale); !opened) {
            fail(app, "Region overlay: " + opened.error());
            return;
        }
    }
}

void build_overlays(App& app, std::uint64_t generation, const std::vector<OverlayFrame>& frames) {
    const bool current = app.state.workflow.with([&](Flow& f) {
        return f.generation == generation && f.phase == Selecting && f.built.empty();
    });
    if (!current) return;
    // A panel that cannot be built here is opened again with the freeze's
    // result, which reports the failure.
    std::vector<OverlayFrame> built;
    for (std::size_t m = 0; m < frames.size(); ++m) {
        if (!app.shell.open_window(overlay_spec(m, frames[m].area, frames[m].scale))) break;
        built.push_back(frames[m]);
    }
    app.state.workflow.with([&](Flow& f) { f.built = std::move(built); });
}

void answer_waiting(App& app, std::vector<WaitingImage> waiting) {
    for (WaitingImage& w : waiting) w.answer(serve_image(app, "frozen-" + std::to_string(w.index)));
}

Status open_overlay(App& app, std::size_t m, const capture::PixelRect& area, double scale) {
    if (Status built = app.shell.open_window(overlay_spec(m, area, scale)); !built) return built;
    show_overlay(app, m);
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
