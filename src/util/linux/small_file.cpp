#include "util/linux/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "util/linux/fd.h"

namespace util {

namespace {

// strerror_r comes in two flavours (GNU: the text; XSI: a status and the
// text in the buffer); overloading on its result takes whichever is there.
[[maybe_unused]] std::string message_of(int rc, const char* buf, int code) {
    return rc == 0 ? std::string(buf) : "Unknown error " + std::to_string(code);
}
[[maybe_unused]] std::string message_of(const char* msg, const char*, int) { return msg; }

Unexpected<FileError> failure(FileError::Step step, int code) {
    return unexpected(FileError{step, code, error_text(code)});
}

// A link is refused as an open without following it would refuse it.
Unexpected<FileError> not_regular(mode_t mode) {
    if (S_ISLNK(mode)) return failure(FileError::Step::NotRegular, ELOOP);
    if (S_ISDIR(mode)) return failure(FileError::Step::NotRegular, EISDIR);
    return unexpected(FileError{FileError::Step::NotRegular, EINVAL, "not a regular file"});
}

int open_retrying(const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A file name reaches the system only up to its first NUL byte: a name that
// holds one would name another file.
bool reachable(const std::filesystem::path& p) {
    return p.native().find('\0') == std::string::npos;
}

// The regular file behind `where` (an O_PATH reference), opened for reading.
// Through /proc the very file is opened; without /proc the name is opened
// again, and what stands there now is checked once more.
Expected<Fd, FileError> open_for_reading(const Fd& where, const std::filesystem::path& path,
                                         Links links) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const std::string self = "/proc/self/fd/" + std::to_string(where.get());
    Fd in(open_retrying(self.c_str(), kFlags));
    if (in) return in;
    if (errno != ENOENT) return failure(FileError::Step::Open, errno);
    in = Fd(open_retrying(path.c_str(), kFlags | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!in) return failure(FileError::Step::Open, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return failure(FileError::Step::Read, errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    return in;
}

// Whether `path` still names the open file (a link there is not followed).
bool names_file(const std::filesystem::path& path, int fd) {
    struct stat at_name {}, open_file {};
    return ::lstat(path.c_str(), &at_name) == 0 && ::fstat(fd, &open_file) == 0 &&
           at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

}  // namespace

std::string error_text(int code) {
    char buf[256] = {};
    return message_of(strerror_r(code, buf, sizeof buf), buf, code);
}

Expected<OpenRegularFile, FileError> open_small_file(const std::filesystem::path& path,
                                                     std::size_t limit, Links links) {
    if (!reachable(path)) return failure(FileError::Step::Open, ENOENT);
    const Fd where(open_retrying(path.c_str(),
                                 O_PATH | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0)));
    if (!where) return failure(FileError::Step::Open, errno);
    struct stat st {};
    if (::fstat(where.get(), &st) != 0) return failure(FileError::Step::Read, errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > limit) {
        return failure(FileError::Step::Read, EFBIG);
    }
    auto in = open_for_reading(where, path, links);
    if (!in) return unexpected(std::move(in.error()));
    return OpenRegularFile{std::move(*in), static_cast<std::uintmax_t>(st.st_size)};
}

Expected<void, FileError> read_pieces(int fd, std::size_t limit,
                                      const std::function<void(std::string_view)>& piece) {
    char buf[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(FileError::Step::Read, errno);
        }
        if (n == 0) return {};
        total += static_cast<std::size_t>(n);
        if (total > limit) return failure(FileError::Step::Read, EFBIG);
        piece(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

Expected<std::string, FileError> read_open_file(const OpenRegularFile& file, std::size_t limit) {
    // Room for one byte more than the bound, so that a file that grew past
    // it shows; a file that tells its size is read into a buffer of that
    // size (and the one byte), with no copy.
    const std::size_t room = limit == SIZE_MAX ? limit : limit + 1;
    const std::uintmax_t told = std::min<std::uintmax_t>(file.size, limit);
    std::string out;
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(told) + 1, room));
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (have >= room) return failure(FileError::Step::Read, EFBIG);
            out.resize(std::min(room, std::max<std::size_t>(4096, have * 2)));
        }
        const ssize_t n = ::read(file.fd.get(), out.data() + have,
                                 std::min<std::size_t>(out.size() - have, SSIZE_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(FileError::Step::Read, errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > limit) return failure(FileError::Step::Read, EFBIG);
    out.resize(have);
    return out;
}

Expected<std::string, FileError> read_small_file(const std::filesystem::path& path,
                                                 std::size_t limit, Links links) {
    auto file = open_small_file(path, limit, links);
    if (!file) return unexpected(std::move(file.error()));
    return read_open_file(*file, limit);
}

Expected<void, FileError> write_all_synced(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(FileError::Step::Write, errno);
        }
        if (n == 0) return failure(FileError::Step::Write, EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return failure(FileError::Step::Write, errno);
    }
    return {};
}

namespace {

// Gives the whole, flushed, unnamed file `fd` the name `temp` and renames it
// over `path`. Another writer of the same file (a second copy of the program
// sharing the home folder) may remove or replace the temporary name at any
// moment; whatever it leaves there is its own whole file, never a part of
// one, so a rename puts a whole file in place either way. ENOENT means this
// call's file lost its name to such a writer before it was placed (an
// unnamed file can be named once only); the caller then starts over.
Expected<void, FileError> name_and_place(int fd, const std::filesystem::path& temp,
                                         const std::filesystem::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // A folder cannot be removed this way, and fails the write.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return failure(FileError::Step::Open, errno);
    }
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return failure(FileError::Step::Write, errno);
    }
    if (::rename(temp.c_str(), path.c_str()) == 0) return {};
    const int err = errno;
    if (names_file(temp, fd)) ::unlink(temp.c_str());
    return failure(FileError::Step::Write, err);
}

// The named way, for a file system without unnamed files: the temporary
// file is created only where no name stands, never through a link.
Expected<void, FileError> replace_through_name(const std::filesystem::path& temp,
                                               const std::filesystem::path& path,
                                               std::string_view bytes) {
    // A folder cannot be removed this way, and fails the write.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        return failure(FileError::Step::Open, errno);
    }
    // Whatever was planted at the name since makes the creation fail; it is
    // neither followed nor waited on.
    const Fd fd(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0666));
    if (!fd) return failure(FileError::Step::Open, errno);
    const auto fail = [&](FileError e) -> Expected<void, FileError> {
        // Only this call's own file: another writer's is left alone.
        if (names_file(temp, fd.get())) ::unlink(temp.c_str());
        return unexpected(std::move(e));
    };
    if (auto written = write_all_synced(fd.get(), bytes); !written) {
        return fail(std::move(written.error()));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        return fail(FileError{FileError::Step::Write, err, error_text(err)});
    }
    return {};
}

}  // namespace

Expected<void, FileError> replace_small_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
    if (!reachable(path)) return failure(FileError::Step::Open, EINVAL);
    std::filesystem::path temp = path;
    temp += ".tmp";
    const std::filesystem::path parent = path.parent_path();
    const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
    // The content is written into a file without a name, which gets the
    // temporary name only once it is whole and flushed. A name taken by
    // another writer meanwhile (EEXIST), or this call's file unnamed by one
    // (ENOENT), is another writer's whole file at work: this call starts over.
    constexpr int kTries = 8;
    Expected<void, FileError> placed;
    for (int i = 0; i < kTries; ++i) {
        const Fd fd(open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (!fd) {
            const int err = errno;
            // A file system (or kernel) without unnamed files.
            if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
                return replace_through_name(temp, path, bytes);
            }
            return failure(FileError::Step::Open, err);
        }
        if (auto written = write_all_synced(fd.get(), bytes); !written) return written;
        placed = name_and_place(fd.get(), temp, path);
        if (placed || (placed.error().code != ENOENT && placed.error().code != EEXIST)) {
            return placed;
        }
        // Naming an unnamed file goes through /proc.
        if (placed.error().code == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
            return replace_through_name(temp, path, bytes);
        }
    }
    return placed;
}

}  // namespace util
