#include "settings/settings.h"

#include <cstdlib>
#include <system_error>

#include "util/json.h"
#include "util/linux/small_file.h"
#include "util/utf8.h"

namespace settings {

namespace {

// Written through "settings.json.tmp" beside it.
constexpr const char* kFileName = "settings.json";
constexpr std::size_t kMaxNameLength = 100;
// Four short members; a file larger than this was not written by this
// program and reads as unreadable.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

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
    // Anything but a regular file of at most kMaxFileBytes (missing,
    // unreadable, too large, a link, a folder, a device or a FIFO) reads as
    // no file.
    if (auto text = util::read_small_file(config_dir / kFileName, kMaxFileBytes)) {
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
    // A link or a FIFO planted at either name is replaced, never followed
    // or waited on.
    if (auto written = util::replace_small_file(config_dir / kFileName, bytes); !written) {
        return util::unexpected(std::move(written.error().text));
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
