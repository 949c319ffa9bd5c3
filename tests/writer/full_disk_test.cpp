// The writer on a storage that fills up mid-write: a file-size limit in a
// forked child (writes past it fail with EFBIG) and, where a tmpfs can be
// mounted, a really full file system (ENOSPC).
#include "writer/writer.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "files.h"

namespace {

using namespace writer_test;

// Code 0 with empty text means success; otherwise it holds the error's code and text. Being plain
// data, it can cross the pipe from a child as text.
struct Outcome {
    int code = 0;  // 0: success
    std::string text;
};

template <class T>
Outcome outcome(const writer::Result<T>& r) {
    if (r) return {};
    return {r.error().code, r.error().text};
}

// Exit status the child uses when its report starts with "skip:"; the parent turns it into a
// skipped test.
constexpr int kSkip = 77;

// Runs `body` in a forked child and returns what it wrote to its pipe; the
// child's exit status goes to `status`.
std::string in_child(const std::function<std::string()>& body, int& status) {
    // The child catches exceptions so none unwind into its forked copy of the test runner. It
    // sends the report in a loop because write may take fewer bytes than asked, and stops early on
    // an error.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        int code = 0;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("child threw: ") + e.what();
            code = 1;
        }
        // A "skip:" report overrides the exit code with kSkip.
        if (report.rfind("skip:", 0) == 0) code = kSkip;
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child killed by a signal gets 128 plus the signal number. That is always above 128, so a
    // signal never reads as success or kSkip.
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return out;
}

// Runs `op` in a child whose files may not grow beyond `limit` bytes.
Outcome with_size_limit(rlim_t limit, const std::function<Outcome()>& op) {
    int status = 0;
    const std::string report = in_child(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are equal, so the child cannot raise its limit again. SIGXFSZ
            // was ignored just before, so a write past the limit fails with EFBIG instead of
            // killing the child.
            const rlimit rl{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("setrlimit failed");
            const Outcome o = op();
            // Report format: the code, a newline, then the text. Only the first newline is split
            // on below, so the text may contain more.
            return std::to_string(o.code) + "\n" + o.text;
        },
        status);
    // A report without a newline, such as "setrlimit failed", is recorded as a failure and gives
    // an empty Outcome.
    EXPECT_EQ(status, 0) << report;
    Outcome o;
    const auto nl = report.find('\n');
    if (nl == std::string::npos) {
        ADD_FAILURE() << "child report: " << report;
        return o;
    }
    o.code = std::stoi(report.substr(0, nl));
    o.text = report.substr(nl + 1);
    return o;
}

// What a write past RLIMIT_FSIZE reports once SIGXFSZ is ignored.
const Outcome kTooLarge{EFBIG, "File too large"};

// Lets EXPECT_EQ compare Outcomes and print both sides on a mismatch.
bool operator==(const Outcome& a, const Outcome& b) { return a.code == b.code && a.text == b.text; }
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.code << " \"" << o.text << "\"";
}

// A 5000-byte write against a 1000-byte limit must end in EFBIG, not in a success after the short
// count. Exactly 1000 bytes fit, since the limit stops growth only past it, and the file reads
// back whole.
TEST(FullDisk, WriteSyncedKeepsWritingAfterAShortWriteAndReportsTheFailure) {
    TempDir dir;
    // The first write stops short at the limit; the next one fails.
    EXPECT_EQ(with_size_limit(1000, [&] { return outcome(writer::write_synced(dir / "a", png_bytes(5000))); }),
              kTooLarge);
    EXPECT_EQ(with_size_limit(1000, [&] { return outcome(writer::write_synced(dir / "b", png_bytes(1000))); }),
              Outcome{});
    EXPECT_EQ(get(dir / "b"), png_bytes(1000));
}

// A 2000-byte limit admits a 1500-byte PNG but not 5000 bytes of JSON, and it does not admit a
// 5000-byte PNG. Either way write_pair must leave nothing of id(1), not even a part file. The
// earlier 8000- and 6000-byte pair lies beyond the limit and must stay unchanged.
TEST(FullDisk, APairThatDoesNotFitLeavesNothingAndTouchesNoOtherFile) {
    struct Case {
        std::string what;
        std::size_t png, json;
    } cases[] = {
        {"the PNG fits, the JSON does not", 1500, 5000},
        {"the PNG does not fit", 5000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // An earlier, larger capture in the same folder.
        put(dir / (id(9) + ".png"), png_bytes(8000, 'e'));
        put(dir / (id(9) + ".json"), std::string(6000, 'j'));
        const Outcome got = with_size_limit(2000, [&] {
            return outcome(writer::write_pair(dir.path(), id(1), png_bytes(c.png),
                                              std::string(c.json, 'j')));
        });
        EXPECT_EQ(got, kTooLarge);
        // An exact set of names also proves no part or temporary file was left.
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{id(9) + ".png", id(9) + ".json"}));
        EXPECT_EQ(get(dir / (id(9) + ".png")), png_bytes(8000, 'e'));
        EXPECT_EQ(get(dir / (id(9) + ".json")), std::string(6000, 'j'));
    }
}

// Even the PNG that was written must be gone; a stage is kept whole or not at all.
TEST(FullDisk, AStageThatDoesNotFitLeavesNothingStaged) {
    TempDir dir;
    // The staging folder is not created here, and names() of a missing folder is empty, so either
    // an absent or an emptied folder passes.
    const fs::path staging = dir / "staging";
    // The stage PNG fits; the staged Meta does not.
    const Outcome got = with_size_limit(
        300, [&] { return outcome(writer::stage(staging, meta(id(1)), png_bytes(200))); });
    EXPECT_EQ(got, kTooLarge);
    EXPECT_TRUE(names(staging).empty());
}

// After the failed finalize the save folder stays empty and both stage files remain. Recovery must
// then hand over the original 300-byte stage PNG, proving the stage was kept unchanged.
TEST(FullDisk, AFinalPairThatDoesNotFitKeepsTheStageForTheNextStart) {
    TempDir staging, save;
    ASSERT_TRUE(writer::stage(staging.path(), meta(id(1)), png_bytes(300)));
    // The final PNG fits; the evidence record does not.
    const Outcome got = with_size_limit(400, [&] {
        return outcome(writer::finalize(staging.path(), save.path(), meta(id(1)), record::Text{},
                                        png_bytes(350)));
    });
    EXPECT_EQ(got, kTooLarge);
    EXPECT_TRUE(names(save.path()).empty());
    EXPECT_EQ(names(staging.path()),
              (std::set<std::string>{id(1) + ".stage.png", id(1) + ".stage.json"}));

    // The callback only collects each stage's PNG and reports success, so recovery has nothing to
    // keep or report.
    std::vector<std::string> handed;
    auto recovered = writer::recover_all(
        staging.path(), save.path(), [&](writer::Stage& s) -> util::Expected<void, std::string> {
            handed.push_back(s.png);
            return {};
        });
    EXPECT_TRUE(recovered.errors.empty());
    EXPECT_TRUE(recovered.kept.empty());
    EXPECT_EQ(handed, std::vector<std::string>{png_bytes(300)});
}

// A first copy is written with no limit. A second copy, with 200 PNG bytes under a 300-byte limit,
// must fail and leave the first copy's two files untouched. The unlimited retry then gets the "-2"
// name.
TEST(FullDisk, AMarkedCopyThatDoesNotFitLeavesTheEarlierCopyAndFreesItsBase) {
    TempDir save;
    const auto parent = record::Record::build(meta(id(1)), record::Text{}, "final");
    ASSERT_TRUE(writer::write_highlight(save.path(), parent, "2024-01-01T00:00:00.000Z", {},
                                        png_bytes(100, 'a')));
    // Kept to compare the JSON byte for byte after the failed attempt.
    const std::string first_json = get(save / (id(1) + ".highlight.json"));

    const Outcome got = with_size_limit(300, [&] {
        return outcome(writer::write_highlight(save.path(), parent, "2024-01-01T00:00:01.000Z",
                                               {{1, 2, 3, 4}}, png_bytes(200, 'b')));
    });
    EXPECT_EQ(got, kTooLarge);
    EXPECT_EQ(names(save.path()),
              (std::set<std::string>{id(1) + ".highlight.png", id(1) + ".highlight.json"}));
    EXPECT_EQ(get(save / (id(1) + ".highlight.png")), png_bytes(100, 'a'));
    EXPECT_EQ(get(save / (id(1) + ".highlight.json")), first_json);

    auto again = writer::write_highlight(save.path(), parent, "2024-01-01T00:00:02.000Z",
                                         {{1, 2, 3, 4}}, png_bytes(200, 'b'));
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->highlight_png_file, id(1) + ".highlight-2.png");
}

// A real full file system: a 64 KiB tmpfs mounted in a private mount
// namespace of a child process, so nothing is seen outside the child.
TEST(FullDisk, NoSpaceLeftOnARealFileSystem) {
    // Mounting needs root, so other users skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    const fs::path mnt = dir / "mnt";
    fs::create_directory(mnt);

    int status = 0;
    const std::string report = in_child(
        [&]() -> std::string {
            // A new mount namespace, with "/" made recursively private, keeps the tmpfs mount from
            // reaching the parent. Each failed step reports "skip:", which becomes kSkip.
            if (::unshare(CLONE_NEWNS) != 0)
                return std::string("skip: unshare(CLONE_NEWNS): ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("skip: private mounts: ") + std::strerror(errno);
            if (::mount("tamberlyn-test", mnt.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
                return std::string("skip: mount tmpfs: ") + std::strerror(errno);

            std::ostringstream out;
            // One line per step: the step name, code and text, then the folder's entries in sorted
            // order.
            const auto state = [&](const char* step, const Outcome& o) {
                out << step << ": " << o.code << " " << o.text << " |";
                for (const auto& n : names(mnt)) out << " " << n;
                out << "\n";
            };
            // An 8 KiB file uses part of the 64 KiB. A 16 KiB PNG with 100 KiB of JSON does not
            // fit, and neither does a 100 KiB PNG; a 16 KiB PNG with 100 bytes of JSON does. Each
            // failure must leave only earlier.png.
            put(mnt / "earlier.png", png_bytes(8 * 1024, 'e'));
            state("json too big", outcome(writer::write_pair(mnt, id(1), png_bytes(16 * 1024),
                                                             std::string(100 * 1024, 'j'))));
            state("png too big", outcome(writer::write_pair(mnt, id(2), png_bytes(100 * 1024),
                                                            std::string(100, 'j'))));
            state("fits", outcome(writer::write_pair(mnt, id(3), png_bytes(16 * 1024),
                                                     std::string(100, 'j'))));
            if (get(mnt / "earlier.png") != png_bytes(8 * 1024, 'e')) out << "earlier changed\n";
            return out.str();
        },
        status);
    // substr(6) drops the six characters of "skip: ".
    if (status == kSkip) GTEST_SKIP() << report.substr(6);
    ASSERT_EQ(status, 0) << report;
    // Success has empty text, hence the two spaces in "fits: 0  |".
    EXPECT_EQ(report,
              "json too big: " + std::to_string(ENOSPC) + " No space left on device | earlier.png\n"
              "png too big: " + std::to_string(ENOSPC) + " No space left on device | earlier.png\n"
              "fits: 0  | " + id(3) + ".json " + id(3) + ".png earlier.png\n");
}

}  // namespace
