// The accessibility result and what the accessibility reader is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace text {

using Deadline = std::chrono::steady_clock::time_point;

// The accessibility text of the source window and the page address.
struct Source {
    std::string text;
    std::string reason;
    std::string url;
    std::string url_source;
    std::string url_reason;

    static Source empty(std::string text_reason, std::string url_reason);
};

// The source of a capture as the accessibility reader sees it. The area is in
// global pixels.
struct SourceDescription {
    std::int32_t pid = 0;
    std::string window_title;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1.0;
    bool window_capture = false;
};

// Reads the source window's text and page address before the deadline.
using A11yReader = std::function<Source(const SourceDescription&, Deadline)>;

}  // namespace text
