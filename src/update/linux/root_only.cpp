/*
 * Walks from a file up to the root folder with lstat, refusing at the first entry that is a link,
 * is of the wrong type, is not owned by root, or may be written by group or others without being a
 * sticky folder.
 */
#include "update/linux/root_only.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/linux/small_file.h"

namespace update::sys {

namespace fs = std::filesystem;

util::Expected<void, std::string> only_root_can_change(const fs::path& file) {
    // Lexical normalising drops . and .. components. Example: /usr/lib/../libexec/h is walked as
    // /usr/libexec/h, /usr/libexec, /usr and /.
    const fs::path normal = file.lexically_normal();
    if (!normal.is_absolute() || !normal.has_filename()) {
        return util::unexpected(file.string() + " is not an absolute path to a file");
    }
    fs::path p = normal;
    bool first = true;
    while (true) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) {
            return util::unexpected("cannot read " + p.string() + ": " + util::error_text(errno));
        }
        if (S_ISLNK(st.st_mode)) return util::unexpected(p.string() + " is a link");
        if (first ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
            return util::unexpected(p.string() + (first ? " is not a file" : " is not a folder"));
        }
        if (st.st_uid != 0) {
            return util::unexpected(p.string() + " belongs to user id " + std::to_string(st.st_uid) +
                                    ", not to root");
        }
        // The sticky bit excuses only folders; the file itself is refused whenever group or others
        // may write it.
        const bool sticky_folder = !first && (st.st_mode & S_ISVTX) != 0;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) {
            return util::unexpected(p.string() + " may be changed by users other than root");
        }
        // The walk ends after / itself has been checked.
        if (p == p.root_path()) return {};
        p = p.parent_path();
        first = false;
    }
}

}  // namespace update::sys
