// The user's settings file and the save-folder check.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "util/expected.h"
#include "writer/writer.h"

namespace util::json {
struct Value;
}

namespace settings {

struct Settings {
    std::string captured_by;
    std::filesystem::path save_folder;
    bool delay = false;
    bool daily_update_check = true;

    // The defaults: empty name, $HOME/Downloads, no delay, daily check on.
    static Settings defaults();
    bool operator==(const Settings&) const = default;
};

// The reading rules shared by the file and the "set_settings" argument.
util::Expected<Settings, std::string> from_json(std::string_view json);
// The same rules over an already parsed value (a command argument); the
// messages then carry no position.
util::Expected<Settings, std::string> from_value(const util::json::Value& value);
// Compact JSON ("get_settings"/"set_settings" replies). Bytes of the name or
// the path that are not valid UTF-8 are written as U+FFFD.
std::string to_compact_json(const Settings& s);

// $XDG_CONFIG_HOME/<app id> (default ~/.config/<app id>); not created.
util::Expected<std::filesystem::path, std::string> config_dir(std::string_view app_id);

Settings load(const std::filesystem::path& config_dir);
util::Expected<void, std::string> save(const std::filesystem::path& config_dir, const Settings& s);
// Trims Unicode white space at both ends, then keeps at most the first 100
// scalar values. Bytes that are not valid UTF-8 become U+FFFD first, so the
// result is always valid UTF-8.
std::string normalize_name(std::string_view name);

// Command bodies: "get_settings" and the native step of "set_settings".
util::Expected<Settings, std::string> get_settings(std::string_view app_id);
util::Expected<Settings, std::string> set_settings(std::string_view app_id, const Settings& s);

struct Missing {
    std::filesystem::path path;
};
struct Unwritable {
    std::filesystem::path path;
    std::string system_error;
};
struct SaveFolderError {
    std::variant<Missing, Unwritable> kind;
    std::string display() const;
};

util::Expected<void, SaveFolderError> check_save_folder(const std::filesystem::path& folder);

// A path as text, every byte that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace settings
