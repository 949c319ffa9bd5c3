/*
 * Runs the capture workflow whose state sits in `app.state.workflow` and is only touched inside
 * its `with` lock. `trigger` moves the phase from Idle or Previewing to Selecting, CountingDown or
 * Shooting, and hands off to the freeze, the countdown or a job. `cancel` puts the state back to
 * Idle, and `fail` and `failed` route errors to that reset, the settings page or the open preview.
 * Each start and cancel raises `generation`, so results carrying an older number can be told
 * apart. Waiting overlay requests are swapped out under the lock and answered only after it is
 * released.
 */
#include "main/workflow.h"

#include <string_view>
#include <utility>

#include "main/app.h"
#include "main/capture_job.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "settings/settings.h"

namespace app {

Failure to_failure(const capture::CaptureError& error) {
    // `needs_settings` is true only when the error kind holds `RecordingDenied`.
    return Failure{error.display(), std::holds_alternative<capture::RecordingDenied>(error.kind)};
}

void trigger(App& app, capture::Mode mode) {
    const settings::Settings loaded = load_settings(app);
    // The phase is read under its own short lock, so the branches below act on a snapshot.
    const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
    if (phase == Selecting || phase == CountingDown) {
        // A second press while the overlays or the countdown are up.
        cancel(app);
        return;
    }
    // Shooting and Installing fall through here, so a press while a job runs or an update installs
    // does nothing.
    if (phase != Idle && phase != Previewing) return;
    if (phase == Previewing) close_window(app, "preview");

    // `fail` resets to Idle through `cancel`, and the preview is already closed by now.
    if (auto checked = settings::check_save_folder(loaded.save_folder); !checked) {
        fail(app, checked.error().display());
        return;
    }

    std::vector<WaitingImage> waiting;
    const auto [next, generation] = app.state.workflow.with([&](Flow& f) {
        f.captures.clear();
        f.shutter.reset();
        f.pending_region.reset();
        f.built.clear();
        waiting = std::exchange(f.waiting, {});
        ++f.generation;
        f.delay = loaded.delay;
        f.mode = mode;
        // Region mode always selects first, whatever the delay. Any other mode counts down when
        // the delay was on, else shoots at once: a non-Region mode with `delay` true gives
        // CountingDown.
        f.phase = mode == capture::Mode::Region ? Selecting
                  : f.delay                     ? CountingDown
                                                : Shooting;
        return std::pair{f.phase, f.generation};
    });
    answer_waiting(app, std::move(waiting));
    sync_esc(app);
    sync_web(app);

    // The freeze and the countdown carry this generation so that a late result from a cancelled or
    // replaced start can be recognised.
    const std::uint64_t gen = generation;
    if (next == Selecting) {
        spawn(app, [gen](App& a) { freeze(a, gen); });
    } else if (next == CountingDown) {
        start_countdown(app, gen);
    } else {
        // An immediate job carries only the mode, with no generation.
        spawn(app, [mode](App& a) { shoot(a, shot::Now{mode}); });
    }
}

void cancel(App& app) {
    std::vector<WaitingImage> waiting;
    app.state.workflow.with([&](Flow& flow) {
        flow.captures.clear();
        flow.shutter.reset();
        flow.pending_region.reset();
        flow.built.clear();
        waiting = std::exchange(flow.waiting, {});
        // Raising the generation makes any pending freeze or countdown result stale.
        ++flow.generation;
        flow.delay = false;
        flow.mode.reset();
        flow.phase = Idle;
    });
    answer_waiting(app, std::move(waiting));
    close_overlays(app);
    close_window(app, "countdown");
    sync_esc(app);
    sync_web(app);
}

void fail(App& app, const std::string& message) {
    cancel(app);
    set_status(app, "Error: " + message);
}

void failed(App& app, const Failure& failure) {
    if (failure.needs_settings) {
        cancel(app);
        set_status(app, failure.message);
        open_settings(app);
        return;
    }
    // The preview mutex and the workflow mutex are taken one after the
    // other, never together.
    const bool shown = app.state.preview.with([&](std::optional<OpenPreview>& open) {
        // The failure is shown in the preview only when one is open and its capture is in the
        // `Saving` state.
        if (!open) return false;
        auto* saving = std::get_if<Saving>(&open->capture);
        if (!saving) return false;
        saving->error = failure.message;
        return true;
    });
    if (!shown) {
        fail(app, failure.message);
        return;
    }
    // The phase goes back to Previewing, so the next trigger closes this preview first.
    app.state.workflow.with([](Flow& f) { f.phase = Previewing; });
    sync_web(app);
    set_status(app, "Error: " + failure.message);
    (void)app.shell.emit("preview", "preview-state", "null");
}

void sync_web(App& app) {
    const std::uint8_t phase = app.state.workflow.with([](Flow& f) { return f.phase; });
    // The web process is kept warm for Selecting, CountingDown and Shooting, and released in every
    // other phase.
    app.shell.keep_web_warm(phase == Selecting || phase == CountingDown || phase == Shooting);
}

void close_window(App& app, const std::string& label) {
    // A missing window is skipped, and the result of closing is discarded.
    if (app.shell.has_window(label)) (void)app.shell.close_window(label);
}

void close_overlays(App& app) {
    constexpr std::string_view prefix = "overlay-";
    for (const std::string& label : app.shell.window_labels()) {
        // Labels are matched on the literal "overlay-" prefix only.
        if (label.starts_with(prefix)) close_window(app, label);
    }
}

}  // namespace app
