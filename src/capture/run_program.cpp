#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "capture/platform.h"
#include "util/linux/small_file.h"

extern char** environ;

namespace capture {

namespace {

// Far above any image the capture tool writes; what is larger was not
// written by it.
constexpr std::size_t kMaxToolOutput = std::size_t{1} << 30;

// Starts `program` with `args`, its standard input `input` when that is not
// -1; the error text when it cannot be started.
util::Expected<pid_t, std::string> spawn(const std::string& program,
                                         const std::vector<std::string>& args, int input) {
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
        return util::unexpected(util::error_text(err));
    }
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    }
    // The tool gets the standard streams and nothing else of this process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        return util::unexpected(util::error_text(err));
    }
    return pid;
}

ToolRun wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return {util::error_text(errno), 0};
        }
    }
    return {std::nullopt, status};
}

class WaitingProgram final : public WaitingTool {
public:
    WaitingProgram(pid_t pid, int socket) : pid_(pid), socket_(socket) {}
    WaitingProgram(const WaitingProgram&) = delete;
    WaitingProgram& operator=(const WaitingProgram&) = delete;
    ~WaitingProgram() override {
        if (socket_ >= 0) {
            close(socket_);
            (void)wait_for(pid_);
        }
    }

    ToolRun go() override {
        if (socket_ < 0) {
            return {std::string("the program was already told to go"), 0};
        }
        // A program that has ended meanwhile gets nothing (and no SIGPIPE
        // reaches this process); its status tells what happened.
        const char byte = 'g';
        while (send(socket_, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        close(socket_);
        socket_ = -1;
        return wait_for(pid_);
    }

private:
    pid_t pid_;
    int socket_;
};

}  // namespace

ToolRun run_program(const std::string& program, const std::vector<std::string>& args) {
    auto pid = spawn(program, args, -1);
    if (!pid) {
        return {pid.error(), 0};
    }
    return wait_for(*pid);
}

std::unique_ptr<WaitingTool> start_waiting_program(const std::string& program,
                                                   const std::vector<std::string>& args) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return nullptr;
    }
    // The child's end becomes its standard input; one of the low numbers
    // (in a process started without standard input) would be taken for it.
    if (ends[1] < 3) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        close(ends[1]);
        ends[1] = moved;
        if (moved < 0) {
            close(ends[0]);
            return nullptr;
        }
    }
    auto pid = spawn(program, args, ends[1]);
    close(ends[1]);
    if (!pid) {
        close(ends[0]);
        return nullptr;
    }
    return std::make_unique<WaitingProgram>(*pid, ends[0]);
}

util::Expected<std::string, std::string> take_file(const std::string& path) {
    auto bytes = util::read_small_file(path, kMaxToolOutput);
    unlink(path.c_str());
    if (!bytes) return util::unexpected(std::move(bytes.error().text));
    return std::move(*bytes);
}

}  // namespace capture
