// Drag and rectangle geometry, highlight rectangles and the capture's Meta.
#include "flow/flow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flow {

namespace {

// One coordinate of a drag in view units to image pixels.
std::uint32_t to_pixels(double c, double view, std::uint32_t image) {
    // Clamps the coordinate into the view, then scales by image/view and rounds: c = 50 in a
    // 100-wide view of a 1920-pixel image gives 960.
    c = std::clamp(c, 0.0, view);
    double v = std::round(c * static_cast<double>(image) / view);
    // A result too big for uint32 is capped before the cast, then limited to the image size, so
    // the pixel is always within 0..image.
    std::uint32_t px = v >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                         : static_cast<std::uint32_t>(v);
    return std::min(px, image);
}

// Rejects NaN and both infinities.
bool usable(double v) { return std::isfinite(v); }

// One axis of clamp_to_image: the clamped [lo, hi) or nothing when empty.
std::optional<std::pair<std::int64_t, std::int64_t>> clamp_axis(std::int32_t start,
                                                                std::uint32_t size,
                                                                std::uint32_t limit) {
    // Works in 64 bits so start + size cannot wrap: size may be up to 2^32 - 1 and start may be
    // negative.
    std::int64_t lim = limit;
    std::int64_t lo = std::clamp<std::int64_t>(start, 0, lim);
    std::int64_t hi = std::clamp<std::int64_t>(std::int64_t{start} + std::int64_t{size}, 0, lim);
    // An axis that ends before 0 or starts at or past the limit collapses, e.g. start -10, size 5
    // gives lo = hi = 0.
    if (lo >= hi) return std::nullopt;
    return std::make_pair(lo, hi);
}

}  // namespace

// Corners may come in any order: image 200x100, view 100x50, start (10, 40), end (60, 5) gives x
// 20..120 and y 10..80, so a 100x70 rectangle at (20, 10).
std::optional<capture::PixelRect> drag_to_rect(std::uint32_t image_w, std::uint32_t image_h,
                                               Point start, Point end, double view_w,
                                               double view_h) {
    if (!usable(start.x) || !usable(start.y) || !usable(end.x) || !usable(end.y)) {
        return std::nullopt;
    }
    // A view size that is zero, negative or not finite would make the scale meaningless, so it
    // gives none.
    if (!usable(view_w) || !usable(view_h) || view_w <= 0 || view_h <= 0) return std::nullopt;
    std::uint32_t x0 = to_pixels(start.x, view_w, image_w);
    std::uint32_t x1 = to_pixels(end.x, view_w, image_w);
    std::uint32_t y0 = to_pixels(start.y, view_h, image_h);
    std::uint32_t y1 = to_pixels(end.y, view_h, image_h);
    capture::PixelRect r;
    r.x = static_cast<std::int32_t>(std::min(x0, x1));
    r.y = static_cast<std::int32_t>(std::min(y0, y1));
    r.width = std::max(x0, x1) - std::min(x0, x1);
    r.height = std::max(y0, y1) - std::min(y0, y1);
    // A click without a drag, or a drag along one axis only, has no area.
    if (r.width == 0 || r.height == 0) return std::nullopt;
    return r;
}

std::optional<capture::PixelRect> clamp_to_image(const capture::PixelRect& r, std::uint32_t w,
                                                 std::uint32_t h) {
    // Either axis missing means no overlap at all; e.g. x -5, width 10 in a 100-wide image keeps x
    // 0, width 5.
    auto xs = clamp_axis(r.x, r.width, w);
    if (!xs) return std::nullopt;
    auto ys = clamp_axis(r.y, r.height, h);
    if (!ys) return std::nullopt;
    capture::PixelRect out;
    out.x = static_cast<std::int32_t>(xs->first);
    out.y = static_cast<std::int32_t>(ys->first);
    out.width = static_cast<std::uint32_t>(xs->second - xs->first);
    out.height = static_cast<std::uint32_t>(ys->second - ys->first);
    return out;
}

util::Expected<std::vector<record::Rect>, std::string> highlight_rects(
    const std::vector<HighlightRect>& rects, std::uint32_t w, std::uint32_t h) {
    // An empty list is an error, not an empty result.
    if (rects.empty()) return util::unexpected(std::string("no rectangle"));
    std::vector<record::Rect> out;
    out.reserve(rects.size());
    for (const auto& [x, y, rw, rh] : rects) {
        // Sums in 64 bits; a rectangle may end exactly on the edge (x + w == width) but must have
        // area. The first one outside fails the whole list.
        bool inside = rw > 0 && rh > 0 && std::uint64_t{x} + rw <= w && std::uint64_t{y} + rh <= h;
        if (!inside) {
            return util::unexpected("rectangle " + std::to_string(x) + "," + std::to_string(y) +
                                    "," + std::to_string(rw) + "," + std::to_string(rh) +
                                    " is outside the " + std::to_string(w) + "x" +
                                    std::to_string(h) + " capture");
        }
        out.push_back(record::Rect{x, y, rw, rh});
    }
    return out;
}

const char* mode_word(capture::Mode mode) {
    switch (mode) {
        case capture::Mode::Window:
            return "window";
        case capture::Mode::Screen:
            return "monitor";
        case capture::Mode::Region:
            break;
    }
    // Region, and any value outside the three cases, gives "region".
    return "region";
}

record::Meta meta(const record::Shutter& shutter, const capture::Capture& cap,
                  const std::string& captured_by, const record::Client& client) {
    record::Meta m;
    m.id = shutter.id;
    m.captured_at_utc = shutter.captured_at_utc;
    m.captured_by = captured_by;
    m.mode = mode_word(cap.mode);
    m.source.app_name = cap.app_name.value_or("");
    // Without a pid the record keeps its default process pid.
    if (cap.pid) m.source.process.pid = static_cast<std::uint32_t>(*cap.pid);
    m.source.process.exe_name = cap.exe_name;
    m.source.window_title = cap.window_title.value_or("");
    // The app name decides first: a window capture without one still gives "none".
    if (!cap.app_name) {
        m.source.selection = "none";
    } else if (cap.mode == capture::Mode::Window) {
        m.source.selection = "frontmost";
    } else {
        m.source.selection = "frontmost_unchecked";
    }
    m.monitor.id = cap.monitor_id;
    m.monitor.bounds = record::Bounds{cap.monitor.x, cap.monitor.y, cap.monitor.width,
                                      cap.monitor.height};
    m.monitor.scale_factor = cap.scale_factor;
    m.client = client;
    return m;
}

}  // namespace flow
