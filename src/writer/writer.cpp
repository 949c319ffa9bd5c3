#include "writer/writer.h"

#include "util/json.h"
#include "util/linux/fd.h"
#include "util/linux/small_file.h"
#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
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
// Far above any real capture or record; what is larger was not written here.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;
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

// Reads a whole regular file of at most `limit` bytes. Opening neither
// follows a final symbolic link (unless `follow`) nor waits on a FIFO, and
// anything but a regular file (a FIFO, a device, a folder) is refused, so
// nothing planted under a known name can stall or exhaust the reader.
Result<std::string> read_bounded(const fs::path& p, std::size_t limit, bool follow = false) {
    auto bytes = util::read_small_file(p, limit, follow ? util::Links::Follow : util::Links::Refuse);
    if (!bytes) return util::unexpected(Error{bytes.error().code, std::move(bytes.error().text)});
    return std::move(*bytes);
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
    auto json = read_bounded(save_folder / (id + ".json"), kMaxImageBytes, true);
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
    auto png = read_bounded(save_folder / *png_file, kMaxImageBytes, true);
    return png && record::sha256_hex(*png) == *png_sha256;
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

// A part file's name can be known in advance, so whatever stands there is
// removed first (a link goes, not what it points to), and the file is then
// created only while the name is free and never through a link: a link or a
// FIFO planted at that name can neither redirect the bytes nor stall the
// write. Something that cannot be removed (a folder) fails the write. The
// file is returned open: it is placed at its final name by what it is, not
// by its name.
Result<util::Fd> write_part_file(const fs::path& path, std::string_view bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return util::unexpected(system_error(errno));
    }
    auto fd = open_for_writing(path, O_EXCL | O_NOFOLLOW);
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

Result<void> write_pair(const fs::path& folder, const std::string& base, std::string_view png,
                        std::string_view json) {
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
    const auto fail = [&](Error e) -> Result<void> {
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
    return {};
}

Result<void> stage(const fs::path& staging, const record::Meta& meta, std::string_view png) {
    if (auto made = create_dir_all(staging); !made) return made;
    return write_pair(staging, meta.id + ".stage", png, record::to_json(meta));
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

Result<void> sweep(const fs::path& folder) {
    // A listing that cannot be opened is the first error met, with nothing removed.
    std::optional<Error> first;
    const auto note = [&](Error e) {
        if (!first) first = std::move(e);
    };
    const auto remove = [&](const fs::path& p) {
        if (auto removed = remove_if_present(p); !removed) note(std::move(removed.error()));
    };
    const std::string json_part = ".json" + std::string(kPartSuffix);
    list(
        folder,
        [&](const std::string& name) {
            if (!is_part_name(name)) return;
            remove(folder / name);
            // The PNG of a pair whose JSON never reached its final name goes too.
            if (!name.ends_with(json_part)) return;
            const std::string stem = name.substr(0, name.size() - json_part.size());
            if (!present(folder / (stem + ".json"))) remove(folder / (stem + ".png"));
        },
        note);
    if (first) return util::unexpected(std::move(*first));
    return {};
}

Recovered recover_all(const fs::path& staging, const fs::path& save_folder) {
    Recovered out;
    const auto note = [&](Error e) {
        if (!out.error) out.error = std::move(e);
    };
    const auto stage_error = [](const std::string& id, const Error& cause) {
        return Error{cause.code, "stage " + id + ": " + cause.text};
    };

    // A save folder that cannot be named on disk cannot be looked into: no
    // stage can be told finished, so every one stays for a later start.
    const bool save_reachable = reachable(save_folder);
    if (!save_reachable) {
        note(no_save_folder(save_folder));
    } else if (is_dir(save_folder)) {
        if (auto swept = sweep(save_folder); !swept) note(std::move(swept.error()));
    }
    if (!is_dir(staging)) return out;
    if (auto swept = sweep(staging); !swept) note(std::move(swept.error()));
    if (!save_reachable) return out;

    list(
        staging,
        [&](const std::string& name) {
            if (!is_stage_json_name(name)) return;
            const std::string id = name.substr(0, kIdLength);
            if (finished(save_folder, id)) {
                drop_stage(staging, id);
                return;
            }
            auto json = read_bounded(staging / name, kMaxMetaBytes);
            if (!json) return note(stage_error(id, json.error()));
            auto meta = record::read_meta(*json);
            if (!meta) return note(stage_error(id, Error{invalid_data, meta.error()}));
            // Finishing writes and drops the files the Meta's id names; any
            // other id would leave this stage behind for ever.
            if (meta->id != id)
                return note(stage_error(id, Error{invalid_data, "id does not match the file name"}));
            auto png = read_bounded(staging / (id + ".stage.png"), kMaxImageBytes);
            if (!png) return note(stage_error(id, png.error()));
            out.stages.push_back(Stage{std::move(*meta), std::move(*png)});
        },
        note);
    return out;
}

}  // namespace writer
