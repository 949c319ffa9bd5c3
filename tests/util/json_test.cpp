/*
 * Checks the JSON parser through `parse` and the number conversions. A parsed value keeps object
 * members in input order, repeated keys included, and keeps each number's text as written. Escapes
 * decode to UTF-8 bytes. Malformed input yields an error text ending in a line and column. Deep
 * nesting fails with a limit error instead of crashing. Values carry start, end and report
 * positions.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using util::json::parse;
using util::json::Value;

// Both "b" members stay as separate entries in input order, so code that wants one of the
// duplicates must choose it itself. The stored text keeps "1.50" with its trailing zero and "-0"
// with its sign.
TEST(Json, KeepsMembersInOrderWithDuplicatesAndNumberText) {
    auto v = parse(R"( {"b": 1.50, "a": [true, null, "x"], "b": -0} )");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->kind, Value::Kind::Object);
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[0].value.text, "1.50");
    // The fraction in the text makes it non-integer, whatever its value.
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

// 128 levels parse. 100000 unclosed brackets must fail with the limit error, checked as a prefix
// by rfind at position 0, rather than overflow the stack or report EOF.
TEST(Json, RefusesNestingBeyondTheLimitWithoutCrashing) {
    std::string ok(128, '[');
    ok += std::string(128, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep(100000, '[');
    auto v = parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().rfind("recursion limit exceeded", 0), 0u) << v.error();
}

TEST(Json, PositionsOfKeysAndValues) {
    // Columns of line 1: { at 1, the key's quotes at 2 and 4, - at 8, [ at 17,
    // 7 at 18, { at 21.
    auto v = parse("{\"k\" : -12, \"a\":[7, {}],\n\"n\":5}");
    ASSERT_TRUE(v) << v.error();
    const auto& k = v->members[0];
    EXPECT_EQ(k.key_end.column, 4u);  // after the key's closing quote
    EXPECT_EQ(k.value.start.column, 8u);  // after the first character
    EXPECT_EQ(k.value.end.column, 10u);
    // For a scalar the report position is its end: "-12" starts at column 8 and ends at 10. For a
    // container it is the column before its bracket: 16 for the array at 17, and 20 for the {} at
    // 21.
    EXPECT_EQ(k.value.report_pos().column, 10u);
    const auto& a = v->members[1].value;
    EXPECT_EQ(a.start.column, 17u);
    EXPECT_EQ(a.report_pos().column, 16u);  // before the bracket
    EXPECT_EQ(a.items[0].start.column, 18u);
    EXPECT_EQ(a.items[1].report_pos().column, 20u);
    const auto& n = v->members[2];
    EXPECT_EQ(n.key_end.line, 2u);
    EXPECT_EQ(n.key_end.column, 3u);
    EXPECT_EQ(n.value.start.column, 5u);
}

// to_u64 refuses negatives, a fraction in the text even when the value is whole ("1.0"), and
// values past 64 bits. to_f64 turns an exponent beyond double's range into infinity rather than
// failing.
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
