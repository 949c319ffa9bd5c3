/*
 * Removes or re-owns whole trees by walking open folder descriptors, one entry at a time. Each
 * folder's names are read in full before any entry in it is changed, and each entry is then
 * handled through its parent's descriptor without following links. remove_at and chown_at recurse
 * through open_folder and names_in, and labels grow into the full path for error texts. The public
 * functions differ from the inner ones only in starting the label at the entry's name.
 */
#include "update/linux/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/linux/fd.h"
#include "util/linux/small_file.h"

namespace update::sys {

using util::Fd;

namespace {

std::string failed(const std::string& what, const std::string& name, int err) {
    return "cannot " + what + " " + name + ": " + util::error_text(err);
}

// The names in an open folder, read before any of them is changed.
util::Expected<std::vector<std::string>, std::string> names_in(int dir, const std::string& label) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and the caller's descriptor stays open.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return util::unexpected(failed("read", label, errno));
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        const int err = errno;
        ::close(copy);
        return util::unexpected(failed("read", label, err));
    }
    ::rewinddir(d);
    std::vector<std::string> names;
    // errno is cleared before each readdir, so that a null result with errno still 0 means the end
    // and not an error.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return util::unexpected(failed("read", label, err));
    return names;
}

// The folder `name` of `dir`, opened for reading without following a link.
// With `make_usable`, a folder its owner may not list, enter or change gets
// those bits first; the mode is changed through the descriptor of the folder
// itself, so it cannot land on whatever a link would point to.
util::Expected<Fd, std::string> open_folder(int dir, const std::string& name, const std::string& label,
                                            bool make_usable) {
    // O_PATH needs no read permission on the folder, so even a 0000 folder can be opened here.
    Fd where(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!where) return util::unexpected(failed("open", label, errno));
    if (make_usable) {
        struct stat st{};
        if (::fstat(where.get(), &st) != 0) return util::unexpected(failed("read", label, errno));
        // Example: a 0555 folder becomes 0755 (0555 | 0700), and special bits such as the sticky
        // bit are kept.
        if ((st.st_mode & S_IRWXU) != S_IRWXU) {
            // fchmod does not work on an O_PATH descriptor, so the mode is changed through its
            // /proc path instead.
            const std::string self = "/proc/self/fd/" + std::to_string(where.get());
            if (::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
                return util::unexpected(failed("change the mode of", label, errno));
            }
        }
    }
    // Reopening "." through the O_PATH descriptor yields the same folder, now readable for
    // listing.
    Fd folder(::openat(where.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return util::unexpected(failed("open", label, errno));
    return folder;
}

// `label`: the entry's path for error texts.
TreeOutcome remove_at(int dir, const std::string& name, const std::string& label) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, so two removals racing on one entry
        // both succeed.
        if (errno == ENOENT) return {};
        return util::unexpected(failed("read", label, errno));
    }
    if (S_ISDIR(st.st_mode)) {
        auto folder = open_folder(dir, name, label, true);
        if (!folder) return util::unexpected(folder.error());
        auto names = names_in(folder->get(), label);
        if (!names) return util::unexpected(names.error());
        // The names were read beforehand, so removing entries does not disturb the listing;
        // recursion goes as deep as the tree.
        for (const std::string& n : *names) {
            if (auto removed = remove_at(folder->get(), n, label + "/" + n); !removed) return removed;
        }
        // The folder must be empty by now; ENOENT means it vanished meanwhile, which is accepted.
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            return util::unexpected(failed("remove", label, errno));
        }
        return {};
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        return util::unexpected(failed("remove", label, errno));
    }
    return {};
}

TreeOutcome chown_at(int dir, const std::string& name, const std::string& label, uid_t uid, gid_t gid) {
    // AT_SYMLINK_NOFOLLOW changes a link itself. The owner is set before the type is read, so the
    // entry is changed even when it is not a folder.
    if (::fchownat(dir, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
        return util::unexpected(failed("change the owner of", label, errno));
    }
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return util::unexpected(failed("read", label, errno));
    }
    if (!S_ISDIR(st.st_mode)) return {};
    // The modes are left as they are, so a folder the caller may not read stops the walk with an
    // error.
    auto folder = open_folder(dir, name, label, false);
    if (!folder) return util::unexpected(folder.error());
    auto names = names_in(folder->get(), label);
    if (!names) return util::unexpected(names.error());
    for (const std::string& n : *names) {
        if (auto done = chown_at(folder->get(), n, label + "/" + n, uid, gid); !done) return done;
    }
    return {};
}

}  // namespace

TreeOutcome remove_tree_at(int dir, const std::string& name) { return remove_at(dir, name, name); }

TreeOutcome remove_tree(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    // A trailing slash leaves an empty file name. Example: "a/b/" is handled as "a/b".
    if (!p.has_filename()) p = p.parent_path();
    // A bare name is taken relative to the current folder.
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : ".";
    // The parent is opened following links, so only the last component is handled without
    // following them.
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return util::unexpected(failed("open", parent.string(), errno));
    return remove_at(dir.get(), p.filename().string(), p.string());
}

TreeOutcome chown_tree_at(int dir, const std::string& name, uid_t uid, gid_t gid) {
    return chown_at(dir, name, name, uid, gid);
}

}  // namespace update::sys
