// Archives made at test time with libarchive's writer, hostile ones
// included.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace update_test {

// Describes one archive member; what data holds depends on kind.
struct TarEntry {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
    std::string path;
    Kind kind = File;
    std::string data;  // a file's content, or a link's target
    // Files default to 0644; tar_link always uses 0777.
    unsigned mode = 0644;
};

inline TarEntry tar_file(std::string path, std::string content, unsigned mode = 0644) {
    return {std::move(path), TarEntry::File, std::move(content), mode};
}
inline TarEntry tar_dir(std::string path, unsigned mode = 0755) {
    return {std::move(path), TarEntry::Dir, "", mode};
}
inline TarEntry tar_link(std::string path, std::string target) {
    return {std::move(path), TarEntry::Symlink, std::move(target), 0777};
}

// A tar archive of `entries`, gzip-compressed unless `gzip` is false.
inline std::string make_tar(const std::vector<TarEntry>& entries, bool gzip = true) {
    // The returned bytes are the whole archive, ready to feed to an unpacker.
    archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The archive is written into a fixed 4 << 20 = 4194304 byte buffer and must fit in it; used
    // receives the bytes written.
    std::string out(4 << 20, '\0');
    std::size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a));
    }
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        // A fixed mtime keeps the entries from carrying the time of the test run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
            case TarEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Only regular files get a size and data; a Hardlink is a regular-file header with
                // a link target and no data.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case TarEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.data.c_str());
                break;
            // For Hardlink, data is the path of the member it links to.
            case TarEntry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.data.c_str());
                break;
            case TarEntry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
            case TarEntry::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                // Device files get a device number so the header is complete.
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
        if (e.kind == TarEntry::File && !e.data.empty()) {
            archive_write_data(a, e.data.data(), e.data.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the remaining compressed data and the end-of-archive blocks, so used is final
    // only afterwards and the resize must follow it.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

}  // namespace update_test
