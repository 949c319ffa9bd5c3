#include "update/linux/replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "update/installation.h"
#include "update/linux/unpack.h"

extern char** environ;

namespace update::sys {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHelperName = "replace-installation";
constexpr const char* kAside = "current_app";

bool denied(int err) { return err == EACCES || err == EPERM; }

std::string text(int err) { return std::strerror(err); }

bool present(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A new, empty, private folder in `work`.
util::Expected<fs::path, std::string> make_temp(const fs::path& work, const char* stem) {
    std::string tmpl = (work / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return util::unexpected("cannot make a folder in " + work.string() + ": " + text(errno));
    }
    return fs::path(tmpl);
}

// The system's temporary folder when it lies on the installation's file
// system, else the installation's parent when that does.
util::Expected<fs::path, std::string> work_folder(const fs::path& installation,
                                                  const fs::path& temp) {
    struct stat inst{};
    if (::stat(installation.c_str(), &inst) != 0) {
        return util::unexpected("cannot read " + installation.string() + ": " + text(errno));
    }
    std::error_code ec;
    const fs::path tmp = temp.empty() ? fs::temp_directory_path(ec) : temp;
    for (const fs::path& candidate : {tmp, installation.parent_path()}) {
        struct stat st{};
        if (!candidate.empty() && ::stat(candidate.c_str(), &st) == 0 && st.st_dev == inst.st_dev) {
            return candidate;
        }
    }
    return util::unexpected("no folder for temporary files on the file system of " +
                            installation.string());
}

enum class Swap { Done, Denied, Failed };

struct SwapResult {
    Swap how;
    std::string error;
};

// Exchange, else the moves through `backup`/current_app.
SwapResult swap_in(const fs::path& new_folder, const fs::path& installation, const fs::path& backup,
                   const ReplaceCalls& calls) {
    const int exchanged = calls.exchange(new_folder, installation);
    if (exchanged == 0) return {Swap::Done, {}};
    if (denied(exchanged)) return {Swap::Denied, text(exchanged)};
    const fs::path aside = backup / kAside;
    if (const int moved = calls.rename(installation, aside); moved != 0) {
        if (denied(moved)) return {Swap::Denied, text(moved)};
        return {Swap::Failed, "cannot move " + installation.string() + " aside: " + text(moved)};
    }
    if (const int placed = calls.rename(new_folder, installation); placed != 0) {
        std::string error = "cannot move the new version to " + installation.string() + ": " + text(placed);
        if (const int back = calls.rename(aside, installation); back != 0) {
            error += "; putting the old one back failed too: " + text(back);
        }
        return {Swap::Failed, error};
    }
    return {Swap::Done, {}};
}

// When a failed replacement left nothing at the installation's path, the
// old copy takes the name "<folder> (previous version)" beside it, or in
// the home folder when that is taken. False when it had to stay where it is.
bool keep_old_copy(const fs::path& installation, const fs::path& old_copy, const fs::path& home,
                   const ReplaceCalls& calls, std::string& error) {
    if (present(installation) || !present(old_copy)) return true;
    fs::path target = previous_version_path(installation);
    if (present(target)) target = home / target.filename();
    if (const int err = calls.rename(old_copy, target); err != 0) {
        error += "; the old version is in " + old_copy.string();
        return false;
    }
    error += "; the old version was kept as " + target.string();
    return true;
}

void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
    (void)::lchown(root.c_str(), uid, gid);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
         !ec && it != end; it.increment(ec)) {
        (void)::lchown(it->path().c_str(), uid, gid);
    }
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

// The first program of this name in $PATH (or the usual folders).
fs::path find_program(const std::string& name) {
    const char* env = ::getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        const fs::path candidate = fs::path(path.substr(start, colon - start)) / name;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return {};
}

// Runs `argv` and waits; its exit status and what it wrote to stderr.
util::Expected<std::pair<int, std::string>, std::string> run(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return util::unexpected("pipe: " + text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return util::unexpected("cannot run " + argv[0] + ": " + text(spawned));
    }
    std::string err;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            if (err.size() < 65536) err.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    if (const std::size_t nl = err.rfind('\n'); nl != std::string::npos) err = err.substr(nl + 1);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::make_pair(code, err);
}

Outcome pkexec(const fs::path& helper, const fs::path& new_folder, const fs::path& installation,
               const fs::path& backup) {
    const fs::path pkexec = find_program("pkexec");
    if (pkexec.empty()) {
        return util::unexpected("replacing " + installation.string() +
                                " needs administrator rights, and pkexec is not installed");
    }
    auto ran = run({pkexec.string(), helper.string(), new_folder.string(), installation.string(),
                    backup.string()});
    if (!ran) return util::unexpected(ran.error());
    const auto& [code, err] = *ran;
    if (code == 0) return {};
    if (code == 126) return util::unexpected(std::string("administrator rights were not given"));
    if (code == 127) {
        return util::unexpected("pkexec could not run the replacement" + (err.empty() ? "" : ": " + err));
    }
    return util::unexpected(err.empty() ? "the replacement failed with exit status " + std::to_string(code)
                                        : err);
}

}  // namespace

ReplaceCalls system_calls() { return {exchange_call, rename_call, pkexec}; }

fs::path helper_path(const Installation& installation) {
    return installation.folder / "libexec" / "tamberlyn-screenshot" / kHelperName;
}

Outcome replace_as_helper(const fs::path& new_folder, const fs::path& installation,
                          const fs::path& backup, const ReplaceCalls& calls) {
    struct stat inst{};
    if (::stat(installation.c_str(), &inst) != 0) {
        return util::unexpected("cannot read " + installation.string() + ": " + text(errno));
    }
    // Files written by the user must not stay the user's once they live in
    // a folder that only the administrator may change.
    if (::geteuid() == 0) chown_tree(new_folder, inst.st_uid, inst.st_gid);
    const SwapResult swapped = swap_in(new_folder, installation, backup, calls);
    if (swapped.how != Swap::Done) {
        return util::unexpected("cannot replace " + installation.string() + ": " + swapped.error);
    }
    remove_quietly(new_folder);
    remove_quietly(backup / kAside);
    return {};
}

Outcome install(const Installation& installation, std::string_view bytes,
                const InstallOptions& options) {
    const fs::path& folder = installation.folder;
    auto work = work_folder(folder, options.temp_folder);
    if (!work) return util::unexpected(work.error());
    auto new_folder = make_temp(*work, ".tamberlyn-screenshot-update");
    if (!new_folder) return util::unexpected(new_folder.error());
    auto backup = make_temp(*work, ".tamberlyn-screenshot-previous");
    if (!backup) {
        remove_quietly(*new_folder);
        return util::unexpected(backup.error());
    }
    const auto clean_up = [&] {
        remove_quietly(*new_folder);
        remove_quietly(*backup);
    };

    if (auto unpacked = sys::unpack_tar_gz(bytes, *new_folder); !unpacked) {
        clean_up();
        return unpacked;
    }
    if (::chmod(new_folder->c_str(), 0755) != 0) {
        const std::string error = "cannot set the new folder's mode: " + text(errno);
        clean_up();
        return util::unexpected(error);
    }

    SwapResult swapped = swap_in(*new_folder, folder, *backup, options.calls);
    if (swapped.how == Swap::Denied) {
        const fs::path helper = helper_path(installation);
        if (auto done = options.calls.as_admin(helper, *new_folder, folder, *backup); done) {
            swapped = {Swap::Done, {}};
        } else {
            swapped = {Swap::Failed, done.error()};
        }
    }
    if (swapped.how != Swap::Done) {
        std::string error = swapped.error;
        fs::path home = options.home;
        if (home.empty()) {
            const char* h = ::getenv("HOME");
            home = h && *h ? h : "/";
        }
        if (keep_old_copy(folder, *backup / kAside, home, options.calls, error)) {
            clean_up();
        } else {
            remove_quietly(*new_folder);
        }
        return util::unexpected(error);
    }
    // A fresh modification time tells the desktop that the folder changed.
    (void)::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
    clean_up();
    return {};
}

}  // namespace update::sys
