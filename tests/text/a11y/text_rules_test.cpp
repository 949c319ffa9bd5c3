#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/normalize_ws.h"
#include "text/source.h"
#include "text/url.h"

namespace {

using text::url::Kind;

TEST(SourceEmpty, HoldsBothReasonsAndNoAddress) {
    auto s = text::Source::empty("no_source_window", "address_bar_unreadable");
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.reason, "no_source_window");
    EXPECT_EQ(s.url, "");
    EXPECT_EQ(s.url_source, "none");
    EXPECT_EQ(s.url_reason, "address_bar_unreadable");
}

struct WsCase {
    const char* in;
    const char* normalized;
    const char* trimmed;
};

TEST(NormalizeWs, CollapsesEveryWhiteSpaceRun) {
    const WsCase cases[] = {
        {"", "", ""},
        {" \t\r\n ", "", ""},
        {"  one\t\ttwo\r\nthree \n", "one two three", "one\t\ttwo\r\nthree"},
        {"a\vb\fc", "a b c", "a\vb\fc"},
        // NEL, no-break space, ogham space, en quad, hair space, line and
        // paragraph separators, narrow no-break, medium math, ideographic.
        {"\u0085a\u00A0b\u1680c\u2000d\u200Ae\u2028f\u2029g\u202Fh\u205Fi\u3000",
         "a b c d e f g h i", "a\u00A0b\u1680c\u2000d\u200Ae\u2028f\u2029g\u202Fh\u205Fi"},
        // Zero-width space and the byte-order mark are not White_Space.
        {"a\u200Bb \uFEFF", "a\u200Bb \uFEFF", "a\u200Bb \uFEFF"},
        // Bytes that are not UTF-8 stay; a truncated sequence is not blank.
        {"\xFF x \xC2", "\xFF x \xC2", "\xFF x \xC2"},
        {"\xE2\x80 y", "\xE2\x80 y", "\xE2\x80 y"},
        // An overlong encoding of a space is not a space.
        {"\xC0\xA0z", "\xC0\xA0z", "\xC0\xA0z"},
        {"\xF0\x9F\x98\x80 \t \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 \xF0\x9F\x98\x80",
         "\xF0\x9F\x98\x80 \t \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::normalize_ws(c.in), c.normalized) << c.in;
        EXPECT_EQ(text::trim_ws(c.in), c.trimmed) << c.in;
    }
    EXPECT_TRUE(text::is_blank("\u3000 \u00A0"));
    EXPECT_FALSE(text::is_blank(" x "));
}

TEST(UrlBrowser, MatchesTheKnownIdentifiers) {
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"com.google.Chrome", Kind::Chromium},
        {"COM.GOOGLE.CHROME.beta", Kind::Chromium},
        {"com.google.chromex", Kind::Chromium},
        {"com.microsoft.edgemac.Dev", Kind::Chromium},
        {"chrome.exe", Kind::Chromium},
        {"MSEdge.EXE", Kind::Chromium},
        {"chrome.exe ", std::nullopt},
        {"com.apple.Safari", Kind::Safari},
        {"COM.APPLE.SAFARI", Kind::Safari},
        {"com.apple.SafariTechnologyPreview", Kind::Safari},
        {"org.mozilla.firefox", Kind::Firefox},
        {"org.mozilla.firefoxdeveloperedition", Kind::Firefox},
        {"org.mozilla.nightly", Kind::Firefox},
        {"org.mozilla.nightlyx", std::nullopt},
        {"Firefox.exe", Kind::Firefox},
        {"firefox", std::nullopt},
        {"chromium", std::nullopt},
        {"", std::nullopt},
        // Only ASCII letters are lowered: a dotless capital I stays what it is.
        {"com.google.chrome", Kind::Chromium},
        {"\xC4\xB0org.mozilla.firefox", std::nullopt},
        {"x.com.google.chrome", std::nullopt},
    };
    for (const auto& [id, kind] : cases) {
        EXPECT_EQ(text::url::browser(id), kind) << id;
    }
}

}  // namespace
