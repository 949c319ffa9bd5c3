/*
 * Pins down settings::normalize_name and settings::path_text. For names, each maximal byte
 * sequence that is not UTF-8 becomes U+FFFD, then Unicode White_Space is trimmed from both ends,
 * then the result is cut to its first 100 scalar values. The cut counts characters, not bytes.
 * path_text is checked for the replacement of bad bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"

namespace {

// Concatenates n copies of s. An n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";     // U+1F600, 4 bytes
const std::string kNbsp = "\xC2\xA0";              // U+00A0
const std::string kIdeoSpace = "\xE3\x80\x80";     // U+3000
const std::string kNel = "\xC2\x85";               // U+0085
const std::string kLineSep = "\xE2\x80\xA8";       // U+2028
const std::string kZeroWidth = "\xE2\x80\x8B";     // U+200B, not White_Space
// The UTF-8 form of U+FFFD, which replaces bad bytes in the expected results.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(NormalizeName, TrimsUnicodeWhiteSpaceThenKeeps100ScalarValues) {
    struct Case {
        const char* what;
        std::string in;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"only blanks", " \t\r\n\v\f", ""},
        {"ASCII blanks around", "  Ann Lee \t\n", "Ann Lee"},
        {"inner blanks stay", "Ann  \t Lee", "Ann  \t Lee"},
        {"non-ASCII white space around",
         kNbsp + kIdeoSpace + "Zo\xC3\xAB" + kNel + kLineSep + "\xE2\x80\x80\xE2\x80\x8A" + "\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80",
         "Zo\xC3\xAB"},
        {"zero width space is not white space", kZeroWidth + "A" + kZeroWidth,
         kZeroWidth + "A" + kZeroWidth},
        {"150 letters keep the first 100", repeat("a", 100) + repeat("b", 50), repeat("a", 100)},
        {"100 emoji are 400 bytes and all stay", repeat(kEmoji, 100), repeat(kEmoji, 100)},
        {"101 emoji keep 100", repeat(kEmoji, 101), repeat(kEmoji, 100)},
        {"a blank as the 100th character stays", repeat("a", 99) + " b", repeat("a", 99) + " "},
        {"trimming comes before the cut", "   " + repeat("x", 100) + "y", repeat("x", 100)},
        {"two-byte letters count once", repeat("\xC3\xA9", 120), repeat("\xC3\xA9", 100)},
    };
    // Trimming happens once, before the cut. In "a blank as the 100th character stays", 99 letters
    // plus " b" make 101 characters, and the cut keeps the blank at position 100. In "trimming
    // comes before the cut", 3 blanks, 100 x and a y trim to 101 characters, then cut to the 100
    // x.
    for (const auto& c : cases) {
        EXPECT_EQ(settings::normalize_name(c.in), c.want) << c.what;
    }
}

// Bytes that are not UTF-8 become U+FFFD (one for each maximal bad
// sequence) before trimming and cutting, so the result is always UTF-8.
TEST(NormalizeName, ReplacesBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        std::string in;
        std::string want;
    } cases[] = {
        {"lone byte", " A\xFF ", "A" + kFffd},
        {"cut sequence at the end", "A\xE2\x82", "A" + kFffd},
        {"cut sequence before ASCII", "\xE2\x82" "A", kFffd + "A"},
        {"overlong form", "\xC0\xAF", kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"bad bytes count as characters", repeat("\xFF", 120), repeat(kFffd, 100)},
    };
    // Where no valid sequence can continue, each byte counts as its own bad sequence. The
    // overlong, surrogate and beyond-U+10FFFF inputs give one U+FFFD per byte. A cut sequence at
    // the end or before ASCII gives a single one. The 120 bad bytes become 120 characters before
    // the cut to 100.
    for (const auto& c : cases) {
        EXPECT_EQ(settings::normalize_name(c.in), c.want) << c.what;
    }
}

TEST(PathText, ReplacesEveryByteThatIsNotUtf8) {
    // Valid multi-byte text passes through unchanged. Each bad run, including the cut \xE2\x82 at
    // the end, becomes one U+FFFD.
    EXPECT_EQ(settings::path_text("/home/zo\xC3\xAB/Shots"), "/home/zo\xC3\xAB/Shots");
    EXPECT_EQ(settings::path_text("/srv/a\xFF" "b/\xE2\x82"), "/srv/a" + kFffd + "b/" + kFffd);
    EXPECT_EQ(settings::path_text(""), "");
}

}  // namespace
