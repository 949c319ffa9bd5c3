// What the replacement helper does with administrator rights: the whole
// install of a downloaded archive into the installation it belongs to.
//
// The helper trusts nothing that a user can write: it takes the
// installation from its own place (<installation>/libexec/
// tamberlyn-screenshot/replace-installation) and refuses to work when that
// place could have been changed by anyone but root; it reads the archive and
// the signature into memory without following links and verifies them with
// the key compiled into it; it unpacks into a folder it makes itself beside
// the installation, where only root may write; and it removes what is left
// without following links.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "update/linux/swap.h"
#include "util/expected.h"

namespace update::sys {

struct HelperRequest {
    std::filesystem::path self;       // the helper's own file
    std::filesystem::path archive;    // the downloaded archive (tar.gz)
    std::filesystem::path signature;  // Base64 of its minisign signature file
    std::string version;              // the offered version
    std::string pubkey;               // Base64 of the minisign public-key file
    std::string bundle_id;            // names the desktop entry and icon of the layout
    // Where the old version goes when a failed replacement left nothing at
    // the installation's path and "<folder> (previous version)" is taken.
    std::filesystem::path home;
};

struct HelperCalls {
    FolderCalls folders = folder_calls();
    // Whether only root can have changed the helper and the folders above it.
    std::function<util::Expected<void, std::string>(const std::filesystem::path&)> trusted;
};

HelperCalls helper_calls();

// Verifies, unpacks with fixed modes (0755 for folders and programs, 0644
// for other files), checks, exchanges (giving the new files the owner of
// the installation folder), and cleans up. On failure the installation is
// as it was, or its old copy was kept as the error says.
util::Expected<void, std::string> replace_installation(const HelperRequest& request,
                                                       const HelperCalls& calls = helper_calls());

// A regular file of at most `limit` bytes read whole, opened without
// following a link and without opening anything else (a FIFO or a device) on
// the way.
util::Expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                           std::size_t limit);

}  // namespace update::sys
