#include "writer/writer.h"

#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace writer {
namespace fs = std::filesystem;

namespace {

// Appended to a final file's whole name while its bytes are written.
constexpr std::string_view kPartSuffix = ".tamberlyn-part";
constexpr std::size_t kIdLength = 36;
constexpr std::string_view kStageJsonEnding = ".stage.json";

// strerror_r comes in two flavours; both are handled.
[[maybe_unused]] const char* message_of(int rc, const char* buf) {
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char* message_of(const char* msg, const char*) { return msg; }

Error system_error(int code) {
    char buf[256] = {};
    return Error{code, message_of(strerror_r(code, buf, sizeof buf), buf)};
}

// A path as shown to the user: every invalid UTF-8 sequence becomes U+FFFD.
std::string display(const fs::path& p) { return util::utf8::repair(p.native()); }

Error already_exists(const fs::path& p) { return Error{EEXIST, display(p) + " already exists"}; }

// The existence test: the entry's own metadata is readable (a dangling
// symbolic link exists); any failure counts as absent.
bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The same, following symbolic links.
bool present_followed(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    out += std::string(suffix);
    return out;
}

Result<void> create_dir_all(const fs::path& dir) {
    if (dir.empty()) return {};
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

Result<std::string> read_all(const fs::path& p) {
    int fd;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return util::unexpected(system_error(errno));
    std::string out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return util::unexpected(system_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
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

// Lists a folder's entry names in listing order, calling `on_entry` for each
// and `on_error` for a listing that cannot be opened or an entry that cannot
// be read (which ends the listing).
template <class OnEntry, class OnError>
void list(const fs::path& folder, OnEntry on_entry, OnError on_error) {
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

// Writes all bytes to the open file, flushes them to the storage device and
// closes the file in every case; the first failure is returned.
Result<void> write_all_synced(int fd, std::string_view bytes) {
    std::optional<Error> failure;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(left, SSIZE_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = system_error(errno);
            break;
        }
        if (n == 0) {
            failure = system_error(EIO);
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!failure) {
        while (::fsync(fd) != 0) {
            if (errno == EINTR) continue;
            failure = system_error(errno);
            break;
        }
    }
    ::close(fd);
    if (failure) return util::unexpected(std::move(*failure));
    return {};
}

Result<int> open_for_writing(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return util::unexpected(system_error(errno));
    return fd;
}

// A part file's name can be known in advance, so whatever stands there is
// removed first (a link goes, not what it points to), and the file is then
// created only while the name is free and never through a link: a link or a
// FIFO planted at that name can neither redirect the bytes nor stall the
// write. Something that cannot be removed (a folder) fails the write.
Result<void> write_part_file(const fs::path& path, std::string_view bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return util::unexpected(system_error(errno));
    }
    auto fd = open_for_writing(path, O_EXCL | O_NOFOLLOW);
    if (!fd) return util::unexpected(std::move(fd.error()));
    return write_all_synced(*fd, bytes);
}

}  // namespace

Result<void> write_synced(const fs::path& path, std::string_view bytes) {
    auto fd = open_for_writing(path, O_TRUNC);
    if (!fd) return util::unexpected(std::move(fd.error()));
    return write_all_synced(*fd, bytes);
}

Result<void> write_pair(const fs::path& folder, const std::string& base, std::string_view png,
                        std::string_view json) {
    // The base names files inside the folder. A capture id read back from a
    // damaged or planted stage must not lead the pair anywhere else.
    if (base.find('/') != std::string::npos || base.find('\0') != std::string::npos) {
        return util::unexpected(Error{EINVAL, "invalid file name " + util::utf8::repair(base)});
    }
    const fs::path final_png = folder / (base + ".png");
    const fs::path final_json = folder / (base + ".json");
    const fs::path part_png = with_suffix(final_png, kPartSuffix);
    const fs::path part_json = with_suffix(final_json, kPartSuffix);
    bool placed_png = false;

    // Nothing of the pair stays behind; a final file that was there before
    // this call is never among what is removed.
    const auto fail = [&](Error e) -> Result<void> {
        ::unlink(part_png.c_str());
        ::unlink(part_json.c_str());
        if (placed_png) ::unlink(final_png.c_str());
        return util::unexpected(std::move(e));
    };

    if (present(final_png)) return fail(already_exists(final_png));
    if (present(final_json)) return fail(already_exists(final_json));
    if (auto written = write_part_file(part_png, png); !written) return fail(written.error());
    if (auto written = write_part_file(part_json, json); !written) return fail(written.error());
    if (present(final_png)) return fail(already_exists(final_png));
    if (::rename(part_png.c_str(), final_png.c_str()) != 0) return fail(system_error(errno));
    placed_png = true;
    if (present(final_json)) return fail(already_exists(final_json));
    if (::rename(part_json.c_str(), final_json.c_str()) != 0) return fail(system_error(errno));
    return {};
}

Result<void> stage(const fs::path& staging, const record::Meta& meta, std::string_view png) {
    if (auto made = create_dir_all(staging); !made) return made;
    return write_pair(staging, meta.id + ".stage", png, record::to_json(meta));
}

Result<record::Record> finalize(const fs::path& staging, const fs::path& save_folder,
                                const record::Meta& meta, record::Text text,
                                std::string_view png) {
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
    ::unlink((staging / (id + ".stage.json")).c_str());
    ::unlink((staging / (id + ".stage.png")).c_str());
}

Result<void> remove_if_present(const fs::path& path) {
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

    if (is_dir(save_folder)) {
        if (auto swept = sweep(save_folder); !swept) note(std::move(swept.error()));
    }
    if (!is_dir(staging)) return out;
    if (auto swept = sweep(staging); !swept) note(std::move(swept.error()));

    list(
        staging,
        [&](const std::string& name) {
            if (!is_stage_json_name(name)) return;
            const std::string id = name.substr(0, kIdLength);
            if (present_followed(save_folder / (id + ".json"))) {
                drop_stage(staging, id);
                return;
            }
            auto json = read_all(staging / name);
            if (!json) return note(stage_error(id, json.error()));
            auto meta = record::read_meta(*json);
            if (!meta) return note(stage_error(id, Error{invalid_data, meta.error()}));
            auto png = read_all(staging / (id + ".stage.png"));
            if (!png) return note(stage_error(id, png.error()));
            out.stages.push_back(Stage{std::move(*meta), std::move(*png)});
        },
        note);
    return out;
}

}  // namespace writer
