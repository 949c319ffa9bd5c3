// The running system's part of the record: the kernel's version and the time
// zone, read from uname, the TZ variable and the system's zone files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record/record.h"

namespace host {

// The record's client part: this system and the program's name and version.
record::Client client(const std::string& app_name, const std::string& app_version);

// The pieces of client(), open to tests.

// "major.minor.patch" from a kernel release such as "6.1.0-18-amd64"; missing
// numbers are 0.
std::string kernel_version(std::string_view release);

// Where the system time zone's name is looked up, in this order.
struct ZoneSources {
    std::optional<std::string> tz;               // the TZ variable, when set
    std::string localtime = "/etc/localtime";    // a symlink into the zone folder
    std::string timezone_file = "/etc/timezone"; // one line holding the name
    std::string zoneinfo_dir = "/usr/share/zoneinfo";
};
// The sources of this process: TZ, TZDIR and the system files.
ZoneSources system_zone_sources();
// The IANA name of the time zone, or the empty text when it is unknown.
std::string zone_name(const ZoneSources& src);

}  // namespace host
