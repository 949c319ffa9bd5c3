// The accessibility reader: finds the window of the source application that
// matches a capture, gathers the texts of its elements inside the captured
// area and reads the page address of a browser. It is written over a small
// element interface so that the platform supplies only the requests; the
// AT-SPI adapter (text/atspi/reader.h) binds it to the real desktop as
// `text::a11y::read`.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/source.h"

namespace text::a11y {

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

// A URL value (as opposed to a plain text value).
struct Url {
    std::string text;
};

// A value of a type the reader has no use for (a number, a boolean ...).
struct OtherValue {};

class Element;
using ElementPtr = std::unique_ptr<Element>;
using Elements = std::vector<ElementPtr>;

// The value of an attribute. Elements handed out in a value belong to the
// caller and are released when dropped.
using Value = std::variant<std::string, Url, Point, Size, ElementPtr, Elements, OtherValue>;

// One element of another application's accessibility tree. Attribute names
// are the reader's words: "AXRole", "AXSubrole", "AXTitle", "AXValue",
// "AXDescription", "AXPosition", "AXSize", "AXChildren", "AXWindows",
// "AXFocusedWindow", "AXMainWindow", "AXDocument", "AXURL".
class Element {
public:
    virtual ~Element() = default;
    // The attribute's value; none when the request fails or there is none.
    virtual std::optional<Value> attr(std::string_view name) = 0;
    // Writes a boolean attribute; false when the request fails.
    virtual bool set(std::string_view name, bool value) = 0;
    // True when both handles name the same element.
    virtual bool equals(const Element& other) const = 0;
};

// What the reader needs besides the elements.
class Platform {
public:
    virtual ~Platform() = default;
    // True when this program may read other applications' elements.
    virtual bool trusted() = 0;
    // The longest wait of every later request to another application.
    virtual void set_timeout(double seconds) = 0;
    // The application element of a process; its reads fail when the process
    // has none.
    virtual ElementPtr application(std::int32_t pid) = 0;
    // The application identifier of a process (none when it is unknown).
    virtual std::optional<std::string> identifier(std::int32_t pid) = 0;
};

// The role word of a notebook page's tab. Its own extent is the tab alone;
// the page it holds is its child and lies elsewhere.
inline constexpr std::string_view kPageTabRole = "page tab";

// A rectangle in global pixels.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One window of the source application, weighed when the window is picked.
struct Candidate {
    std::string title;
    Rect frame;  // all zero when unknown
    int focus = 2;  // 0 focused window, 1 main window, 2 otherwise
};

// The key of a candidate; see `pick`.
struct PickKey {
    int title_rank = 2;
    int frame_rank = 2;
    int focus = 2;
    double overlap = 0;
};

// --- Element operations ---------------------------------------------------

std::optional<Value> attr(Element& e, std::string_view name);
// The attribute's value when it is a text.
std::optional<std::string> string(Element& e, std::string_view name);
// The attribute's value when it is a list of elements, else an empty list.
Elements children(Element& e, std::string_view name = "AXChildren");
// "AXPosition" and "AXSize" multiplied by the scale; none when either is
// missing or of another type.
std::optional<Rect> frame(Element& e, double scale);
// Breadth-first search below `start` (not tested itself) for the first
// element whose "AXRole" is one of `roles` and that `accept`, when given,
// takes, to depth 12; an element passed over is searched below like any
// other. Nothing is found once the deadline has been reached.
ElementPtr find(Element& start, std::initializer_list<std::string_view> roles, Deadline deadline,
                const std::function<bool(Element&)>& accept = {});

// --- Geometry ---------------------------------------------------------------

// Area of the intersection of two rectangles, each side clamped at 0; a
// value that is not a number is ignored by the minimum and maximum.
double intersection_area(const Rect& a, const Rect& b);

// --- Window pick ------------------------------------------------------------

PickKey pick(const Candidate& c, const SourceDescription& source);
// True when `a` ranks before `b` (title rank, frame rank, focus, then the
// greater overlap by the IEEE 754 total order).
bool better(const PickKey& a, const PickKey& b);
// The index of the picked candidate; none when no candidate may be picked.
std::optional<std::size_t> choose(const std::vector<Candidate>& candidates,
                                  const SourceDescription& source);
// Reads the application's windows and picks the source window.
ElementPtr source_window(Element& app, const SourceDescription& source);

// --- Walk -------------------------------------------------------------------

struct Gathered {
    std::vector<std::string> texts;  // untrimmed, in document order
    bool timed_out = false;
};

// Depth-first walk of the window's elements inside the capture area. An
// element whose frame lies outside the area is skipped with everything below
// it, except a page tab whose children's frames, united, reach into the area.
Gathered walk(Element& window, const SourceDescription& source, Deadline deadline);

// --- Reader -----------------------------------------------------------------

// Reads the source window's text and page address over `platform`. Never
// fails: every situation ends in the outcome words of `Source`.
Source read_with(Platform& platform, const SourceDescription& source, Deadline deadline);

}  // namespace text::a11y
