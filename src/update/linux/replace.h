// Puts an update in place of the installation folder: unpack into a new
// folder on the same file system, then exchange the two folders in one step
// (renameat2 with RENAME_EXCHANGE), else move the old one aside and the new
// one in; when the user may not change the folder's parent, the same is done
// by the replacement helper with administrator rights (pkexec).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "update/found_update.h"
#include "util/expected.h"

namespace update::sys {

using Outcome = util::Expected<void, std::string>;

// The calls a replacement makes, so that tests can make them fail.
struct ReplaceCalls {
    // 0 or the errno value.
    std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Runs `helper new_folder installation backup` with administrator rights
    // and waits for it.
    std::function<Outcome(const std::filesystem::path& helper, const std::filesystem::path& new_folder,
                          const std::filesystem::path& installation,
                          const std::filesystem::path& backup)>
        as_admin;
};

// renameat2, rename and pkexec.
ReplaceCalls system_calls();

struct InstallOptions {
    std::filesystem::path temp_folder;  // empty: the system's temporary folder
    std::filesystem::path home;         // empty: $HOME
    ReplaceCalls calls = system_calls();
};

// The whole install of verified archive bytes. On failure the installation
// is as it was, except when the old folder could not be put back: it then
// survives as "<folder> (previous version)" beside the installation (or in
// the home folder when that name is taken), and the error says where.
Outcome install(const Installation& installation, std::string_view bytes,
                const InstallOptions& options = {});

// The replacement helper installed with the program.
std::filesystem::path helper_path(const Installation& installation);

// What the helper does: exchange `new_folder` and `installation` (giving the
// new files the owner of the installation folder when it runs as root), or
// else move the installation into `backup`/current_app and the new folder
// into its place, moving it back if that fails; then the old copy is
// removed.
Outcome replace_as_helper(const std::filesystem::path& new_folder,
                          const std::filesystem::path& installation,
                          const std::filesystem::path& backup, const ReplaceCalls& calls);

}  // namespace update::sys
