/*
 * Plain-value helpers for recognising the settings program: comparing X display names, a quick
 * first test of a kernel process name, the executable's file name from its /proc link, and the
 * drawn part of a client-side decorated window. None of them keeps state.
 */
#include "guide/settings_program.h"

namespace guide {

namespace {

// The display name without its screen number: ":1.0" gives ":1".
std::string_view without_screen(std::string_view d) {
    const auto colon = d.rfind(':');
    if (colon == std::string_view::npos) return d;
    // The dot is searched only after the last colon, so dots in the host part stay: "a.b:1.0"
    // gives "a.b:1", and a name with no colon comes back whole.
    const auto dot = d.find('.', colon);
    return dot == std::string_view::npos ? d : d.substr(0, dot);
}

}  // namespace

bool same_display(std::string_view a, std::string_view b) {
    return without_screen(a) == without_screen(b);
}

bool comm_may_be(std::string_view comm, std::string_view executable) {
    // An empty executable never matches. A 17-byte "abcdefghijklmnopq" is compared as
    // "abcdefghijklmno"; shorter names are compared whole.
    return !executable.empty() && comm == executable.substr(0, 15);
}

std::string executable_file_name(std::string_view link_target) {
    constexpr std::string_view deleted = " (deleted)";
    // "/usr/bin/foo (deleted)" gives "foo"; a target with no slash is its own file name.
    if (link_target.ends_with(deleted)) link_target.remove_suffix(deleted.size());
    const auto slash = link_target.rfind('/');
    return std::string(slash == std::string_view::npos ? link_target : link_target.substr(slash + 1));
}

std::optional<Rect> inside_frame_extents(const Rect& bounds, std::span<const std::uint32_t> extents,
                                         double scale) {
    if (extents.size() != 4 || !(scale > 0)) return std::nullopt;
    const double left = extents[0] / scale, right = extents[1] / scale;
    const double top = extents[2] / scale, bottom = extents[3] / scale;
    // With scale 2, extents {20, 20, 10, 30} become 10, 10, 5 and 15 points, so 100 x 80 bounds
    // give Rect{x + 10, y + 5, 80, 60}. Extents that fill the whole width or height, or come out
    // NaN, give none.
    if (!(left + right < bounds.width) || !(top + bottom < bounds.height)) return std::nullopt;
    return Rect{bounds.x + left, bounds.y + top, bounds.width - left - right,
                bounds.height - top - bottom};
}

}  // namespace guide
