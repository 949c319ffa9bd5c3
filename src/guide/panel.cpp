/*
 * Turns the guide's state into what the panel shows: the message and row texts, the rectangles of
 * each piece of content inside the panel, the strokes and dots of the drawn marks, the bounce
 * offset over time, the light and dark colours, and the launcher file to offer. Every function
 * here computes its result from its arguments and the panel constants alone, with no shared state,
 * so they can be called in any order.
 */
#include "guide/panel.h"

#include <cmath>

namespace guide {

namespace {

// Each "{}" becomes `name`, and any other brace is copied as it is: "{}. Drag" with "Foo" gives
// "Foo. Drag", and "{{}" gives "{Foo".
std::string fill(std::string_view pattern, std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += name;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// cubic-bezier(0.42, 0, 0.58, 1): the progress at time fraction u.
double ease_in_out(double u) {
    constexpr double x1 = 0.42, x2 = 0.58;
    auto coord = [](double p1, double p2, double s) {
        const double r = 1 - s;
        return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
    };
    // The curve's x grows with s: find s for x = u by halving.
    double lo = 0, hi = 1;
    // Forty halvings leave an interval of width 2^-40 around s. A u at or below 0 drives s to 0,
    // and a u at or above 1 drives it to 1.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (coord(x1, x2, mid) < u ? lo : hi) = mid;
    }
    // The curve's y uses control points 0 and 1, so the curve is symmetric: u = 0.5 gives 0.5.
    return coord(0, 1, (lo + hi) / 2);
}

}  // namespace

std::string message(permission::Permission p, PanelMode mode, std::string_view name) {
    using permission::Permission;
    // The Allowed text is the same for every permission and name.
    if (mode == PanelMode::Allowed) return std::string(kAllowedText);
    // Screen capture is refused only when the X server does not let the
    // program read the screen; the settings program has no switch for it.
    // Accessibility is turned on by the program itself; the guide waits for
    // the desktop's accessibility service to answer.
    if (p == Permission::ScreenRecording) {
        return mode == PanelMode::Instruct
                   ? fill("{} cannot read the screen. Check that you are signed in to an X11 "
                          "session and that {} runs in it.",
                          name)
                   : fill("Not allowed yet. {} still cannot read the screen.", name);
    }
    return mode == PanelMode::Instruct
               ? fill("{} asked the desktop to turn on accessibility support. Waiting for it to "
                      "start.",
                      name)
               : std::string("Not allowed yet. Accessibility support is still off.");
}

std::string row_label(std::string_view name) { return fill("{}. Drag it to copy its launcher.", name); }

TextStyle message_style(PanelMode mode) { return {12, mode == PanelMode::Nudge}; }

// Halves go away from zero: 43.5 gives 44 and -0.5 gives -1.
double round_half_away(double v) { return std::round(v); }

AllowedLayout allowed_layout(double lw, double lh) {
    // Centres the 26-point check, an 8-point gap and the label across the panel: with lw 60, x =
    // round((380 - 94) / 2) = 143. The check's top is at 104 - 39 - 26 = 39.
    const double x = round_half_away((kPanelWidth - 34 - lw) * 0.5);
    // The label's distance from the bottom edge is the value rounded, and its top follows from it:
    // with lh 17, round(43.5) = 44, so the top is 104 - 44 - 17 = 43.
    const double label_bottom_up = round_half_away((kPanelHeight - lh) * 0.5);
    return {
        {x, kPanelHeight - 39 - 26, 26, 26},
        {x + 34, kPanelHeight - label_bottom_up - lh, lw, lh},
    };
}

InstructLayout instruct_layout(double th, double nh) {
    constexpr double row_h = 44, gap = 6;
    // The row (44), the gap (6) and the message stack into one block centred in the panel: with th
    // 32 the block is 82 and its top is 11. The arrow spans the whole block.
    const double block = row_h + gap + th;
    const double top = round_half_away((kPanelHeight - block) * 0.5);
    const double name_bottom_up = round_half_away((row_h - nh) * 0.5);
    InstructLayout l;
    l.arrow = {14, top, 24, block};
    l.row = {46, top, 290, row_h};
    l.message = {52, top + row_h + gap, kMessageWrapWidth, th};
    l.close = {352, kPanelHeight - 76 - 20, 20, 20};
    // The icon, name and grip are placed inside the row, measured up from the row's bottom.
    l.icon = {8, row_h - 6 - 32, 32, 32};
    l.name = {50, row_h - name_bottom_up - nh, 212, nh};
    l.grip = {266, row_h - 14 - 16, 12, 16};
    return l;
}

// Inset 1 point on the left, top and right and 2 points at the bottom.
Frame card_rect(double w, double h) { return {1, 1, w - 2, h - 3}; }

Frame close_circle(double w, double h) { return {2, 2, w - 4, h - 4}; }

// A shaft kept 3 points from each end, and a head whose arms reach 7 points to each side and 7
// points below the tip.
std::vector<Polyline> arrow_strokes(double w, double h) {
    const double cx = w * 0.5;
    return {
        {{cx, h - 3}, {cx, 3}},
        {{cx - 7, 10}, {cx, 3}, {cx + 7, 10}},
    };
}

std::vector<Polyline> cross_strokes(double w, double h) {
    const double cx = w * 0.5, cy = h * 0.5;
    return {
        {{cx - 3.5, cy - 3.5}, {cx + 3.5, cy + 3.5}},
        {{cx - 3.5, cy + 3.5}, {cx + 3.5, cy - 3.5}},
    };
}

Polyline check_stroke(double w, double h) {
    return {{0.29 * w, 0.48 * h}, {0.44 * w, 0.64 * h}, {0.71 * w, 0.34 * h}};
}

// The width is not used. Six 2.5-point dots sit in two columns at x 2 and 7, with their bottoms 3,
// 8 and 13 points above the bottom edge.
std::vector<Frame> grip_dots(double, double h) {
    std::vector<Frame> dots;
    for (double up : {3.0, 8.0, 13.0}) {
        for (double x : {2.0, 7.0}) dots.push_back({x, h - up - 2.5, 2.5, 2.5});
    }
    return dots;
}

double bounce_offset(double seconds) {
    // Zero, negative, NaN and infinite times all give no offset.
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    const double t = std::fmod(seconds, 2 * kBounceHalfPeriod);
    // A triangle wave: u rises from 0 to 1 over the first half period and falls back over the
    // second, so the eased offset goes 0, kBounceHeight, 0 in each full period.
    const double u = t < kBounceHalfPeriod ? t / kBounceHalfPeriod
                                           : (2 * kBounceHalfPeriod - t) / kBounceHalfPeriod;
    return kBounceHeight * ease_in_out(u);
}

Palette palette(bool dark) {
    Palette p;
    if (dark) {
        p.background = {0x35 / 255.0, 0x35 / 255.0, 0x35 / 255.0, 1};
        p.label = {1, 1, 1, 0.85};
        p.secondary = {1, 1, 1, 0.55};
        p.quaternary = {1, 1, 1, 0.10};
        p.separator = {1, 1, 1, 0.10};
        p.accent = {0x78 / 255.0, 0xae / 255.0, 0xed / 255.0, 1};
        p.green = {0x33 / 255.0, 0xd1 / 255.0, 0x7a / 255.0, 1};
        p.card = {1, 1, 1, 0.12};
        p.card_shadow = {0, 0, 0, 0.35};
    } else {
        p.background = {0xf6 / 255.0, 0xf5 / 255.0, 0xf4 / 255.0, 1};
        p.label = {0, 0, 0, 0.85};
        p.secondary = {0, 0, 0, 0.50};
        p.quaternary = {0, 0, 0, 0.10};
        p.separator = {0, 0, 0, 0.10};
        p.accent = {0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0, 1};
        p.green = {0x2e / 255.0, 0xc2 / 255.0, 0x7e / 255.0, 1};
        p.card = {1, 1, 1, 1.0};
        p.card_shadow = {0, 0, 0, 0.12};
    }
    return p;
}

std::optional<std::filesystem::path> desktop_file(
    const std::filesystem::path& executable, const std::filesystem::path& install_prefix,
    std::string_view app_id, const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::filesystem::path folder = executable.parent_path();
    // An executable in a folder named bin takes that folder's parent as its prefix: /usr/bin/prog
    // looks for /usr/share/applications/ID.desktop. Any other executable falls back to
    // install_prefix.
    const std::filesystem::path prefix =
        folder.filename() == "bin" ? folder.parent_path() : install_prefix;
    if (prefix.empty()) return std::nullopt;
    std::filesystem::path file = prefix / "share" / "applications" / (std::string(app_id) + ".desktop");
    // Whether the file exists is asked of the caller's `exists`. The result is none when the
    // prefix is empty or the file is absent.
    if (!exists(file)) return std::nullopt;
    return file;
}

}  // namespace guide
