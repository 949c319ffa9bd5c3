/*
 * Tests recognize_with, which compares the required tags de-DE and en-US exactly against the
 * supported ones. The engine runs with only the tags it finds, and the result reports those
 * languages and a reason. When neither tag is supported the engine never runs and the reason lists
 * both missing tags. An engine failure yields "failed", which outranks a missing-language reason
 * but keeps the languages that were used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "text/ocr.h"

namespace {

using Tags = std::vector<std::string>;

// One row: the supported tags, whether the engine fails, the tags the engine must receive, and the
// expected text, languages and reason.
struct Case {
    const char* name;
    Tags supported;
    bool engine_fails;
    std::optional<Tags> engine_asked;  // none: the engine must not run
    std::string text;
    Tags languages;
    std::string reason;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecognizeWith : public testing::TestWithParam<Case> {};

TEST_P(RecognizeWith, SettlesLanguagesAndOutcome) {
    const Case& c = GetParam();
    std::optional<Tags> asked;
    // The engine returns the lower line first (top 0.6 before 0.2), so the expected "first line"
    // before "zweite Zeile" proves the items pass through reading order.
    const auto result = text::recognize_with(
        c.supported, [&](const Tags& tags) -> std::optional<std::vector<text::Item>> {
            asked = tags;
            if (c.engine_fails) return std::nullopt;
            return std::vector<text::Item>{{{0.1, 0.6, 0.5, 0.1}, "zweite Zeile"},
                                           {{0.1, 0.2, 0.5, 0.1}, "first line"}};
        });
    EXPECT_EQ(asked, c.engine_asked);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.ocr.engine, "tesseract");
    EXPECT_EQ(result.ocr.languages, c.languages);
    EXPECT_EQ(result.ocr.reason, c.reason);
}

const Tags kBoth{"de-DE", "en-US"};
const char* const kText = "first line\nzweite Zeile";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecognizeWith,
    testing::Values(
        Case{"both_supported", {"en-US", "fr-FR", "de-DE"}, false, kBoth, kText, kBoth, ""},
        Case{"only_english",
             {"en-US"},
             false,
             Tags{"en-US"},
             kText,
             {"en-US"},
             "language_missing:de-DE"},
        Case{"only_german",
             {"de-DE"},
             false,
             Tags{"de-DE"},
             kText,
             {"de-DE"},
             "language_missing:en-US"},
        Case{"neither", {"fr-FR"}, false, std::nullopt, "", {}, "language_missing:de-DE,en-US"},
        Case{"tags_compared_exactly",
             {"de-de", "en_US", "en"},
             false,
             std::nullopt,
             "",
             {},
             "language_missing:de-DE,en-US"},
        Case{"engine_error", kBoth, true, kBoth, "", kBoth, "failed"},
        Case{"engine_error_with_a_missing_language",
             {"en-US"},
             true,
             Tags{"en-US"},
             "",
             {"en-US"},
             "failed"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An empty item list is a success, not a failure: empty text, both languages and no reason.
TEST(RecognizeWith, NoItemsGiveEmptyTextAndNoReason) {
    const auto result = text::recognize_with(
        {"de-DE", "en-US"}, [](const Tags&) { return std::optional(std::vector<text::Item>{}); });
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.ocr.languages, kBoth);
    EXPECT_EQ(result.ocr.reason, "");
}

}  // namespace
