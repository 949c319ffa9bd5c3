#include "writer/writer.h"

#include "util/json.h"
#include "util/linux/fd.h"
#include "util/linux/small_file.h"
#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace writer {
namespace fs = std::filesystem;

namespace {

// Appended to a final file's whole name while its bytes are written.
constexpr std::string_view kPartSuffix = ".tamberlyn-part";
constexpr std::size_t kIdLength = 36;
constexpr std::string_view kStageJsonEnding = ".stage.json";
// Far above any real record (a window title alone may take megabytes); what
// is larger was not written here.
constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 30;
// A finished capture's PNG is its stage PNG with the footer band below,
// encoded again by the renderer page.
constexpr std::size_t kMaxFinalPngBytes = 2 * max_stage_png_bytes;
// A staged Meta holds no extracted texts.
constexpr std::size_t kMaxMetaBytes = std::size_t{1} << 20;

Error system_error(int code) { return Error{code, util::error_text(code)}; }

// A path as shown to the user: every invalid UTF-8 sequence becomes U+FFFD.
std::string display(const fs::path& p) { return util::utf8::repair(p.native()); }

Error already_exists(const fs::path& p) { return Error{EEXIST, display(p) + " already exists"}; }

// A path with a NUL byte cannot reach the file system as written: the system
// would see it cut short at that byte, naming another file.
bool reachable(const fs::path& p) { return p.native().find('\0') == std::string::npos; }

Error no_save_folder(const fs::path& p) {
    return Error{ENOENT, "Save folder does not exist: " + display(p)};
}

// The existence test: the entry's own metadata is readable (a dangling
// symbolic link exists); any failure counts as absent.
bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
    struct stat st;
    return reachable(p) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty()) return {};
    if (!reachable(dir)) return util::unexpected(Error{EINVAL, "invalid folder name " + display(dir)});
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const fs::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir) {
            if (auto made = create_dir_all(parent); !made) return made;
            if (::mkdir(dir.c_str(), 0777) == 0) return {};
            err = errno;
        }
    }
    if (is_dir(dir)) return {};
    return util::unexpected(system_error(err));
}

Error error_of(util::FileError e) { return Error{e.code, std::move(e.text)}; }

using OpenFile = util::OpenRegularFile;

// Opens a regular file of at most `limit` bytes for reading. Opening neither
// follows a final symbolic link (unless `follow`) nor waits on a FIFO, and
// anything but a regular file (a FIFO, a device, a folder) is refused, so
// nothing planted under a known name can stall or exhaust the reader.
Result<OpenFile> open_bounded(const fs::path& p, std::size_t limit, bool follow) {
    auto file = util::open_small_file(p, limit, follow ? util::Links::Follow : util::Links::Refuse);
    if (!file) return util::unexpected(error_of(std::move(file.error())));
    return std::move(*file);
}

// Reads an open file to its end, at most `limit` bytes.
Result<std::string> read_open(const OpenFile& file, std::size_t limit) {
    auto bytes = util::read_open_file(file, limit);
    if (!bytes) return util::unexpected(error_of(std::move(bytes.error())));
    return std::move(*bytes);
}

// Reads a whole regular file of at most `limit` bytes, with the refusals of
// `open_bounded`.
Result<std::string> read_bounded(const fs::path& p, std::size_t limit, bool follow = false) {
    auto file = open_bounded(p, limit, follow);
    if (!file) return util::unexpected(std::move(file.error()));
    return read_open(*file, limit);
}

// The SHA-256 in lower-case hex of a regular file of at most `limit` bytes,
// read in pieces, never whole; links are followed.
Result<std::string> sha256_of_file(const fs::path& p, std::size_t limit) {
    auto file = open_bounded(p, limit, true);
    if (!file) return util::unexpected(std::move(file.error()));
    if (::sodium_init() < 0) return util::unexpected(Error{EIO, "no SHA-256"});
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    auto read = util::read_pieces(file->fd.get(), limit, [&state](std::string_view piece) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                  piece.size());
    });
    if (!read) return util::unexpected(error_of(std::move(read.error())));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * sizeof digest + 1];
    ::sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

// Takes the lock of an open file without waiting: true when taken, false
// when another open file (of this process or another) holds it.
Result<bool> try_lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        return util::unexpected(system_error(errno));
    }
    return true;
}

// The first 36 characters are a hyphenated UUID (either case) of version 7.
bool starts_with_v7_uuid(std::string_view name) {
    if (name.size() < kIdLength) return false;
    for (std::size_t i = 0; i < kIdLength; ++i) {
        const char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return name[14] == '7';
}

bool is_part_name(std::string_view name) {
    return util::utf8::is_valid(name) && name.ends_with(kPartSuffix) && starts_with_v7_uuid(name);
}

bool is_stage_json_name(std::string_view name) {
    return name.size() == kIdLength + kStageJsonEnding.size() &&
           name.ends_with(kStageJsonEnding) && starts_with_v7_uuid(name);
}

// The text member `key` of a JSON object, if it has exactly one.
const std::string* text_member(const util::json::Value& object, std::string_view key) {
    const std::string* found = nullptr;
    for (const auto& m : object.members) {
        if (m.key != key) continue;
        if (found != nullptr || m.value.kind != util::json::Value::Kind::String) return nullptr;
        found = &m.value.text;
    }
    return found;
}

// Whether the save folder holds this capture's own finished pair: its record
// reads as an evidence record of this id and file name, and its PNG has the
// record's digest. Symbolic links are followed. A planted, empty, foreign or
// garbled record, or a PNG that is missing or differs, is no finished pair.
bool finished(const fs::path& save_folder, const std::string& id) {
    auto json = read_bounded(save_folder / (id + ".json"), kMaxRecordBytes, true);
    if (!json) return false;
    auto record = util::json::parse(*json);
    if (!record || record->kind != util::json::Value::Kind::Object) return false;
    const auto schema = std::find_if(record->members.begin(), record->members.end(),
                                     [](const auto& m) { return m.key == "schema_version"; });
    if (schema == record->members.end() || util::json::to_u64(schema->value) != 2u) return false;
    const std::string* record_id = text_member(*record, "id");
    const std::string* png_file = text_member(*record, "png_file");
    const std::string* png_sha256 = text_member(*record, "png_sha256");
    if (!record_id || *record_id != id || !png_file || *png_file != id + ".png" || !png_sha256)
        return false;
    auto digest = sha256_of_file(save_folder / *png_file, kMaxFinalPngBytes);
    return digest && *digest == *png_sha256;
}

// Lists a folder's entry names in listing order, calling `on_entry` for each
// and `on_error` for a listing that cannot be opened or an entry that cannot
// be read (which ends the listing).
template <class OnEntry, class OnError>
void list(const fs::path& folder, OnEntry on_entry, OnError on_error) {
    if (!reachable(folder)) return on_error(system_error(ENOENT));
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        on_error(system_error(errno));
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) on_error(system_error(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        on_entry(std::string(name));
    }
    ::closedir(dir);
}

// Writes all bytes to the open file and flushes them to the storage device;
// the first failure is returned. The file stays open.
Result<void> write_all_synced(int fd, std::string_view bytes) {
    auto written = util::write_all_synced(fd, bytes);
    if (!written) return util::unexpected(Error{written.error().code, std::move(written.error().text)});
    return {};
}

Result<util::Fd> open_for_writing(const fs::path& path, int flags) {
    if (!reachable(path)) return util::unexpected(Error{EINVAL, "invalid file name " + display(path)});
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return util::unexpected(system_error(errno));
    return util::Fd(fd);
}

// Creates the part file empty, open for writing and locked, so that no other
// copy's sweep takes it for a leftover while it is written. Where the file
// system makes unnamed files, the file is locked before it gets the part
// name and is never seen unclaimed; elsewhere it is created by name and
// locked at once.
Result<util::Fd> create_part(const fs::path& path) {
    if (!reachable(path)) return util::unexpected(Error{EINVAL, "invalid file name " + display(path)});
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int raw;
    do {
        raw = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) {
        util::Fd fd(raw);
        const std::string open_file = "/proc/self/fd/" + std::to_string(fd.get());
        if (::flock(fd.get(), LOCK_EX) == 0 &&
            ::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return fd;
        }
        if (errno == EEXIST) return util::unexpected(system_error(EEXIST));
        // No /proc or no lock here: the file is made by its name instead.
    }
    auto fd = open_for_writing(path, O_EXCL | O_NOFOLLOW);
    if (!fd) return fd;
    // A file system without locks still takes the write; only the claim is
    // missing there.
    while (::flock(fd->get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

// A part file's name can be known in advance, so whatever stands there is
// removed first (a link goes, not what it points to), and the file is then
// created only while the name is free and never through a link: a link or a
// FIFO planted at that name can neither redirect the bytes nor stall the
// write. Something that cannot be removed (a folder) fails the write. The
// file is returned open and locked: it is placed at its final name by what
// it is, not by its name, and its lock claims it until it is closed.
Result<util::Fd> write_part_file(const fs::path& path, std::string_view bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return util::unexpected(system_error(errno));
    }
    auto fd = create_part(path);
    if (!fd) return fd;
    if (auto written = write_all_synced(fd->get(), bytes); !written)
        return util::unexpected(std::move(written.error()));
    return fd;
}

// Whether the name still stands for the open file (the same file on the same
// device; a link at the name is not followed).
bool names_file(const fs::path& path, int fd) {
    struct stat at_name, open_file;
    return ::lstat(path.c_str(), &at_name) == 0 && ::fstat(fd, &open_file) == 0 &&
           at_name.st_dev == open_file.st_dev && at_name.st_ino == open_file.st_ino;
}

// Removes a part file this call wrote, and nothing another writer of the same
// name put there since.
void remove_own_part(const fs::path& path, const util::Fd& fd) {
    if (!fd || names_file(path, fd.get())) ::unlink(path.c_str());
}

int rename_noreplace(const fs::path& from, const fs::path& to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD,
                                      to.c_str(), 1 /* RENAME_NOREPLACE */));
#endif
}

// Gives the written part file its final name, never over a file that stands
// there ("already exists" then). The open file itself is linked, so that a
// part file of the same name that another writer put in place of this one
// is never what lands. Where the system cannot link an open file (no /proc),
// the part file is renamed without replacing, and where the file system
// cannot rename that way it is linked by name and its part name removed.
Result<void> place(const util::Fd& part_fd, const fs::path& part, const fs::path& final) {
    const std::string open_file = "/proc/self/fd/" + std::to_string(part_fd.get());
    if (::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, final.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        remove_own_part(part, part_fd);
        return {};
    }
    int err = errno;
    if (err == EEXIST) return util::unexpected(already_exists(final));
    struct stat st;
    if (::fstat(part_fd.get(), &st) == 0 && st.st_nlink == 0) {
        // Someone else removed the part file: nothing of this call is left to place.
        return util::unexpected(system_error(ENOENT));
    }
    if (rename_noreplace(part, final) == 0) return {};
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
        if (::link(part.c_str(), final.c_str()) == 0) {
            ::unlink(part.c_str());
            return {};
        }
        err = errno;
    }
    if (err == EEXIST) return util::unexpected(already_exists(final));
    return util::unexpected(system_error(err));
}

}  // namespace

Result<void> write_synced(const fs::path& path, std::string_view bytes) {
    auto fd = open_for_writing(path, O_TRUNC);
    if (!fd) return util::unexpected(std::move(fd.error()));
    return write_all_synced(fd->get(), bytes);
}

namespace {

// Writes the pair (see `write_pair`) and returns the placed JSON file, still
// open and locked.
Result<util::Fd> write_pair_held(const fs::path& folder, const std::string& base,
                                 std::string_view png, std::string_view json) {
    // The base names files inside the folder. A capture id read back from a
    // damaged or planted stage must not lead the pair anywhere else.
    if (base.find('/') != std::string::npos || base.find('\0') != std::string::npos) {
        return util::unexpected(Error{EINVAL, "invalid file name " + util::utf8::repair(base)});
    }
    if (!reachable(folder)) {
        return util::unexpected(Error{EINVAL, "invalid folder name " + display(folder)});
    }
    const fs::path final_png = folder / (base + ".png");
    const fs::path final_json = folder / (base + ".json");
    const fs::path part_png = with_suffix(final_png, kPartSuffix);
    const fs::path part_json = with_suffix(final_json, kPartSuffix);
    util::Fd png_fd, json_fd;
    bool placed_png = false;

    // Nothing of the pair stays behind; a final file that was there before
    // this call is never among what is removed.
    const auto fail = [&](Error e) -> Result<util::Fd> {
        remove_own_part(part_png, png_fd);
        remove_own_part(part_json, json_fd);
        if (placed_png) ::unlink(final_png.c_str());
        return util::unexpected(std::move(e));
    };

    if (present(final_png)) return fail(already_exists(final_png));
    if (present(final_json)) return fail(already_exists(final_json));
    auto written = write_part_file(part_png, png);
    if (!written) return fail(written.error());
    png_fd = std::move(*written);
    written = write_part_file(part_json, json);
    if (!written) return fail(written.error());
    json_fd = std::move(*written);
    if (present(final_png)) return fail(already_exists(final_png));
    if (auto placed = place(png_fd, part_png, final_png); !placed) return fail(placed.error());
    placed_png = true;
    if (present(final_json)) return fail(already_exists(final_json));
    if (auto placed = place(json_fd, part_json, final_json); !placed) return fail(placed.error());
    return json_fd;
}

}  // namespace

Result<void> write_pair(const fs::path& folder, const std::string& base, std::string_view png,
                        std::string_view json) {
    auto written = write_pair_held(folder, base, png, json);
    if (!written) return util::unexpected(std::move(written.error()));
    return {};
}

Result<Claim> stage(const fs::path& staging, const record::Meta& meta, std::string_view png) {
    if (auto made = create_dir_all(staging); !made) return util::unexpected(std::move(made.error()));
    // The stage JSON's file was locked before it got its name and stays so
    // while the claim is held.
    auto json = write_pair_held(staging, meta.id + ".stage", png, record::to_json(meta));
    if (!json) return util::unexpected(std::move(json.error()));
    return Claim(std::move(*json));
}

Result<record::Record> finalize(const fs::path& staging, const fs::path& save_folder,
                                const record::Meta& meta, record::Text text,
                                std::string_view png) {
    if (!reachable(save_folder)) return util::unexpected(no_save_folder(save_folder));
    record::Record rec = record::Record::build(meta, std::move(text), png);
    if (auto written = write_pair(save_folder, meta.id, png, record::to_json(rec)); !written)
        return util::unexpected(std::move(written.error()));
    drop_stage(staging, meta.id);
    return rec;
}

Result<record::HighlightRecord> write_highlight(const fs::path& save_folder,
                                                const record::Record& parent,
                                                const std::string& highlighted_at,
                                                std::vector<record::Rect> rects,
                                                std::string_view png) {
    if (!reachable(save_folder)) return util::unexpected(no_save_folder(save_folder));
    std::string base;
    for (std::uint64_t n = 1;; ++n) {
        base = parent.id + (n == 1 ? std::string(".highlight") : ".highlight-" + std::to_string(n));
        if (!present(save_folder / (base + ".png")) && !present(save_folder / (base + ".json")))
            break;
    }
    record::HighlightRecord rec = record::HighlightRecord::build(
        parent, highlighted_at, std::move(rects), base + ".png", png);
    if (auto written = write_pair(save_folder, base, png, record::to_json(rec)); !written)
        return util::unexpected(std::move(written.error()));
    return rec;
}

void drop_stage(const fs::path& staging, const std::string& id) {
    if (!reachable(staging) || id.find('\0') != std::string::npos) return;
    ::unlink((staging / (id + ".stage.json")).c_str());
    ::unlink((staging / (id + ".stage.png")).c_str());
}

Result<void> remove_if_present(const fs::path& path) {
    if (!reachable(path)) return util::unexpected(system_error(ENOENT));
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return util::unexpected(system_error(errno));
}

namespace {

// What keeps a leftover of an interrupted write in its folder.
std::string leftover_reason(const Error& e) {
    return e.code == EISDIR ? "is a folder" : "cannot be removed: " + e.text;
}

Error listing_error(const fs::path& folder, const Error& e) {
    return Error{e.code, display(folder) + " cannot be listed: " + e.text};
}

enum class Leftover { removed, gone, held };

// Removes a leftover of an interrupted write, unless a live writer holds it
// (its lock cannot be taken). A link, a FIFO or another entry that is no
// regular file is nobody's part file and goes at once; a folder is refused.
Result<Leftover> remove_unheld(const fs::path& p) {
    if (!reachable(p)) return Leftover::gone;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return Leftover::gone;
        return util::unexpected(system_error(errno));
    }
    if (S_ISDIR(st.st_mode)) return util::unexpected(system_error(EISDIR));
    std::optional<OpenFile> held_here;  // the lock taken, kept until the file is gone
    if (S_ISREG(st.st_mode)) {
        if (auto file = open_bounded(p, SIZE_MAX, false)) {
            if (auto locked = try_lock(file->fd.get()); locked && !*locked) return Leftover::held;
            // It is this file that goes, not one that took its name meanwhile.
            if (!names_file(p, file->fd.get())) return Leftover::gone;
            held_here = std::move(*file);
        } else if (file.error().code == ENOENT) {
            return Leftover::gone;
        }
        // A file that cannot be opened (no read permission) can still be removed.
    }
    if (::unlink(p.c_str()) == 0) return Leftover::removed;
    if (errno == ENOENT) return Leftover::gone;
    return util::unexpected(system_error(errno));
}

// Removes the part files that interrupted writes left in a folder, and the
// PNG of a pair whose JSON never reached its final name; a live writer's
// files stay. `on_problem` gets the name of each leftover that cannot be
// removed with its error, `on_error` a listing that fails.
template <class OnProblem, class OnError>
void sweep_each(const fs::path& folder, OnProblem on_problem, OnError on_error) {
    // Whether the entry stays because a live writer holds it.
    const auto remove = [&](const std::string& name) {
        auto removed = remove_unheld(folder / name);
        if (!removed) {
            on_problem(name, removed.error());
            return false;
        }
        return *removed == Leftover::held;
    };
    const std::string json_part = ".json" + std::string(kPartSuffix);
    list(
        folder,
        [&](const std::string& name) {
            if (!is_part_name(name)) return;
            // A pair being written: its PNG, if placed, is that writer's too.
            if (remove(name)) return;
            if (!name.ends_with(json_part)) return;
            const std::string stem = name.substr(0, name.size() - json_part.size());
            if (!present(folder / (stem + ".json"))) remove(stem + ".png");
        },
        on_error);
}

// Why a stage file is not read: `missing` when nothing stands at its name.
struct Refusal {
    bool missing = false;
    std::string reason;
};

// Opens a stage file: only a regular file, never through a link, and nothing
// else is opened (a device or a FIFO is refused by what its metadata says).
util::Expected<OpenFile, Refusal> open_stage_file(const fs::path& p) {
    const auto refuse = [](std::string reason, bool missing = false) {
        return util::unexpected(Refusal{missing, std::move(reason)});
    };
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) return refuse("is missing", true);
        return refuse("cannot be read: " + system_error(errno).text);
    }
    if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (S_ISDIR(st.st_mode)) return refuse("is a folder");
    if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
    // The size is judged by the caller, who names the bound.
    auto file = open_bounded(p, SIZE_MAX, false);
    if (!file) {
        // What stands at the name now, should it have changed since.
        switch (file.error().code) {
            case ENOENT: return refuse("is missing", true);
            case ELOOP: return refuse("is a symbolic link");
            case EISDIR: return refuse("is a folder");
            case EINVAL: return refuse("is not a regular file");
            default: return refuse("cannot be read: " + file.error().text);
        }
    }
    return std::move(*file);
}

// Claims the stage of this id and reads it, or leaves it: a stage that
// another copy holds (being made or finished there), that was finished
// meanwhile, or whose capture is in the save folder already (then it is
// dropped) is passed over in silence; one that breaks a rule is reported in
// `kept` and stays.
std::optional<Stage> claim_stage(const fs::path& staging, const fs::path& save_folder,
                                 const std::string& id, std::vector<Kept>& kept) {
    const std::string json_name = id + ".stage.json";
    const std::string png_name = id + ".stage.png";
    const fs::path json_path = staging / json_name;
    const auto keep = [&kept](const std::string& name, const std::string& reason) {
        kept.push_back(Kept{name, name + " " + reason});
        return std::nullopt;
    };

    auto json = open_stage_file(json_path);
    if (!json) return json.error().missing ? std::nullopt : keep(json_name, json.error().reason);
    auto locked = try_lock(json->fd.get());
    if (!locked) return keep(json_name, "cannot be locked: " + locked.error().text);
    if (!*locked) return std::nullopt;
    // Finished and dropped between the listing and the lock.
    if (!names_file(json_path, json->fd.get())) return std::nullopt;
    if (finished(save_folder, id)) {
        drop_stage(staging, id);
        return std::nullopt;
    }
    if (json->size > kMaxMetaBytes) {
        return keep(json_name,
                    "is larger than a stage record can be (" + std::to_string(json->size) + " bytes)");
    }
    auto bytes = read_open(*json, kMaxMetaBytes);
    if (!bytes) return keep(json_name, "cannot be read: " + bytes.error().text);
    auto meta = record::read_meta(*bytes);
    if (!meta) return keep(json_name, "is not a stage record: " + meta.error());
    // Finishing writes and drops the files the Meta's id names; any other id
    // would leave this stage behind for ever.
    if (meta->id != id) return keep(json_name, "names another capture");

    auto png = open_stage_file(staging / png_name);
    if (!png) return keep(png_name, png.error().reason);
    if (png->size > max_stage_png_bytes) {
        return keep(png_name,
                    "is larger than a capture can be (" + std::to_string(png->size) + " bytes)");
    }
    auto image = read_open(*png, max_stage_png_bytes);
    if (!image) return keep(png_name, "cannot be read: " + image.error().text);
    return Stage{std::move(*meta), std::move(*image), Claim(std::move(json->fd))};
}

}  // namespace

Result<void> sweep(const fs::path& folder) {
    // A listing that cannot be opened is the first error met, with nothing removed.
    std::optional<Error> first;
    sweep_each(
        folder,
        [&](const std::string& name, const Error& e) {
            if (!first) first = Error{e.code, display(folder / name) + " " + leftover_reason(e)};
        },
        [&](const Error& e) {
            if (!first) first = listing_error(folder, e);
        });
    if (first) return util::unexpected(std::move(*first));
    return {};
}

Recovered recover_all(const fs::path& staging, const fs::path& save_folder,
                      const Finish& finish) {
    Recovered out;
    const auto note = [&out](Error e) { out.errors.push_back(std::move(e)); };

    // A save folder that cannot be named on disk cannot be looked into: no
    // stage can be told finished, so every one stays for a later start.
    const bool save_reachable = reachable(save_folder);
    if (!save_reachable) {
        note(no_save_folder(save_folder));
    } else if (is_dir(save_folder)) {
        sweep_each(
            save_folder,
            [&](const std::string& name, const Error& e) {
                note(Error{e.code, display(save_folder / name) + " " + leftover_reason(e)});
            },
            [&](const Error& e) { note(listing_error(save_folder, e)); });
    }
    if (!is_dir(staging)) return out;
    bool listed = true;
    sweep_each(
        staging,
        [&](const std::string& name, const Error& e) {
            out.kept.push_back(Kept{name, name + " " + leftover_reason(e)});
        },
        [&](const Error& e) {
            listed = false;
            note(listing_error(staging, e));
        });
    if (!save_reachable || !listed) return out;

    // The names first (a few bytes each), then one stage at a time: only
    // one staged image is ever held.
    std::vector<std::string> ids;
    list(
        staging,
        [&](const std::string& name) {
            if (is_stage_json_name(name)) ids.push_back(name.substr(0, kIdLength));
        },
        [&](const Error& e) { note(listing_error(staging, e)); });
    for (const std::string& id : ids) {
        std::optional<Stage> stage = claim_stage(staging, save_folder, id, out.kept);
        if (!stage) continue;
        if (auto done = finish(*stage); done) {
            ++out.finished;
        } else {
            out.kept.push_back(Kept{id, id + " not finished: " + done.error()});
        }
    }
    return out;
}

}  // namespace writer
