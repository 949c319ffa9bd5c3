/*
 * Runs the privileged replacement: it finds the installation from the helper's own path, verifies
 * the downloaded archive, unpacks and checks it in a private work folder beside the installation,
 * and swaps it in through the calls in HelperCalls. replace_installation keeps a fixed order:
 * placement checks come before any input is read, the signature before unpacking, and layout and
 * owner before the swap. Every failure after the work folder exists goes through fail, which
 * removes that folder first.
 */
#include "update/linux/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "update/check.h"
#include "update/installation.h"
#include "util/linux/fd.h"
#include "util/linux/small_file.h"
#include "update/linux/root_only.h"
#include "update/linux/tree.h"
#include "update/linux/unpack.h"
#include "update/minisign.h"

namespace update::sys {

using util::Fd;

namespace fs = std::filesystem;

namespace {

using Outcome = util::Expected<void, std::string>;

constexpr const char* kHelperName = "replace-installation";

// The installation the helper at `self` belongs to.
util::Expected<fs::path, std::string> installation_folder(const fs::path& self) {
    // For /opt/app/libexec/<program>/replace-installation, own is /opt/app/libexec/<program>,
    // libexec is /opt/app/libexec, and the result is /opt/app. Any other shape is refused.
    const fs::path own = self.parent_path();
    const fs::path libexec = own.parent_path();
    if (!self.is_absolute() || self.filename() != kHelperName || own.filename() != kProgramName ||
        libexec.filename() != "libexec" || !libexec.has_parent_path()) {
        return util::unexpected("the helper does not lie in an installation of the program (" +
                                self.string() + ")");
    }
    return libexec.parent_path();
}

}  // namespace

// The default calls: the real folder operations and the root-only check.
HelperCalls helper_calls() { return {folder_calls(), only_root_can_change}; }

util::Expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    if (!path.is_absolute()) return util::unexpected(path.string() + " is not an absolute path");
    auto bytes = util::read_small_file(path, limit);
    if (bytes) return std::move(*bytes);
    const util::FileError& e = bytes.error();
    // Open and NotRegular get their own texts; every other step counts as a read failure.
    switch (e.step) {
        case util::FileError::Step::Open: return util::unexpected("cannot open " + path.string() + ": " + e.text);
        case util::FileError::Step::NotRegular: return util::unexpected(path.string() + " is not a regular file");
        default: return util::unexpected("cannot read " + path.string() + ": " + e.text);
    }
}

Outcome replace_installation(const HelperRequest& r, const HelperCalls& calls) {
    auto located = installation_folder(r.self);
    if (!located) return util::unexpected(located.error());
    const fs::path folder = *located;
    // The helper, the installation and every folder above them: only root
    // may have changed them, so that nothing below can be swapped under the
    // helper's feet.
    if (auto trusted = calls.trusted(r.self); !trusted) {
        return util::unexpected("the helper refuses to work from a place others may change: " + trusted.error());
    }
    // The installation must pass the layout scan before any input file is read.
    auto installation = installation_of(folder / "bin" / std::string(kProgramName), r.bundle_id);
    if (!installation) return util::unexpected(installation.error());

    auto archive = read_regular_file(r.archive, kArchiveLimit);
    if (!archive) return util::unexpected(archive.error());
    auto signature = read_regular_file(r.signature, kFeedLimit);
    if (!signature) return util::unexpected(signature.error());
    // The archive is verified with the request's key, signature and version before anything is
    // unpacked.
    if (auto verified = verify_update(r.pubkey, *signature, *archive, r.version); !verified) {
        return util::unexpected("the update's signature does not check out: " + verified.error());
    }

    const fs::path parent = folder.parent_path();
    // The work folder sits in the installation's parent, so the new copy and the backup lie beside
    // the installation.
    auto work = make_private_folder(parent, ".tamberlyn-screenshot-update");
    if (!work) return util::unexpected("cannot make a folder in " + parent.string() + ": " + util::error_text(work.error()));
    const fs::path new_folder = *work / "new";
    const fs::path backup = *work / "backup";
    // From here on every failure removes the whole work folder. The removal's own result is
    // ignored, so the error reported is the one that caused the failure.
    const auto fail = [&](std::string error) -> Outcome {
        (void)remove_tree(*work);
        return util::unexpected(std::move(error));
    };
    // Both subfolders start at 0700, so others cannot reach them while they are filled. The new
    // folder is opened to 0755 only after its owner is set.
    if (::mkdir(new_folder.c_str(), 0700) != 0 || ::mkdir(backup.c_str(), 0700) != 0) {
        return fail("cannot make a folder in " + work->string() + ": " + util::error_text(errno));
    }
    if (auto unpacked = unpack_tar_gz(*archive, new_folder, Modes::Fixed); !unpacked) {
        return fail(unpacked.error());
    }
    if (auto whole = check_new_version(new_folder, r.bundle_id); !whole) return fail(whole.error());

    // The new files get the owner of the folder they replace.
    struct stat inst{};
    // lstat reads the installation folder itself, not a link's target, and its uid and gid go to
    // the new files.
    if (::lstat(folder.c_str(), &inst) != 0) return fail("cannot read " + folder.string() + ": " + util::error_text(errno));
    {
        // The work folder is opened with O_NOFOLLOW, so a link in its place makes open fail. The
        // descriptor, not a path, is handed to chown_tree_at, and it closes at the end of the
        // block.
        Fd dir(::open(work->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return fail("cannot open " + work->string() + ": " + util::error_text(errno));
        if (auto owned = chown_tree_at(dir.get(), "new", inst.st_uid, inst.st_gid); !owned) {
            return fail(owned.error());
        }
    }
    if (::chmod(new_folder.c_str(), 0755) != 0) return fail("cannot set the new folder's mode: " + util::error_text(errno));
    // The current installation is checked again just before the swap, so a change to its layout
    // since the first check stops the replacement.
    if (auto own = installation_of(installation->program, r.bundle_id); !own) return fail(own.error());

    const SwapResult swapped = swap_in(new_folder, folder, backup, calls.folders);
    if (swapped.how != Swap::Done) {
        std::string error = "cannot replace " + folder.string() + ": " + swapped.error;
        // When keep_old_copy returns true, the whole work folder goes. Otherwise only the new
        // files are removed and the backup folder stays in place.
        if (keep_old_copy(folder, backup / kAside, r.home, calls.folders, error)) {
            (void)remove_tree(*work);
        } else {
            (void)remove_tree(new_folder);
        }
        return util::unexpected(error);
    }
    (void)::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
    (void)remove_tree(*work);
    return {};
}

}  // namespace update::sys
