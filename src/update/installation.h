// The installation folder that an update replaces as a whole: the prefix
// that `cmake --install` filled, found from the program's own path, and the
// installed layout that tells such a folder from any other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/found_update.h"
#include "util/expected.h"

namespace update {

// The program's file name in "bin" and the name of its folder in "libexec".
inline constexpr std::string_view kProgramName = "tamberlyn-screenshot";

// The first entry below `folder` that is not part of the program's installed
// layout, relative to `folder`; none when every entry is. The layout is what
// the install rules put under a prefix, and nothing else:
//   bin/tamberlyn-screenshot                    a file
//   libexec/tamberlyn-screenshot/               a folder, with anything in it
//   share/applications/<bundle id>.desktop      a file
//   share/icons/.../<bundle id>.png             files in folders of any names
// Parts of it may be missing. Links count as foreign where the layout has a
// folder or a named file, and are never followed. The error when a folder
// cannot be read.
util::Expected<std::optional<std::filesystem::path>, std::string> foreign_entry(
    const std::filesystem::path& folder, std::string_view bundle_id);

// The installation of the program at `program` (an absolute path with no
// links in it): the parent of its folder "bin", accepted only when the file
// is bin/tamberlyn-screenshot and every entry of the folder belongs to the
// installed layout, so that replacing it touches nothing else. A program in
// a build folder, or installed into a shared prefix such as /usr/local or
// ~/.local, is refused with a text that says so.
util::Expected<Installation, std::string> installation_of(const std::filesystem::path& program,
                                                          std::string_view bundle_id);

// Whether an unpacked update may take the installation's place: it holds
// nothing but the installed layout, and bin/tamberlyn-screenshot is a file
// with an execute bit.
util::Expected<void, std::string> check_new_version(const std::filesystem::path& folder,
                                                    std::string_view bundle_id);

// Where an old installation survives when a failed replacement left nothing
// at its path: "<folder> (previous version)" beside it.
std::filesystem::path previous_version_path(const std::filesystem::path& folder);

}  // namespace update
