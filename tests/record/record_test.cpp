/*
 * Tests the record building blocks: Shutter ids and times taken from one millisecond count,
 * iso_utc text, line-ending normalization, sha256_hex, and the Record and HighlightRecord
 * builders. Record::build normalizes and repairs the texts it copies from Meta and Text, digests
 * the OCR and accessibility texts and the PNG, and derives record_sha256 from exactly ten of its
 * inputs. The table test changes each input on its own to pin which ones count.
 * HighlightRecord::build takes its id and parent digest from the parent record and digests its
 * rectangles but not its file name.
 */
#include "record/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/sample.h"

using namespace record;
using record_test::sample_meta;
using record_test::sample_png;
using record_test::sample_text;

namespace {

// The digest sha256_hex must give for an empty string; the sample's empty accessibility text
// therefore carries it too.
constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Checks the text layout of a version 7 UUID: 36 characters, hyphens exactly at 8, 13, 18 and 23,
// lowercase hex everywhere else, '7' at index 14, and one of 8, 9, a or b at index 19.
bool is_v7_id(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return id[14] == '7' && std::string("89ab").find(id[19]) != std::string::npos;
}

}  // namespace

TEST(Shutter, IdAndTimeNameTheSameMillisecond) {
    const Shutter s = Shutter::at(1700000000123);
    EXPECT_EQ(s.captured_at_utc, "2023-11-14T22:13:20.123Z");
    // The first 15 characters are the 12 hex timestamp digits, split by a hyphen, followed by the
    // version digit.
    EXPECT_EQ(s.id.substr(0, 15), "018bcfe5-687b-7");
    EXPECT_TRUE(is_v7_id(s.id)) << s.id;
    // A second call with the same millisecond must still give a new id, so the rest of the id
    // comes from random bits.
    EXPECT_NE(Shutter::at(1700000000123).id, s.id);

    const Shutter zero = Shutter::at(0);
    EXPECT_EQ(zero.captured_at_utc, "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(zero.id.substr(0, 15), "00000000-0000-7");
    EXPECT_TRUE(is_v7_id(zero.id)) << zero.id;
}

TEST(Shutter, IdsOfOneMillisecondDifferInTheirRandomBits) {
    std::set<std::string> ids;
    std::set<std::string> tails;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = Shutter::at(1700000000123).id;
        ASSERT_TRUE(is_v7_id(id)) << id;
        ids.insert(id);
        // The last 12 characters are the final hex group; 2000 distinct tails show that random
        // bits reach that group as well.
        tails.insert(id.substr(24));
    }
    EXPECT_EQ(ids.size(), 2000u);
    EXPECT_EQ(tails.size(), 2000u);
}

TEST(Shutter, NowIdCarriesTheTimeOfItsText) {
    const std::uint64_t before = now_ms();
    const Shutter s = Shutter::now();
    const std::uint64_t after = now_ms();
    // The first 12 hex digits, skipping the hyphen at index 8, are the 48-bit millisecond count;
    // it must lie between the two now_ms readings and match the time text, so id and text come
    // from one clock reading.
    std::string hex = s.id.substr(0, 8) + s.id.substr(9, 4);
    const std::uint64_t ms = std::stoull(hex, nullptr, 16);
    EXPECT_LE(before, ms);
    EXPECT_LE(ms, after);
    EXPECT_EQ(s.captured_at_utc, iso_utc(static_cast<std::int64_t>(ms)));
}

// Negative counts round toward the earlier second: -1 gives 59.999 of the second before and -1001
// gives 58.999, not 59.001; year 0 is written 0000, years outside 1 to 9999 get a sign, and both
// int64 extremes are formatted.
TEST(Time, IsoUtcTexts) {
    struct Case {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1700000000123, "2023-11-14T22:13:20.123Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1000, "1969-12-31T23:59:59.000Z"},
        {-1001, "1969-12-31T23:59:58.999Z"},
        {1735689599999, "2024-12-31T23:59:59.999Z"},
        {1709208000000, "2024-02-29T12:00:00.000Z"},
        {951868799000, "2000-02-29T23:59:59.000Z"},
        {-2203891200000, "1900-03-01T00:00:00.000Z"},
        {-11670998400000, "1600-02-29T00:00:00.000Z"},
        {-62135596800000, "0001-01-01T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        // Outside the years 1 to 9999: ISO 8601's expanded years.
        {253402300800000, "+10000-01-01T00:00:00.000Z"},
        {-62162035200000, "0000-03-01T00:00:00.000Z"},
        {-62167219200001, "-0001-12-31T23:59:59.999Z"},
        {std::numeric_limits<std::int64_t>::max(), "+292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_utc(c.ms), c.text) << c.ms;
}

// CR LF and a lone CR both become LF; "\n\r" gives two LFs because that CR follows the LF instead
// of coming before it; spaces and tabs are kept.
TEST(Text, NormalizeLineEndings) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain\ntext\twith  spaces \n", "plain\ntext\twith  spaces \n"},
        {"a\r\nb\rc", "a\nb\nc"},
        {"\r\r\n", "\n\n"},
        {"\n\r", "\n\n"},
        {"x\r\n\r\n\r\ny", "x\n\n\ny"},
        {"\r", "\n"},
        {"  a\r\n  ", "  a\n  "},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

TEST(Digest, Sha256Hex) {
    EXPECT_EQ(sha256_hex(""), kEmptySha);
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The length constructor keeps the NUL byte, which a plain literal would end at.
    EXPECT_EQ(sha256_hex(std::string("\0\xff", 2)),
              "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8");
    // Many threads at once: one library set-up, the same digests.
    std::vector<std::thread> threads;
    // out is sized before any thread starts, so each thread writes only its own element and
    // nothing is reallocated during the writes.
    std::vector<std::string> out(8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        threads.emplace_back([&out, i] { out[i] = sha256_hex("abc"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& d : out) EXPECT_EQ(d, sha256_hex("abc"));
}

TEST(RecordBuild, FillsEveryFieldFromMetaAndText) {
    const Record r = Record::build(sample_meta(), sample_text(), sample_png());
    EXPECT_EQ(r.schema_version, 2u);
    EXPECT_EQ(r.id, "018bcfe5-687b-7abc-8def-0123456789ab");
    EXPECT_EQ(r.captured_by, "Ana Example\nQA");
    EXPECT_EQ(r.source.window_title, "Report \"Q3\" \xE2\x80\x93 draft\n");
    EXPECT_EQ(r.source.selection, "frontmost");
    EXPECT_EQ(r.ocr_text, "Line one\nLine two");
    EXPECT_EQ(r.ocr_text_sha256,
              "6991ce0a6fcde71f7e4c492b1746e1f04727fe3b124691803aab99fccdb4d8c6");
    EXPECT_EQ(r.a11y_text, "");
    EXPECT_EQ(r.a11y_text_sha256, kEmptySha);
    EXPECT_EQ(r.png_file, "018bcfe5-687b-7abc-8def-0123456789ab.png");
    EXPECT_EQ(r.png_sha256, "68ee4598e64cd28eed508c333dfb14c745677f41e2b012e6256c9b138b304270");
    EXPECT_EQ(r.record_sha256,
              "f8285efd220c40b07396191c24e13c41267958a55930c93ae6d87d43fcd2ac4c");
    EXPECT_EQ(r.ocr.languages, (std::vector<std::string>{"eng", "deu"}));
    EXPECT_EQ(r.a11y.reason, "no_text");
    EXPECT_EQ(r.monitor.bounds.x, -1440);
    EXPECT_EQ(r.client.timezone_offset_minutes, -60);
}

TEST(RecordBuild, DigestCoversExactlyTheTenTexts) {
    struct Case {
        const char* what;
        std::function<void(Meta&, Text&, std::string&)> change;
        bool changes_digest;
    };
    // The ten inputs that change the digest are id, time, captured_by, mode, app_name,
    // window_title, url, ocr_text, a11y_text and the PNG bytes; the other cases change fields the
    // digest leaves out.
    const Case cases[] = {
        {"id", [](Meta& m, Text&, std::string&) { m.id[35] = 'c'; }, true},
        {"time", [](Meta& m, Text&, std::string&) { m.captured_at_utc[22] = '4'; }, true},
        {"captured_by", [](Meta& m, Text&, std::string&) { m.captured_by += " "; }, true},
        {"mode", [](Meta& m, Text&, std::string&) { m.mode = "monitor"; }, true},
        {"app_name", [](Meta& m, Text&, std::string&) { m.source.app_name = "Filez"; }, true},
        {"window_title", [](Meta& m, Text&, std::string&) { m.source.window_title[0] = 'r'; },
         true},
        {"url", [](Meta&, Text& t, std::string&) { t.url += "2"; }, true},
        {"ocr_text", [](Meta&, Text& t, std::string&) { t.ocr_text += "."; }, true},
        {"a11y_text", [](Meta&, Text& t, std::string&) { t.a11y_text = "x"; }, true},
        {"png", [](Meta&, Text&, std::string& png) { png += '\0'; }, true},
        {"selection", [](Meta& m, Text&, std::string&) { m.source.selection = "none"; }, false},
        {"pid", [](Meta& m, Text&, std::string&) { m.source.process.pid = 7; }, false},
        {"exe_name", [](Meta& m, Text&, std::string&) { m.source.process.exe_name = "f"; },
         false},
        {"url_source", [](Meta&, Text& t, std::string&) { t.url_source = "window_title"; },
         false},
        {"url_reason", [](Meta&, Text& t, std::string&) { t.url_reason = "no_url"; }, false},
        {"ocr languages", [](Meta&, Text& t, std::string&) { t.ocr.languages = {"eng"}; },
         false},
        {"ocr engine", [](Meta&, Text& t, std::string&) { t.ocr.engine = "x"; }, false},
        {"ocr reason", [](Meta&, Text& t, std::string&) { t.ocr.reason = "timeout"; }, false},
        {"a11y reason", [](Meta&, Text& t, std::string&) { t.a11y.reason = ""; }, false},
        {"monitor", [](Meta& m, Text&, std::string&) { m.monitor.scale_factor = 1.0; }, false},
        {"bounds", [](Meta& m, Text&, std::string&) { m.monitor.bounds.width = 1; }, false},
        {"client", [](Meta& m, Text&, std::string&) { m.client.os_version = "6.2.0"; }, false},
        // Line endings are normalized before digesting.
        {"CR LF title", [](Meta& m, Text&, std::string&) { m.source.window_title.back() = '\n'; },
         false},
        {"lone CR ocr_text", [](Meta&, Text& t, std::string&) { t.ocr_text = "Line one\rLine two"; },
         false},
    };
    const std::string base =
        Record::build(sample_meta(), sample_text(), sample_png()).record_sha256;
    for (const auto& c : cases) {
        Meta m = sample_meta();
        Text t = sample_text();
        std::string png = sample_png();
        // Each case starts from fresh samples and changes one input; t is moved into build because
        // it is not used again.
        c.change(m, t, png);
        const Record r = Record::build(m, std::move(t), png);
        EXPECT_EQ(r.record_sha256 != base, c.changes_digest) << c.what;
    }
}

TEST(RecordBuild, SameTextWithCrLfOrLfGivesSameDigest) {
    Text crlf = sample_text();
    crlf.a11y_text = "Name:\r\nAna\r\n";
    Text lf = sample_text();
    lf.a11y_text = "Name:\nAna\n";
    const Record a = Record::build(sample_meta(), crlf, sample_png());
    const Record b = Record::build(sample_meta(), lf, sample_png());
    // The record keeps the normalized text, and the digest covers that text, not the raw input.
    EXPECT_EQ(a.a11y_text, "Name:\nAna\n");
    EXPECT_EQ(a.a11y_text, b.a11y_text);
    EXPECT_EQ(a.a11y_text_sha256, b.a11y_text_sha256);
    EXPECT_EQ(a.a11y_text_sha256, sha256_hex("Name:\nAna\n"));
}

TEST(RecordBuild, IllFormedUtf8IsRecordedAsReplacementCharacter) {
    // A window title with a stray byte: the record holds the text that its
    // JSON form writes, and the digest covers that text.
    Meta bad = sample_meta();
    bad.source.window_title = "caf\xE9\r\n";
    Meta good = sample_meta();
    good.source.window_title = "caf\xEF\xBF\xBD\n";
    const Record a = Record::build(bad, sample_text(), sample_png());
    const Record b = Record::build(good, sample_text(), sample_png());
    // The stray byte becomes the replacement character and the CR LF that follows becomes LF.
    EXPECT_EQ(a.source.window_title, "caf\xEF\xBF\xBD\n");
    EXPECT_EQ(a.record_sha256, b.record_sha256);
}

TEST(HighlightBuild, DigestsTheRectangleText) {
    const Record parent = Record::build(sample_meta(), sample_text(), sample_png());
    struct Case {
        std::vector<Rect> rects;
        const char* digest;
    } cases[] = {
        {{{10, 20, 30, 40}, {1, 2, 3, 4}},
         "0af23290ab5af16f83abb3b0395d13217651453cb91aaf0ad1cf36db762a31b7"},
        {{{0, 0, 5, 5}}, "32213433c42460085619e7fa9df0d73d281681335a6e7951d3863add5047648b"},
        {{}, "e2601b03f2b51e15a6f2c230b66766a618344a3f86b410fbbcc46eb2ff7653ee"},
    };
    for (const auto& c : cases) {
        // The fifth argument is the same in every case, so highlight_png_sha256 stays constant
        // while record_sha256 follows the rectangles; an empty list has a digest of its own.
        const HighlightRecord h = HighlightRecord::build(
            parent, "2023-11-15T08:00:00.000Z", c.rects, parent.id + ".highlight.png", "marked");
        EXPECT_EQ(h.schema_version, 2u);
        EXPECT_EQ(h.id, parent.id);
        EXPECT_EQ(h.highlighted_at_utc, "2023-11-15T08:00:00.000Z");
        EXPECT_EQ(h.parent_record_sha256, parent.record_sha256);
        EXPECT_EQ(h.rects, c.rects);
        EXPECT_EQ(h.highlight_png_file, parent.id + ".highlight.png");
        EXPECT_EQ(h.highlight_png_sha256,
                  "d9b2fe68b6c253e250b14667fe79d988b4d2ac568f7fd62357330b906c30a49d");
        EXPECT_EQ(h.record_sha256, c.digest);
    }
    // The file name is not covered.
    const auto a = HighlightRecord::build(parent, "t", {{0, 0, 5, 5}}, "a.png", "marked");
    const auto b = HighlightRecord::build(parent, "t", {{0, 0, 5, 5}}, "b.png", "marked");
    EXPECT_EQ(a.record_sha256, b.record_sha256);
}
