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

// The permission bits of what is unpacked. FromArchive: the archive's, less
// set-id bits and the write permission of group and others. Fixed, for an
// install as root of the program every user runs: 0755 for folders (those
// the archive leaves implicit too) and for files with an execute bit, 0644
// for other files.
enum class Modes { FromArchive, Fixed };

util::Expected<void, std::string> unpack_tar_gz(std::string_view bytes, const std::filesystem::path& into,
                                                Modes modes = Modes::FromArchive);

}  // namespace update::sys
