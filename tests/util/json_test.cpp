#include "util/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using util::json::parse;
using util::json::Value;

TEST(Json, KeepsMembersInOrderWithDuplicatesAndNumberText) {
    auto v = parse(R"( {"b": 1.50, "a": [true, null, "x"], "b": -0} )");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->kind, Value::Kind::Object);
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[0].value.text, "1.50");
    EXPECT_FALSE(v->members[0].value.is_integer());
    EXPECT_EQ(v->members[1].value.items.size(), 3u);
    EXPECT_EQ(v->members[2].key, "b");
    EXPECT_EQ(v->members[2].value.text, "-0");
}

TEST(Json, DecodesEscapesAndSurrogatePairs) {
    auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Json, RejectsMalformedInputWithPosition) {
    struct Case {
        std::string input;
        std::string error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,\n2", "EOF while parsing a list at line 2 column 1"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.input);
        ASSERT_FALSE(v) << c.input;
        EXPECT_EQ(v.error(), c.error) << c.input;
    }
}

TEST(Json, RefusesNestingBeyondTheLimitWithoutCrashing) {
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep(100000, '[');
    auto v = parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().rfind("recursion limit exceeded", 0), 0u) << v.error();
}

TEST(Json, NumberConversionsRespectRange) {
    auto num = [](const char* text) { return *parse(text); };
    EXPECT_EQ(util::json::to_u64(num("4294967295")), 4294967295ull);
    EXPECT_FALSE(util::json::to_u64(num("-1")));
    EXPECT_FALSE(util::json::to_u64(num("1.0")));
    EXPECT_FALSE(util::json::to_u64(num("99999999999999999999999")));
    EXPECT_EQ(util::json::to_i64(num("-2147483648")), -2147483648ll);
    EXPECT_EQ(util::json::to_f64(num("1e400")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(util::json::to_f64(num("2.5e-1")), 0.25);
}
