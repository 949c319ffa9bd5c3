/*
 * Finds the running program's installation through /proc/self/exe and restarts it with its own
 * arguments read from /proc/self/cmdline. running_installation hands the resolved path to
 * installation_of. exec_with_own_arguments builds argv from own_arguments before it replaces the
 * process.
 */
#include "update/linux/process.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "update/installation.h"
#include "util/linux/small_file.h"

namespace update::sys {

namespace fs = std::filesystem;

util::Expected<Installation, std::string> running_installation(std::string_view bundle_id) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return util::unexpected("cannot find the program's own file: " + ec.message());
    // The file was replaced or removed since the program started.
    if (exe.string().ends_with(" (deleted)")) {
        return util::unexpected("the program's own file is gone: " + exe.string());
    }
    return installation_of(exe, bundle_id);
}

util::Expected<std::vector<std::string>, std::string> own_arguments() {
    // The system caps the arguments and the environment together at a few
    // MiB.
    constexpr std::size_t kMaxArguments = std::size_t{64} << 20;
    auto read = util::read_small_file("/proc/self/cmdline", kMaxArguments);
    if (!read) return util::unexpected(std::string("cannot read /proc/self/cmdline"));
    const std::string& all = *read;
    std::vector<std::string> args;
    std::size_t start = 0;
    // cmdline holds each argument followed by a NUL. "a\0b\0" gives a and b, and the final NUL
    // adds no empty argument, while "a\0\0b\0" keeps the empty middle one.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) return util::unexpected(std::string("the program has no arguments to pass on"));
    return args;
}

util::Expected<void, std::string> exec_with_own_arguments(const fs::path& program) {
    auto args = own_arguments();
    if (!args) return util::unexpected(args.error());
    std::vector<char*> argv;
    // The pointers refer into args, which lives until execv has either replaced the process or
    // failed.
    for (std::string& a : *args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // execv returns only on failure, with errno set.
    return util::unexpected("cannot start " + program.string() + ": " + util::error_text(errno));
}

}  // namespace update::sys
