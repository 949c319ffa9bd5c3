#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fake_tree.h"
#include "text/a11y.h"

namespace {

using text::SourceDescription;
using text::a11y::Candidate;
using text::a11y::Rect;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SourceDescription source(std::string title, Rect area, bool window_capture = false,
                         double scale = 1.0) {
    SourceDescription s;
    s.pid = 42;
    s.window_title = std::move(title);
    s.x = area.x;
    s.y = area.y;
    s.width = area.width;
    s.height = area.height;
    s.scale = scale;
    s.window_capture = window_capture;
    return s;
}

TEST(Intersection, ClampsEachSideAndIgnoresNaN) {
    const Rect area{100, 100, 200, 100};
    EXPECT_EQ(text::a11y::intersection_area({150, 120, 100, 50}, area), 5000.0);
    EXPECT_EQ(text::a11y::intersection_area({0, 0, 100, 100}, area), 0.0);  // touching corner
    EXPECT_EQ(text::a11y::intersection_area({400, 0, 10, 500}, area), 0.0);  // both sides negative
    EXPECT_EQ(text::a11y::intersection_area({0, 0, 0, 0}, area), 0.0);
    // A width that is not a number leaves the area's own right edge.
    EXPECT_EQ(text::a11y::intersection_area({150, 100, kNaN, 100}, area), 150.0 * 100.0);
}

struct KeyCase {
    const char* what;
    const char* source_title;
    bool window_capture;
    Candidate c;
    int title_rank;
    int frame_rank;
    double overlap;
};

TEST(Pick, RanksTitleFrameAndOverlap) {
    const Rect area{100, 100, 400, 300};
    const KeyCase cases[] = {
        {"exact title", "Report", false, {"Report", {0, 0, 0, 0}, 2}, 0, 2, 0},
        {"title with suffix", "Report", false, {"Report - Editor", {0, 0, 0, 0}, 2}, 1, 2, 0},
        {"suffix needs the blanks", "Report", false, {"Report-Editor", {}, 2}, 2, 2, 0},
        {"suffix alone", "Report", false, {"Report - ", {}, 2}, 1, 2, 0},
        {"prefix is not enough", "Report", false, {"Report", {}, 2}, 0, 2, 0},
        {"case matters", "Report", false, {"report", {}, 2}, 2, 2, 0},
        {"empty source title", "", false, {"", {}, 2}, 2, 2, 0},
        {"empty source title, suffix", "", false, {" - x", {}, 2}, 2, 2, 0},
        {"overlap", "", false, {"", {0, 0, 200, 200}, 2}, 2, 1, 100.0 * 100.0},
        {"window off by exactly 2", "", true, {"", {102, 98, 402, 298}, 2}, 2, 0, 398.0 * 296.0},
        {"window off by 2.5 in x", "", true, {"", {102.5, 100, 400, 300}, 2}, 2, 1, 397.5 * 300.0},
        {"window off by 2.5, outside", "", true, {"", {102.5, 1000, 400, 300}, 2}, 2, 2, 0},
        {"matching frame, region capture", "", false, {"", {100, 100, 400, 300}, 2}, 2, 1,
         400.0 * 300.0},
        {"NaN frame never matches", "", true, {"", {kNaN, 100, 400, 300}, 2}, 2, 1, 400.0 * 300.0},
    };
    for (const auto& c : cases) {
        auto k = text::a11y::pick(c.c, source(c.source_title, area, c.window_capture));
        EXPECT_EQ(k.title_rank, c.title_rank) << c.what;
        EXPECT_EQ(k.frame_rank, c.frame_rank) << c.what;
        EXPECT_EQ(k.overlap, c.overlap) << c.what;
        EXPECT_EQ(k.focus, c.c.focus) << c.what;
    }
}

struct ChooseCase {
    const char* what;
    const char* source_title;
    bool window_capture;
    std::vector<Candidate> candidates;
    std::optional<std::size_t> picked;
};

TEST(Choose, PicksBySmallestKeyThenListOrder) {
    const Rect area{100, 100, 400, 300};
    const Rect inside{150, 150, 100, 100};
    const Rect outside{1000, 1000, 100, 100};
    const ChooseCase cases[] = {
        {"exact title outside beats suffixed title inside", "T", false,
         {{"T - Browser", inside, 0}, {"T", outside, 2}}, 1},
        {"suffixed title outside cannot be picked", "T", false, {{"T - Browser", outside, 0}},
         std::nullopt},
        {"nothing overlaps", "", false, {{"a", outside, 0}, {"b", {}, 1}}, std::nullopt},
        {"complete tie: first in list", "", false, {{"a", inside, 2}, {"b", inside, 2}}, 0},
        {"frame match beats focus", "", true,
         {{"", {150, 150, 300, 200}, 0}, {"", {101, 99, 401, 299}, 2}}, 1},
        {"focused beats main beats other", "", false,
         {{"", inside, 2}, {"", inside, 1}, {"", inside, 0}}, 2},
        {"main beats other", "", false, {{"", inside, 2}, {"", inside, 1}}, 1},
        {"greater overlap wins", "", false,
         {{"", {150, 150, 10, 10}, 2}, {"", {150, 150, 50, 50}, 2}, {"", {150, 150, 20, 20}, 2}},
         1},
        {"a frame of infinite extent covers the area", "", false,
         {{"", {150, 150, 10, 10}, 2}, {"", {-kInf, -kInf, kInf, kInf}, 2}}, 1},
        {"title rank before frame rank", "Doc", true,
         {{"Doc - App", {100, 100, 400, 300}, 0}, {"Doc", inside, 2}}, 1},
        {"no windows", "T", false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::a11y::choose(c.candidates, source(c.source_title, area, c.window_capture)),
                  c.picked)
            << c.what;
    }
}

TEST(Choose, OverlapComparesByTotalOrder) {
    // An infinitely wide, zero-high frame overlaps by NaN, which the total
    // order puts above every number; -0 lies below +0.
    auto k = text::a11y::pick({"", {0, 0, kInf, 0}, 2}, source("", {0, 0, kInf, kInf}));
    EXPECT_TRUE(std::isnan(k.overlap));
    EXPECT_EQ(k.frame_rank, 2);
    using text::a11y::better;
    using text::a11y::PickKey;
    EXPECT_TRUE(better(PickKey{2, 1, 2, kNaN}, PickKey{2, 1, 2, kInf}));
    EXPECT_FALSE(better(PickKey{2, 1, 2, kInf}, PickKey{2, 1, 2, kNaN}));
    EXPECT_TRUE(better(PickKey{2, 1, 2, 0.0}, PickKey{2, 1, 2, -0.0}));
    EXPECT_FALSE(better(PickKey{2, 1, 2, 5.0}, PickKey{2, 1, 2, 5.0}));
    EXPECT_TRUE(better(PickKey{2, 1, 1, 0.0}, PickKey{2, 1, 2, 9.0}));
}

class SourceWindow : public ::testing::Test {
protected:
    void SetUp() override { fake::counters() = {}; }
    void TearDown() override { EXPECT_EQ(fake::counters().live, 0); }
};

TEST_F(SourceWindow, ReadsWindowsFocusAndScaledFrames) {
    auto app = fake::node("app");
    auto w1 = fake::node("w1", Rect{0, 0, 50, 50});
    auto w2 = fake::node("w2", Rect{60, 60, 50, 50});
    auto w3 = fake::node("w3", Rect{60, 60, 50, 50});
    w1->attrs["AXTitle"] = std::string("Other");
    w2->attrs["AXTitle"] = std::string("Main");
    w3->attrs["AXTitle"] = text::a11y::OtherValue{};
    app->attrs["AXWindows"] = std::vector<fake::NodePtr>{w1, w2, w3};
    app->attrs["AXMainWindow"] = w3;
    app->attrs["AXFocusedWindow"] = w2;
    fake::Handle h(app);

    // At scale 2 the windows w2 and w3 cover 120..220, inside the area.
    auto picked = text::a11y::source_window(h, source("", {120, 120, 100, 100}, false, 2.0));
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->equals(fake::Handle(w2)));

    app->attrs.erase("AXFocusedWindow");
    picked = text::a11y::source_window(h, source("", {120, 120, 100, 100}, false, 2.0));
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->equals(fake::Handle(w3)));

    // At scale 1 nothing lies in the area and no title matches.
    EXPECT_FALSE(text::a11y::source_window(h, source("Main - x", {120, 120, 100, 100})));
    // The title alone picks the window, and a title that is no text is empty.
    picked = text::a11y::source_window(h, source("Other", {120, 120, 100, 100}));
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->equals(fake::Handle(w1)));
}

TEST_F(SourceWindow, WindowsThatAreNoListOrFramesOfOtherTypesCountAsMissing) {
    auto app = fake::node("app");
    app->attrs["AXWindows"] = std::string("not a list");
    fake::Handle h(app);
    EXPECT_FALSE(text::a11y::source_window(h, source("", {0, 0, 100, 100})));

    auto w = fake::node("w");
    w->attrs["AXPosition"] = text::a11y::Size{0, 0};  // wrong type
    w->attrs["AXSize"] = text::a11y::Size{100, 100};
    app->attrs["AXWindows"] = std::vector<fake::NodePtr>{w};
    // The frame is unknown, so it is all zeros and lies outside the area.
    EXPECT_FALSE(text::a11y::source_window(h, source("", {0, 0, 100, 100})));
    EXPECT_FALSE(text::a11y::frame(*std::make_unique<fake::Handle>(w), 1.0));
}

}  // namespace
