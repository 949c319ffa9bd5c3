/*
 * Tests read_meta, the parser for the JSON form of a Meta. It accepts keys in any order, unknown
 * keys, surrounding whitespace, and a positional array form for the whole Meta or any nested
 * struct. It rejects missing or duplicate keys, values of the wrong kind or range, arrays of the
 * wrong length, and malformed or trailing text, with messages that carry a line and column. Most
 * cases are built by editing the one-line kMeta with with(), so the column of each expected error
 * can be counted in that line. The last test passes to_json output back through read_meta and
 * requires the same text again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "record/record.h"
#include "record/sample.h"

using namespace record;
using record_test::sample_meta;

namespace {

// A staged Meta on one line, so that columns are easy to follow.
const std::string kMeta =
    R"({"id":"018bcfe5-687b-7abc-8def-0123456789ab","captured_at_utc":"2023-11-14T22:13:20.123Z",)"
    R"("captured_by":"Ana","mode":"region","source":{"app_name":"Files","process":{"pid":4242,)"
    R"("exe_name":"files"},"window_title":"Report","selection":"frontmost_unchecked"},)"
    R"("monitor":{"id":724,"bounds":{"x":-1440,"y":0,"width":2880,"height":1800},)"
    R"("scale_factor":2.0},"client":{"os":"linux","os_version":"6.1.0",)"
    R"("app_name":"Tamberlyn Screenshot","app_version":"0.2.0","timezone":"Europe/Berlin",)"
    R"("timezone_offset_minutes":-60}})";

// Replaces only the first occurrence of from, so from must be chosen to be unique where it
// matters; passing one call's result as base applies two edits in turn.
std::string with(const std::string& from, const std::string& to,
                 const std::string& base = kMeta) {
    std::string s = base;
    const auto at = s.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "not in sample: " << from;
    s.replace(at, from.size(), to);
    return s;
}

// Compares object bytes, so 0.0 and -0.0 differ here although == calls them equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(MetaReader, ReadsAStagedFile) {
    auto m = read_meta(kMeta);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->id, "018bcfe5-687b-7abc-8def-0123456789ab");
    EXPECT_EQ(m->captured_at_utc, "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(m->captured_by, "Ana");
    EXPECT_EQ(m->mode, "region");
    EXPECT_EQ(m->source.app_name, "Files");
    // The staged pid and exe_name are present, so both optionals hold values.
    EXPECT_EQ(m->source.process.pid, 4242u);
    EXPECT_EQ(m->source.process.exe_name, "files");
    EXPECT_EQ(m->source.window_title, "Report");
    EXPECT_EQ(m->source.selection, "frontmost_unchecked");
    EXPECT_EQ(m->monitor.id, 724u);
    EXPECT_EQ(m->monitor.bounds.x, -1440);
    EXPECT_EQ(m->monitor.bounds.y, 0);
    EXPECT_EQ(m->monitor.bounds.width, 2880u);
    EXPECT_EQ(m->monitor.bounds.height, 1800u);
    EXPECT_EQ(m->monitor.scale_factor, 2.0);
    EXPECT_EQ(m->client.os, "linux");
    EXPECT_EQ(m->client.os_version, "6.1.0");
    EXPECT_EQ(m->client.app_name, "Tamberlyn Screenshot");
    EXPECT_EQ(m->client.app_version, "0.2.0");
    EXPECT_EQ(m->client.timezone, "Europe/Berlin");
    EXPECT_EQ(m->client.timezone_offset_minutes, -60);
}

// Unknown keys may hold any value, including objects and arrays, and are skipped; bounds may be an
// array of x, y, width and height in that order; a scale_factor of 2 or 20e-1 reads as 2.0.
TEST(MetaReader, AcceptedVariants) {
    struct Case {
        const char* what;
        std::string json;
    } cases[] = {
        {"unknown keys at every level",
         with(R"("pid")", R"("new":true,"pid")",
              with(R"({"id")", R"({"extra":{"id":1,"x":[null]},"id")"))},
        {"unknown key in bounds and client",
         with(R"("x":-1440)", R"("x":-1440,"z":[1,2,{}])")},
        {"keys in another order with white space",
         with(R"({"os":"linux","os_version":"6.1.0",)",
              " {\r\n\t\"os_version\" : \"6.1.0\" ,\n \"os\":\"linux\",")},
        {"white space around", " \n\t" + kMeta + "\r\n \n"},
        {"array forms for nested objects",
         with(R"({"x":-1440,"y":0,"width":2880,"height":1800})", "[-1440, 0, 2880, 1800]")},
        {"scale_factor written as an integer", with(R"("scale_factor":2.0)", R"("scale_factor":2)")},
        {"scale_factor with an exponent",
         with(R"("scale_factor":2.0)", R"("scale_factor":20e-1)")},
    };
    for (const auto& c : cases) {
        auto m = read_meta(c.json);
        ASSERT_TRUE(m) << c.what << ": " << m.error();
        // Comparing the JSON written from both parses checks that each variant reads to the same
        // Meta as kMeta, field by field.
        EXPECT_EQ(to_json(*m), to_json(*read_meta(kMeta))) << c.what;
    }
}

TEST(MetaReader, ProcessFieldsMayBeMissingOrNull) {
    struct Case {
        std::string process;
        std::optional<std::uint32_t> pid;
        std::optional<std::string> exe_name;
    } cases[] = {
        {R"({"exe_name":"files"})", std::nullopt, "files"},
        {R"({"pid":null,"exe_name":"files"})", std::nullopt, "files"},
        {R"({"pid":4242})", 4242u, std::nullopt},
        {R"({"pid":4242,"exe_name":null})", 4242u, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
        {R"([null,null])", std::nullopt, std::nullopt},
        {R"([0,""])", 0u, ""},
        {R"({"pid":4294967295})", 4294967295u, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case replaces the whole process object: a missing or null field gives nullopt, the
        // array form is pid then exe_name, 0 and "" are values rather than absence, and the
        // largest u32 pid is accepted.
        auto m = read_meta(with(R"({"pid":4242,"exe_name":"files"})", c.process));
        ASSERT_TRUE(m) << c.process << ": " << m.error();
        EXPECT_EQ(m->source.process.pid, c.pid) << c.process;
        EXPECT_EQ(m->source.process.exe_name, c.exe_name) << c.process;
    }
}

TEST(MetaReader, WholeArrayForm) {
    // The positional order is id, captured_at_utc, captured_by, mode, source, monitor and client,
    // with source as app_name, process, window_title and selection, monitor as id, bounds and
    // scale_factor, and client as its six fields; the i32 and u32 extremes are accepted.
    auto m = read_meta(
        R"(["i","t","by","monitor",["app",[null,"exe"],"title","none"],)"
        R"([5,[-2147483648,2147483647,4294967295,0],1.5],)"
        R"(["linux","6.1.0","Tamberlyn Screenshot","0.2.0","",-2147483648]])");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->id, "i");
    EXPECT_EQ(m->mode, "monitor");
    EXPECT_EQ(m->source.app_name, "app");
    // A null pid in the array form is absent, just as in the object form.
    EXPECT_FALSE(m->source.process.pid);
    EXPECT_EQ(m->source.process.exe_name, "exe");
    EXPECT_EQ(m->source.selection, "none");
    EXPECT_EQ(m->monitor.id, 5u);
    EXPECT_EQ(m->monitor.bounds.x, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(m->monitor.bounds.y, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(m->monitor.bounds.width, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(m->monitor.scale_factor, 1.5);
    EXPECT_EQ(m->client.timezone, "");
    EXPECT_EQ(m->client.timezone_offset_minutes, std::numeric_limits<std::int32_t>::min());
}

// Columns are 1-based and count characters of the single line. For a duplicate key the column is
// that key's closing quote: in {"id":"a","id":"b", the second key's quote is column 14. A scalar
// of the wrong kind is reported at its last character, so "id":5 puts the 5 at column 7, and a
// bare null ends at column 4.
TEST(MetaReader, Rejections) {
    struct Case {
        std::string json;
        std::string error;
    } cases[] = {
        // Missing and duplicate keys; a duplicate is reported right after the
        // key's closing quote.
        {"{}", "missing field `id` at line 1 column 2"},
        {with(R"(,"selection":"frontmost_unchecked")", ""),
         "missing field `selection` at line 1 column 221"},
        {with(R"(,"height":1800)", ""), "missing field `height` at line 1 column 315"},
        {with(R"("id":"018bcfe5-687b-7abc-8def-0123456789ab",)", R"("id":"a","id":"b",)"),
         "duplicate field `id` at line 1 column 14"},
        {with(R"("os":"linux",)", R"("os":"linux","os":"linux",)"),
         "duplicate field `os` at line 1 column 377"},
        {with(R"({"pid":4242,"exe_name":"files"})", R"({"pid":4242,"pid":null})"),
         "duplicate field `pid` at line 1 column 182"},
        // Values of the wrong kind: after the value, or before the opening
        // bracket of an array or object.
        {with(R"("id":"018bcfe5-687b-7abc-8def-0123456789ab")", R"("id":5)"),
         "invalid type: integer `5`, expected a string at line 1 column 7"},
        {with(R"("mode":"region")", R"("mode":["region"])"),
         "invalid type: sequence, expected a string at line 1 column 117"},
        {with(R"("pid":4242)", R"("pid":"7")"),
         "invalid type: string \"7\", expected u32 at line 1 column 175"},
        {with(R"("exe_name":"files")", R"("exe_name":5)"),
         "invalid type: integer `5`, expected a string at line 1 column 189"},
        {with(R"("x":-1440)", R"("x":1.5)"),
         "invalid type: floating point `1.5`, expected i32 at line 1 column 293"},
        {with(R"("width":2880)", R"("width":1e3)"),
         "invalid type: floating point `1e3`, expected u32 at line 1 column 313"},
        {with(R"("scale_factor":2.0)", R"("scale_factor":"2")"),
         "invalid type: string \"2\", expected f64 at line 1 column 348"},
        {with(R"("scale_factor":2.0)", R"("scale_factor":null)"),
         "invalid type: null, expected f64 at line 1 column 349"},
        {with(R"("timezone_offset_minutes":-60)", R"("timezone_offset_minutes":true)"),
         "invalid type: boolean `true`, expected i32 at line 1 column 507"},
        {with(R"("monitor":{"id":724)", R"("monitor":{"id":{})"),
         "invalid type: map, expected u32 at line 1 column 272"},
        {with(R"("source":{"app_name":"Files","process":{"pid":4242,"exe_name":"files"},)"
              R"("window_title":"Report","selection":"frontmost_unchecked"})",
              R"("source":7)"),
         "invalid type: integer `7`, expected struct Source at line 1 column 136"},
        {with(R"("bounds":{"x":-1440,"y":0,"width":2880,"height":1800})", R"("bounds":"full")"),
         "invalid type: string \"full\", expected struct Bounds at line 1 column 291"},
        {with(R"("bounds":{"x":-1440,"y":0,"width":2880,"height":1800})", R"("bounds":true)"),
         "invalid type: boolean `true`, expected struct Bounds at line 1 column 289"},
        {"null", "invalid type: null, expected struct Meta at line 1 column 4"},
        {R"("meta")", "invalid type: string \"meta\", expected struct Meta at line 1 column 6"},
        // Numbers out of range.
        {with(R"("x":-1440)", R"("x":2147483648)"),
         "invalid value: integer `2147483648`, expected i32 at line 1 column 300"},
        {with(R"("x":-1440)", R"("x":-2147483649)"),
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 301"},
        {with(R"("width":2880)", R"("width":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 320"},
        {with(R"("width":2880)", R"("width":-1)"),
         "invalid value: integer `-1`, expected u32 at line 1 column 312"},
        // Arrays of the wrong length.
        {"[]", "invalid length 0, expected struct Meta with 7 elements at line 1 column 2"},
        {with(R"("process":{"pid":4242,"exe_name":"files"})", R"("process":[4242])"),
         "invalid length 1, expected struct Process with 2 elements at line 1 column 171"},
        {with(R"("process":{"pid":4242,"exe_name":"files"})", R"("process":[4242,"files",1])"),
         "invalid length 3, expected struct Process with 2 elements at line 1 column 181"},
        {R"(["i","t","b","m",["a",[1,"e"],"w","s"],[1,[0,0,1,1],1.0]])",
         "invalid length 6, expected struct Meta with 7 elements at line 1 column 57"},
        {R"(["i","t","b","m",["a",[1,"e"],"w","s"],[1,[0,0,1],1.0],[]])",
         "invalid length 3, expected struct Bounds with 4 elements at line 1 column 49"},
        {R"(["i","t","b","m",["a",[1,"e"],"w","s"],[1,[0,0,1,1],1.0],["linux"]])",
         "invalid length 1, expected struct Client with 6 elements at line 1 column 66"},
        {R"(["i","t","b","m",["a",[1,"e"],"w"],[],[]])",
         "invalid length 3, expected struct Source with 4 elements at line 1 column 34"},
        {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
        // Malformed JSON and anything after the value.
        {"", "EOF while parsing a value at line 1 column 0"},
        {kMeta + " x", "trailing characters at line 1 column 510"},
        {kMeta + "{}", "trailing characters at line 1 column 509"},
        {kMeta.substr(0, 40), "EOF while parsing a string at line 1 column 40"},
    };
    // Missing fields and wrong lengths point at the closing brace or bracket concerned: "{}" gives
    // column 2, the six-element array 57, and a process array that is too long its bracket after
    // the extra element. Trailing characters point at the first one after the value, so with kMeta
    // 508 characters long, " x" gives 510 and "{}" 509; empty input gives column 0.
    for (const auto& c : cases) {
        auto m = read_meta(c.json);
        // Out-of-range integers are reported at their last character too: the x value starts at
        // column 291, so 2147483648 ends at 300 and -2147483649 at 301; 1.5 for an i32 is a type
        // error, not a value error.
        ASSERT_FALSE(m) << c.json;
        EXPECT_EQ(m.error(), c.error) << c.json;
    }
}

TEST(MetaReader, MissingClientInAStagedFileNamesItsLine) {
    const std::string json = R"({
  "id": "x",
  "captured_at_utc": "t",
  "captured_by": "",
  "mode": "monitor",
  "source": {"app_name": "", "process": {}, "window_title": "", "selection": "none"},
  "monitor": {"id": 1, "bounds": [0, 0, 1920, 1080], "scale_factor": 1}
}
)";
    auto m = read_meta(json);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "missing field `client` at line 8 column 1");
}

TEST(MetaReader, ReadsBackWhatToJsonWrites) {
    const double scales[] = {2.0,
                             0.1,
                             1.0 / 3.0,
                             -0.0,
                             1e100,
                             1e-7,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min()};
    std::string every_control;
    // Every control character from 0 to 31 goes into captured_by, so each escape must read back as
    // the byte it stands for.
    for (int c = 0; c < 32; ++c) every_control += static_cast<char>(c);
    for (double scale : scales) {
        Meta m = sample_meta();
        m.captured_by = every_control + "\"\\/\x7f gr\xC3\xBC\xC3\x9F\xF0\x9F\x98\x80";
        // Extreme integers and an empty exe_name check that range limits and empty-but-present
        // values survive the round trip.
        m.source.process.pid = std::numeric_limits<std::uint32_t>::max();
        m.source.process.exe_name = "";
        m.monitor.id = 0;
        m.monitor.bounds = {std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max(),
                            std::numeric_limits<std::uint32_t>::max(), 0};
        m.monitor.scale_factor = scale;
        m.client.timezone_offset_minutes = std::numeric_limits<std::int32_t>::min();

        const std::string json = to_json(m);
        auto back = read_meta(json);
        ASSERT_TRUE(back) << back.error() << "\n" << json;
        EXPECT_EQ(back->captured_by, m.captured_by);
        EXPECT_EQ(back->source.process.pid, m.source.process.pid);
        EXPECT_EQ(back->source.process.exe_name, m.source.process.exe_name);
        EXPECT_EQ(back->monitor.bounds.x, m.monitor.bounds.x);
        EXPECT_EQ(back->monitor.bounds.width, m.monitor.bounds.width);
        // A bitwise match keeps -0.0 apart from 0.0 and requires the smallest subnormal to come
        // back exactly.
        EXPECT_TRUE(same_bits(back->monitor.scale_factor, scale)) << json;
        EXPECT_EQ(back->client.timezone_offset_minutes, m.client.timezone_offset_minutes);
        // Writing the value read back must give the same text, so reading and writing are stable
        // together.
        EXPECT_EQ(to_json(*back), json);
    }
    // Without a process: absent again after the round trip.
    auto back = read_meta(to_json(sample_meta()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(back->source.process.pid);
    EXPECT_FALSE(back->source.process.exe_name);
}
