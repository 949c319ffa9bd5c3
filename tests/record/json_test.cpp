/*
 * Pins the exact JSON text that to_json writes for Meta, Record and HighlightRecord against golden
 * strings built from the shared samples. The golden strings fix key order, two-space indentation,
 * null for absent process fields and the final newline. Separate tables fix string escaping, the
 * number text that scale_text gives a scale factor, and the UTF-8 repair that replaces ill-formed
 * bytes. written() pulls one string value out of a full Meta dump, so escaping is tested through
 * the same writer the files use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "record/record.h"
#include "record/sample.h"
#include "record/scale_text.h"
#include "util/utf8.h"

using namespace record;
using record_test::sample_meta;
using record_test::sample_png;
using record_test::sample_text;

namespace {

// The value text of the `captured_by` line of a Meta's JSON form.
std::string written(const std::string& text) {
    Meta m = sample_meta();
    m.captured_by = text;
    const std::string json = to_json(m);
    // The leading newline and two-space indent match only the top-level captured_by key.
    const std::string key = "\n  \"captured_by\": ";
    const auto from = json.find(key) + key.size();
    // The value ends at the next comma and newline; because to_json escapes newlines inside
    // strings that pair cannot occur within the value, and captured_by is never the last field.
    const auto to = json.find(",\n", from);
    return json.substr(from, to - from);
}

}  // namespace

TEST(JsonForm, RecordGoldenBytes) {
    const Record r = Record::build(sample_meta(), sample_text(), sample_png());
    // Compared with the Meta form, a Record adds schema_version, the text fields and their
    // digests, and writes captured_by and window_title with line endings turned into LF; the title
    // is split across literals so raw bytes can sit between the raw strings.
    const std::string expected = R"json({
  "schema_version": 2,
  "id": "018bcfe5-687b-7abc-8def-0123456789ab",
  "captured_at_utc": "2023-11-14T22:13:20.123Z",
  "captured_by": "Ana Example\nQA",
  "mode": "window",
  "source": {
    "app_name": "Files",
    "process": {
      "pid": null,
      "exe_name": null
    },
    "window_title": "Report \"Q3\" )json"
                                 "\xE2\x80\x93"
                                 R"json( draft\n",
    "selection": "frontmost"
  },
  "url": "https://example.org/a/b?c=1",
  "url_source": "accessibility",
  "url_reason": "",
  "ocr_text": "Line one\nLine two",
  "ocr_text_sha256": "6991ce0a6fcde71f7e4c492b1746e1f04727fe3b124691803aab99fccdb4d8c6",
  "ocr": {
    "engine": "tesseract",
    "languages": [
      "eng",
      "deu"
    ],
    "reason": ""
  },
  "a11y_text": "",
  "a11y_text_sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
  "a11y": {
    "reason": "no_text"
  },
  "png_file": "018bcfe5-687b-7abc-8def-0123456789ab.png",
  "png_sha256": "68ee4598e64cd28eed508c333dfb14c745677f41e2b012e6256c9b138b304270",
  "record_sha256": "f8285efd220c40b07396191c24e13c41267958a55930c93ae6d87d43fcd2ac4c",
  "monitor": {
    "id": 724,
    "bounds": {
      "x": -1440,
      "y": 0,
      "width": 2880,
      "height": 1800
    },
    "scale_factor": 2.0
  },
  "client": {
    "os": "linux",
    "os_version": "6.1.0",
    "app_name": "Tamberlyn Screenshot",
    "app_version": "0.2.0",
    "timezone": "Europe/Berlin",
    "timezone_offset_minutes": -60
  }
}
)json";
    EXPECT_EQ(to_json(r), expected);
}

TEST(JsonForm, MetaGoldenBytes) {
    Meta m = sample_meta();
    m.source.process.pid = 4242;
    m.source.process.exe_name = "files";
    m.monitor.scale_factor = 1.25;
    // The Meta form keeps the CR characters it was given, writes pid and exe_name as values once
    // they are set, and shows 1.25 with no extra digits.
    const std::string expected = R"json({
  "id": "018bcfe5-687b-7abc-8def-0123456789ab",
  "captured_at_utc": "2023-11-14T22:13:20.123Z",
  "captured_by": "Ana Example\r\nQA",
  "mode": "window",
  "source": {
    "app_name": "Files",
    "process": {
      "pid": 4242,
      "exe_name": "files"
    },
    "window_title": "Report \"Q3\" )json"
                                 "\xE2\x80\x93"
                                 R"json( draft\r",
    "selection": "frontmost"
  },
  "monitor": {
    "id": 724,
    "bounds": {
      "x": -1440,
      "y": 0,
      "width": 2880,
      "height": 1800
    },
    "scale_factor": 1.25
  },
  "client": {
    "os": "linux",
    "os_version": "6.1.0",
    "app_name": "Tamberlyn Screenshot",
    "app_version": "0.2.0",
    "timezone": "Europe/Berlin",
    "timezone_offset_minutes": -60
  }
}
)json";
    EXPECT_EQ(to_json(m), expected);
}

TEST(JsonForm, HighlightRecordGoldenBytes) {
    const Record parent = Record::build(sample_meta(), sample_text(), sample_png());
    const HighlightRecord two = HighlightRecord::build(
        parent, "2023-11-15T08:00:00.000Z", {{10, 20, 30, 40}, {1, 2, 3, 4294967295u}},
        "018bcfe5-687b-7abc-8def-0123456789ab.highlight-2.png", "marked");
    EXPECT_EQ(to_json(two), R"json({
  "schema_version": 2,
  "id": "018bcfe5-687b-7abc-8def-0123456789ab",
  "highlighted_at_utc": "2023-11-15T08:00:00.000Z",
  "parent_record_sha256": "f8285efd220c40b07396191c24e13c41267958a55930c93ae6d87d43fcd2ac4c",
  "rects": [
    {
      "x": 10,
      "y": 20,
      "w": 30,
      "h": 40
    },
    {
      "x": 1,
      "y": 2,
      "w": 3,
      "h": 4294967295
    }
  ],
  "highlight_png_file": "018bcfe5-687b-7abc-8def-0123456789ab.highlight-2.png",
  "highlight_png_sha256": "d9b2fe68b6c253e250b14667fe79d988b4d2ac568f7fd62357330b906c30a49d",
  "record_sha256": ")json" + two.record_sha256 + R"json("
}
)json");

    const HighlightRecord none =
        HighlightRecord::build(parent, "t", {}, "x.highlight.png", "marked");
    const std::string json = to_json(none);
    // An empty rectangle list is written on one line as [] rather than as an opened and closed
    // block.
    EXPECT_NE(json.find("\n  \"rects\": [],\n"), std::string::npos) << json;
}

TEST(JsonForm, TextEscapes) {
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"a/b", R"("a/b")"},
        {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", "\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(written(c.text), c.json) << c.text;
}

// Integral values below 1e16 keep ".0", and from 1e16 up, or below 1e-5, the exponent form is used
// with no plus sign or padding (1e16, 1e-6), while 0.00001 stays plain; digits are the fewest that
// read back exactly, such as 16 for 1/3; NaN and both infinities give null.
TEST(JsonForm, ScaleFactorTexts) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {1.0, "1.0"},
        {1.25, "1.25"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e100, "1e100"},
        {-1e100, "-1e100"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const std::string text = scale_text(c.value);
        EXPECT_EQ(text, c.text) << c.value;
        // Every finite text must parse back with strtod to the identical value; the signbit check
        // catches -0.0, which compares equal to 0.0.
        if (std::isfinite(c.value)) {
            const double back = std::strtod(text.c_str(), nullptr);
            EXPECT_EQ(back, c.value) << text;
            EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
        }
    }
    Meta m = sample_meta();
    m.monitor.scale_factor = std::numeric_limits<double>::quiet_NaN();
    // In a Meta's JSON form a NaN scale is written as null.
    EXPECT_NE(to_json(m).find("\n    \"scale_factor\": null\n"), std::string::npos);
}

// Each ill-formed byte of an overlong or surrogate form gets its own replacement, so two and three
// of them; a four-byte form past the range gives four; a cut-short sequence gives one replacement
// and keeps the ASCII that follows it; a lone continuation byte gives one.
TEST(JsonForm, Utf8Repair) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate
        {"\xF0\x9F\x98!", "\xEF\xBF\xBD!"},                               // cut short
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\x80x", "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::utf8::repair(c.in), c.out);
}
