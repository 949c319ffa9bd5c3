// The release document: what is valid, what each key gives, and which
// download this computer takes.
#include <gtest/gtest.h>

#include <string>

#include "update/date_time.h"
#include "update/feed.h"

namespace update {
namespace {

// A valid document yields its version without a leading "v", falls back to "name" when "version"
// is absent, and carries exactly one of `platforms` or a top-level `url`.
TEST(Feed, ValidDocuments) {
    struct Case {
        std::string json;
        std::string version;
        bool platforms;
    };
    const Case cases[] = {
        {R"({"version":"0.3.0","url":"https://h/a.tar.gz","signature":"s"})", "0.3.0", false},
        {R"({"version":"v0.3.0","url":"https://h/a","signature":"s"})", "0.3.0", false},
        {R"({"name":"1.3.0-beta.1","url":"https://h/a","signature":"s"})", "1.3.0-beta.1", false},
        // null counts as absent; other keys are ignored.
        {R"({"version":"1.0.0","notes":null,"pub_date":null,"platforms":null,"url":"https://h/a",
             "signature":"s","extra":[1,{}]})", "1.0.0", false},
        // With "platforms" the top-level pair is not looked at at all.
        {R"({"version":"1.0.0","url":42,"platforms":{"linux-x86_64":{"url":"https://h/b","signature":"t","x":1}}})",
         "1.0.0", true},
        {R"({"version":"1.0.0","platforms":{}})", "1.0.0", true},
        // Of a repeated key the last one counts.
        {R"({"version":"9.9.9","version":"1.0.1","url":"https://h/a","signature":"s"})", "1.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto doc = read_feed(std::string_view(c.json));
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->version.text(), c.version);
        EXPECT_EQ(doc->platforms.has_value(), c.platforms);
        // The case whose `url` is 42 still passes, which shows the top-level pair is not read once
        // `platforms` is present.
        EXPECT_EQ(doc->url.has_value(), !c.platforms);
    }
}

TEST(Feed, InvalidDocumentsSayWhy) {
    struct Case {
        std::string json;
        std::string error;
    };
    // `version` set to null reports the same error as a missing one, and "1.0" fails for lacking a
    // third number; only the top-level URL error starts with "the release document:".
    const Case cases[] = {
        {R"([])", "the release document is not a JSON object"},
        {R"({"url":"https://h/a","signature":"s"})", "the release document has no \"version\""},
        {R"({"version":null,"url":"https://h/a","signature":"s"})", "the release document has no \"version\""},
        {R"({"version":3,"url":"https://h/a","signature":"s"})", "\"version\" is not a string"},
        {R"({"version":"1.0","url":"https://h/a","signature":"s"})", "\"version\" is not a semantic version"},
        {R"({"version":"1.0.0","notes":1,"url":"https://h/a","signature":"s"})", "\"notes\" is not a string"},
        {R"({"version":"1.0.0","pub_date":"2024-05-01","url":"https://h/a","signature":"s"})",
         "\"pub_date\" is not an RFC 3339 date-time"},
        {R"({"version":"1.0.0","signature":"s"})", "the release document has no \"url\""},
        {R"({"version":"1.0.0","url":"https://h/a"})", "the release document has no \"signature\""},
        {R"({"version":"1.0.0","url":"/relative/a","signature":"s"})",
         "the release document: \"url\" is not an absolute URL"},
        {R"({"version":"1.0.0","platforms":[]})", "\"platforms\" is not an object"},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
         "platform \"linux-x86_64\" has no \"signature\""},
        {R"({"version":"1.0.0","platforms":{"darwin-aarch64":"https://h/a"}})",
         "platform \"darwin-aarch64\" is not an object"},
    };
    // Error texts are compared whole, so any change to their wording breaks these cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto doc = read_feed(std::string_view(c.json));
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error(), c.error);
    }
}

// Uses a leap day and a leap second to show both are kept as given.
TEST(Feed, KeepsNotesAndPublicationTime) {
    auto doc = read_feed(std::string_view(
        R"({"version":"1.0.0","notes":"Fixes","pub_date":"2024-02-29T23:59:60.5+05:30","url":"https://h/a","signature":"s"})"));
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->notes, "Fixes");
    ASSERT_TRUE(doc->pub_date);
    // Fraction .5 becomes 500000000 nanoseconds, second 60 is stored unchanged, and +05:30 becomes
    // an offset of 330 minutes.
    EXPECT_EQ(*doc->pub_date, (DateTime{2024, 2, 29, 23, 59, 60, 500000000, 330}));
}

TEST(Feed, Rfc3339DateTimes) {
    // Lowercase "t" and "z" are accepted, a fraction of twelve digits is too, and offsets may
    // reach 23:59; year 2000 has a leap day because it divides by 400.
    const char* valid[] = {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-05-01T12:30:00.123456789123-00:30",
                           "2000-02-29T00:00:00+23:59"};
    for (const char* text : valid) EXPECT_TRUE(parse_rfc3339(text)) << text;
    // In order: no time, space for separator, no seconds, no offset, leap day in 2023 and in 1900
    // (divisible by 100, not 400), month 13, the 31st of April, hour 24, empty fraction, offset
    // without a colon, trailing space, two-digit year.
    const char* invalid[] = {"2024-05-01", "2024-05-01 12:30:00Z", "2024-05-01T12:30Z", "2024-05-01T12:30:00",
                             "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:30:00.Z",
                             "2024-05-01T12:30:00+0100", "2024-05-01T12:30:00Z ", "24-05-01T12:30:00Z"};
    for (const char* text : invalid) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Feed, TheDownloadForThisComputer) {
    // Keys in order of preference: the first one found under `platforms` wins.
    const std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};
    struct Case {
        std::string platforms;
        std::string target;  // empty: no download
        std::string url;
    };
    // A lone foreign platform gives no download, and when both keys are present the first key wins
    // even though it comes second in the document, so the key order decides.
    const Case cases[] = {
        {R"({"darwin-aarch64":{"url":"https://h/mac","signature":"s"}})", "", ""},
        {R"({"linux-x86_64":{"url":"https://h/plain","signature":"s"}})", "linux-x86_64", "https://h/plain"},
        {R"({"linux-x86_64":{"url":"https://h/plain","signature":"s"},
             "linux-x86_64-app":{"url":"https://h/app","signature":"s"}})",
         "linux-x86_64-app", "https://h/app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platforms);
        // The top-level pair is always present here, yet the foreign-only case still gives no
        // download, so `platforms` never falls back to it.
        auto doc = read_feed(std::string_view(R"({"version":"1.0.0","url":"https://h/top","signature":"t","platforms":)" +
                                              c.platforms + "}"));
        ASSERT_TRUE(doc) << doc.error();
        const auto d = pick_download(*doc, keys);
        if (c.target.empty()) {
            EXPECT_FALSE(d);
        } else {
            ASSERT_TRUE(d);
            EXPECT_EQ(d->target, c.target);
            EXPECT_EQ(d->url, c.url);
        }
    }
    // Without "platforms" the top-level pair serves every computer, under the first key.
    auto top = read_feed(std::string_view(R"({"version":"1.0.0","url":"https://h/top","signature":"t"})"));
    ASSERT_TRUE(top);
    // With no `platforms`, the target is the first preferred key and the URL and signature come
    // from the top level.
    const auto d = pick_download(*top, keys);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->target, "linux-x86_64-app");
    EXPECT_EQ(d->url, "https://h/top");
    EXPECT_EQ(d->signature, "t");
}

TEST(Feed, TargetKeysNameLinuxAndTheApplicationFormFirst) {
    const auto keys = target_keys();
    // Two keys on every build; their names are checked only on x86_64.
    ASSERT_EQ(keys.size(), 2u);
#if defined(__x86_64__)
    EXPECT_EQ(keys[0], "linux-x86_64-app");
    EXPECT_EQ(keys[1], "linux-x86_64");
#endif
}

// Accepted: any case of scheme, a "+" inside it, a userinfo part, and a scheme with no "//" at
// all.
TEST(Feed, AbsoluteUrls) {
    for (const char* url : {"https://example.org/a.tar.gz", "https://127.0.0.1:8443/x?y#z", "HTTPS://h",
                            "s3+x://bucket/key", "mailto:a@b", "https://user@host/"}) {
        EXPECT_TRUE(is_absolute_url(url)) << url;
    }
    // Refused: empty or relative text, no scheme or one starting with a digit, nothing or a single
    // slash after the colon, an empty host, and spaces or tabs.
    for (const char* url : {"", "/a", "a.tar.gz", "://h/a", "1https://h", "https:", "https:/h", "https://",
                            "https:///a", "https://h/a b", "https://h/\t", "https://:443/a"}) {
        EXPECT_FALSE(is_absolute_url(url)) << url;
    }
}

}  // namespace
}  // namespace update
