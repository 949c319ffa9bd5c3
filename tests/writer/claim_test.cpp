// A stage belongs to the copy of the program that writes it until it is
// finished or that copy ends: the recovery and the sweeps of every other copy
// pass it over while its lock is held, and take it once it is let go, also
// when its writer was killed.
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "files.h"
#include "writer/writer.h"

namespace {

using namespace writer_test;

// The ids the recovery handed over, each finished by writing its final pair.
std::vector<std::string> recover_ids(const fs::path& staging, const fs::path& save,
                                     writer::Recovered* result = nullptr) {
    std::vector<std::string> ids;
    auto got = writer::recover_all(
        staging, save, [&](writer::Stage& s) -> util::Expected<void, std::string> {
            ids.push_back(s.meta.id);
            auto rec = writer::finalize(staging, save, s.meta, record::Text{}, s.png);
            if (!rec) return util::unexpected(rec.error().text);
            return {};
        });
    EXPECT_TRUE(got.kept.empty()) << got.kept[0].text;
    EXPECT_TRUE(got.errors.empty()) << got.errors[0].text;
    if (result) *result = std::move(got);
    return ids;
}

// A process that stages a capture, says so on `ready` and then waits to be
// killed, as a copy of the program does while its capture is recognized.
pid_t staging_process(const fs::path& staging, const std::string& capture_id) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        auto claim = writer::stage(staging, meta(capture_id), "png of a capture being made");
        const char byte = claim && claim->held() ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool staged = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
    if (!staged && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST(Claim, AStageHeldByItsWriterIsPassedOverUntilLetGo) {
    TempDir staging, save;
    const std::string own = id(1), dead_run = id(2);
    // An earlier run's stage that nobody holds is finished at once.
    ASSERT_TRUE(writer::stage(staging.path(), meta(dead_run), "png of an earlier run"));
    // This process's capture, held.
    auto claim = writer::stage(staging.path(), meta(own), "png of this capture");
    ASSERT_TRUE(claim) << claim.error().text;
    ASSERT_TRUE(claim->held());

    EXPECT_EQ(recover_ids(staging.path(), save.path()), std::vector<std::string>{dead_run});
    EXPECT_EQ(names(staging.path()), (std::set<std::string>{own + ".stage.json", own + ".stage.png"}));
    EXPECT_EQ(names(save.path()),
              (std::set<std::string>{dead_run + ".json", dead_run + ".png"}));

    // Let go (the capture failed): the next recovery takes it.
    *claim = writer::Claim();
    EXPECT_EQ(recover_ids(staging.path(), save.path()), std::vector<std::string>{own});
    EXPECT_TRUE(names(staging.path()).empty());
}

TEST(Claim, AKilledWritersStageIsRecovered) {
    TempDir staging, save;
    const std::string x = id(1);
    const pid_t writer_pid = staging_process(staging.path(), x);
    ASSERT_GT(writer_pid, 0);

    EXPECT_TRUE(recover_ids(staging.path(), save.path()).empty());
    EXPECT_EQ(names(staging.path()), (std::set<std::string>{x + ".stage.json", x + ".stage.png"}));

    ASSERT_EQ(::kill(writer_pid, SIGKILL), 0);
    ASSERT_EQ(::waitpid(writer_pid, nullptr, 0), writer_pid);
    writer::Recovered result;
    EXPECT_EQ(recover_ids(staging.path(), save.path(), &result), std::vector<std::string>{x});
    EXPECT_EQ(result.finished, 1u);
    EXPECT_TRUE(names(staging.path()).empty());
    EXPECT_EQ(names(save.path()), (std::set<std::string>{x + ".json", x + ".png"}));
}

// Holds the lock of a file as a live writer holds its part file.
class Held {
public:
    explicit Held(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << p;
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << p;
    }
    ~Held() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// What a live writer holds stays through the sweep of another copy; once it
// is let go, the sweep removes it like any leftover.
TEST(Sweep, LeavesWhatALiveWriterHolds) {
    struct Case {
        std::string what;
        std::vector<std::string> files;  // "@" for the id
        std::string held;
        std::vector<std::string> after_release;
    } cases[] = {
        {"a PNG part being written", {"@.png.tamberlyn-part"}, "@.png.tamberlyn-part", {}},
        {"a stage's PNG part being written", {"@.stage.png.tamberlyn-part"},
         "@.stage.png.tamberlyn-part", {}},
        {"the JSON part of a pair whose PNG is placed",
         {"@.png", "@.json.tamberlyn-part"}, "@.json.tamberlyn-part", {}},
        // Its own JSON part goes with the next sweep after its writer.
        {"the PNG just placed, a dead writer's JSON part of the same id beside it",
         {"@.png", "@.json.tamberlyn-part"}, "@.png", {"@.png"}},
    };
    const std::string x = id(1);
    const auto named = [&x](std::string t) { return t.replace(t.find('@'), 1, x); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::set<std::string> all;
        for (const auto& f : c.files) {
            put(dir / named(f), "bytes");
            all.insert(named(f));
        }
        Held held(dir / named(c.held));
        ASSERT_TRUE(writer::sweep(dir.path()));
        std::set<std::string> left = names(dir.path());
        EXPECT_TRUE(left.count(named(c.held))) << "the held file was removed";
        if (c.held.ends_with(".tamberlyn-part")) {
            EXPECT_EQ(left, all);
        }

        held.release();
        ASSERT_TRUE(writer::sweep(dir.path()));
        std::set<std::string> after;
        for (const auto& f : c.after_release) after.insert(named(f));
        EXPECT_EQ(names(dir.path()), after);
    }
}

}  // namespace
