// The status line: the status item's cut text and the tray tooltip.
#include <gtest/gtest.h>

#include <string>

#include "main/app_fixture.h"
#include "main/setup.h"
#include "main/tray.h"

namespace app::test {
namespace {

// Suffix appended by the status item cut. It counts in the expected texts as three bytes.
const std::string kEllipsis = "\xE2\x80\xA6";

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Cut {
    const char* name;
    std::string text;
    std::string shown;
};

// The limit counts characters, not bytes: 81 four-byte characters keep 80 of them plus the
// ellipsis. With 79 'a' and two four-byte characters, 81 in all, the second one is cut. Invalid
// bytes and a truncated sequence at the end become the replacement character EF BF BD.
TEST(StatusItemText, CutsAfterEightyCharactersNeverInsideOne) {
    const std::string two = "\xC3\xA9";             // é
    const std::string three = "\xE2\x82\xAC";       // €
    const std::string four = "\xF0\x9F\x93\xB8";    // camera emoji
    const Cut cases[] = {
        {"empty", "", ""},
        {"80 ascii", times("a", 80), times("a", 80)},
        {"81 ascii", times("a", 81), times("a", 80) + kEllipsis},
        {"80 two-byte", times(two, 80), times(two, 80)},
        {"81 two-byte", times(two, 81), times(two, 80) + kEllipsis},
        {"81 three-byte", times(three, 81), times(three, 80) + kEllipsis},
        {"80 four-byte", times(four, 80), times(four, 80)},
        {"81 four-byte", times(four, 81), times(four, 80) + kEllipsis},
        {"79 ascii then a four-byte pair", times("a", 79) + four + four,
         times("a", 79) + four + kEllipsis},
        {"a byte that is not UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a cut-off sequence at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
    };
    for (const Cut& c : cases) {
        EXPECT_EQ(status_item_text(c.text), c.shown) << c.name;
    }
}

// The title line is always first. An empty note or an empty text adds no line, so both empty
// leaves only the title.
TEST(StatusTooltip, DropsEmptyLines) {
    struct Case {
        const char* note;
        const char* text;
        const char* tooltip;
    } cases[] = {
        {"", "Ready", "Tamberlyn Screenshot\nReady"},
        {"Hotkey not available: Ctrl+Shift+2 (taken)", "Ready",
         "Tamberlyn Screenshot\nHotkey not available: Ctrl+Shift+2 (taken)\nReady"},
        {"", "", "Tamberlyn Screenshot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_tooltip("Tamberlyn Screenshot", c.note, c.text), c.tooltip) << c.text;
    }
}

using SetStatus = AppTest;

TEST_F(SetStatus, DoesNothingBeforeTheTrayExists) {
    // Without a tray, `set_status` changes neither menu items nor tooltip.
    set_status(app(), "Error: early");
    EXPECT_TRUE(shell().items.empty());
    EXPECT_EQ(shell().tooltip, "");
}

TEST_F(SetStatus, ItemShowsTheCutTextAndTheTooltipTheWholeOne) {
    ASSERT_TRUE(setup(app()));
    // 107 characters: the item shows the first 80 plus the ellipsis, and the tooltip shows all of
    // them after the title.
    const std::string text = "Error: " + times("x", 100);
    set_status(app(), text);
    EXPECT_EQ(shell().item("status")->text, text.substr(0, 80) + kEllipsis);
    EXPECT_EQ(shell().tooltip, "Tamberlyn Screenshot\n" + text);
}

}  // namespace
}  // namespace app::test
