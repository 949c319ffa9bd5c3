// The running program: where it is installed, and the restart into the
// installed update.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/found_update.h"
#include "util/expected.h"

namespace update::sys {

// The installation of the running executable (/proc/self/exe), whose
// layout names its desktop entry and icon after `bundle_id`.
util::Expected<Installation, std::string> running_installation(std::string_view bundle_id);

// The process's own arguments, argv[0] included (/proc/self/cmdline).
util::Expected<std::vector<std::string>, std::string> own_arguments();

// Replaces the process by `program` with the process's own arguments;
// returns only when that failed.
util::Expected<void, std::string> exec_with_own_arguments(const std::filesystem::path& program);

}  // namespace update::sys
