// The writer against system calls that misbehave in ways a real disk rarely
// shows on demand: interrupted and short writes, failed flushes, another
// process creating a final file mid-call, failed renames. This program
// defines write, fsync and rename itself; they pass through to the C
// library unless a test installs a hook.
#include "writer/writer.h"

#include <dlfcn.h>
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
using RenameFn = int (*)(const char*, const char*);

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Never destroyed: the C library may still write after static destruction.
auto& write_hook = *new std::function<ssize_t(int, const void*, size_t)>;
auto& fsync_hook = *new std::function<int(int)>;
auto& rename_hook = *new std::function<int(const char*, const char*)>;

ssize_t real_write(int fd, const void* buf, size_t n) {
    static const WriteFn fn = next<WriteFn>("write");
    return fn(fd, buf, n);
}
int real_fsync(int fd) {
    static const FsyncFn fn = next<FsyncFn>("fsync");
    return fn(fd);
}
int real_rename(const char* from, const char* to) {
    static const RenameFn fn = next<RenameFn>("rename");
    return fn(from, to);
}

// Installs hooks for one test and removes them afterwards.
class Syscalls : public ::testing::Test {
protected:
    void TearDown() override {
        write_hook = nullptr;
        fsync_hook = nullptr;
        rename_hook = nullptr;
    }
};

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    return write_hook ? write_hook(fd, buf, n) : real_write(fd, buf, n);
}
extern "C" int fsync(int fd) { return fsync_hook ? fsync_hook(fd) : real_fsync(fd); }
extern "C" int rename(const char* from, const char* to) noexcept {
    return rename_hook ? rename_hook(from, to) : real_rename(from, to);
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
    rename_hook = [&](const char* from, const char* to) {
        const int rc = real_rename(from, to);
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

TEST_F(Syscalls, AFailedRenameLeavesNothingOfThePair) {
    struct Case {
        std::string failing;  // the final name whose rename fails
    } cases[] = {{"b.png"}, {"b.json"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        TempDir dir;
        put(dir / "other.png", "earlier");
        rename_hook = [&](const char* from, const char* to) {
            if (ends_with(to, c.failing)) {
                errno = EXDEV;
                return -1;
            }
            return real_rename(from, to);
        };
        auto r = writer::write_pair(dir.path(), "b", "png", "json");
        rename_hook = nullptr;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EXDEV);
        EXPECT_EQ(r.error().text, "Invalid cross-device link");
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"other.png"});
    }
}

}  // namespace
