// What the floating guide panel shows and where each part of it goes: its
// texts, the layout of each mode from the measured sizes of its texts, the
// glyphs' strokes, the colours of the light and dark look and the arrow's
// bounce. The toolkit adapter measures, draws and places by these numbers.
//
// Coordinates inside the panel (and inside a part) start at the top-left
// corner, y growing downward; the panel is 380 x 104.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guide/guide.h"
#include "permission/permission.h"

namespace guide {

// What the panel reports back to the guide run.
enum class Action : std::uint8_t {
    Close = 0,    // the close button was pressed
    Dropped = 1,  // the program's row was dropped on a target that took it
};
using ActionCallback = std::function<void(Action)>;

enum class GlyphKind : std::uint8_t { Arrow = 0, Check = 1, Grip = 2 };

inline constexpr std::string_view kAllowedText = "Allowed";
inline constexpr std::string_view kCloseLabel = "Close";

// The message under the row for a permission and mode (Instruct or Nudge),
// with the program's name; "Allowed" for Allowed.
std::string message(permission::Permission p, PanelMode mode, std::string_view name);

// The row's accessible label.
std::string row_label(std::string_view name);

// Text styles: size in points and weight.
struct TextStyle {
    double size = 12;
    bool semibold = false;
};
inline constexpr TextStyle kAllowedStyle{15, true};
inline constexpr TextStyle kNameStyle{13, true};
inline constexpr double kMessageWrapWidth = 312;
TextStyle message_style(PanelMode mode);

struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
};

// Rounds to the nearest whole number, halves away from zero.
double round_half_away(double v);

// "Allowed": the check glyph and the label, centred together; `label` is the
// label's measured size.
struct AllowedLayout {
    Frame check;
    Frame label;
};
AllowedLayout allowed_layout(double label_width, double label_height);

// "Instruct" and "Nudge": the arrow left of a block made of the row, a gap
// and the message (wrapped at 312 points, `message_height` high), the block
// centred vertically; the close button in the top-right corner. The icon,
// name and grip frames are inside the row.
struct InstructLayout {
    Frame arrow;
    Frame row;
    Frame message;
    Frame close;
    Frame icon;
    Frame name;
    Frame grip;
};
InstructLayout instruct_layout(double message_height, double name_height);

// The row card's rounded rectangle inside a row of this size, its corner
// radius, and the close button's circle.
Frame card_rect(double width, double height);
inline constexpr double kCardRadius = 9;
Frame close_circle(double width, double height);
// The panel background's corner radius.
inline constexpr double kPanelRadius = 12;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
// One stroked polyline (round caps and joins).
using Polyline = std::vector<Point>;

// The strokes of a glyph drawn in a box of this size: the arrow's shaft and
// head (pointing up), the close button's cross, the check mark.
std::vector<Polyline> arrow_strokes(double width, double height);
std::vector<Polyline> cross_strokes(double width, double height);
Polyline check_stroke(double width, double height);
// The grip's six dots (2.5 x 2.5 ovals), two columns of three.
std::vector<Frame> grip_dots(double width, double height);
inline constexpr double kArrowLineWidth = 2.5;
inline constexpr double kCheckLineWidth = 2.5;
inline constexpr double kCrossLineWidth = 1.5;

// How far up the arrow has moved at `seconds` after the bounce began: from 0
// to 4 points in 0.8 s and back, ease in and out, over and over.
inline constexpr double kBounceHeight = 4;
inline constexpr double kBounceHalfPeriod = 0.8;
double bounce_offset(double seconds);

struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const Rgba&) const = default;
};

// The panel's colours in the light or the dark look.
struct Palette {
    Rgba background;      // the panel (made translucent only where windows can be)
    Rgba label;           // texts and the grip's dots (at 30 %)
    Rgba secondary;       // the close button's cross
    Rgba quaternary;      // the close button's circle
    Rgba separator;       // the row card's outline
    Rgba accent;          // the arrow
    Rgba green;           // the check's disc
    Rgba card;            // the row card's fill
    Rgba card_shadow;     // the row card's shadow (offset 1 down, blur 2)
    double grip_alpha = 0.3;
};
Palette palette(bool dark);
// The panel background's opacity where the desktop composites windows.
inline constexpr double kTranslucentAlpha = 0.94;

// The file the row offers when dragged: the program's desktop file under the
// installation prefix, the folder above the executable's "bin" folder; for a
// program that does not run from a "bin" folder (a build folder), the same
// file under the configured install prefix. None when that file does not
// exist.
std::optional<std::filesystem::path> desktop_file(
    const std::filesystem::path& executable, const std::filesystem::path& install_prefix,
    std::string_view app_id, const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace guide
