#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/platform.h"

extern char** environ;

namespace capture {

namespace {

std::string errno_text(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// The whole file, or the error text of opening or reading it.
util::Expected<std::string, std::string> read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return util::unexpected(errno_text(errno));
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            close(fd);
            return util::unexpected(errno_text(err));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

}  // namespace

ToolRun run_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& a : owned) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int err = posix_spawn_file_actions_init(&actions); err != 0) {
        return {errno_text(err), 0};
    }
    // The tool gets the standard streams and nothing else of this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return {errno_text(err), 0};
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return {errno_text(errno), 0};
        }
    }
    return {std::nullopt, status};
}

util::Expected<std::string, std::string> take_file(const std::string& path) {
    auto bytes = read_file(path);
    unlink(path.c_str());
    return bytes;
}

}  // namespace capture
