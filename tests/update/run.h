// Runs a program with arguments (no shell) and gives its exit status and
// what it wrote to stdout and stderr.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

// The child is spawned with this environment, so it inherits the test's PATH and other variables.
extern char** environ;

namespace update_test {

// status is the exit code, or 128 plus the signal number when the child is killed; -1 stays only
// if no child was waited for.
struct RunResult {
    int status = -1;
    std::string out;  // stdout and stderr together
};

// The argument strings must outlive the spawn because args points into argv's buffers.
inline RunResult run(const std::vector<std::string>& argv, const std::string& input = {}) {
    int out[2];
    int in[2];
    // With O_CLOEXEC the pipe's own descriptors close on exec, and only the dup2 copies on 0, 1
    // and 2 survive. Without it the child would hold in[1] and never see end of input.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // stdout and stderr share one pipe, so out holds both, interleaved in the order written.
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up args[0] on PATH and returns an error number instead of setting errno.
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(in[1]);
        throw std::runtime_error("cannot run " + argv[0]);
    }
    // Closing in[1] after the write gives the child end of input; with no input it sees end of
    // input at once.
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    RunResult r;
    // read returns 0 once every write end is closed, here when the child exits, since the parent
    // closed out[1] earlier.
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // For example, a child killed by signal 9 gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace update_test
