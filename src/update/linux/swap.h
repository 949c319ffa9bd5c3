// Putting a new folder in place of the installation folder: exchanged in
// one step (renameat2 with RENAME_EXCHANGE), else the old one moved aside
// and the new one in, with the old one moved back when that fails; and what
// becomes of the old copy when nothing could be put back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "util/expected.h"

namespace update::sys {

// The calls a replacement makes, so that tests can make them fail.
struct FolderCalls {
    // 0 or the errno value.
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// renameat2 and rename.
FolderCalls folder_calls();

// The name the installation is moved to inside the backup folder.
inline constexpr const char* kAside = "current_app";

enum class Swap { Done, Denied, Failed };

struct SwapResult {
    Swap how;
    std::string error;
};

// Exchanges `new_folder` and `installation`, else moves the installation to
// `backup`/current_app and the new folder into its place. Denied: the user
// may not do it (EACCES, EPERM), and nothing changed.
SwapResult swap_in(const std::filesystem::path& new_folder, const std::filesystem::path& installation,
                   const std::filesystem::path& backup, const FolderCalls& calls);

// After a failed replacement that left nothing at the installation's path,
// the old copy takes the name "<folder> (previous version)" beside it, or
// in `home` when that is taken; `error` is extended by where it is. False
// when it had to stay where it is.
bool keep_old_copy(const std::filesystem::path& installation, const std::filesystem::path& old_copy,
                   const std::filesystem::path& home, const FolderCalls& calls, std::string& error);

// A new, empty folder of mode 0700 in `parent`, named `stem`-XXXXXX; the
// errno value when it cannot be made.
util::Expected<std::filesystem::path, int> make_private_folder(const std::filesystem::path& parent,
                                                               const std::string& stem);

bool denied(int err);

}  // namespace update::sys
