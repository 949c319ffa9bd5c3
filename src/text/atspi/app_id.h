// The application identifier of a process, as the browser kinds expect it:
// the Flatpak application id, else the desktop-file id it was started from,
// else its executable name; the names of the common browsers are mapped to
// their identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text::atspi {

// The identifier of process `pid`, read below `proc` (the proc file system).
std::optional<std::string> app_identifier(std::int32_t pid, const std::string& proc = "/proc");

// The "name" of the "[Application]" group of a .flatpak-info file.
std::optional<std::string> flatpak_app_name(std::string_view info);

// The desktop-file id that GIO recorded in a process environment (entries
// separated by NUL) when it started that very process.
std::optional<std::string> launched_desktop_id(std::string_view environ, std::int32_t pid);

// A browser's executable or desktop-file name mapped to the browser's
// identifier; any other name is returned as it is.
std::string map_browser_name(std::string_view name);

}  // namespace text::atspi
