/*
 * Parameterized cases for text::reading_order as the expectations define it. Non-blank items are
 * sorted by top, then left, in IEEE 754 total order, with ties kept stable. They are then grouped
 * into lines: an item joins the current line when its vertical centre lies strictly above the
 * bottom of that line's first item. Within a line items go by left, and the texts are joined with
 * "\n" and no trailing newline.
 */
#include "text/reading_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using text::Item;

// The width is fixed at 0.1 because only left, top and height take part in the order. The bottom
// is top + height and the centre is top + height / 2.
Item item(double left, double top, double height, std::string t) {
    return Item{capture::Rect{left, top, 0.1, height}, std::move(t)};
}

struct Case {
    const char* name;
    std::vector<Item> items;
    std::string expected;
};

// A quiet NaN, and its negation, check where NaN tops and lefts fall in the total order.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadingOrder : public testing::TestWithParam<Case> {};

TEST_P(ReadingOrder, GivesTheItemsInReadingOrder) {
    EXPECT_EQ(text::reading_order(GetParam().items), GetParam().expected);
}

// Trace of the tall case. Sorted by top: tall (bottom 0.5), then centres 0.15, 0.495 and 0.5. The
// first two centres lie below 0.5 and join tall's line, which is then ordered by left 0.0, 0.5,
// 0.9. Centre 0.5 is not below 0.5, so it starts a new line. In total order -0.0 comes before
// +0.0, +NaN after infinity, and -NaN before every number. The last argument names each generated
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingOrder,
    testing::Values(
        Case{"no_items", {}, ""},
        // The line's first item ends at 0.5, past the second item's centre 0.4375.
        Case{"shared_line_left_first",
             {item(0.6, 0.25, 0.25, "right"), item(0.1, 0.3125, 0.25, "left")},
             "left\nright"},
        // 0.5 is not greater than the second item's centre 0.5: a new line.
        Case{"centre_on_bottom_starts_new_line",
             {item(0.6, 0.25, 0.25, "upper"), item(0.1, 0.375, 0.25, "lower")},
             "upper\nlower"},
        Case{"tall_first_item_takes_every_centre_above_its_bottom",
             {item(0.9, 0.0, 0.5, "tall"), item(0.5, 0.3, 0.39, "centre 0.495"),
              item(0.1, 0.4, 0.2, "centre 0.5"), item(0.0, 0.1, 0.1, "centre 0.15")},
             "centre 0.15\ncentre 0.495\ntall\ncentre 0.5"},
        // The third item's centre (0.11) lies above the second item's bottom
        // (0.14) but not above the first item's (0.1): it starts a new line.
        Case{"only_the_first_item_of_a_line_counts",
             {item(0.5, 0.0, 0.1, "A"), item(0.0, 0.04, 0.1, "B"), item(0.2, 0.06, 0.1, "C")},
             "B\nA\nC"},
        Case{"input_order_by_top_then_left",
             {item(0.1, 0.8, 0.05, "third"), item(0.1, 0.1, 0.05, "first"),
              item(0.1, 0.5, 0.05, "second")},
             "first\nsecond\nthird"},
        Case{"ties_keep_the_given_order",
             {item(0.2, 0.1, 0.05, "a"), item(0.2, 0.1, 0.05, "b"), item(0.2, 0.1, 0.05, "c")},
             "a\nb\nc"},
        Case{"blank_items_dropped_others_kept_untrimmed",
             {item(0.1, 0.1, 0.05, " \t"), item(0.1, 0.2, 0.05, "\xC2\xA0\xE3\x80\x80"),
              item(0.1, 0.3, 0.05, ""), item(0.1, 0.4, 0.05, "  x "),
              item(0.1, 0.5, 0.05, "\xE2\x80\x8B")},
             "  x \n\xE2\x80\x8B"},
        // Bytes that are no well-formed character, such as an overlong form
        // of a space, are not whitespace: the item stays.
        Case{"ill_formed_bytes_are_not_blank",
             {item(0.1, 0.1, 0.05, "\xC0\xA0"), item(0.1, 0.2, 0.05, "\xE0\x80\xA0\t")},
             "\xC0\xA0\n\xE0\x80\xA0\t"},
        Case{"negative_zero_before_positive_zero",
             {item(0.1, 0.0, 0.0, "plus"), item(0.1, -0.0, 0.0, "minus")},
             "minus\nplus"},
        Case{"nan_top_after_every_number",
             {item(0.1, kNaN, 0.05, "nan"), item(0.1, 0.9, 0.01, "number"),
              item(0.1, std::numeric_limits<double>::infinity(), 0.0, "infinity")},
             "number\ninfinity\nnan"},
        Case{"negative_nan_top_before_every_number",
             {item(0.1, 0.5, 0.05, "number"), item(0.1, -kNaN, 0.05, "negative nan")},
             "negative nan\nnumber"},
        Case{"lefts_by_total_order_within_a_line",
             {item(kNaN, 0.1, 0.1, "nan"), item(0.0, 0.1, 0.1, "plus"),
              item(-0.0, 0.1, 0.1, "minus")},
             "minus\nplus\nnan"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
