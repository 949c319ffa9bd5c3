// Whether a file is one that only root can have changed: what may be run
// with administrator rights.
#pragma once

#include <filesystem>
#include <string>

#include "util/expected.h"

namespace update::sys {

// True for an absolute path to a regular file when the file and every
// folder above it belong to root, none of them is a link, and none may be
// written by its group or by others. A folder that others may write is
// accepted only with the sticky bit, which keeps them from renaming or
// removing root's entries in it (/tmp). The error names the first entry
// that fails.
util::Expected<void, std::string> only_root_can_change(const std::filesystem::path& file);

}  // namespace update::sys
