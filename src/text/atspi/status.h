// The switch of the desktop's accessibility service on the session bus.
#pragma once

#include <optional>
#include <string>

namespace text::atspi {

// The address of the accessibility bus when the bus answers and
// org.a11y.Status IsEnabled is true; none otherwise.
std::optional<std::string> enabled_bus_address();

// Asks for org.a11y.Status IsEnabled = true; the outcome is not reported.
void enable_accessibility();

}  // namespace text::atspi
