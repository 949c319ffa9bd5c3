/*
 * Replaces the installation folder by a new one through two replaceable calls: an exchange in one
 * step first, and two renames as the fallback. keep_old_copy then places the old copy when a
 * failed replacement left the installation's path empty. The default calls wrap the renameat2
 * system call and rename, and return the errno value instead of leaving it in errno.
 */
#include "update/linux/swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "update/installation.h"
#include "util/linux/small_file.h"

namespace update::sys {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
    struct stat st{};
    // lstat is used, so a dangling link still counts as present.
    return ::lstat(p.c_str(), &st) == 0;
}

int exchange_call(const fs::path& a, const fs::path& b) {
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return 0;
    }
    return errno;
}

int rename_call(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool denied(int err) { return err == EACCES || err == EPERM; }

FolderCalls folder_calls() { return {exchange_call, rename_call}; }

SwapResult swap_in(const fs::path& new_folder, const fs::path& installation, const fs::path& backup,
                   const FolderCalls& calls) {
    const int exchanged = calls.exchange(new_folder, installation);
    // Any failure of the exchange that is not a denial, such as a file system without
    // RENAME_EXCHANGE, falls through to the renames.
    if (exchanged == 0) return {Swap::Done, {}};
    if (denied(exchanged)) return {Swap::Denied, util::error_text(exchanged)};
    const fs::path aside = backup / kAside;
    if (const int moved = calls.rename(installation, aside); moved != 0) {
        // A denied move aside has changed nothing, so it reports Denied just like the exchange.
        if (denied(moved)) return {Swap::Denied, util::error_text(moved)};
        return {Swap::Failed, "cannot move " + installation.string() + " aside: " + util::error_text(moved)};
    }
    if (const int placed = calls.rename(new_folder, installation); placed != 0) {
        std::string error = "cannot move the new version to " + installation.string() + ": " + util::error_text(placed);
        // The old folder is moved back so that the installation's path is not left empty; when
        // that fails too, keep_old_copy later finds the path missing.
        if (const int back = calls.rename(aside, installation); back != 0) {
            error += "; putting the old one back failed too: " + util::error_text(back);
        }
        return {Swap::Failed, error};
    }
    return {Swap::Done, {}};
}

bool keep_old_copy(const fs::path& installation, const fs::path& old_copy, const fs::path& home,
                   const FolderCalls& calls, std::string& error) {
    // When the installation's path is filled or there is no old copy, there is nothing to place,
    // and true lets the caller remove the backup folder.
    if (present(installation) || !present(old_copy)) return true;
    fs::path target = previous_version_path(installation);
    // Example: when "/opt/App (previous version)" exists already, the copy goes to "<home>/App
    // (previous version)".
    if (present(target)) target = home / target.filename();
    if (const int err = calls.rename(old_copy, target); err != 0) {
        // The rename failed, so the copy stays inside the backup folder and the error names that
        // path.
        error += "; the old version is in " + old_copy.string();
        return false;
    }
    error += "; the old version was kept as " + target.string();
    return true;
}

util::Expected<fs::path, int> make_private_folder(const fs::path& parent, const std::string& stem) {
    std::string tmpl = (parent / (stem + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700.
    if (::mkdtemp(tmpl.data()) == nullptr) return util::unexpected(errno);
    return fs::path(tmpl);
}

}  // namespace update::sys
