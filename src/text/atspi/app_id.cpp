#include "text/atspi/app_id.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <utility>

#include "util/linux/small_file.h"

namespace text::atspi {
namespace {

constexpr std::size_t kMaxFile = 256 * 1024;

// Files of another process, which that process may have put in place: a
// FIFO there must not stall the capture, nor a link lead elsewhere.
std::optional<std::string> read_small_file(const std::string& path) {
    auto bytes = util::read_small_file(path, kMaxFile);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view base_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> flatpak_app_name(std::string_view info) {
    bool in_application = false;
    while (!info.empty()) {
        auto nl = info.find('\n');
        std::string_view line = trim_blanks(info.substr(0, nl));
        info = nl == std::string_view::npos ? std::string_view{} : info.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_application = line == "[Application]";
            continue;
        }
        if (!in_application) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || trim_blanks(line.substr(0, eq)) != "name") continue;
        std::string_view value = trim_blanks(line.substr(eq + 1));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> launched_desktop_id(std::string_view environ, std::int32_t pid) {
    std::string_view file;
    std::optional<std::int64_t> launched_pid;
    while (!environ.empty()) {
        auto nul = environ.find('\0');
        std::string_view entry = environ.substr(0, nul);
        environ = nul == std::string_view::npos ? std::string_view{} : environ.substr(nul + 1);
        constexpr std::string_view kFile = "GIO_LAUNCHED_DESKTOP_FILE=";
        constexpr std::string_view kPid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
        if (entry.starts_with(kFile)) {
            file = entry.substr(kFile.size());
        } else if (entry.starts_with(kPid)) {
            std::string_view v = entry.substr(kPid.size());
            std::int64_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec == std::errc() && end == v.data() + v.size()) launched_pid = n;
        }
    }
    // The variables are inherited by every child; they name this process
    // only when the recorded process id is its own.
    if (file.empty() || launched_pid != pid) return std::nullopt;
    // The id of a file below an "applications" folder is its relative path
    // with "/" turned into "-".
    std::string id;
    constexpr std::string_view kApps = "/applications/";
    if (auto at = file.rfind(kApps); at != std::string_view::npos) {
        id = std::string(file.substr(at + kApps.size()));
        for (char& c : id) {
            if (c == '/') c = '-';
        }
    } else {
        id = std::string(base_name(file));
    }
    constexpr std::string_view kExt = ".desktop";
    if (!std::string_view(id).ends_with(kExt) || id.size() == kExt.size()) return std::nullopt;
    id.resize(id.size() - kExt.size());
    return id;
}

std::string map_browser_name(std::string_view name) {
    if (name == "chrome" || name == "chromium" || name == "google-chrome") {
        return "com.google.chrome";
    }
    if (name == "msedge" || name == "microsoft-edge") return "com.microsoft.edgemac";
    if (name == "firefox" || name == "firefox-esr") return "org.mozilla.firefox";
    return std::string(name);
}

std::optional<std::string> app_identifier(std::int32_t pid, const std::string& proc) {
    if (pid <= 0) return std::nullopt;
    const std::string dir = proc + "/" + std::to_string(pid);
    if (auto info = read_small_file(dir + "/root/.flatpak-info")) {
        if (auto name = flatpak_app_name(*info)) return name;
    }
    if (auto env = read_small_file(dir + "/environ")) {
        if (auto id = launched_desktop_id(*env, pid)) return map_browser_name(*id);
    }
    std::array<char, 4096> buf;
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    std::string_view exe = base_name(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    // A replaced executable reads "name (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
    if (exe.empty()) return std::nullopt;
    return map_browser_name(exe);
}

}  // namespace text::atspi
