/*
 * Tests the capture flow's geometry helpers. drag_to_rect turns a drag in view coordinates into a
 * pixel rectangle of the image, scaling by image size over view size. clamp_to_image keeps the
 * part of a signed rectangle that lies inside the image. highlight_rects validates a list of
 * rectangles against the capture size. Each table case carries a name so that a failure points at
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flow/flow.h"

namespace capture {
// googletest finds PrintTo by argument-dependent lookup, so it must sit in namespace capture; it
// prints PixelRect values through debug().
void PrintTo(const PixelRect& r, std::ostream* os) { *os << debug(r); }
}  // namespace capture

namespace {

using capture::PixelRect;
using flow::Point;

// These limits feed non-finite inputs and sums that pass 32 bits into the helpers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMaxI = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinI = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kMaxU = std::numeric_limits<std::uint32_t>::max();

// The image size is in pixels, the points and view size are in view units, and want is nullopt
// where no rectangle may result.
struct DragCase {
    const char* name;
    std::uint32_t image_w, image_h;
    Point start, end;
    double view_w, view_h;
    std::optional<PixelRect> want;
};

TEST(DragToRect, MapsViewDragsToImagePixels) {
    // In the first case the scale is 2880 / 1440 = 2, so x runs from 200 to 600.5; the far edge
    // rounds up to 601, giving width 401, and y from 100 to 300 gives height 200. Start points
    // round the same way: 0.25 on a half-size view is 0.5, which becomes 1. Points outside the
    // view are clamped to it. A click, a drag less than a pixel tall, a drag wholly outside the
    // view, a view size that is not positive or not finite, a non-finite coordinate, or an empty
    // image gives no rectangle.
    const DragCase cases[] = {
        {"rounds 600.5 up", 2880, 1800, {100, 50}, {300.25, 150}, 1440, 900,
         PixelRect{200, 100, 401, 200}},
        {"reversed drag", 2880, 1800, {300.25, 150}, {100, 50}, 1440, 900,
         PixelRect{200, 100, 401, 200}},
        {"end beyond the view", 2880, 1800, {1400, 850}, {2000, 5000}, 1440, 900,
         PixelRect{2800, 1700, 80, 100}},
        {"start before the view", 2880, 1800, {-50, -50}, {10, 10}, 1440, 900,
         PixelRect{0, 0, 20, 20}},
        {"0.25 on a half-size view maps to 1", 200, 200, {0.25, 0.25}, {10, 10}, 100, 100,
         PixelRect{1, 1, 19, 19}},
        {"view larger than the image", 100, 50, {0, 0}, {399, 199}, 400, 200,
         PixelRect{0, 0, 100, 50}},
        {"click", 2880, 1800, {100, 100}, {100, 100}, 1440, 900, std::nullopt},
        {"flat drag on one pixel row", 2880, 1800, {100, 50}, {300, 50.2}, 1440, 900,
         std::nullopt},
        {"wholly beyond the right edge", 2880, 1800, {1500, 100}, {1600, 200}, 1440, 900,
         std::nullopt},
        {"view width 0", 2880, 1800, {0, 0}, {10, 10}, 0, 900, std::nullopt},
        {"negative view height", 2880, 1800, {0, 0}, {10, 10}, 1440, -900, std::nullopt},
        {"NaN view width", 2880, 1800, {0, 0}, {10, 10}, kNaN, 900, std::nullopt},
        {"infinite view height", 2880, 1800, {0, 0}, {10, 10}, 1440, kInf, std::nullopt},
        {"NaN start x", 2880, 1800, {kNaN, 0}, {10, 10}, 1440, 900, std::nullopt},
        {"NaN end y", 2880, 1800, {0, 0}, {10, kNaN}, 1440, 900, std::nullopt},
        {"infinite end x", 2880, 1800, {0, 0}, {kInf, 10}, 1440, 900, std::nullopt},
        {"minus infinite start y", 2880, 1800, {0, -kInf}, {10, 10}, 1440, 900, std::nullopt},
        {"empty image", 0, 0, {0, 0}, {10, 10}, 1440, 900, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flow::drag_to_rect(c.image_w, c.image_h, c.start, c.end, c.view_w, c.view_h),
                  c.want)
            << c.name;
    }
}

struct ClampCase {
    const char* name;
    PixelRect rect;
    std::uint32_t w, h;
    std::optional<PixelRect> want;
};

// Width and height are unsigned, so the far edge is computed past 32 bits. kMinI plus kMaxU ends
// at 2147483647, so clipping leaves 0 to 100, while kMaxI plus kMaxU starts beyond the image and
// gives nothing. A rectangle starting at the right or bottom edge, or ending at the left edge, has
// no part inside.
TEST(ClampToImage, KeepsThePartInsideTheImage) {
    const ClampCase cases[] = {
        {"left part cut", {-10, 5, 30, 10}, 100, 100, PixelRect{0, 5, 20, 10}},
        {"inside stays", {10, 20, 30, 40}, 100, 100, PixelRect{10, 20, 30, 40}},
        {"whole image", {0, 0, 100, 100}, 100, 100, PixelRect{0, 0, 100, 100}},
        {"bottom right cut", {90, 95, 50, 50}, 100, 100, PixelRect{90, 95, 10, 5}},
        {"starts at the right edge", {100, 0, 5, 5}, 100, 100, std::nullopt},
        {"starts at the bottom edge", {0, 100, 5, 5}, 100, 100, std::nullopt},
        {"width 0", {10, 10, 0, 5}, 100, 100, std::nullopt},
        {"height 0", {10, 10, 5, 0}, 100, 100, std::nullopt},
        {"ends left of the image", {-10, 0, 10, 5}, 100, 100, std::nullopt},
        {"sum past 32 bits", {kMaxI, 0, kMaxU, 1}, 100, 100, std::nullopt},
        {"huge from far left", {kMinI, 0, kMaxU, 10}, 100, 100, PixelRect{0, 0, 100, 10}},
        {"covers everything", {-5, -5, kMaxU, kMaxU}, 100, 100, PixelRect{0, 0, 100, 100}},
        {"empty image", {0, 0, 10, 10}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flow::clamp_to_image(c.rect, c.w, c.h), c.want) << c.name;
    }
}

// Valid rectangles come back unchanged and in input order as record::Rect, including duplicates
// and one that ends exactly at the far corner, since 99 + 1 = 100.
TEST(HighlightRects, AcceptsRectanglesInsideTheCaptureInOrder) {
    std::vector<flow::HighlightRect> in = {{0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40},
                                           {99, 99, 1, 1}};
    auto got = flow::highlight_rects(in, 100, 100);
    ASSERT_TRUE(got.has_value()) << got.error();
    std::vector<record::Rect> want = {{0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40},
                                      {99, 99, 1, 1}};
    EXPECT_EQ(*got, want);
}

// Only the first failing rectangle is reported, as "x,y,w,h" with the capture size. x + w may not
// exceed the width, so 1 + 100 fails; zero sizes fail; and 4294967295 + 2 must not wrap around and
// pass.
TEST(HighlightRects, NamesTheFirstInvalidRectangle) {
    struct Case {
        const char* name;
        std::vector<flow::HighlightRect> rects;
        std::uint32_t w, h;
        std::string want;
    };
    const Case cases[] = {
        {"empty list", {}, 100, 100, "no rectangle"},
        {"one pixel too wide", {{1, 0, 100, 100}}, 100, 100,
         "rectangle 1,0,100,100 is outside the 100x100 capture"},
        {"zero width", {{0, 0, 0, 10}}, 100, 100,
         "rectangle 0,0,0,10 is outside the 100x100 capture"},
        {"zero height", {{0, 0, 10, 0}}, 100, 100,
         "rectangle 0,0,10,0 is outside the 100x100 capture"},
        {"too tall", {{0, 50, 10, 51}}, 100, 100,
         "rectangle 0,50,10,51 is outside the 100x100 capture"},
        {"valid then invalid", {{0, 0, 10, 10}, {95, 0, 10, 10}, {200, 0, 1, 1}}, 100, 100,
         "rectangle 95,0,10,10 is outside the 100x100 capture"},
        {"sum past 32 bits", {{kMaxU, 0, 2, 1}}, 100, 100,
         "rectangle 4294967295,0,2,1 is outside the 100x100 capture"},
        {"empty capture", {{0, 0, 1, 1}}, 0, 0, "rectangle 0,0,1,1 is outside the 0x0 capture"},
    };
    for (const auto& c : cases) {
        auto got = flow::highlight_rects(c.rects, c.w, c.h);
        // ASSERT stops at a case that wrongly succeeds, because got.error() must not be read from
        // a value.
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
}

}  // namespace
