// Small files the program reads and writes of its own, outside the evidence
// pair: the settings, the setup marker, stage records, /proc entries, the
// update's archive and signature, the capture tool's output, the time zone.
//
// Any of them may be something else than the program left there: a link, a
// FIFO, a device, a folder, or a file far larger than the program writes.
// A read never follows a final link (unless the caller asks), never waits on
// a FIFO, never opens anything but a regular file, and takes at most a bound
// of bytes. A write never goes through a link or into a FIFO: it makes a new
// file and renames it into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/linux/fd.h"

namespace util {

// The system's text for an errno value ("No such file or directory"), the
// same whichever strerror_r the C library offers.
std::string error_text(int code);

// Why a small file could not be read or written.
struct FileError {
    // Open: the name could not be opened or created. NotRegular: it stands
    // for a link, a folder, a FIFO, a device or a socket. Read and Write:
    // the file's status, content or size (over the bound), or the write,
    // flush or rename of a new file.
    enum class Step { Open, NotRegular, Read, Write };
    Step step = Step::Open;
    // The errno value that names the kind: ELOOP for a link, EISDIR for a
    // folder, EINVAL for another file that is not regular, EFBIG for one over
    // the bound.
    int code = 0;
    // What the user is shown: error_text(code), or "not a regular file".
    std::string text;
};

// Whether a final symbolic link is followed. Links on the way to it are
// always followed.
enum class Links { Refuse, Follow };

// A regular file open for reading, with its size as its metadata told when
// it was opened.
struct OpenRegularFile {
    Fd fd;
    std::uintmax_t size = 0;
};

// Opens the regular file at `path` for reading, refused as `read_small_file`
// refuses it (its size over `limit` included); nothing is read yet.
Expected<OpenRegularFile, FileError> open_small_file(const std::filesystem::path& path,
                                                     std::size_t limit,
                                                     Links links = Links::Refuse);

// Reads an open file to its end in pieces, handing each to `piece`, and fails
// once more than `limit` bytes came in all.
Expected<void, FileError> read_pieces(int fd, std::size_t limit,
                                      const std::function<void(std::string_view)>& piece);

// The whole rest of an open file, refused once it is larger than `limit`.
Expected<std::string, FileError> read_open_file(const OpenRegularFile& file, std::size_t limit);

// The whole content of the regular file at `path`, refused when it is larger
// than `limit` bytes or grows past it while it is read (a file in /proc tells
// no size beforehand). The name is first opened as a mere reference, so that
// nothing is started by the open (a FIFO's other end, a device); only a
// regular file is then opened for reading, without waiting and without
// becoming a controlling terminal.
Expected<std::string, FileError> read_small_file(const std::filesystem::path& path,
                                                 std::size_t limit, Links links = Links::Refuse);

// Writes all bytes to the open file and flushes them to the storage device.
Expected<void, FileError> write_all_synced(int fd, std::string_view bytes);

// Puts `bytes` at `path` as a new regular file (permission bits octal 666
// before the file-creation mask). They are written into a file without a
// name and flushed; only then is it given the temporary name (`path`
// followed by ".tmp") and renamed over `path` in one step: a reader sees the
// old content or the new, and two writers of the same file leave one whole
// file, never a part of one. Whatever stands at the temporary name is removed
// first (a link goes, not what it points to); nothing is ever written through
// a name. Whatever stands at `path` is replaced, a link or a FIFO included; a
// folder there fails the call. On failure `path` is as it was and no
// temporary file of this call is left. The folder is not flushed. A file
// system without unnamed files gets the temporary file created by name, only
// where no name stands.
Expected<void, FileError> replace_small_file(const std::filesystem::path& path,
                                             std::string_view bytes);

}  // namespace util
