// The writer against system calls that misbehave in ways a real disk rarely
// shows on demand: interrupted and short writes, failed flushes, another
// process creating a final file mid-call, file systems without one way or
// another of placing a file, failed placements. This program defines write,
// fsync, linkat, renameat2 and link itself; they pass through to the C
// library unless a test installs a hook.
#include "writer/writer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "files.h"

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using FsyncFn = int (*)(int);
using LinkatFn = int (*)(int, const char*, int, const char*, int);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using LinkFn = int (*)(const char*, const char*);

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Never destroyed: the C library may still write after static destruction.
auto& write_hook = *new std::function<ssize_t(int, const void*, size_t)>;
auto& fsync_hook = *new std::function<int(int)>;
auto& linkat_hook = *new std::function<int(int, const char*, int, const char*, int)>;
auto& renameat2_hook = *new std::function<int(int, const char*, int, const char*, unsigned)>;
auto& link_hook = *new std::function<int(const char*, const char*)>;

ssize_t real_write(int fd, const void* buf, size_t n) {
    static const WriteFn fn = next<WriteFn>("write");
    return fn(fd, buf, n);
}
int real_fsync(int fd) {
    static const FsyncFn fn = next<FsyncFn>("fsync");
    return fn(fd);
}
int real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static const LinkatFn fn = next<LinkatFn>("linkat");
    return fn(from_dir, from, to_dir, to, flags);
}
int real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static const Renameat2Fn fn = next<Renameat2Fn>("renameat2");
    return fn(from_dir, from, to_dir, to, flags);
}
int real_link(const char* from, const char* to) {
    static const LinkFn fn = next<LinkFn>("link");
    return fn(from, to);
}

// Installs hooks for one test and removes them afterwards.
class Syscalls : public ::testing::Test {
protected:
    void TearDown() override {
        write_hook = nullptr;
        fsync_hook = nullptr;
        linkat_hook = nullptr;
        renameat2_hook = nullptr;
        link_hook = nullptr;
    }
};

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    return write_hook ? write_hook(fd, buf, n) : real_write(fd, buf, n);
}
extern "C" int fsync(int fd) { return fsync_hook ? fsync_hook(fd) : real_fsync(fd); }
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
    return linkat_hook ? linkat_hook(from_dir, from, to_dir, to, flags)
                       : real_linkat(from_dir, from, to_dir, to, flags);
}
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    return renameat2_hook ? renameat2_hook(from_dir, from, to_dir, to, flags)
                          : real_renameat2(from_dir, from, to_dir, to, flags);
}
extern "C" int link(const char* from, const char* to) noexcept {
    return link_hook ? link_hook(from, to) : real_link(from, to);
}

namespace {

using namespace writer_test;

bool ends_with(const char* s, const std::string& end) { return std::string(s).ends_with(end); }

TEST_F(Syscalls, WriteSyncedRetriesInterruptedCallsAndShortWrites) {
    TempDir dir;
    int write_calls = 0, fsync_calls = 0;
    write_hook = [&](int fd, const void* buf, size_t n) -> ssize_t {
        // Every other call is interrupted; the rest write at most 7 bytes.
        if (write_calls++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return real_write(fd, buf, n < 7 ? n : 7);
    };
    fsync_hook = [&](int fd) {
        if (fsync_calls++ < 3) {
            errno = EINTR;
            return -1;
        }
        return real_fsync(fd);
    };
    const std::string bytes = png_bytes(100);
    auto r = writer::write_synced(dir / "a", bytes);
    write_hook = nullptr;
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(get(dir / "a"), bytes);
    EXPECT_EQ(fsync_calls, 4);
    EXPECT_EQ(write_calls, 2 * ((100 + 6) / 7));
}

TEST_F(Syscalls, AFailedFlushFailsThePairAndLeavesNothing) {
    TempDir dir;
    int calls = 0;
    fsync_hook = [&](int fd) {
        // The PNG part flushes; the JSON part does not.
        if (calls++ == 0) return real_fsync(fd);
        errno = EIO;
        return -1;
    };
    auto r = writer::write_pair(dir.path(), "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_EQ(r.error().text, "Input/output error");
    EXPECT_TRUE(names(dir.path()).empty());
}

TEST_F(Syscalls, AFinalPngCreatedBeforeItsRenameIsNeitherReplacedNorRemoved) {
    TempDir dir;
    int calls = 0;
    fsync_hook = [&](int fd) {
        // Someone else places the final PNG while the JSON part is flushed.
        if (calls++ == 1) put(dir / "b.png", "theirs");
        return real_fsync(fd);
    };
    auto r = writer::write_pair(dir.path(), "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(r.error().text, (dir / "b.png").string() + " already exists");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"b.png"});
    EXPECT_EQ(get(dir / "b.png"), "theirs");
}

TEST_F(Syscalls, AFinalJsonCreatedAfterThePngLandedTakesThePngBack) {
    TempDir dir;
    linkat_hook = [&](int from_dir, const char* from, int to_dir, const char* to, int flags) {
        const int rc = real_linkat(from_dir, from, to_dir, to, flags);
        if (rc == 0 && ends_with(to, "b.png")) put(dir / "b.json", "theirs");
        return rc;
    };
    auto r = writer::write_pair(dir.path(), "b", "png", "json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(r.error().text, (dir / "b.json").string() + " already exists");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"b.json"});
    EXPECT_EQ(get(dir / "b.json"), "theirs");
}

// The ways of giving a part file its final name, from the first choice to
// the last: the open file linked, the part file renamed without replacing
// (no /proc), the part file linked by name (a file system without that
// rename). Each writes the pair and none replaces a file that appears at the
// final name just before it.
TEST_F(Syscalls, EveryWayOfPlacingAFileLeavesAFileThatAppearedAlone) {
    struct Mode {
        std::string what;
        bool open_file_link, noreplace_rename;
    } modes[] = {
        {"the open file linked", true, true},
        {"renamed without replacing", false, true},
        {"linked by name", false, false},
    };
    for (const auto& m : modes) {
        for (const bool theirs_appears : {false, true}) {
            SCOPED_TRACE(m.what + (theirs_appears ? ", a PNG appears" : ""));
            TempDir dir;
            std::vector<std::string> used;
            const auto before = [&](const char* how, const char* to) {
                used.push_back(how);
                if (theirs_appears && ends_with(to, "b.png")) put(dir / "b.png", "theirs");
            };
            linkat_hook = [&](int from_dir, const char* from, int to_dir, const char* to,
                              int flags) {
                if (!m.open_file_link) {
                    errno = ENOENT;
                    return -1;
                }
                before("open file", to);
                return real_linkat(from_dir, from, to_dir, to, flags);
            };
            renameat2_hook = [&](int from_dir, const char* from, int to_dir, const char* to,
                                 unsigned flags) {
                if (!m.noreplace_rename) {
                    errno = EINVAL;
                    return -1;
                }
                EXPECT_EQ(flags, unsigned{RENAME_NOREPLACE});
                before("rename", to);
                return real_renameat2(from_dir, from, to_dir, to, flags);
            };
            link_hook = [&](const char* from, const char* to) {
                before("link", to);
                return real_link(from, to);
            };
            auto r = writer::write_pair(dir.path(), "b", "png", "json");
            const std::string how = m.open_file_link ? "open file" : m.noreplace_rename ? "rename" : "link";
            ASSERT_FALSE(used.empty());
            EXPECT_EQ(used[0], how);
            if (theirs_appears) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().code, EEXIST);
                EXPECT_EQ(r.error().text, (dir / "b.png").string() + " already exists");
                EXPECT_EQ(names(dir.path()), std::set<std::string>{"b.png"});
                EXPECT_EQ(get(dir / "b.png"), "theirs");
            } else {
                ASSERT_TRUE(r) << r.error().text;
                EXPECT_EQ(names(dir.path()), (std::set<std::string>{"b.png", "b.json"}));
                EXPECT_EQ(get(dir / "b.png"), "png");
                EXPECT_EQ(get(dir / "b.json"), "json");
            }
        }
    }
}

TEST_F(Syscalls, AFailedPlacementLeavesNothingOfThePair) {
    struct Case {
        std::string failing;  // the final name that cannot be given
    } cases[] = {{"b.png"}, {"b.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        TempDir dir;
        put(dir / "other.png", "earlier");
        // A file system that neither links nor renames across these names.
        linkat_hook = [&](int from_dir, const char* from, int to_dir, const char* to, int flags) {
            if (ends_with(to, c.failing)) {
                errno = EPERM;
                return -1;
            }
            return real_linkat(from_dir, from, to_dir, to, flags);
        };
        renameat2_hook = [&](int, const char*, int, const char*, unsigned) {
            errno = EXDEV;
            return -1;
        };
        auto r = writer::write_pair(dir.path(), "b", "png", "json");
        linkat_hook = nullptr;
        renameat2_hook = nullptr;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EXDEV);
        EXPECT_EQ(r.error().text, "Invalid cross-device link");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"other.png"});
    }
}

// A part file is claimed from the moment it has a name: another copy's sweep
// while its bytes are flushed leaves it, and the pair lands whole. Where the
// open file cannot be linked (no /proc), it is made by its name and locked
// at once.
TEST_F(Syscalls, ASweepWhileAPartIsWrittenLeavesIt) {
    for (const bool open_file_link : {true, false}) {
        SCOPED_TRACE(open_file_link ? "unnamed file linked to its part name" : "made by its name");
        TempDir dir;
        const std::string base = id(1);
        std::vector<std::string> seen;
        if (!open_file_link) {
            linkat_hook = [](int, const char*, int, const char*, int) {
                errno = ENOENT;
                return -1;
            };
        }
        fsync_hook = [&](int fd) {
            for (const char* ending : {".png.tamberlyn-part", ".json.tamberlyn-part"}) {
                const fs::path part = dir / (base + ending);
                if (!present(part)) continue;
                const int other = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
                const bool locked = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
                if (other >= 0) ::close(other);
                seen.push_back(std::string(ending) + (locked ? " locked" : " free"));
            }
            EXPECT_TRUE(writer::sweep(dir.path()));
            return real_fsync(fd);
        };
        auto r = writer::write_pair(dir.path(), base, "png", "json");
        fsync_hook = nullptr;
        linkat_hook = nullptr;
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{base + ".png", base + ".json"}));
        EXPECT_EQ(get(dir / (base + ".png")), "png");
        EXPECT_EQ(get(dir / (base + ".json")), "json");
        EXPECT_EQ(seen, (std::vector<std::string>{".png.tamberlyn-part locked",
                                                  ".png.tamberlyn-part locked",
                                                  ".json.tamberlyn-part locked"}));
    }
}

}  // namespace
