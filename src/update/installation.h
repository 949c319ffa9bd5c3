// The installation folder that an update replaces as a whole: the prefix
// that `cmake --install` filled with bin/, libexec/ and share/, found from
// the program's own path.
#pragma once

#include <filesystem>
#include <string>

#include "update/found_update.h"
#include "util/expected.h"

namespace update {

// The installation of the program at `program` (an absolute path with no
// links in it): the parent of its folder "bin", accepted only when that
// folder is one of the program's own, so that replacing it touches nothing
// else: it is not the root, it holds nothing but "bin", "libexec" and
// "share", and its "bin" holds nothing but the program. A program in a build
// folder, or installed into a shared prefix such as /usr/local, is refused
// with a text that says so.
util::Expected<Installation, std::string> installation_of(const std::filesystem::path& program);

// Where an old installation survives when a failed replacement left nothing
// at its path: "<folder> (previous version)" beside it.
std::filesystem::path previous_version_path(const std::filesystem::path& folder);

}  // namespace update
