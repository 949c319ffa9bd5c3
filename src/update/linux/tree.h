// Whole folder trees removed or given an owner through descriptors, one
// entry at a time, never following a link: a link met on the way is removed
// or changed itself, so nothing outside the tree is touched even when the
// tree holds links or an entry is swapped for one on the way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "util/expected.h"

namespace update::sys {

using TreeOutcome = util::Expected<void, std::string>;

// Removes the entry `name` of the open folder `dir` and everything below it.
// A folder whose mode keeps its owner from listing, entering or changing it
// (an archive's 0555 folders) first gets the owner's read, write and search
// bits. Nothing there is not an error.
TreeOutcome remove_tree_at(int dir, const std::string& name);

// The same for a path; only its last component may be a link (which is
// then removed itself).
TreeOutcome remove_tree(const std::filesystem::path& path);

// Gives the entry `name` of `dir` and everything below it the owner `uid`
// and group `gid`; links get them themselves.
TreeOutcome chown_tree_at(int dir, const std::string& name, uid_t uid, gid_t gid);

}  // namespace update::sys
