// Runs part of a test as a user without administrator rights. Root passes
// every permission bit, so under root the part runs in a child that dropped
// to "nobody"; a test that already runs as a user runs it in place. The
// tests of permission bits (save folder, setup marker, update install) share
// it.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/ceiling.h"

namespace test_support {

inline constexpr uid_t kNobody = 65534;

inline bool running_as_root() { return ::geteuid() == 0; }

// Hands `path` and everything below it to the user the unprivileged part runs
// as (nothing to do when that is the test's own user).
inline void give_to_unprivileged(const std::filesystem::path& path) {
    if (!running_as_root()) return;
    ::lchown(path.c_str(), kNobody, kNobody);
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
        ::lchown(e.path().c_str(), kNobody, kNobody);
    }
}

// `part`'s answer; none when the child could not drop its rights, died, or
// hung.
inline std::optional<std::string> as_unprivileged(const std::function<std::string()>& part) {
    if (!running_as_root()) return part();
    return within_ceiling([&part] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(3);
        }
        return part();
    });
}

}  // namespace test_support
