/*
 * Gives the two permissions their names and JSON forms, and works out whether each is granted.
 * Parsing runs in two steps: the whole text is parsed into a JSON tree first, and the string
 * inside it is read second. Every grant test calls the Platform's operations again, and an
 * operation left unset counts as "not granted".
 */
#include "permission/permission.h"

namespace permission {

std::string_view name(Permission p) {
    switch (p) {
        case Permission::ScreenRecording:
            return "screen_recording";
        case Permission::Accessibility:
            return "accessibility";
    }
    // This line is reached only for a value outside the two enumerators, such as a byte cast to
    // Permission. It falls back to the first name.
    return "screen_recording";
}

std::string to_json(Permission p) {
    std::string out = "\"";
    out += name(p);
    out += '"';
    return out;
}

util::Expected<Permission, std::string> permission_from_json(const util::json::Value& v) {
    using Kind = util::json::Value::Kind;
    if (v.kind != Kind::String) {
        return util::unexpected("invalid type: " + v.describe() + ", expected string");
    }
    if (v.text == name(Permission::ScreenRecording)) return Permission::ScreenRecording;
    if (v.text == name(Permission::Accessibility)) return Permission::Accessibility;
    return util::unexpected("unknown variant `" + v.text +
                            "`, expected `screen_recording` or `accessibility`");
}

util::Expected<Permission, std::string> permission_from_json(std::string_view json) {
    auto value = util::json::parse(json);
    if (!value) return util::unexpected(value.error());
    auto p = permission_from_json(*value);
    // A fault from the parser is passed on unchanged. A well-formed text with the wrong value gets
    // the position of the tree's end appended.
    if (!p) return util::unexpected(util::json::at(p.error(), value->end));
    return p;
}

std::string to_json(const PermissionStatus& s) {
    std::string out = "{\"screen_recording\":";
    out += s.screen_recording ? "true" : "false";
    out += ",\"accessibility\":";
    out += s.accessibility ? "true" : "false";
    out += '}';
    return out;
}

bool granted(const Platform& platform, Permission p) {
    // If `trusted` is unset, the answer is false.
    if (p == Permission::Accessibility) return platform.trusted && platform.trusted();

    // Another process's ordinary window whose title can be read shows that
    // the screen may be recorded; otherwise the system's own answer decides.
    if (platform.window_list) {
        auto windows = platform.window_list(kAllWindows);
        // If the window list fails, its error is dropped and the preflight decides.
        if (windows) {
            // Without own_pid, `own` is -1, so only windows reporting pid -1 are passed over as
            // this process's own.
            const std::int32_t own = platform.own_pid ? platform.own_pid() : -1;
            for (const auto& w : *windows) {
                if (w.pid != own && w.layer == 0 && w.title.has_value()) return true;
            }
        }
    }
    // The system's test also runs when the window list was set but showed no readable foreign
    // title.
    return platform.preflight && platform.preflight();
}

PermissionStatus permission_status(const Platform& platform) {
    PermissionStatus s;
    s.screen_recording = granted(platform, Permission::ScreenRecording);
    s.accessibility = granted(platform, Permission::Accessibility);
    return s;
}

}  // namespace permission
