// The loopback HTTPS server of feed_server.py, with a certificate authority
// made at test time by make_test_ca.sh.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run.h"
#include "signer.h"

namespace update_test {

// Makes the authority and the server certificates in `dir`.
inline void make_test_ca(const std::filesystem::path& dir) {
    // Runs the script with `dir` as its only argument; a nonzero exit throws, carrying the
    // script's output so the cause shows in the test failure.
    const RunResult r = run({TEST_SOURCE_DIR "/make_test_ca.sh", dir.string()});
    if (r.status != 0) throw std::runtime_error("make_test_ca.sh: " + r.out);
}

class FeedServer {
public:
    // One line of the server's request log; `accept` and `user_agent` are empty when the entry
    // lacks them or holds something other than a string.
    struct Request {
        int port;
        std::string path;
        std::string accept;
        std::string user_agent;
    };

    // `cert`: "server" (127.0.0.1, localhost) or "other" (other.invalid).
    FeedServer(const std::filesystem::path& dir, const std::filesystem::path& ca_dir, int ports = 2,
               const std::string& cert = "server")
        : routes_(dir / "routes.json"), log_(dir / "requests.log") {
        // Both files exist before the server starts: routes as an empty JSON object and an empty
        // log, so `requests()` can be called at once and returns nothing.
        write_text(routes_, "{}");
        write_text(log_, "");
        // `in` becomes the child's stdin and `out` its stdout; O_CLOEXEC keeps the parent's ends
        // out of the child, while dup2 onto 0 and 1 yields descriptors without that flag.
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // Certificate and key are picked by the `cert` name from `ca_dir`, e.g. "other" gives
        // other.pem and other.key.
        const std::vector<std::string> argv = {
            "/usr/bin/python3", TEST_SOURCE_DIR "/feed_server.py", "--cert", (ca_dir / (cert + ".pem")).string(),
            "--key", (ca_dir / (cert + ".key")).string(), "--routes", routes_.string(), "--log", log_.string(),
            "--ports", std::to_string(ports)};
        std::vector<char*> args;
        // posix_spawn takes `char*`; the pointers stay valid because `argv` outlives the call.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) {
            throw std::runtime_error("cannot start feed_server.py");
        }
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // The write end of the child's stdin is held for the server's whole life and closed first
        // in the destructor.
        stdin_ = in[1];
        // Reads the server's first output line, the ports it listens on, one byte at a time up to
        // the newline or end of stream.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // Whitespace-separated numbers, e.g. "40001 40002" gives {40001, 40002}.
        std::istringstream ports_in(line);
        int port;
        while (ports_in >> port) ports_.push_back(port);
        // A short or empty line, as when the child exits before printing, means startup failed.
        if (ports_.size() != static_cast<std::size_t>(ports)) throw std::runtime_error("feed_server.py did not start");
    }
    // Closes stdin, sends SIGTERM, then waits so the child is reaped before the object goes.
    ~FeedServer() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Copies would close the same descriptor and kill and wait on the same pid twice.
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    // `index` picks a port in the order the server printed them; at() throws std::out_of_range for
    // an index past the last port.
    std::string url(int index, const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(ports_.at(static_cast<std::size_t>(index))) + path;
    }
    int port(int index) const { return ports_.at(static_cast<std::size_t>(index)); }

    // Replaces the routes (see feed_server.py).
    void routes(const nlohmann::json& routes) {
        // Written beside the live file and renamed over it, so a reader never sees a half-written
        // routes file; rename replaces the target in one step on the same filesystem.
        write_text(routes_.string() + ".new", routes.dump());
        std::filesystem::rename(routes_.string() + ".new", routes_);
    }

    // Each log line is parsed as its own JSON object; a malformed line makes parse throw.
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream in(read_text(log_));
        std::string line;
        while (std::getline(in, line)) {
            const auto j = nlohmann::json::parse(line);
            out.push_back({j["port"].get<int>(), j["path"].get<std::string>(),
                           j["accept"].is_string() ? j["accept"].get<std::string>() : "",
                           j["user_agent"].is_string() ? j["user_agent"].get<std::string>() : ""});
        }
        return out;
    }
    // Empties the log, so later `requests()` calls list only what arrives afterwards.
    void clear_log() { write_text(log_, ""); }

private:
    std::filesystem::path routes_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::vector<int> ports_;
};

// A loopback port where nothing listens: bound, never listening, so a
// connection is refused for as long as this lives.
class ClosedPort {
public:
    // The zeroed address leaves port 0, so bind lets the kernel choose a free loopback port; the
    // `||` keeps bind from running on a failed socket.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("bind");
        }
        // getsockname reads back the port the kernel chose.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Once the socket is closed the port is free and may be taken by anything else.
    ~ClosedPort() { ::close(fd_); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace update_test
