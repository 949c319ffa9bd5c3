// The update service that the tray's update run drives: check, download,
// verify, install, and the restart into the installed version. The program
// builds it on libcurl, libarchive and the Linux file-system calls; tests
// hand in their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "update/check.h"
#include "update/found_update.h"
#include "util/expected.h"

namespace update {

using Outcome = util::Expected<void, std::string>;

struct Service {
    // The check of the configured endpoints; also finds the installation.
    std::function<CheckResult(const CheckRequest&)> check;
    // The archive, verified against the key (Base64 of a minisign key file).
    std::function<util::Expected<std::string, std::string>(const FoundUpdate&,
                                                           const std::string& pubkey)>
        download;
    std::function<Outcome(const FoundUpdate&, const std::string& bytes, const std::string& pubkey)>
        verify;
    // Puts the archive's content in place of the installation folder.
    std::function<Outcome(const FoundUpdate&, const std::string& bytes)> install;
    // Replaces the process by `program` with the same arguments; returns
    // only when that failed.
    std::function<Outcome(const std::filesystem::path& program)> restart;
};

// The "updater" service configuration: its endpoints (strings of the
// "endpoints" array, in order) and its "pubkey".
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};
UpdaterSettings updater_settings(std::string_view updater_json);

}  // namespace update
