// Browser kinds and the page address of a browser window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/a11y.h"
#include "text/source.h"

namespace text::url {

enum class Kind : std::uint8_t { Chromium = 0, Safari = 1, Firefox = 2 };

// The browser kind of an application identifier (or executable name); none
// for anything that is no known browser.
std::optional<Kind> browser(std::string_view identifier);

enum class Method { Document, WebArea, AddressBar };

// One way of reading the address; none when it gives no text.
std::optional<std::string> read_url(Method method, a11y::Element& window, Deadline deadline);

struct Resolved {
    std::string url;
    std::string url_source;
    std::string url_reason;
};

// The page address of the picked window by the kind's methods in order.
Resolved resolve(std::optional<Kind> kind, a11y::Element& window, Deadline deadline);

}  // namespace text::url
