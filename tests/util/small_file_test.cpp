// Small files read and written against real temporary folders, with links,
// FIFOs, folders and devices planted at their names. Every call runs under a
// ceiling, so that one that waits on a FIFO fails instead of hanging.
#include "util/linux/small_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "support/ceiling.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::within_ceiling;
using util::FileError;
using util::Links;

// Truncates and writes the bytes. An assertion failure ends only this helper, so the calling test
// goes on with whatever was written.
void put(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// Reads the whole file. A missing or unreadable file gives an empty string, not a failure.
std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat, so a dangling link counts as present and its target is never looked at.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The return after the switch covers a value outside the four named steps.
const char* step_name(FileError::Step s) {
    switch (s) {
        case FileError::Step::Open: return "open";
        case FileError::Step::NotRegular: return "not regular";
        case FileError::Step::Read: return "read";
        case FileError::Step::Write: return "write";
    }
    return "?";
}

// Formats a failure as step, errno and system text; for example, Read with EFBIG gives "read",
// EFBIG's number, then "File too large".
std::string failed(FileError::Step step, int code, const std::string& text) {
    return std::string(step_name(step)) + " " + std::to_string(code) + " " + text;
}

// Turns any result into one comparable string. A read gives its content after "read: ", a replace
// gives "done", and a failure gives the failed() form.
template <class T>
std::string outcome(const util::Expected<T, FileError>& r) {
    if (!r) return failed(r.error().step, r.error().code, r.error().text);
    if constexpr (std::is_same_v<T, std::string>) {
        return "read: " + r.value();
    } else {
        return "done";
    }
}

// The call's outcome, or "hung" when it gave none within the ceiling.
std::string bounded(const std::function<std::string()>& call) {
    // within_ceiling gives no value when the call did not return in time. "hung" then differs from
    // every expected outcome, so the case fails instead of stalling the suite.
    return within_ceiling(call).value_or("hung");
}

// Each case plants something at the name in a fresh folder, then reads with the case's bound and
// link mode. A bound of 5 admits "hello" exactly, while "hello!" fails at the read step with
// EFBIG. With Refuse a link fails with ELOOP before any read, while Follow resolves the same link
// and reads its target.
TEST(ReadSmallFile, ReadsOnlyARegularFileWithinItsBound) {
    using Step = FileError::Step;
    // Shared by the FIFO and device cases: both are refused before any read, with EINVAL.
    const std::string not_regular = failed(Step::NotRegular, EINVAL, "not a regular file");
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir, const fs::path& at)> plant;
        std::size_t limit;
        Links links;
        std::string want;
    } cases[] = {
        {"a regular file at the bound", [](auto&, auto& at) { put(at, "hello"); }, 5,
         Links::Refuse, "read: hello"},
        {"an empty file", [](auto&, auto& at) { put(at, ""); }, 5, Links::Refuse, "read: "},
        {"a file one byte over the bound", [](auto&, auto& at) { put(at, "hello!"); }, 5,
         Links::Refuse, failed(Step::Read, EFBIG, "File too large")},
        {"nothing", [](auto&, auto&) {}, 5, Links::Refuse,
         failed(Step::Open, ENOENT, "No such file or directory")},
        {"a FIFO", [](auto&, auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, 5,
         Links::Refuse, not_regular},
        {"a followed link to a FIFO",
         [](auto& dir, auto& at) {
             // The FIFO lies away from the name, so only the followed link can reach it.
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             fs::create_symlink(dir / "fifo", at);
         },
         5, Links::Follow, not_regular},
        {"a followed link to a device", [](auto&, auto& at) { fs::create_symlink("/dev/zero", at); },
         5, Links::Follow, not_regular},
        {"a folder", [](auto&, auto& at) { fs::create_directory(at); }, 5, Links::Refuse,
         failed(Step::NotRegular, EISDIR, "Is a directory")},
        {"a link to a file",
         [](auto& dir, auto& at) {
             put(dir / "elsewhere", "hello");
             fs::create_symlink(dir / "elsewhere", at);
         },
         5, Links::Refuse, failed(Step::NotRegular, ELOOP, "Too many levels of symbolic links")},
        {"a followed link to a file",
         [](auto& dir, auto& at) {
             put(dir / "elsewhere", "hello");
             fs::create_symlink(dir / "elsewhere", at);
         },
         5, Links::Follow, "read: hello"},
        {"a followed dangling link", [](auto& dir, auto& at) { fs::create_symlink(dir / "gone", at); },
         5, Links::Follow, failed(Step::Open, ENOENT, "No such file or directory")},
    };
    // A new TempDir per case keeps one case's plants out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path at = dir / "file";
        c.plant(dir.path(), at);
        // Opening a FIFO for reading blocks until a writer appears, so a read that reached open on
        // one would show up as "hung" here.
        EXPECT_EQ(bounded([&] { return outcome(util::read_small_file(at, c.limit, c.links)); }),
                  c.want);
    }
}

// A file in /proc tells the size 0 and holds more: the bound holds for what
// is read, not for what the file claimed.
TEST(ReadSmallFile, HoldsTheBoundForAFileThatHoldsMoreThanItsSize) {
    // /proc/self/maps reports size 0, so a bound checked only against the reported size would
    // pass. The 16-byte read must still fail with EFBIG.
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/maps", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    EXPECT_EQ(outcome(util::read_small_file("/proc/self/maps", 16)),
              failed(FileError::Step::Read, EFBIG, "File too large"));
    // 64 << 20 is a 64 MiB bound. The whole map must come back ending in a newline, more than the
    // reported size of 0.
    auto maps = util::read_small_file("/proc/self/maps", std::size_t{64} << 20);
    ASSERT_TRUE(maps) << maps.error().text;
    EXPECT_GT(maps->size(), 16u);
    EXPECT_EQ(maps->back(), '\n');
}

// Cases plant entries at the name and at the name with ".tmp" appended. Links there must not be
// written through: "target" stays unchanged and a dangling target is never created. FIFOs there
// must not block the call. Only folders make it fail, at Open for the temporary name and at Write
// for the name itself.
TEST(ReplaceSmallFile, PutsANewFileAtTheNameWhateverWasPlanted) {
    using Step = FileError::Step;
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> plant;
        std::string want;  // "done", or the failure; a failure leaves the old file
    } cases[] = {
        {"nothing", [](auto&) {}, "done"},
        {"an old file", [](auto& dir) { put(dir / "file", "old"); }, "done"},
        {"an old temporary file",
         [](auto& dir) {
             put(dir / "file", "old");
             put(dir / "file.tmp", "left by a failed write");
         },
         "done"},
        {"a FIFO at the temporary name",
         [](auto& dir) { ASSERT_EQ(::mkfifo((dir / "file.tmp").c_str(), 0600), 0); }, "done"},
        {"a link at the temporary name",
         [](auto& dir) { fs::create_symlink(dir / "target", dir / "file.tmp"); }, "done"},
        {"a dangling link at the temporary name",
         [](auto& dir) { fs::create_symlink(dir / "would-be-created", dir / "file.tmp"); }, "done"},
        {"a FIFO at the name", [](auto& dir) { ASSERT_EQ(::mkfifo((dir / "file").c_str(), 0600), 0); },
         "done"},
        {"a link at the name", [](auto& dir) { fs::create_symlink(dir / "target", dir / "file"); },
         "done"},
        {"a folder at the temporary name",
         [](auto& dir) {
             put(dir / "file", "old");
             fs::create_directory(dir / "file.tmp");
         },
         failed(Step::Open, EISDIR, "Is a directory")},
        {"a folder at the name", [](auto& dir) { fs::create_directory(dir / "file"); },
         failed(Step::Write, EISDIR, "Is a directory")},
    };
    // Fixes the mask at 027, so the permission check has one expected value, 0640, whatever mask
    // the runner started with. It is put back after the loop.
    const mode_t old_mask = ::umask(027);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Gives the planted links a real file to point at, whose content must survive every case.
        put(dir / "target", "not to be touched");
        c.plant(dir.path());
        // Taken before the call, with symlink_status so a link does not count. Only when a regular
        // file stood there can a failure be checked to have kept "old".
        const bool had_old = fs::is_regular_file(fs::symlink_status(dir / "file"));

        EXPECT_EQ(bounded([&] { return outcome(util::replace_small_file(dir / "file", "new")); }),
                  c.want);
        EXPECT_EQ(get(dir / "target"), "not to be touched");
        EXPECT_FALSE(present(dir / "would-be-created"));
        // On success the name must hold a regular file, not a link, with the new content and 0640
        // permissions, and no temporary file left.
        if (c.want == "done") {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "file")));
            EXPECT_EQ(get(dir / "file"), "new");
            EXPECT_EQ(fs::status(dir / "file").permissions(), fs::perms(0640));
            EXPECT_FALSE(present(dir / "file.tmp"));
        } else if (had_old) {
            EXPECT_EQ(get(dir / "file"), "old");
        } else {
            EXPECT_FALSE(present(dir / "file.tmp"));
        }
    }
    ::umask(old_mask);
}

// Two copies of the program sharing a home folder save the same file at the
// same time: each save leaves a whole file in place, its own or the other's,
// never the part of one that was still being written.
TEST(ReplaceSmallFile, TwoWritersAtOnceLeaveAWholeFile) {
    // Each writer saves 150 times a 256 KiB string of its own letter and reads the file back after
    // each save. A whole file has full size and one repeated character.
    TempDir dir;
    const fs::path file = dir / "file";
    constexpr int kSaves = 150;
    const auto saves = [&file](char fill) -> std::string {
        const std::string mine(256 * 1024, fill);
        for (int i = 0; i < kSaves; ++i) {
            if (auto r = util::replace_small_file(file, mine); !r) return "failed: " + r.error().text;
            const std::string now = get(file);
            // find_first_not_of(front()) finds a byte differing from the first, meaning the two
            // writers' data got mixed. An empty read already fails the size test, so front() is
            // never reached on it.
            if (now.size() != mine.size() || now.find_first_not_of(now.front()) != std::string::npos) {
                return "part of a file in place: " + std::to_string(now.size()) + " bytes";
            }
        }
        return "whole";
    };
    // Two processes, both forked from one that runs no other thread (a
    // process forked from a threaded one may inherit a lock held for ever).
    const std::optional<std::string> both = within_ceiling([&saves] {
        // The pipe carries the child's verdict back to the parent.
        int fds[2];
        if (::pipe(fds) != 0) return std::string("no pipe");
        const pid_t other = ::fork();
        if (other < 0) return std::string("no fork");
        // The child saves 'b', sends its verdict, and leaves with _exit, so no exit handlers or
        // static destructors run in the forked copy.
        if (other == 0) {
            ::close(fds[0]);
            const std::string mine = saves('b');
            const bool sent = ::write(fds[1], mine.data(), mine.size()) ==
                              static_cast<ssize_t>(mine.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(fds[1]);
        // The parent saves 'a' at the same time. Its read loop ends only at EOF, which comes when
        // the child's write end closes at exit, since the parent closed its own copy.
        const std::string mine = saves('a');
        std::string theirs;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) theirs.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(other, nullptr, 0);
        // "whole | whole" only when both processes saw a whole file after every save.
        return mine + " | " + theirs;
    });
    EXPECT_EQ(both.value_or("hung"), "whole | whole");
    // Neither writer may leave a temporary file behind.
    EXPECT_FALSE(present(dir / "file.tmp"));
}

// What the file permissions refuse, for a user who is not root.
TEST(SmallFile, PermissionsRefuseWithTheSystemsText) {
    // The folder is opened to 0755 so the other user can reach inside. "read-only" (0555) forbids
    // creating entries, and "secret" has no permission bits at all.
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "read-only");
    put(dir / "read-only" / "file", "old");
    fs::permissions(dir / "read-only", fs::perms(0555));
    put(dir / "secret", "hidden");
    fs::permissions(dir / "secret", fs::perms::none);

    const auto got = test_support::as_unprivileged([&dir] {
        return outcome(util::replace_small_file(dir / "read-only" / "file", "new")) + " | " +
               outcome(util::read_small_file(dir / "secret", 100));
    });
    // as_unprivileged gives no value when it cannot switch users, and the test is skipped rather
    // than failed.
    if (!got) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(*got, failed(FileError::Step::Open, EACCES, "Permission denied") + " | " +
                        failed(FileError::Step::Open, EACCES, "Permission denied"));
    // The refused replace must leave the old content and no temporary file.
    EXPECT_EQ(get(dir / "read-only" / "file"), "old");
    EXPECT_FALSE(present(dir / "read-only" / "file.tmp"));
}

}  // namespace
