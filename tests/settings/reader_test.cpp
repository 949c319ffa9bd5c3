/*
 * Tests reading settings from JSON text with from_json, and from a value already parsed by
 * util::json with from_value. It also covers the defaults and the compact serializer. Input may be
 * an object keyed by field name, or an array that gives captured_by, save_folder, delay and
 * daily_update_check in that order. Fields that are missing take their defaults and unknown object
 * keys are skipped. Duplicates, wrong types and trailing input fail with fixed texts, which
 * from_json ends with a line and column.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "helpers.h"
#include "settings/settings.h"
#include "util/json.h"

using settings::Settings;

namespace {

Settings with(const std::function<void(Settings&)>& change) {
    Settings s = Settings::defaults();
    change(s);
    return s;
}

TEST(SettingsDefaults, HomeDownloadsOrRelativeDownloads) {
    {
        settings_test::ScopedEnv home("HOME", "/home/zoe");
        Settings d = Settings::defaults();
        EXPECT_EQ(d.captured_by, "");
        EXPECT_EQ(d.save_folder, "/home/zoe/Downloads");
        EXPECT_FALSE(d.delay);
        EXPECT_TRUE(d.daily_update_check);
    }
    {
        settings_test::ScopedEnv home("HOME", std::nullopt);
        // Without HOME, save_folder falls back to the relative Downloads.
        EXPECT_EQ(Settings::defaults().save_folder, "Downloads");
    }
}

struct ReadCase {
    std::string input;
    Settings want;       // when `error` is empty
    std::string error;   // the whole failure text otherwise
};

TEST(SettingsReader, ReadsObjectsAndArraysWithDefaultsForWhatIsMissing) {
    settings_test::ScopedEnv home("HOME", "/home/zoe");
    const Settings defaults = Settings::defaults();
    const ReadCase cases[] = {
        {"{}", defaults, ""},
        {R"({"delay":true})", with([](Settings& s) { s.delay = true; }), ""},
        {R"( {"captured_by":"Ann","save_folder":"/srv/shots","delay":true,"daily_update_check":false} )",
         Settings{"Ann", "/srv/shots", true, false}, ""},
        // Unknown members are skipped whatever their value, even twice.
        {R"({"theme":{"x":[1,null]},"delay":true,"theme":5})",
         with([](Settings& s) { s.delay = true; }), ""},
        // Keys are compared after unescaping; names are not trimmed on reading.
        {R"({"del\u0061y":true,"captured_by":"  Ann "})",
         with([](Settings& s) {
             s.delay = true;
             s.captured_by = "  Ann ";
         }),
         ""},
        {"[]", defaults, ""},
        {R"(["Ann"])", with([](Settings& s) { s.captured_by = "Ann"; }), ""},
        {R"(["Ann", "/srv", true, false])", Settings{"Ann", "/srv", true, false}, ""},
        {"{\n  \"save_folder\": \"\"\n}", with([](Settings& s) { s.save_folder = ""; }), ""},
    };
    // Each field is compared on its own, so a failure names the field that differs.
    for (const auto& c : cases) {
        auto got = settings::from_json(c.input);
        ASSERT_TRUE(got) << c.input << " -> " << got.error();
        EXPECT_EQ(got->captured_by, c.want.captured_by) << c.input;
        EXPECT_EQ(got->save_folder, c.want.save_folder) << c.input;
        EXPECT_EQ(got->delay, c.want.delay) << c.input;
        EXPECT_EQ(got->daily_update_check, c.want.daily_update_check) << c.input;
    }
}

TEST(SettingsReader, FailsWithTheReasonAndWhereItWasFound) {
    const ReadCase cases[] = {
        {R"({"delay":true,"delay":false})", {}, "duplicate field `delay` at line 1 column 21"},
        // Reported after the key, even with blanks before the colon.
        {"{\n  \"delay\": true,\n  \"delay\" : false\n}", {},
         "duplicate field `delay` at line 3 column 9"},
        // The duplicate wins over the wrong type of its value.
        {R"({"captured_by":"a","captured_by":null})", {},
         "duplicate field `captured_by` at line 1 column 32"},
        {R"({"delay":"yes"})", {},
         "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
        {R"({"delay":null})", {}, "invalid type: null, expected a boolean at line 1 column 13"},
        {R"({"delay":1.5})", {},
         "invalid type: floating point `1.5`, expected a boolean at line 1 column 12"},
        // Arrays and objects are reported before their opening bracket.
        {R"({"delay": [true]})", {},
         "invalid type: sequence, expected a boolean at line 1 column 10"},
        {R"({"daily_update_check":{}})", {},
         "invalid type: map, expected a boolean at line 1 column 22"},
        {R"({"captured_by":5})", {},
         "invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"save_folder":false})", {},
         "invalid type: boolean `false`, expected path string at line 1 column 20"},
        {R"([1])", {}, "invalid type: integer `1`, expected a string at line 1 column 2"},
        {R"(["Ann", "/srv", "yes"])", {},
         "invalid type: string \"yes\", expected a boolean at line 1 column 21"},
        {R"(["Ann","/srv",true,false,1])", {}, "trailing characters at line 1 column 26"},
        {"[\"a\",\"b\",true,true\n  ,\n  {}]", {}, "trailing characters at line 3 column 3"},
        {"\"Ann\"", {}, "invalid type: string \"Ann\", expected struct Settings at line 1 column 5"},
        {"null", {}, "invalid type: null, expected struct Settings at line 1 column 4"},
        {"true", {}, "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
        {"", {}, "EOF while parsing a value at line 1 column 0"},
        {R"({"delay":true} x)", {}, "trailing characters at line 1 column 16"},
        {R"({"delay":true)", {}, "EOF while parsing an object at line 1 column 13"},
    };
    // Columns count from 1 and point at the last character read. In {"delay":true,"delay":false},
    // the second key's closing quote is at column 21. For {"delay":"yes"}, the value ends at
    // column 14. Trailing input is reported at its first character: the space at 15 and the x at
    // 16. Empty input gives column 0. In ["Ann","/srv",true,false,1], the fifth element at column
    // 26 is itself trailing.
    for (const auto& c : cases) {
        auto got = settings::from_json(c.input);
        ASSERT_FALSE(got) << c.input;
        EXPECT_EQ(got.error(), c.error) << c.input;
    }
}

TEST(SettingsReader, ParsedValueFollowsTheSameRulesWithoutPositions) {
    struct Case {
        std::string input;
        std::string error;  // empty: reads with delay true
    } cases[] = {
        {R"({"delay":true,"extra":[1]})", ""},
        {R"({"delay":null})", "invalid type: null, expected a boolean"},
        {R"({"delay":true,"delay":true})", "duplicate field `delay`"},
        {R"(["a","b",true,true,5])", "trailing characters"},
        {R"("x")", "invalid type: string \"x\", expected struct Settings"},
    };
    for (const auto& c : cases) {
        // util::json::parse accepts duplicate keys and a top-level string. The duplicate and type
        // errors below therefore come from from_value, whose texts drop the position suffix.
        auto value = util::json::parse(c.input);
        ASSERT_TRUE(value) << c.input;
        auto got = settings::from_value(*value);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.input << " -> " << got.error();
            EXPECT_TRUE(got->delay);
        } else {
            ASSERT_FALSE(got) << c.input;
            EXPECT_EQ(got.error(), c.error) << c.input;
        }
    }
}

TEST(SettingsReader, CompactFormHasNoWhiteSpaceAndReadsBack) {
    // The name has no outer blanks, so it reads back equal. The control byte, tab, newline and
    // four-byte sequence all survive the round trip through the escapes.
    Settings s{"Zo\xC3\xAB \"Q\" \\ /\n\x01\t\xF0\x9F\x98\x80", "/home/zo\xC3\xAB/Shots", true, false};
    const std::string json = settings::to_compact_json(s);
    EXPECT_EQ(json,
              "{\"captured_by\":\"Zo\xC3\xAB \\\"Q\\\" \\\\ /\\n\\u0001\\t\xF0\x9F\x98\x80\","
              "\"save_folder\":\"/home/zo\xC3\xAB/Shots\",\"delay\":true,"
              "\"daily_update_check\":false}");
    auto back = settings::from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SettingsReader, CompactFormShowsBytesThatAreNotUtf8AsReplacement) {
    Settings s{"a\xFF", "/srv/\xC3(x", false, true};
    // Bad bytes become U+FFFD in both fields. The \xC3 lead followed by ( gives one replacement,
    // and the ( is kept, so the output is valid UTF-8.
    EXPECT_EQ(settings::to_compact_json(s),
              "{\"captured_by\":\"a\xEF\xBF\xBD\",\"save_folder\":\"/srv/\xEF\xBF\xBD(x\","
              "\"delay\":false,\"daily_update_check\":true}");
}

}  // namespace
