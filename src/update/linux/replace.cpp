/*
 * Installs a downloaded, verified update archive over the installation folder, either directly or,
 * when rights are lacking, through a helper run as root. install picks a work folder on the
 * installation's file system, makes a private new folder and a backup folder there, unpacks and
 * checks the archive, then calls swap_in. EACCES or EPERM while making those folders, or a Denied
 * swap, sends the same inputs to install_as_admin. install_as_admin writes the archive and
 * signature into a private temporary folder and runs options.as_admin on them. run spawns a
 * program with its stderr piped back, and run_with_pkexec turns its exit status and last stderr
 * line into an outcome.
 */
#include "update/linux/replace.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "update/installation.h"
#include "util/linux/fd.h"
#include "util/linux/small_file.h"
#include "update/linux/tree.h"
#include "update/linux/unpack.h"

// The calling process's environment, handed unchanged to the spawned program.
extern char** environ;

namespace update::sys {

using util::Fd;

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelperName = "replace-installation";
// pkexec by its full path: a program found through $PATH could be anyone's.
constexpr const char* kPkexec = "/usr/bin/pkexec";

// Errors from removing are dropped, so clean-up never changes an outcome already decided.
void remove_quietly(const fs::path& p) { (void)remove_tree(p); }

fs::path temp_folder(const InstallOptions& options) {
    // A folder set in the options wins, even when it does not exist.
    if (!options.temp_folder.empty()) return options.temp_folder;
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    // Falls back to /tmp when the standard library cannot name a temporary folder.
    return ec ? fs::path("/tmp") : tmp;
}

// The system's temporary folder when it lies on the installation's file
// system, else the installation's parent when that does.
util::Expected<fs::path, std::string> work_folder(const fs::path& installation, const fs::path& temp) {
    struct stat inst{};
    if (::stat(installation.c_str(), &inst) != 0) {
        return util::unexpected("cannot read " + installation.string() + ": " + util::error_text(errno));
    }
    // The same device number keeps a rename between the candidate and the installation on one file
    // system, and the temporary folder is tried first. Example: with the temporary folder on a
    // tmpfs and the installation at /opt/App on the root disk, /opt is chosen.
    for (const fs::path& candidate : {temp, installation.parent_path()}) {
        struct stat st{};
        if (!candidate.empty() && ::stat(candidate.c_str(), &st) == 0 && st.st_dev == inst.st_dev) {
            return candidate;
        }
    }
    return util::unexpected("no folder for temporary files on the file system of " +
                            installation.string());
}

Outcome write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL with O_NOFOLLOW refuses any entry already at the name, link or not, and 0600 keeps
    // the file to its owner.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return util::unexpected("cannot create " + path.string() + ": " + util::error_text(errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(out.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::unexpected("cannot write " + path.string() + ": " + util::error_text(errno));
        }
        // write may take fewer bytes than asked, and the rest goes out on the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Runs `argv` and waits; its exit status and the last line it wrote to
// stderr.
util::Expected<std::pair<int, std::string>, std::string> run(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of the child, except the write end that the dup2 below places
    // on stderr, where the flag does not carry over.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return util::unexpected("pipe: " + util::error_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    // Every other descriptor the child inherited, above stderr, is closed in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // args[0] is used as a path and is not looked up in $PATH, since this is posix_spawn and not
    // posix_spawnp.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return util::unexpected("cannot run " + argv[0] + ": " + util::error_text(spawned));
    }
    // Reading ends only when every holder of the write end has closed it, which is why the parent
    // closed its own copy above.
    std::string err;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            // Past 64 KiB the text is dropped but reading goes on, so the child never blocks on a
            // full pipe.
            if (err.size() < 65536) err.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Waits only after the pipe is drained, retrying when a signal interrupts the call.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    // After trailing line ends are stripped, only the last line is kept. Example: "warn\nno
    // space\n" gives "no space".
    if (const std::size_t nl = err.rfind('\n'); nl != std::string::npos) err = err.substr(nl + 1);
    // A child killed by a signal reports 128 plus the signal number, as shells do; SIGKILL gives
    // 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::make_pair(code, err);
}

// The install by the helper with administrator rights: the archive and its
// signature go to it as files in a private folder, removed afterwards.
Outcome install_as_admin(const FoundUpdate& found, std::string_view bytes, const InstallOptions& options) {
    const fs::path& folder = found.installation.folder;
    const fs::path helper = helper_path(found.installation);
    // The helper is checked before anything is written, so a refusal leaves no files behind.
    if (auto trusted = options.helper_trusted(helper); !trusted) {
        return util::unexpected("replacing " + folder.string() +
                                " needs administrator rights, and its helper is not safe to run with them: " +
                                trusted.error());
    }
    const fs::path temp = temp_folder(options);
    // The files go in a fresh 0700 folder under the temporary folder, not the work folder used by
    // install.
    auto files = make_private_folder(temp, ".tamberlyn-screenshot-download");
    if (!files) return util::unexpected("cannot make a folder in " + temp.string() + ": " + util::error_text(files.error()));
    const AdminRequest request{helper, *files / "update.tar.gz", *files / "update.tar.gz.sig", found.version};
    Outcome outcome = write_new_file(request.archive, bytes);
    // Each step runs only when the one before it succeeded, and the first error becomes the
    // outcome.
    if (outcome) outcome = write_new_file(request.signature, found.signature);
    if (outcome) outcome = options.as_admin(request);
    // The folder and both files are removed whatever the outcome, once the helper has returned.
    remove_quietly(*files);
    return outcome;
}

}  // namespace

Outcome run_with_pkexec(const AdminRequest& r) {
    // Checked before running, so that a missing pkexec gets its own message instead of a spawn
    // error.
    if (::access(kPkexec, X_OK) != 0) {
        return util::unexpected("replacing the installation needs administrator rights, and " +
                                std::string(kPkexec) + " is not installed");
    }
    // The argument order is the helper's own: archive, signature, version.
    auto ran = run({kPkexec, r.helper.string(), r.archive.string(), r.signature.string(), r.version});
    if (!ran) return util::unexpected(ran.error());
    const auto& [code, err] = *ran;
    if (code == 0) return {};
    // 126 and 127 are treated as pkexec's statuses; any other non-zero status comes from the
    // helper, and its last stderr line is shown as the reason when there is one.
    if (code == 126) return util::unexpected(std::string("administrator rights were not given"));
    if (code == 127) {
        return util::unexpected("pkexec could not run the replacement" + (err.empty() ? "" : ": " + err));
    }
    return util::unexpected(err.empty() ? "the replacement failed with exit status " + std::to_string(code)
                                        : err);
}

fs::path helper_path(const Installation& installation) {
    // Example: the folder /opt/App gives /opt/App/libexec/<kProgramName>/replace-installation.
    return installation.folder / "libexec" / std::string(kProgramName) / kHelperName;
}

Outcome install(const FoundUpdate& found, std::string_view bytes, const InstallOptions& options) {
    const Installation& installation = found.installation;
    const fs::path& folder = installation.folder;
    // The work folder shares the installation's file system so that swap_in can rename between
    // them.
    auto work = work_folder(folder, temp_folder(options));
    if (!work) return util::unexpected(work.error());
    auto new_folder = make_private_folder(*work, ".tamberlyn-screenshot-update");
    if (!new_folder) {
        // The installation's parent, and the user may not write it.
        if (denied(new_folder.error())) return install_as_admin(found, bytes, options);
        return util::unexpected("cannot make a folder in " + work->string() + ": " + util::error_text(new_folder.error()));
    }
    // A failure here first removes the new folder made just above, then chooses between the helper
    // and an error.
    auto backup = make_private_folder(*work, ".tamberlyn-screenshot-previous");
    if (!backup) {
        remove_quietly(*new_folder);
        if (denied(backup.error())) return install_as_admin(found, bytes, options);
        return util::unexpected("cannot make a folder in " + work->string() + ": " + util::error_text(backup.error()));
    }
    // Once both folders exist, both are removed at every exit; after an exchange, new_folder holds
    // the old version.
    const auto clean_up = [&] {
        remove_quietly(*new_folder);
        remove_quietly(*backup);
    };
    const auto fail = [&](std::string error) -> Outcome {
        clean_up();
        return util::unexpected(std::move(error));
    };

    // Root installs for every user: the archive's modes do not count then.
    const Modes modes = ::geteuid() == 0 ? Modes::Fixed : Modes::FromArchive;
    if (auto unpacked = unpack_tar_gz(bytes, *new_folder, modes); !unpacked) return fail(unpacked.error());
    // A signed archive that does not hold the program never replaces one that works.
    if (auto whole = check_new_version(*new_folder, options.bundle_id); !whole) return fail(whole.error());
    // make_private_folder gave mode 0700, and this folder becomes the installation, so it gets
    // 0755.
    if (::chmod(new_folder->c_str(), 0755) != 0) return fail("cannot set the new folder's mode: " + util::error_text(errno));
    // The folder may have gained something else since the check found it.
    if (auto own = installation_of(installation.program, options.bundle_id); !own) return fail(own.error());

    // A successful exchange leaves the old installation at *new_folder, and clean_up then removes
    // it.
    const SwapResult swapped = swap_in(*new_folder, folder, *backup, options.calls);
    // Denied means nothing was changed, so the helper starts from the untouched installation.
    if (swapped.how == Swap::Denied) {
        clean_up();
        return install_as_admin(found, bytes, options);
    }
    if (swapped.how != Swap::Done) {
        std::string error = swapped.error;
        fs::path home = options.home;
        // An empty or unset HOME gives /.
        if (home.empty()) {
            const char* h = ::getenv("HOME");
            home = h && *h ? h : "/";
        }
        // True means the old copy is no longer in the backup folder, or was never moved there, so
        // both folders can go. False leaves the old copy in the backup folder, so only the new
        // folder is removed.
        if (keep_old_copy(folder, *backup / kAside, home, options.calls, error)) {
            clean_up();
        } else {
            remove_quietly(*new_folder);
        }
        return util::unexpected(error);
    }
    // A fresh modification time tells the desktop that the folder changed.
    (void)::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
    // The utimensat call above passes nullptr, which sets both times to now, and its failure is
    // ignored.
    clean_up();
    return {};
}

}  // namespace update::sys
