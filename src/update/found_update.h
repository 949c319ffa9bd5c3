// What a check returns when the update feed offers a newer version for this
// computer; kept by the tray item while it offers the update and copied for
// the download.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "update/date_time.h"

namespace update {

// The folder the program is installed in and the program inside it.
struct Installation {
    std::filesystem::path folder;   // "/opt/tamberlyn-screenshot"
    std::filesystem::path program;  // "/opt/tamberlyn-screenshot/bin/tamberlyn-screenshot"
    bool operator==(const Installation&) const = default;
};

struct FoundUpdate {
    std::string version;          // normalized, never a leading "v": "0.3.0-beta.1"
    std::string current_version;  // the program's version when it checked
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    std::string target;  // the target key that gave the download
    std::string download_url;
    std::string signature;  // Base64 of a minisign signature file
    std::string document;   // the feed document as received
    // The whole download's time limit; none after a check.
    std::optional<std::chrono::seconds> download_timeout;
    // The longest wait for more data of a response, from the check.
    std::chrono::seconds read_timeout{60};
    Installation installation;
};

}  // namespace update
