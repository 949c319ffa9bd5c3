#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "util/json.h"
#include "util/utf8.h"
#include "writer/writer.h"

namespace settings {

namespace {

constexpr const char* kFileName = "settings.json";
constexpr const char* kTempName = "settings.json.tmp";
constexpr std::size_t kMaxNameLength = 100;
// Four short members; a file larger than this was not written by this
// program and reads as unreadable.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

std::string errno_text(int code) { return std::system_category().message(code); }


// The four members in their order; `pretty` puts each on its own line
// indented by two spaces, with no line break after the closing brace.
std::string serialize(const Settings& s, std::string_view folder, bool pretty) {
    const char* open = pretty ? "{\n  " : "{";
    const char* sep = pretty ? ",\n  " : ",";
    const char* colon = pretty ? ": " : ":";
    std::string out = open;
    out += "\"captured_by\"";
    out += colon;
    util::json::write_string(out, util::utf8::repair(s.captured_by));
    out += sep;
    out += "\"save_folder\"";
    out += colon;
    util::json::write_string(out, folder);
    out += sep;
    out += "\"delay\"";
    out += colon;
    out += s.delay ? "true" : "false";
    out += sep;
    out += "\"daily_update_check\"";
    out += colon;
    out += s.daily_update_check ? "true" : "false";
    out += pretty ? "\n}" : "}";
    return out;
}

// The whole content of a regular file of at most kMaxFileBytes; none for
// anything else (missing, unreadable, too large, a folder, a device or a pipe
// that could block).
std::optional<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[16384];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxFileBytes) {  // it grew while being read
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

Settings Settings::defaults() {
    Settings s;
    const char* home = std::getenv("HOME");
    s.save_folder = std::filesystem::path(home ? home : "") / "Downloads";
    return s;
}

std::string normalize_name(std::string_view name) {
    std::u32string cps = util::utf8::decode_lossy(name);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && util::utf8::is_white_space(cps[begin])) ++begin;
    while (end > begin && util::utf8::is_white_space(cps[end - 1])) --end;
    if (end - begin > kMaxNameLength) end = begin + kMaxNameLength;
    return util::utf8::encode(std::u32string_view(cps).substr(begin, end - begin));
}

std::string path_text(const std::filesystem::path& p) { return util::utf8::repair(p.native()); }

std::string to_compact_json(const Settings& s) {
    return serialize(s, path_text(s.save_folder), false);
}

util::Expected<std::filesystem::path, std::string> config_dir(std::string_view app_id) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / app_id;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::filesystem::path(home) / ".config" / app_id;
    return util::unexpected(std::string(
        "cannot determine the configuration folder: neither XDG_CONFIG_HOME nor HOME is set"));
}

Settings load(const std::filesystem::path& config_dir) {
    Settings s = Settings::defaults();
    if (auto text = read_file(config_dir / kFileName)) {
        if (auto read = from_json(*text)) s = std::move(*read);
    }
    s.captured_by = normalize_name(s.captured_by);
    return s;
}

util::Expected<void, std::string> save(const std::filesystem::path& config_dir,
                                       const Settings& s) {
    Settings value = s;
    value.captured_by = normalize_name(s.captured_by);
    const std::string& folder = value.save_folder.native();
    if (!util::utf8::is_valid(folder)) {
        return util::unexpected(std::string("path contains invalid UTF-8 characters"));
    }
    std::string bytes = serialize(value, folder, true);

    if (!config_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config_dir, ec);
        if (ec) return util::unexpected(ec.message());
    }
    std::filesystem::path temp = config_dir / kTempName;
    if (auto written = writer::write_synced(temp, bytes); !written) {
        return util::unexpected(std::move(written.error().text));
    }
    std::filesystem::path file = config_dir / kFileName;
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        return util::unexpected(errno_text(errno));
    }
    return {};
}

util::Expected<Settings, std::string> get_settings(std::string_view app_id) {
    auto dir = config_dir(app_id);
    if (!dir) return util::unexpected(std::move(dir.error()));
    return load(*dir);
}

util::Expected<Settings, std::string> set_settings(std::string_view app_id, const Settings& s) {
    auto dir = config_dir(app_id);
    if (!dir) return util::unexpected(std::move(dir.error()));
    if (auto saved = save(*dir, s); !saved) return util::unexpected(std::move(saved.error()));
    return load(*dir);
}

}  // namespace settings
