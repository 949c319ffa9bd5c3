// Capture kinds, pixel rectangles, captured images and capture errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace capture {

enum class Mode : std::uint8_t { Region = 0, Window = 1, Screen = 2 };

// A rectangle in global pixels.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// "PixelRect { x: 10, y: 20, width: 300, height: 200 }"
std::string debug(const PixelRect& r);

// A rectangle in global points: x, y, width, height.
struct PointRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PointRect&) const = default;
};

// The box of one recognized text: left, top, width, height as fractions of
// the image's width and height, origin at the image's top-left corner.
// Not the same type as record::Rect.
struct Rect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// One window of the system's window list.
struct WindowRecord {
    std::string owner;
    std::optional<std::string> title;
    PointRect bounds;
    std::uint32_t number = 0;
    std::int32_t pid = 0;
    std::int32_t layer = 0;
};

struct Capture {
    std::string png;
    std::optional<std::string> app_name;
    std::optional<std::string> exe_name;
    std::optional<std::string> window_title;
    std::optional<std::int32_t> pid;
    PixelRect area;
    PixelRect monitor;
    double scale_factor = 1.0;
    std::uint32_t monitor_id = 0;
    Mode mode = Mode::Region;
};

struct RecordingDenied {};
struct NoWindow {};
struct Other {
    std::string text;
};

// Why a capture failed.
struct CaptureError {
    std::variant<RecordingDenied, NoWindow, Other> kind;
    // "Screen Recording is off. Allow it in Settings." and so on.
    std::string display() const;
};

}  // namespace capture
