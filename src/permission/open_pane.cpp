#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "permission/permission.h"

extern char** environ;

namespace permission {
namespace {

std::string system_text(int code) { return std::system_category().message(code); }

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::string out = "signal: " + std::to_string(sig);
        if (const char* abbrev = sigabbrev_np(sig)) {
            out += " (SIG";
            out += abbrev;
            out += ')';
        }
        if (WCOREDUMP(status)) out += " (core dumped)";
        return out;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace

util::Expected<void, std::string> open_pane(const Platform& platform, Permission p) {
    const std::vector<std::string>& command = p == Permission::ScreenRecording
                                                  ? platform.panes.screen_recording
                                                  : platform.panes.accessibility;
    if (command.empty()) return util::unexpected(system_text(ENOENT));

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawn_error != 0) return util::unexpected(system_text(spawn_error));

    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return util::unexpected(system_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return util::unexpected("open failed: " + wait_status_text(status));
}

}  // namespace permission
