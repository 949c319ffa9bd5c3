/*
 * Carries out a permission request in one of two ways. Where the platform has its own
 * accessibility switch, that switch is used. Otherwise the permission's settings-page command is
 * started with posix_spawnp, and the call waits until the command ends and turns a failed end into
 * an error text.
 */
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "permission/permission.h"
#include "util/linux/small_file.h"

extern char** environ;

namespace permission {

util::Expected<void, std::string> open_pane(const Platform& platform, Permission p) {
    // Where the switch is set, it replaces the accessibility page. Screen Recording always goes to
    // its command.
    if (p == Permission::Accessibility && platform.enable_accessibility) {
        return platform.enable_accessibility();
    }
    const std::vector<std::string>& command = p == Permission::ScreenRecording
                                                  ? platform.panes.screen_recording
                                                  : platform.panes.accessibility;
    // An empty command vector gets the system's text for ENOENT, as if no program were found.
    if (command.empty()) return util::unexpected(util::error_text(ENOENT));

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    // posix_spawnp takes non-const char pointers, but the strings are only read. The null pointer
    // added next ends argv as exec requires.
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawn_error != 0) return util::unexpected(util::error_text(spawn_error));

    int status = 0;
    for (;;) {
        // The loop retries only when a signal interrupted the wait. Any other failure returns
        // errno's text, and the child is not waited for again.
        if (waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return util::unexpected(util::error_text(errno));
    }
    // "exit status: 1", "signal: 9 (SIGKILL)": the same words as for the capture tool.
    if (auto ended = capture::exit_status_text(status)) {
        return util::unexpected("open failed: " + *ended);
    }
    return {};
}

}  // namespace permission
