/*
 * Unpacks a gzip-compressed tar held in memory into an existing folder in two passes. The first
 * pass reads only the headers, and plan_unpack judges them. The second pass reads the archive
 * again and pairs each planned entry with the next header in order, writing each entry through
 * folder descriptors reached one component at a time without following links. Folder modes are
 * applied only after all content is in place, and Modes decides whether the archive's permission
 * bits are used or replaced by 0755 and 0644.
 */
#include "update/linux/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "update/archive_plan.h"
#include "util/linux/fd.h"
#include "util/linux/small_file.h"

namespace update::sys {

using util::Fd;

namespace {

using Kind = ArchiveEntry::Kind;
using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string sys_error(const std::string& what) { return what + ": " + util::error_text(errno); }

util::Expected<Reader, std::string> open_reader(std::string_view bytes) {
    Reader a(archive_read_new(), archive_read_free);
    if (!a) return util::unexpected(std::string("libarchive: out of memory"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // The archive is read straight from the caller's bytes, which must stay alive while the reader
    // is in use.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return util::unexpected("not a tar.gz archive: " + std::string(archive_error_string(a.get())));
    }
    return a;
}

std::string reader_error(archive* a) {
    const char* e = archive_error_string(a);
    return "the archive is damaged: " + std::string(e ? e : "unknown error");
}

// The next header: 1 with an entry, 0 at the end, or the error.
util::Expected<int, std::string> next(archive* a, archive_entry** entry) {
    const int rc = archive_read_next_header(a, entry);
    if (rc == ARCHIVE_EOF) return 0;
    // ARCHIVE_WARN is accepted as a readable entry.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return util::unexpected(reader_error(a));
    // Filter 0 is the outermost one, so a plain tar, or a tar compressed with anything other than
    // gzip, is refused even though the tar format alone could read it.
    if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
        return util::unexpected(std::string("the archive is not gzip-compressed"));
    }
    return 1;
}

ArchiveEntry describe(archive_entry* e) {
    ArchiveEntry out;
    const char* path = archive_entry_pathname(e);
    out.path = path ? path : "";
    // Only the permission bits are taken, without the file type.
    out.mode = static_cast<unsigned>(archive_entry_perm(e));
    // A hard link is recognised before the file type is looked at, and its target path goes into
    // link.
    if (const char* hard = archive_entry_hardlink(e)) {
        out.kind = Kind::Hardlink;
        out.link = hard;
        return out;
    }
    switch (archive_entry_filetype(e)) {
        case AE_IFREG: out.kind = Kind::File; break;
        case AE_IFDIR: out.kind = Kind::Directory; break;
        case AE_IFLNK: {
            out.kind = Kind::Symlink;
            const char* target = archive_entry_symlink(e);
            out.link = target ? target : "";
            break;
        }
        default: out.kind = Kind::Other; break;
    }
    return out;
}

std::vector<std::string> parts_of(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Splits on every slash, so empty parts stay. Examples: "a/b/c" gives {"a","b","c"}, "a/"
    // gives {"a",""}, and "" gives {""}.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

unsigned mode_of(const PlannedEntry& p, Modes modes) {
    if (modes == Modes::FromArchive) return p.mode;
    // A folder, or a file with any execute bit, gets 0755, and everything else gets 0644.
    // Examples: 0700 gives 0755 and 0600 gives 0644.
    return p.kind == Kind::Directory || (p.mode & 0111) != 0 ? 0755 : 0644;
}

// The folder at `parts` below `root`, reached one component at a time
// without following links. With `create`, missing folders are made: 0755
// less the umask, or exactly 0755 with Fixed modes.
util::Expected<Fd, std::string> folder(int root, const std::vector<std::string>& parts,
                                       std::size_t count, bool create, Modes modes = Modes::FromArchive) {
    // The walk starts from a duplicate, so moving each inner descriptor into current never closes
    // root.
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return util::unexpected(sys_error("dup"));
    for (std::size_t i = 0; i < count; ++i) {
        // made is true only when this call created the folder; an existing folder keeps its mode.
        const bool made = create && ::mkdirat(current.get(), parts[i].c_str(), 0755) == 0;
        // errno is looked at only when mkdirat was tried and failed, and EEXIST lets the open
        // below check what is there.
        if (create && !made && errno != EEXIST) {
            return util::unexpected(sys_error("cannot make folder " + parts[i]));
        }
        Fd inner(::openat(current.get(), parts[i].c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return util::unexpected(sys_error("cannot open folder " + parts[i]));
        // Fixed modes set exactly 0755 on folders made here, because the umask may have reduced
        // the mode given to mkdirat.
        if (made && modes == Modes::Fixed && ::fchmod(inner.get(), 0755) != 0) {
            return util::unexpected(sys_error("cannot set mode of " + parts[i]));
        }
        current = std::move(inner);
    }
    return current;
}

util::Expected<void, std::string> write_file(archive* a, int dir, const std::string& name,
                                             unsigned mode) {
    // The file is created 0600 and gets its real mode only after writing, so a read-only mode does
    // not stop the writes.
    Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return util::unexpected(sys_error("cannot create " + name));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    off_t written = 0;
    while (true) {
        const int rc = archive_read_data_block(a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return util::unexpected(reader_error(a));
        // A block that does not start where the last one ended follows a hole, and seeking there
        // leaves the gap unwritten. Example: blocks at 0 of size 4096, then at 8192 of size 10,
        // seek to 8192.
        if (offset != written && ::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            return util::unexpected(sys_error("cannot write " + name));
        }
        const char* p = static_cast<const char*>(block);
        std::size_t left = size;
        while (left > 0) {
            const ssize_t n = ::write(out.get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return util::unexpected(sys_error("cannot write " + name));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // written marks the end of the last block, 8202 in the example above, and that becomes the
        // file size below.
        written = static_cast<off_t>(offset) + static_cast<off_t>(size);
    }
    // Sparse files end with a hole.
    if (::ftruncate(out.get(), written) != 0) {
        return util::unexpected(sys_error("cannot write " + name));
    }
    if (::fchmod(out.get(), mode) != 0) return util::unexpected(sys_error("cannot set mode of " + name));
    return {};
}

util::Expected<void, std::string> write_entry(archive* a, int root, const PlannedEntry& p, Modes modes) {
    const std::vector<std::string> parts = parts_of(p.path);
    // All folders above the entry are made as needed; parts.size() is at least 1, since parts_of
    // always returns one part or more.
    auto parent = folder(root, parts, parts.size() - 1, true, modes);
    if (!parent) return util::unexpected(parent.error());
    const std::string& name = parts.back();
    const int dir = parent->get();
    switch (p.kind) {
        case Kind::Directory:
            // A folder may already exist, made as an ancestor of an earlier entry, and its mode is
            // set only at the end.
            if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
                return util::unexpected(sys_error("cannot make folder " + p.path));
            }
            return {};
        case Kind::File:
            return write_file(a, dir, name, mode_of(p, modes));
        case Kind::Symlink:
            // The link target is stored as the archive gives it; folder() opens with O_NOFOLLOW,
            // so later entries are never written through the link.
            if (::symlinkat(p.link.c_str(), dir, name.c_str()) != 0) {
                return util::unexpected(sys_error("cannot make link " + p.path));
            }
            return {};
        case Kind::Hardlink: {
            const std::vector<std::string> from = parts_of(p.link);
            // The target's folders must already exist, since they are opened without creating any.
            auto from_dir = folder(root, from, from.size() - 1, false);
            if (!from_dir) return util::unexpected(from_dir.error());
            if (::linkat(from_dir->get(), from.back().c_str(), dir, name.c_str(), 0) != 0) {
                return util::unexpected(sys_error("cannot make link " + p.path));
            }
            return {};
        }
        case Kind::Other:
            break;
    }
    // Kind::Other, such as a device or a fifo, is refused.
    return util::unexpected(p.path + ": refused");
}

}  // namespace

util::Expected<void, std::string> unpack_tar_gz(std::string_view bytes, const std::filesystem::path& into,
                                                Modes modes) {
    // First every header, without writing anything.
    std::vector<ArchiveEntry> entries;
    {
        auto a = open_reader(bytes);
        if (!a) return util::unexpected(a.error());
        archive_entry* e = nullptr;
        while (true) {
            auto more = next(a->get(), &e);
            if (!more) return util::unexpected(more.error());
            if (*more == 0) break;
            entries.push_back(describe(e));
        }
        // An archive with no entries is refused before anything is planned or written.
        if (entries.empty()) return util::unexpected(std::string("the archive is empty"));
    }
    auto plan = plan_unpack(entries);
    if (!plan) return util::unexpected("archive refused: " + plan.error());

    // The target folder is opened without following a link, and every entry is then reached from
    // this descriptor.
    Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return util::unexpected(sys_error("cannot open " + into.string()));
    // A fresh reader starts over at the first header, so the second pass sees the same sequence
    // that was planned.
    auto a = open_reader(bytes);
    if (!a) return util::unexpected(a.error());
    // Folder modes are set last, so that a folder without write permission
    // still receives its content.
    std::vector<const PlannedEntry*> folders;
    archive_entry* e = nullptr;
    for (const PlannedEntry& p : *plan) {
        auto more = next(a->get(), &e);
        if (!more) return util::unexpected(more.error());
        // Fewer headers than planned entries ends the unpack with an error.
        if (*more == 0) return util::unexpected(std::string("the archive changed while it was read"));
        // An entry with an empty path is skipped, but its header has still been read, which keeps
        // the pairing in step.
        if (p.path.empty()) continue;
        if (auto written = write_entry(a->get(), root.get(), p, modes); !written) return written;
        if (p.kind == Kind::Directory) folders.push_back(&p);
    }
    // Modes are applied in reverse of the archive's order, so a folder listed after its parent
    // gets its mode before the parent's mode can take away the search bit needed to reach it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::vector<std::string> parts = parts_of((*it)->path);
        auto dir = folder(root.get(), parts, parts.size(), false);
        if (!dir) return util::unexpected(dir.error());
        if (::fchmod(dir->get(), mode_of(**it, modes)) != 0) {
            return util::unexpected(sys_error("cannot set mode of " + (*it)->path));
        }
    }
    return {};
}

}  // namespace update::sys
