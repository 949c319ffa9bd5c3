// The permission tests of an X11 desktop and its settings program.
#pragma once

#include <optional>
#include <string>

#include "permission/permission.h"
#include "util/expected.h"

namespace permission::desktop {

// True when the X display opens and a 1x1 area of the root window's pixels
// can be read.
bool screen_capture_preflight();

// The accessibility bus's address when org.a11y.Status IsEnabled is true on
// the session bus and the accessibility bus answers; none otherwise. Finds
// the session bus without starting one.
std::optional<std::string> accessibility_bus_address();

// True when the accessibility bus answers and org.a11y.Status IsEnabled is
// true on the session bus. No prompt, no change of the setting.
bool accessibility_enabled();

// Sets org.a11y.Status IsEnabled to true on the session bus, which the
// desktop keeps as its setting and which makes toolkits and browsers offer
// their accessibility trees. Errors: "Could not turn on accessibility
// support: {}" with the bus's reason.
util::Expected<void, std::string> enable_accessibility();

// The settings program's pages: GNOME Settings asked over D-Bus activation to
// show its Privacy page (Screen Recording) or Accessibility page.
PaneCommands gnome_settings_panes();

// The real platform: the given window list (the X11 adapter's), the two tests
// above, getpid, the GNOME Settings pages, and accessibility turned on by
// `enable_accessibility`.
Platform platform(WindowList window_list);

}  // namespace permission::desktop
