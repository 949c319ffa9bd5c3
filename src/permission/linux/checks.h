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
// the session bus without starting one. Answers within about a second, also
// when a bus is slow or stuck; the connections to both buses are kept for the
// next question while they stay open. Any thread.
std::optional<std::string> accessibility_bus_address();

// True when the accessibility bus answers and org.a11y.Status IsEnabled is
// true on the session bus. No prompt, no change of the setting. As quick as
// `accessibility_bus_address`.
bool accessibility_enabled();

// Sets org.a11y.Status IsEnabled to true on the session bus, which the
// desktop keeps as its setting and which makes toolkits and browsers offer
// their accessibility trees, then checks that the accessibility bus answers.
// About a second for each of the two. Errors: "Could not turn on
// accessibility support: {}" with the bus's reason, or "the accessibility bus
// does not answer".
util::Expected<void, std::string> enable_accessibility();

// The settings program's pages: GNOME Settings asked over D-Bus activation to
// show its Privacy page (Screen Recording) or Accessibility page.
PaneCommands gnome_settings_panes();

// The real platform: the two tests above, getpid, the GNOME Settings pages,
// and accessibility turned on by `enable_accessibility`. It offers no window
// list, so the screen-capture test is the read of the root window's pixels
// alone.
Platform platform();

}  // namespace permission::desktop
