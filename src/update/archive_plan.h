// The rules an update archive's entries must pass before anything of it is
// written: where each entry goes once the archive's top folder is dropped,
// and what is refused.
#pragma once

#include <string>
#include <vector>

#include "util/expected.h"

namespace update {

struct ArchiveEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Other };
    std::string path;  // as the archive names it
    Kind kind = Kind::File;
    std::string link;  // a symbolic link's target, or the archive path a hard link names
    unsigned mode = 0644;
};

struct PlannedEntry {
    // Below the new folder, components joined by "/"; empty for the top
    // folder itself, which is not written.
    std::string path;
    ArchiveEntry::Kind kind = ArchiveEntry::Kind::File;
    std::string link;  // symbolic link: the target as given; hard link: its planned path
    // The archive's permission bits less the set-id and sticky bits and the
    // write permission of group and others (at most 0755).
    unsigned mode = 0644;
};

// One planned entry per archive entry, in the same order. Each path is split
// at "/", empty and "." components are left out and the first component
// (the top folder's own name) is dropped. Refused with the reason and then
// the entry ("absolute path: /etc/passwd"):
// absolute paths, ".." components, device nodes, FIFOs and sockets, a path
// that appears twice (except a folder repeated), a path below a file or a
// link, a file or link in the place of the top folder, a symbolic link that
// is absolute or leads out of the new folder (resolved through the
// archive's own links), a link loop, and a hard link that does not name a
// file written before it.
util::Expected<std::vector<PlannedEntry>, std::string> plan_unpack(
    const std::vector<ArchiveEntry>& entries);

}  // namespace update
