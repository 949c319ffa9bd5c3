// Unpacks a gzip-compressed tar archive held in memory into an empty
// folder, after every entry passed the archive rules (update/archive_plan.h).
// Nothing is written before all entries were read and accepted; entries are
// then created one path component at a time, never through a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace update::sys {

util::Expected<void, std::string> unpack_tar_gz(std::string_view bytes,
                                                const std::filesystem::path& into);

}  // namespace update::sys
