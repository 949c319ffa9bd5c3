// Puts a verified update in place of the installation folder.
//
// When the user may change the folder's parent, the program does it itself:
// it unpacks into a new folder on the same file system, checks that the new
// folder holds the program and the installation is still one of its own,
// then exchanges the two folders in one step (renameat2 with
// RENAME_EXCHANGE), else moves the old one aside and the new one in.
//
// When the user may not, the replacement helper of the installation does
// the whole install as root through pkexec. It gets the archive and its
// signature, not an unpacked folder: everything a user can write may change
// while the password prompt is open, so the helper verifies what it read
// itself and unpacks into a folder of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "update/found_update.h"
#include "update/linux/root_only.h"
#include "update/linux/swap.h"
#include "util/expected.h"

namespace update::sys {

using Outcome = util::Expected<void, std::string>;

// What the helper is run with: its file, the archive file, the signature
// file (Base64 of a minisign signature file, as the feed gives it) and the
// offered version.
struct AdminRequest {
    std::filesystem::path helper;
    std::filesystem::path archive;
    std::filesystem::path signature;
    std::string version;
};

// Runs `/usr/bin/pkexec helper archive signature version` and waits for it.
Outcome run_with_pkexec(const AdminRequest& request);

struct InstallOptions {
    std::string bundle_id;              // names the desktop entry and icon of the layout
    std::filesystem::path temp_folder;  // empty: the system's temporary folder
    std::filesystem::path home;         // empty: $HOME
    FolderCalls calls = folder_calls();
    // Whether the helper may be run with administrator rights.
    std::function<Outcome(const std::filesystem::path& helper)> helper_trusted = only_root_can_change;
    std::function<Outcome(const AdminRequest&)> as_admin = run_with_pkexec;
};

// The whole install of the verified archive `bytes` of `found`. On failure
// the installation is as it was, except when the old folder could not be
// put back: it then survives as "<folder> (previous version)" beside the
// installation (or in the home folder when that name is taken), and the
// error says where.
Outcome install(const FoundUpdate& found, std::string_view bytes, const InstallOptions& options);

// The replacement helper installed with the program.
std::filesystem::path helper_path(const Installation& installation);

}  // namespace update::sys
