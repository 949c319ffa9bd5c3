// What the running system tells about itself for the record: the kernel's
// version and the time zone.
#include "host/host.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include "util/linux/small_file.h"

namespace host {

std::string kernel_version(std::string_view release) {
    std::uint32_t nums[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (pos >= release.size() || release[pos] < '0' || release[pos] > '9') break;
        std::uint64_t v = 0;
        while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
            v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(release[pos] - '0'),
                                        std::numeric_limits<std::uint32_t>::max());
            ++pos;
        }
        nums[i] = static_cast<std::uint32_t>(v);
        // A number continues the version only after a point.
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return std::to_string(nums[0]) + "." + std::to_string(nums[1]) + "." +
           std::to_string(nums[2]);
}

namespace {

// Compiled zones take some KiB, and the file naming the zone one line.
constexpr std::size_t kMaxZoneFile = std::size_t{1} << 20;

// "posix/Europe/Berlin" and "right/Europe/Berlin" name the zone Europe/Berlin.
std::string without_variant(std::string name) {
    for (std::string_view prefix : {"posix/", "right/"}) {
        if (name.starts_with(prefix)) return name.substr(prefix.size());
    }
    return name;
}

// The part of a path after its "zoneinfo/" folder, or the empty text.
std::string below_zoneinfo(const std::string& path) {
    static constexpr std::string_view kFolder = "zoneinfo/";
    auto at = path.rfind(kFolder);
    if (at == std::string::npos) return {};
    return without_variant(path.substr(at + kFolder.size()));
}

// True for a compiled zone file (they all begin with "TZif"). Zone names are
// links into the zone folder as often as not, so links are followed; a name
// that stands for anything but a regular file, or a file far larger than a
// zone's, is no zone.
bool is_zone_file(const std::filesystem::path& p) {
    auto bytes = util::read_small_file(p, kMaxZoneFile, util::Links::Follow);
    return bytes && bytes->starts_with("TZif");
}

// A zone name as TZ may give it: path components of letters, digits, "_", "-", "+".
bool plausible_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '+' || c == '.';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

// The zone that the TZ value names, or the empty text when it names none
// (unset, empty, or a rule such as "CET-1CEST,M3.5.0,M10.5.0/3").
std::string zone_from_tz(std::string value, const std::string& zoneinfo_dir) {
    if (value.starts_with(':')) value.erase(0, 1);
    if (value.empty()) return {};
    if (value.front() == '/') {
        std::string name = below_zoneinfo(value);
        return plausible_name(name) && is_zone_file(value) ? name : std::string();
    }
    if (!plausible_name(value)) return {};
    if (!is_zone_file(std::filesystem::path(zoneinfo_dir) / value)) return {};
    return without_variant(value);
}

std::string trimmed_first_line(const std::string& path) {
    auto bytes = util::read_small_file(path, kMaxZoneFile, util::Links::Follow);
    if (!bytes) return {};
    std::string line = bytes->substr(0, bytes->find('\n'));
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && is_space(line.back())) line.pop_back();
    std::size_t lead = 0;
    while (lead < line.size() && is_space(line[lead])) ++lead;
    return line.substr(lead);
}

}  // namespace

ZoneSources system_zone_sources() {
    ZoneSources src;
    if (const char* tz = std::getenv("TZ")) src.tz = tz;
    if (const char* dir = std::getenv("TZDIR"); dir && *dir) src.zoneinfo_dir = dir;
    return src;
}

std::string zone_name(const ZoneSources& src) {
    if (src.tz) {
        std::string name = zone_from_tz(*src.tz, src.zoneinfo_dir);
        if (!name.empty()) return name;
    }
    std::error_code ec;
    auto target = std::filesystem::read_symlink(src.localtime, ec);
    if (!ec) {
        std::string name = below_zoneinfo(target.string());
        if (!name.empty()) return name;
    }
    return trimmed_first_line(src.timezone_file);
}

record::Client client(const std::string& app_name, const std::string& app_version) {
    // The local time's offset first, so that it belongs to the moment of the call.
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    long east_seconds = 0;
    if (localtime_r(&now, &local) != nullptr) east_seconds = local.tm_gmtoff;

    record::Client c;
    c.os = "linux";
    struct utsname names {};
    c.os_version = uname(&names) == 0 ? kernel_version(names.release) : kernel_version("");
    c.app_name = app_name;
    c.app_version = app_version;
    c.timezone = zone_name(system_zone_sources());
    c.timezone_offset_minutes = static_cast<std::int32_t>(-east_seconds / 60);
    return c;
}

}  // namespace host
