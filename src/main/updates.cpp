/*
 * Drives the update item through its states. A check, started by a click or by the daily schedule,
 * runs on a worker thread and reports to `check_finished`; a click on an offered update downloads
 * on a worker, `downloaded` decides on the main thread whether to install, and the install thread
 * ends in `install_finished`. Each hop between threads is a lambda carrying its own copy of the
 * data, posted with `spawn` or `on_main`. The `generation` counter of `Updates` lets a finished
 * check tell that the state changed meanwhile, and an install claims the capture phase
 * `Installing`, so `downloaded` refuses while it is held.
 */
#include "main/updates.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "main/app.h"
#include "main/tray.h"
#include "main/workflow.h"
#include "settings/settings.h"

namespace app {

namespace {

using update::FoundUpdate;

constexpr std::chrono::seconds kFirstCheck{60};
constexpr std::chrono::seconds kDaily{86400};
constexpr std::chrono::seconds kLongestSleep{600};

// Read again at every use; without an "updater" entry the default-constructed settings are used.
update::UpdaterSettings feed(const App& app) {
    const auto json = app.config.service("updater");
    return json ? update::updater_settings(*json) : update::UpdaterSettings{};
}

const update::Service* service(const App& app) {
    return app.updater ? &app.updater->service : nullptr;
}

// The failure a step reports when `app.updater` is absent or lacks the function that step needs.
const std::string kNoService = "this build cannot install updates";

// A step of a worker thread, whose exception becomes its failure: running
// out of memory there must end the step, not the program.
template <class Result, class Step>
Result failure_of(Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return util::unexpected(std::string("out of memory"));
    } catch (const std::exception& e) {
        return util::unexpected(std::string(e.what()));
    }
}

// The check task, on a worker thread.
void run_check(App& app, std::uint64_t generation, bool manual) {
    // Starts as the failure, so a missing service still posts a result and `check_finished` moves
    // the item out of Checking.
    update::CheckResult result = util::unexpected(kNoService);
    if (const update::Service* s = service(app); s && s->check) {
        result = failure_of<update::CheckResult>([&] {
            update::CheckRequest request;
            request.endpoints = feed(app).endpoints;
            request.current_version = app.config.version.text();
            request.timeout = kCheckTimeout;
            request.read_timeout = kReadTimeout;
            return s->check(request);
        });
    }
    // The posted task owns the result and the numbers; the state is touched again only on the main
    // thread.
    on_main(app, [result = std::move(result), generation, manual](App& a) mutable {
        check_finished(a, std::move(result), generation, manual);
    });
}

// The install thread: verify again, then install.
void run_install(App& app, const FoundUpdate& found, const std::string& archive) {
    update::Outcome outcome = util::unexpected(kNoService);
    if (const update::Service* s = service(app); s && s->verify && s->install) {
        outcome = failure_of<update::Outcome>([&] {
            // Verification runs again right before installing; a failed verify is returned as it
            // is and `install` is never called.
            update::Outcome verified = s->verify(found, archive, feed(app).pubkey);
            return verified ? s->install(found, archive) : verified;
        });
    }
    // Posted on failure as well, so `install_finished` can free the `Installing` phase.
    on_main(app, [found, outcome = std::move(outcome)](App& a) mutable {
        install_finished(a, found, std::move(outcome));
    });
}

class SystemClock final : public ScheduleClock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    bool sleep_for(std::chrono::system_clock::duration d) override {
        std::this_thread::sleep_for(d);
        // Always true, so the schedule never ends with this clock.
        return true;
    }
};

}  // namespace

// Each alternative has its own overload; the version shown comes from the found update when
// Available, else from the stored string, e.g. Downloading{"2.1"} gives "Downloading 2.1…",
// disabled.
std::pair<std::string, bool> UpdateState::menu_item() const {
    struct Look {
        std::pair<std::string, bool> operator()(const Idle&) const { return {"Check for updates", true}; }
        std::pair<std::string, bool> operator()(const Checking&) const {
            return {"Checking for updates" + std::string(kEllipsis), false};
        }
        std::pair<std::string, bool> operator()(const UpToDate&) const {
            return {"No update available. Check again", true};
        }
        std::pair<std::string, bool> operator()(const Available& a) const {
            return {"Update to " + a.update.version + " and restart", true};
        }
        std::pair<std::string, bool> operator()(const Downloading& d) const {
            return {"Downloading " + d.version + std::string(kEllipsis), false};
        }
        std::pair<std::string, bool> operator()(const Installing& i) const {
            return {"Installing " + i.version + std::string(kEllipsis), false};
        }
        std::pair<std::string, bool> operator()(const Failed&) const {
            return {"Update failed. Try again", true};
        }
    };
    return std::visit(Look{}, value);
}

void show_update(App& app) {
    // The state is read under its lock before the tray check, and the tray calls are made after
    // the lock is released.
    const auto [text, enabled] = app.state.updates.with([](Updates& u) { return u.state.menu_item(); });
    if (!app.tray) return;
    (void)app.shell.set_item_text(app.tray->update, text);
    (void)app.shell.set_item_enabled(app.tray->update, enabled);
}

void check_update(App& app, bool manual) {
    // Idle, UpToDate and Failed move to Checking and raise the generation (Failed at 4 becomes
    // Checking at 5, and 5 is carried); Available keeps state and generation so the offer stays
    // clickable; Checking, Downloading and Installing yield nothing and the call does nothing.
    const std::optional<std::uint64_t> carried =
        app.state.updates.with([](Updates& u) -> std::optional<std::uint64_t> {
            const UpdateState& s = u.state;
            if (s.is<UpdateState::Idle>() || s.is<UpdateState::UpToDate>() ||
                s.is<UpdateState::Failed>()) {
                u.set({UpdateState::Checking{}});
                return u.generation;
            }
            // The item keeps offering the update while the check runs.
            if (s.is<UpdateState::Available>()) return u.generation;
            return std::nullopt;
        });
    if (!carried) return;
    show_update(app);
    const std::uint64_t generation = *carried;
    spawn(app, [generation, manual](App& a) { run_check(a, generation, manual); });
}

void check_finished(App& app, update::CheckResult result, std::uint64_t generation, bool manual) {
    const bool changed = app.state.updates.with([&](Updates& u) {
        // A change since the check began makes its number stale: a click that moved Available at 5
        // to Downloading at 6 drops the result of the check started at 5.
        if (u.generation != generation) return false;
        if (result) {
            // A successful check with an update gives Available; one that found none gives
            // UpToDate.
            if (*result) {
                u.set({UpdateState::Available{std::move(**result)}});
            } else {
                u.set({UpdateState::UpToDate{}});
            }
            return true;
        }
        // A failed check leaves an offered update in place; otherwise a manual check shows the
        // error and Failed, while a scheduled one falls back to Idle without a status.
        if (u.state.is<UpdateState::Available>()) return false;
        if (manual) {
            set_status(app, "Error: update check: " + result.error());
            u.set({UpdateState::Failed{}});
        } else {
            u.set({UpdateState::Idle{}});
        }
        return true;
    });
    if (changed) show_update(app);
}

void click_update(App& app) {
    std::optional<FoundUpdate> copy = app.state.updates.with([](Updates& u) -> std::optional<FoundUpdate> {
        const auto* offered = std::get_if<UpdateState::Available>(&u.state.value);
        if (!offered) return std::nullopt;
        FoundUpdate found = offered->update;
        // Set inside the lock, so a second click finds Downloading, gets no copy, and its
        // `check_update` returns at once because Downloading yields nothing.
        u.set({UpdateState::Downloading{found.version}});
        return found;
    });
    if (!copy) {
        check_update(app, true);
        return;
    }
    show_update(app);
    // The timeout is set on the copy for the worker; the stored state is not changed.
    copy->download_timeout = kDownloadTimeout;
    spawn(app, [found = std::move(*copy)](App& a) { update_clicked(a, found); });
}

void update_clicked(App& app, FoundUpdate found) {
    util::Expected<std::string, std::string> archive = util::unexpected(kNoService);
    if (const update::Service* s = service(app); s && s->download) {
        archive = failure_of<util::Expected<std::string, std::string>>(
            [&] { return s->download(found, feed(app).pubkey); });
    }
    on_main(app, [found = std::move(found), archive = std::move(archive)](App& a) mutable {
        downloaded(a, std::move(found), std::move(archive));
    });
}

void downloaded(App& app, FoundUpdate found, util::Expected<std::string, std::string> archive) {
    if (!archive) {
        update_failed(app, archive.error());
        return;
    }
    const std::optional<std::string_view> refusal =
        app.state.workflow.with([&app](Flow& flow) -> std::optional<std::string_view> {
            // Recovery is checked first, so its message wins even during a capture; every phase
            // ordered from Selecting to Previewing counts as a capture, and the test and the claim
            // of `Installing` share one workflow lock.
            if (app.state.recovering.load()) return kRefusedRecovering;
            if (flow.phase >= Selecting && flow.phase <= Previewing) return kRefusedCapture;
            if (flow.phase != Idle) return kRefusedInstalling;
            flow.phase = Installing;
            return std::nullopt;
        });
    if (refusal) {
        // The update goes back to Available, so a later click downloads it again; this archive is
        // dropped.
        app.state.updates.with([&](Updates& u) { u.set({UpdateState::Available{std::move(found)}}); });
        show_update(app);
        set_status(app, *refusal);
        return;
    }
    // Copied before `found` is moved into the install task.
    const std::string version = found.version;
    app.state.updates.with([&](Updates& u) { u.set({UpdateState::Installing{version}}); });
    show_update(app);
    spawn(app, [found = std::move(found), bytes = std::move(*archive)](App& a) {
        run_install(a, found, bytes);
    });
}

void install_finished(App& app, const FoundUpdate& found, update::Outcome outcome) {
    if (outcome) {
        // The phase stays Installing and the item keeps its text until the
        // process is replaced.
        if (app.updater) app.updater->restart = found.installation.program;
        app.shell.exit(0);
        return;
    }
    // The phase goes back to Idle before the item turns Failed, so a later download is not refused
    // as already installing.
    app.state.workflow.with([](Flow& flow) { flow.phase = Idle; });
    update_failed(app, outcome.error());
}

void update_failed(App& app, const std::string& failure) {
    app.state.updates.with([](Updates& u) { u.set({UpdateState::Failed{}}); });
    show_update(app);
    set_status(app, "Error: update: " + failure);
}

void start_update_schedule(App& app, bool update_feed) {
    if (update_feed) spawn(app, [](App& a) { schedule_update_checks(a); });
}

void schedule_update_checks(App& app) {
    SystemClock clock;
    schedule_update_checks(app, clock);
}

void schedule_update_checks(App& app, ScheduleClock& clock) {
    using namespace std::chrono;
    // The first due time is 60 s ahead, with 60 s as the interval; a clock set back by an hour
    // right after start is caught by the clamp below, moving the due time to now plus 60 s.
    system_clock::time_point next = clock.now() + kFirstCheck;
    system_clock::duration interval = kFirstCheck;
    while (true) {
        const system_clock::time_point now = clock.now();
        // A clock set back moves the due time no further than one interval ahead.
        if (now + interval < next) next = now + interval;
        if (next > now) {
            // Sleeps are capped at 600 s, so a clock moved forward is noticed within ten minutes;
            // a false from the clock ends the schedule.
            if (!clock.sleep_for(std::min<system_clock::duration>(next - now, kLongestSleep))) return;
            continue;
        }
        settings::Settings s = settings::Settings::defaults();
        // The settings are read again at each due time, with the defaults when there is no config
        // directory.
        if (auto dir = settings::config_dir(app.config.bundle_identifier)) s = settings::load(*dir);
        if (s.daily_update_check) on_main(app, [](App& a) { check_update(a, false); });
        // Measured from after the check was posted, and the interval becomes a day, so the clamp
        // now allows at most 86400 s.
        next = clock.now() + kDaily;
        interval = kDaily;
    }
}

util::Expected<void, std::string> restart_after_update(App& app) {
    // With no restart asked for, or no restart function, success is returned without doing
    // anything.
    if (!app.updater || !app.updater->restart || !app.updater->service.restart) return {};
    return app.updater->service.restart(*app.updater->restart);
}

}  // namespace app
