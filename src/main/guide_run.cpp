/*
 * Runs the permission guide. `start_guide` opens the settings pane and, if the permission was not
 * already granted, queues `begin_guide` on the main thread. `begin_guide` stores a new run number,
 * opens the panel and spawns `watch_guide`, which samples the desktop off the main thread and
 * posts each sample to `guide_tick`. `guide_tick` applies `guide::next`'s step: it shows or hides
 * the panel, or ends the guide. Every callback carries its run number and does nothing once the
 * stored guide is cleared or has another number.
 */
#include "main/guide_run.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "guide/desktop.h"
#include "main/app.h"
#include "main/settings_window.h"
#include "main/workflow.h"

namespace app {

namespace {

// The guide's desktop where the program has none: no settings program, no
// displays, no panel.
class NoDesktop final : public guide::Desktop {
public:
    guide::SettingsApp settings_app() override { return {}; }
    std::vector<guide::Rect> screens() override { return {}; }
    guide::Time now() override { return guide::Clock::now(); }
    void sleep(std::chrono::milliseconds period) override { std::this_thread::sleep_for(period); }
    // Always true, so `begin_guide`'s thread check passes even without a desktop.
    bool on_main_thread() override { return true; }
    // The action callback is dropped, so without a desktop no Close or Dropped action ever
    // arrives.
    void open(permission::Permission, guide::ActionCallback) override {}
    void show(const guide::Rect&, guide::PanelMode) override {}
    void hide() override {}
    void close() override {}
};

guide::Desktop& desktop(App& app) {
    static NoDesktop none;
    return app.guide_desktop ? *app.guide_desktop : none;
}

bool capture_busy(App& app) {
    const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
    return phase == Selecting || phase == CountingDown || phase == Shooting;
}

}  // namespace

void hide_guide_panel(App& app) { desktop(app).hide(); }

util::Expected<void, std::string> start_guide(App& app, permission::Permission p) {
    // Asked before the opener runs: turning accessibility on is itself the
    // grant, and the guide is what reports it to the pages.
    const bool granted_before = permission::granted(app.permissions, p);
    if (auto opened = permission::open_pane(app.permissions, p); !opened) {
        return util::unexpected(opened.error());
    }
    // Posted instead of run here, so the guide begins only after the command has answered.
    if (!granted_before) on_main(app, [p](App& a) { begin_guide(a, p); });
    return {};
}

void begin_guide(App& app, permission::Permission p) {
    guide::Desktop& d = desktop(app);
    // `fetch_add` returns the value before the increment, so every run gets a new number and
    // callbacks of earlier runs stop matching.
    const std::uint64_t run = app.state.guide_generation.fetch_add(1);
    const guide::Time started = d.now();
    app.state.guide.set(guide::Guide{{}, started, run, p});
    if (!d.on_main_thread()) {
        std::fputs("begin_guide runs on the main thread\n", stderr);
        std::abort();
    }
    App* handle = &app;
    d.open(p, [handle, run](guide::Action action) { guide_action(*handle, run, action); });
    spawn(app, [run](App& a) { watch_guide(a, run); });
}

void guide_action(App& app, std::uint64_t run, guide::Action action) {
    switch (action) {
        case guide::Action::Close:
            end_guide(app, run, guide::GuideEnd::Dismissed);
            return;
        case guide::Action::Dropped: {
            const guide::Time now = desktop(app).now();
            app.state.guide.with([&](std::optional<guide::Guide>& g) {
                // A drop after the permission was granted is ignored, and so is a drop from an
                // older run.
                if (g && g->generation == run && g->phase.kind != guide::GuidePhase::Granted) {
                    g->phase = {guide::GuidePhase::Dropped, now};
                }
            });
            return;
        }
    }
}

void watch_guide(App& app, std::uint64_t run) {
    guide::Desktop& d = desktop(app);
    d.sleep(guide::kWatchPeriod);
    for (std::uint64_t tick = 0;; ++tick) {
        const auto running = app.state.guide.with(
            [run](const std::optional<guide::Guide>& g) -> std::optional<permission::Permission> {
                if (!g || g->generation != run) return std::nullopt;
                return g->permission;
            });
        if (!running) return;
        guide::SettingsApp settings = d.settings_app();
        std::vector<guide::Rect> screens = d.screens();
        // `&&` short-circuits, so the permission is tested only when tick is a multiple of
        // `kTestEvery`; other ticks report not granted.
        const bool granted = tick % guide::kTestEvery == 0 && permission::granted(app.permissions, *running);
        on_main(app, [run, settings = std::move(settings), screens = std::move(screens),
                      granted](App& a) mutable {
            guide_tick(a, run, settings, std::move(screens), granted);
        });
        d.sleep(guide::kWatchPeriod);
    }
}

void guide_tick(App& app, std::uint64_t run, const guide::SettingsApp& settings,
                std::vector<guide::Rect> screens, bool granted) {
    guide::Desktop& d = desktop(app);
    guide::Observation o{settings, std::move(screens), granted, capture_busy(app)};
    const guide::Time now = d.now();
    const auto step = app.state.guide.with([&](std::optional<guide::Guide>& g) -> std::optional<guide::GuideStep> {
        if (!g || g->generation != run) return std::nullopt;
        return guide::next(*g, o, now);
    });
    if (!step) return;
    switch (step->kind) {
        case guide::GuideStep::Show:
            d.show(step->place, step->mode);
            break;
        case guide::GuideStep::Hide:
            d.hide();
            break;
        case guide::GuideStep::End:
            end_guide(app, run, step->end);
            break;
    }
}

void end_guide(App& app, std::uint64_t run, guide::GuideEnd why) {
    // Clearing under the lock makes each run end only once. A repeated or stale end finds no match
    // and returns before the panel is closed.
    const bool ended = app.state.guide.with([run](std::optional<guide::Guide>& g) {
        if (!g || g->generation != run) return false;
        g.reset();
        return true;
    });
    if (!ended) return;
    desktop(app).close();
    if (why != guide::GuideEnd::Granted) return;

    const std::string label(kSettingsLabel);
    (void)app.shell.emit(label, "permissions", "null");
    // The focus is given only when the window exists and the phase is not Selecting, CountingDown
    // or Shooting.
    if (app.shell.has_window(label) && !capture_busy(app)) (void)app.shell.focus_window(label);
}

}  // namespace app
