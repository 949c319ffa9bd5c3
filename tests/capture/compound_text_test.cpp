// Window titles stored in X's compound-text encoding, read as UTF-8.
#include "capture/x11/compound_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using capture::x11::compound_text_to_utf8;

TEST(CompoundText, ReadsEachCharacterSetItKnows) {
    // `what` names the case in the failure message, since all the cases share one test.
    struct Case {
        const char* what;
        std::string ct;
        std::string text;
    } cases[] = {
        {"Latin-1 from the start", "Caf\xe9 \t\n", "Café \t\n"},
        {"ISO 8859-7 on the right", "\x1b-F\xe1\xe2", "αβ"},
        {"JIS X 0208 on the right, Latin-1 again", "\x1b$)B\xc6\xfc\xcb\xdc\x1b-A\xe9",
         "日本é"},
        {"JIS X 0208 on the left, then ASCII", "\x1b$(BF|K\\\x1b(B!", "日本!"},
        {"KS C 5601", "\x1b$)C\xc7\xd1", "한"},
        {"GB 2312", "\x1b$)A\xd6\xd0", "中"},
        {"JIS X 0201 Katakana and Roman", "\x1b)I\xb1\x1b(J\\", "ｱ¥"},
        {"UTF-8 segment", "a\x1b%G\xe2\x82\xac\x1b%@\xe9", "a€é"},
        {"extended segment", std::string("\x1b%/1\x80\x88koi8-r\x02\xc1x", 15), "аx"},
        {"direction marks", "\x9b\x32]abc\x9b]", "abc"},
        {"empty", "", ""},
    };
    // Comparing with an optional that holds the text makes a refusal fail the case rather than
    // pass as empty text. The empty case shows the difference: its input must give an empty
    // string, not nullopt.
    for (const auto& c : cases) {
        EXPECT_EQ(compound_text_to_utf8(c.ct), std::optional<std::string>(c.text)) << c.what;
    }
}

// Each input must be refused whole with nullopt, never decoded in part. For example, "a\x07" fails
// even though its "a" alone would read. Tab and newline pass in the first test, so this case
// checks a different control byte.
TEST(CompoundText, RefusesWhatItCannotRead) {
    struct Case {
        const char* what;
        std::string ct;
    } cases[] = {
        {"unknown set", "a\x1b(Zb"},
        {"escape cut short", "a\x1b$)"},
        {"another control", "a\x07"},
        {"two-byte character cut short", "\x1b$)B\xc6"},
        {"two-byte character across sides", "\x1b$)B\xc6\x7c"},
        {"0xA0 in a set of 94", "\x1b)I\xa0"},
        {"unknown encoding in an extended segment", std::string("\x1b%/1\x80\x87nosuch\x02", 13)},
        {"extended segment longer than the text", std::string("\x1b%/1\x80\xf0koi8-r\x02", 13)},
        {"ill-formed UTF-8 segment", "\x1b%G\xc3\x28\x1b%@"},
        {"unknown direction mark", "\x9b\x33]x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compound_text_to_utf8(c.ct), std::nullopt) << c.what;
    }
}

}  // namespace
