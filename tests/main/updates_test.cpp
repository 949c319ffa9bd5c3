// The tray's update item: checks, the download, the refusals, the install
// and the restart, and the daily schedule on a clock the test controls.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/app_fixture.h"
#include "main/setup.h"
#include "main/tray.h"
#include "main/updates.h"
#include "settings/settings.h"

namespace app::test {
namespace {

using namespace std::chrono_literals;
using update::FoundUpdate;

const std::string kEllipsis = "\xE2\x80\xA6";

// Builds the FoundUpdate that a check would return. The current version is fixed at "0.2.0", and
// the download URL comes from the version, so found("1.3.0") points at ".../1.3.0.tar.gz".
// DownloadInstallAndRestart expects updater_.restart to end up as the second path in
// `installation`.
FoundUpdate found(const std::string& version) {
    FoundUpdate f;
    f.version = version;
    f.current_version = "0.2.0";
    f.download_url = "https://127.0.0.1:1/" + version + ".tar.gz";
    f.signature = "sig";
    f.installation = {"/opt/tamberlyn", "/opt/tamberlyn/bin/tamberlyn-screenshot"};
    return f;
}

// Replaces the update service's four steps with lambdas that record their arguments and return the
// fixture's result fields. A test sets those fields before it acts, then reads checks, downloads,
// pubkeys and calls to see which steps ran and in what order.
class UpdateRun : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The table-driven tests call fresh() again for each row, so every row starts from the
        // same state as a plain test.
        fresh();
    }

    // A new application with an update feed, its tray and the fake service,
    // nothing recorded yet.
    void fresh() {
        // Per AManualCheckAnsweredWithNoUpdate, this config gives two update endpoints and the
        // pubkey "key" that the download receives.
        make_app(test_config(/*update_feed=*/true));
        checks.clear();
        downloads.clear();
        pubkeys.clear();
        calls.clear();
        // Resets every result to its default, so one row's failure setting cannot carry into the
        // next row.
        check_result = std::optional<FoundUpdate>();
        download_result = std::string("archive");
        verify_result = {};
        install_result = {};
        // A new Updater drops any restart path and the previous lambdas; the recording lambdas are
        // installed below, after the tray exists.
        updater_ = Updater{};
        // The icon is a zeroed 128 x 128 buffer at 4 bytes per pixel. Menu clicks go through
        // on_menu, so shell().click("update") reaches the app's own handler. If this ASSERT fails
        // it returns from fresh() only.
        ASSERT_TRUE(shell().build_tray(std::string(128 * 128 * 4, '\0'), 128, 128, "Tamberlyn Screenshot",
                                       tray_menu(settings::Settings::defaults(), true),
                                       [this](const std::string& id) { on_menu(app(), id); }));
        app().tray = Tray{};
        // "Ready" is the baseline status: rows that must leave the status alone compare against
        // it.
        set_status(app(), "Ready");

        update::Service& s = updater_.service;
        s.check = [this](const update::CheckRequest& r) {
            checks.push_back(r);
            // Returns check_result as it is when the worker runs, not when the lambda was made, so
            // a row can set the result after offer().
            return check_result;
        };
        s.download = [this](const FoundUpdate& f, const std::string& pubkey) {
            downloads.push_back(f);
            pubkeys.push_back(pubkey);
            return download_result;
        };
        // The third argument is ignored. The "verify <version> <bytes>" entry sits in the same
        // vector as install's entry, which pins verify before install.
        s.verify = [this](const FoundUpdate& f, const std::string& bytes, const std::string&) {
            calls.push_back("verify " + f.version + " " + bytes);
            return verify_result;
        };
        s.install = [this](const FoundUpdate& f, const std::string& bytes) {
            calls.push_back("install " + f.version + " " + bytes);
            return install_result;
        };
        // The app reaches the fake service only through this pointer to the fixture member.
        app().updater = &updater_;
    }

    std::pair<std::string, bool> item() const {
        // Dereferences without a check, so the tray must have been built by fresh().
        const MenuItem* i = shell_->item("update");
        return {i->text, i->enabled};
    }
    std::string status() const { return shell_->item("status")->text; }
    // Per AManualCheckAnsweredWithNoUpdate, the app raises generation by one at a check's start
    // and again at its result.
    std::uint64_t generation() { return state().updates.with([](Updates& u) { return u.generation; }); }
    // Writes the state directly and leaves generation as it was, so states set up this way start
    // at generation 0.
    void put(UpdateState s) { state().updates.with([&](Updates& u) { u.state = std::move(s); }); }
    std::uint8_t phase() { return state().workflow.with([](Flow& f) { return f.phase; }); }
    void set_phase(std::uint8_t p) { state().workflow.with([&](Flow& f) { f.phase = p; }); }
    // Runs every started worker, then the main thread's queue.
    void settle() {
        // Loops because each side can feed the other. A worker posts its result to the main queue,
        // and draining it can start a new worker: a finished download starts the install on its
        // own thread.
        while (!shell().spawned.empty() || !shell().main_queue.empty()) {
            shell().run_spawned();
            shell().drain();
        }
    }
    // Offers `version` as a scheduled check would have found it.
    void offer(const std::string& version) {
        // Sets Available without running any check, then refreshes the tray item, so `checks`
        // stays empty.
        put({UpdateState::Available{found(version)}});
        show_update(app());
    }

    Updater updater_;
    // An empty optional means the check found nothing newer.
    update::CheckResult check_result = std::optional<FoundUpdate>();
    // The bytes "archive" show up in the recorded calls as "verify 1.3.0 archive".
    util::Expected<std::string, std::string> download_result = std::string("archive");
    // A default Outcome is success: with both defaults the install completes and sets exit_code 0.
    update::Outcome verify_result;
    update::Outcome install_result;
    std::vector<update::CheckRequest> checks;
    std::vector<FoundUpdate> downloads;
    std::vector<std::string> pubkeys;
    std::vector<std::string> calls;
};

TEST(UpdateStateItem, TextAndEnabledFlagOfEachState) {
    struct Row {
        UpdateState state;
        std::string text;
        bool enabled;
    };
    // A state's item is enabled exactly when clicking it starts something: Checking, Downloading
    // and Installing are disabled.
    const Row rows[] = {
        {{UpdateState::Idle{}}, "Check for updates", true},
        {{UpdateState::Checking{}}, "Checking for updates" + kEllipsis, false},
        {{UpdateState::UpToDate{}}, "No update available. Check again", true},
        {{UpdateState::Available{found("1.3.0")}}, "Update to 1.3.0 and restart", true},
        {{UpdateState::Downloading{"1.3.0"}}, "Downloading 1.3.0" + kEllipsis, false},
        {{UpdateState::Installing{"1.3.0"}}, "Installing 1.3.0" + kEllipsis, false},
        {{UpdateState::Failed{}}, "Update failed. Try again", true},
    };
    std::size_t index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Asserts that the rows follow the variant's alternative order, so adding or reordering an
        // alternative fails here.
        EXPECT_EQ(r.state.value.index(), index++);
        EXPECT_EQ(r.state.menu_item(), std::make_pair(r.text, r.enabled));
    }
}

TEST_F(UpdateRun, AManualCheckAnsweredWithNoUpdate) {
    shell().click("update");
    // Clicking Idle starts a manual check, and the check's start raises generation from 0 to 1.
    EXPECT_EQ(item(), std::make_pair("Checking for updates" + kEllipsis, false));
    EXPECT_EQ(generation(), 1u);
    // A second click while it checks starts nothing.
    shell().click("update");
    // The second click hit a disabled item, so only the first worker exists.
    ASSERT_EQ(shell().spawned.size(), 1u);
    EXPECT_EQ(generation(), 1u);

    settle();
    EXPECT_EQ(item(), std::make_pair(std::string("No update available. Check again"), true));
    // The result arrives: 1 becomes 2.
    EXPECT_EQ(generation(), 2u);
    ASSERT_EQ(checks.size(), 1u);
    const update::CheckRequest& r = checks.front();
    // The request carries the config's endpoints in order, the installed version and both
    // timeouts.
    EXPECT_EQ(r.endpoints, (std::vector<std::string>{"https://127.0.0.1:1/api/update",
                                                     "https://127.0.0.1:1/latest.json"}));
    EXPECT_EQ(r.current_version, "0.2.0");
    EXPECT_EQ(r.timeout, 30s);
    EXPECT_EQ(r.read_timeout, 60s);
}

TEST_F(UpdateRun, CheckResultsByStateAndKindOfCheck) {
    struct Row {
        const char* what;
        std::optional<std::string> offered;  // the state before: Available with it, else Idle
        bool manual;
        update::CheckResult result;
        std::string item;
        std::string status;
        std::uint64_t generation;  // after
    };
    const std::string none_newer;
    // A failed manual check shows Failed with the error; a failed automatic check returns to Idle
    // and leaves the status alone. While an offer is shown, the check's start does not change the
    // item, so generation stays 0 on failure and reaches 1 only when a result replaces the offer.
    const Row rows[] = {
        {"manual failure", std::nullopt, true, util::unexpected(std::string("boom")), "Update failed. Try again",
         "Error: update check: boom", 2},
        {"automatic failure", std::nullopt, false, util::unexpected(std::string("boom")), "Check for updates",
         "Ready", 2},
        {"found", std::nullopt, false, std::optional<FoundUpdate>(found("1.3.0")), "Update to 1.3.0 and restart",
         "Ready", 2},
        {"failure while offering", "1.3.0", false, util::unexpected(std::string("boom")),
         "Update to 1.3.0 and restart", "Ready", 0},
        {"manual failure while offering", "1.3.0", true, util::unexpected(std::string("boom")),
         "Update to 1.3.0 and restart", "Ready", 0},
        {"nothing newer while offering", "1.3.0", false, std::optional<FoundUpdate>(),
         "No update available. Check again", "Ready", 1},
        {"another version while offering", "1.3.0", false, std::optional<FoundUpdate>(found("1.4.0")),
         "Update to 1.4.0 and restart", "Ready", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        if (r.offered) offer(*r.offered);
        check_result = r.result;
        // Starts the check directly: a click on an offered update would download it instead.
        check_update(app(), r.manual);
        // While an update is offered the item keeps offering it during the check.
        if (r.offered) {
            EXPECT_EQ(item().first, "Update to " + *r.offered + " and restart");
        }
        settle();
        EXPECT_EQ(item().first, r.item);
        EXPECT_EQ(status(), r.status);
        EXPECT_EQ(generation(), r.generation);
    }
}

TEST_F(UpdateRun, NoCheckStartsWhileOneRunsOrAnUpdateIsOnItsWay) {
    // In each busy state neither kind of check spawns a worker or changes generation. put() leaves
    // generation at 0, so any raise would show.
    for (UpdateState s : {UpdateState{UpdateState::Checking{}}, UpdateState{UpdateState::Downloading{"1.3.0"}},
                          UpdateState{UpdateState::Installing{"1.3.0"}}}) {
        put(s);
        check_update(app(), true);
        check_update(app(), false);
        EXPECT_TRUE(shell().spawned.empty());
        EXPECT_EQ(generation(), 0u);
    }
}

TEST_F(UpdateRun, AClickDuringAScheduledCheckMakesTheChecksResultLate) {
    offer("1.3.0");
    check_update(app(), false);  // the schedule's check starts
    shell().click("update");     // the user takes the offered update
    EXPECT_EQ(item(), std::make_pair("Downloading 1.3.0" + kEllipsis, false));
    // spawned holds the check first and the download second.
    ASSERT_EQ(shell().spawned.size(), 2u);
    check_result = std::optional<FoundUpdate>(found("1.4.0"));
    // Runs only the check, leaving the download queued, so the check's result arrives while
    // Downloading. It is dropped: the item keeps downloading and generation stays at the click's
    // 1.
    auto check_task = std::move(shell().spawned.front());
    shell().spawned.erase(shell().spawned.begin());
    check_task();
    shell().drain();
    EXPECT_EQ(item(), std::make_pair("Downloading 1.3.0" + kEllipsis, false));
    EXPECT_EQ(generation(), 1u);
}

TEST_F(UpdateRun, DownloadInstallAndRestart) {
    offer("1.3.0");
    shell().click("update");
    EXPECT_EQ(item(), std::make_pair("Downloading 1.3.0" + kEllipsis, false));
    // Runs only the download worker. The app has set download_timeout (found() leaves it unset)
    // and passes the config's pubkey.
    shell().run_spawned();  // the download
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].version, "1.3.0");
    EXPECT_EQ(downloads[0].download_timeout, 3600s);
    EXPECT_EQ(pubkeys[0], "key");
    shell().drain();  // downloaded
    EXPECT_EQ(item(), std::make_pair("Installing 1.3.0" + kEllipsis, false));
    // The workflow phase becomes Installing together with the item, which blocks captures (see the
    // trigger tests).
    EXPECT_EQ(phase(), Installing);
    EXPECT_TRUE(calls.empty());  // the install runs on its own thread
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"verify 1.3.0 archive", "install 1.3.0 archive"}));
    // exit_code 0 means the shell was asked to stop. The restart target is stored in updater_ so
    // the restart can happen after the run loop ends, as restart_after_update does.
    EXPECT_EQ(shell().exit_code, 0);
    EXPECT_EQ(updater_.restart, std::filesystem::path("/opt/tamberlyn/bin/tamberlyn-screenshot"));
    // Nothing else changes before the process is replaced.
    EXPECT_EQ(item(), std::make_pair("Installing 1.3.0" + kEllipsis, false));
    EXPECT_EQ(phase(), Installing);

    std::filesystem::path restarted;
    // Swaps in a restart step to capture the path that restart_after_update passes from
    // updater_.restart.
    updater_.service.restart = [&](const std::filesystem::path& p) -> update::Outcome {
        restarted = p;
        return {};
    };
    EXPECT_TRUE(restart_after_update(app()));
    EXPECT_EQ(restarted, "/opt/tamberlyn/bin/tamberlyn-screenshot");
}

TEST_F(UpdateRun, AFinishedDownloadIsRefusedWhileACaptureOrTheRecoveryRuns) {
    const std::string recovery = "Update not started: a capture from the last run is still being saved.";
    const std::string capture = "Update not started: finish the capture and close the preview first.";
    struct Row {
        bool recovering;
        std::uint8_t phase;
        std::string status;
    };
    // The recovery message takes precedence over the phase: recovering while Previewing still
    // gives it. Installing has its own message.
    const Row rows[] = {
        {true, Idle, recovery},          {true, Previewing, recovery},   {false, Selecting, capture},
        {false, CountingDown, capture},  {false, Shooting, capture},     {false, Previewing, capture},
        {false, Installing, "The update is already installing."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status + " in phase " + std::to_string(r.phase));
        fresh();
        // Recovery and phase are set before the offer, so the click's download finishes into the
        // refusal.
        state().recovering.store(r.recovering);
        set_phase(r.phase);
        offer("1.3.0");
        shell().click("update");
        settle();
        EXPECT_EQ(status(), r.status);
        // A refusal keeps the offer, leaves the phase untouched and neither verifies nor installs.
        EXPECT_EQ(item(), std::make_pair(std::string("Update to 1.3.0 and restart"), true));
        EXPECT_EQ(phase(), r.phase);
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(shell().exit_code);
        // A later click downloads it again.
        shell().click("update");
        shell().run_spawned();
        // The second click downloads again, so downloads holds two entries.
        EXPECT_EQ(downloads.size(), 2u);
    }
}

TEST_F(UpdateRun, FailedDownloadVerificationAndInstall) {
    struct Row {
        const char* what;
        util::Expected<std::string, std::string> download;
        update::Outcome verify;
        update::Outcome install;
        std::string status;
        std::vector<std::string> calls;
    };
    // Each failure ends the chain at its own step: a failed download calls neither verify nor
    // install, and a failed verify skips install. The status carries the step's error text after
    // "Error: update: ".
    const Row rows[] = {
        {"download", util::unexpected(std::string("the download failed with HTTP status 404")), {}, {},
         "Error: update: the download failed with HTTP status 404", {}},
        {"verification", std::string("archive"), util::unexpected(std::string("bad signature")), {},
         "Error: update: bad signature", {"verify 1.3.0 archive"}},
        {"install", std::string("archive"), {}, util::unexpected(std::string("cannot replace")),
         "Error: update: cannot replace", {"verify 1.3.0 archive", "install 1.3.0 archive"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        download_result = r.download;
        verify_result = r.verify;
        install_result = r.install;
        offer("1.3.0");
        shell().click("update");
        settle();
        EXPECT_EQ(item(), std::make_pair(std::string("Update failed. Try again"), true));
        EXPECT_EQ(status(), r.status);
        // The phase returns from Installing to Idle when any step fails.
        EXPECT_EQ(phase(), Idle);  // captures work again
        EXPECT_EQ(calls, r.calls);
        EXPECT_FALSE(shell().exit_code);
        // A click on Failed checks again.
        shell().click("update");
        // From Failed the item starts a check, not another download.
        EXPECT_EQ(item().first, "Checking for updates" + kEllipsis);
    }
}

// Running out of memory on a worker thread (an endless answer, a huge
// archive) ends that step with its failure, never the program.
TEST_F(UpdateRun, WhatAWorkersStepThrowsBecomesItsFailure) {
    struct Row {
        const char* what;
        std::function<void(update::Service&)> throwing;
        bool offered;  // clicks the offered update, else checks
        std::string status;
    };
    // std::bad_alloc is reported as "out of memory"; any other exception reports its what() text.
    // The check row clicks Idle and gets the "update check" prefix, while the offered rows get
    // "update".
    const Row rows[] = {
        {"check", [](update::Service& s) { s.check = [](const update::CheckRequest&) -> update::CheckResult {
             throw std::bad_alloc();
         }; },
         false, "Error: update check: out of memory"},
        {"download", [](update::Service& s) {
             s.download = [](const FoundUpdate&, const std::string&) -> util::Expected<std::string, std::string> {
                 throw std::bad_alloc();
             };
         },
         true, "Error: update: out of memory"},
        {"install", [](update::Service& s) {
             s.install = [](const FoundUpdate&, const std::string&) -> update::Outcome {
                 throw std::runtime_error("the disk is gone");
             };
         },
         true, "Error: update: the disk is gone"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        // Swaps in the throwing step after fresh() installed the recording lambdas.
        r.throwing(updater_.service);
        if (r.offered) offer("1.3.0");
        shell().click("update");
        settle();
        EXPECT_EQ(item(), std::make_pair(std::string("Update failed. Try again"), true));
        EXPECT_EQ(status(), r.status);
        EXPECT_EQ(phase(), Idle);
    }
}

// A wall clock that moves only when the schedule sleeps, and that a test
// can set; it ends the schedule after `limit` sleeps.
class FakeClock final : public ScheduleClock {
public:
    explicit FakeClock(std::size_t limit) : limit_(limit) {}
    std::chrono::system_clock::time_point now() override { return now_; }
    // Moves the clock by exactly the requested time, then calls on_sleep with the sleep count, so
    // the hook can shift now_ again. It returns false on the limit-th sleep: with limit 3, sleeps
    // 1 and 2 return true and sleep 3 ends the schedule.
    bool sleep_for(std::chrono::system_clock::duration d) override {
        sleeps.push_back(d);
        now_ += d;
        if (on_sleep) on_sleep(sleeps.size());
        return sleeps.size() < limit_;
    }
    // The clock starts 1000 days after the epoch.
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point{} + 1000 * 86400s;
    std::vector<std::chrono::system_clock::duration> sleeps;
    std::function<void(std::size_t)> on_sleep;

private:
    std::size_t limit_;
};

// The times between the schedule's start and each check it posted, read from
// the clock at the moment of posting.
std::vector<std::chrono::seconds> run_schedule(App& app, FakeShell& shell, FakeClock& clock) {
    // Times are measured from the clock's value when the run starts, so a hook that moves now_
    // shifts them.
    const auto start = clock.now_;
    std::vector<std::chrono::seconds> times;
    std::size_t seen = 0;
    // Adds one time for each main-queue entry not yet seen, so a post is timed at the next clock
    // access after it.
    const auto note = [&] {
        while (seen < shell.main_queue.size()) {
            times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now_ - start));
            ++seen;
        }
    };
    // Wraps the clock so that note() runs before every read and every sleep the schedule makes.
    struct Noting final : ScheduleClock {
        FakeClock& inner;
        std::function<void()> note;
        Noting(FakeClock& c, std::function<void()> n) : inner(c), note(std::move(n)) {}
        std::chrono::system_clock::time_point now() override {
            note();  // a post is followed by a clock read
            return inner.now();
        }
        bool sleep_for(std::chrono::system_clock::duration d) override {
            note();
            return inner.sleep_for(d);
        }
    } noting(clock, note);
    schedule_update_checks(app, noting);
    // Catches a check posted just before the schedule returned, when no further clock access
    // follows.
    note();
    return times;
}

TEST_F(UpdateRun, ScheduleChecksAMinuteAfterTheStartThenDaily) {
    // The limit is 292 sleeps. With each sleep at most 600 s they cover at most 175200 s: past the
    // third due time at 172860 s but short of a fourth at 259260 s.
    FakeClock clock(2 * 145 + 2);
    const auto times = run_schedule(app(), shell(), clock);
    EXPECT_EQ(times, (std::vector<std::chrono::seconds>{60s, 60s + 86400s, 60s + 2 * 86400s}));
    for (auto d : clock.sleeps) EXPECT_LE(d, 600s);
    // What it posts is an automatic check.
    shell().drain();
    EXPECT_EQ(item().first, "Checking for updates" + kEllipsis);
    settle();
    EXPECT_EQ(item().first, "No update available. Check again");
}

TEST_F(UpdateRun, ScheduleReadsTheSettingAtEveryDueTime) {
    const auto settings_file = config_dir() / "settings.json";
    // The daily check is off at start, so the 60 s due time posts nothing.
    write_file(settings_file, R"({"daily_update_check": false})");
    FakeClock clock(2 * 145 + 2);
    // Switched on during the first day.
    clock.on_sleep = [&](std::size_t n) {
        // Ten sleeps cover at most 6000 s, so the setting is on well before the second due time at
        // 86460 s.
        if (n == 10) write_file(settings_file, R"({"daily_update_check": true})");
    };
    const auto times = run_schedule(app(), shell(), clock);
    // Nothing at 60 s, but the due time moved on by a day all the same.
    EXPECT_EQ(times, (std::vector<std::chrono::seconds>{60s + 86400s, 60s + 2 * 86400s}));

    // A settings file that cannot be read counts as switched on.
    write_file(settings_file, "not json");
    // run_schedule counts posts from the queue's current size, so the earlier run's posts are
    // cleared first.
    shell().main_queue.clear();
    // Three sleeps cover at most 1800 s, which reaches only the 60 s due time. A single post shows
    // that an unreadable file counts as on.
    FakeClock again(3);
    EXPECT_EQ(run_schedule(app(), shell(), again).size(), 1u);
}

TEST_F(UpdateRun, ScheduleFollowsAClockSetBackOrForward) {
    // Set back by a week half a day after the first check: the next check
    // comes a day after the change was noticed, not a week and a day later.
    FakeClock back(400);
    std::chrono::system_clock::time_point changed{};
    back.on_sleep = [&](std::size_t n) {
        // Sleep 73 falls at most 43800 s in, after the 60 s check.
        if (n == 73) {
            back.now_ -= 7 * 86400s;
            changed = back.now_;
        }
    };
    const auto start_back = back.now_;
    const auto t1 = run_schedule(app(), shell(), back);
    ASSERT_GE(t1.size(), 2u);
    EXPECT_EQ(t1[0], 60s);
    // The next check is due one day after the moment the change was noticed, measured on the moved
    // clock.
    EXPECT_EQ(start_back + t1[1], changed + 86400s);

    // Set forward past the due time: the check comes within 600 s.
    shell().main_queue.clear();
    // Twenty sleeps of at most 600 s each reach about 12000 s, too little for a daily check unless
    // the jump makes one due.
    FakeClock forward(20);
    std::chrono::system_clock::time_point jumped{};
    forward.on_sleep = [&](std::size_t n) {
        if (n == 5) {
            forward.now_ += 2 * 86400s;
            jumped = forward.now_;
        }
    };
    const auto start_forward = forward.now_;
    const auto t2 = run_schedule(app(), shell(), forward);
    // Exactly two checks: the one at 60 s and the one the jump made overdue.
    ASSERT_EQ(t2.size(), 2u);
    EXPECT_LE(start_forward + t2[1] - jumped, 600s);
}

}  // namespace
}  // namespace app::test
