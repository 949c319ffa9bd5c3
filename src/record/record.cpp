// Capture identity, time texts, line endings, digests and the building of
// the evidence record and the highlight record.
#include "record/record.h"

#include <sodium.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/utf8.h"

namespace record {

namespace {

// Lowercase hex digits indexed by a nibble, shared by the id and the digest text.
constexpr char kHex[] = "0123456789abcdef";

// Fills `out` from the kernel's random source; a failure is fatal because an
// id without fresh random bits could repeat.
void random_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked, so it is called again for the rest until all n
    // are set; an interrupted call is retried.
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        got += static_cast<std::size_t>(r);
    }
}

void ensure_sodium() {
    // Function-local statics are initialized once, even under concurrent calls.
    static const int status = sodium_init();
    // sodium_init returns 0 on first success and 1 when already done; only a negative result
    // aborts.
    if (status < 0) std::abort();
}

// Days since 1970-01-01 to a proleptic Gregorian date.
struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Traced for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m
// 1, and since m <= 2 the year becomes 1970, giving 1970-01-01.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);            // [0, 146096]
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);        // [0, 365]
    const std::uint64_t mp = (5 * doy + 2) / 153;                             // [0, 11]
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);       // [1, 31]
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);          // [1, 12]
    return {m <= 2 ? y + 1 : y, m, d};
}

// Rounds toward negative infinity, with the remainder in [0, b) for positive b: for a = -1, b =
// 1000, C++ gives 0 remainder -1, corrected to -1 remainder 999.
std::int64_t floor_div(std::int64_t a, std::int64_t b, std::int64_t& rem) {
    std::int64_t q = a / b;
    std::int64_t r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    rem = r;
    return q;
}

}  // namespace

std::uint64_t now_ms() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string iso_utc(std::int64_t ms) {
    std::int64_t milli = 0;
    // Floor division keeps times before 1970 right: -1 ms gives secs -1 and milli 999, then days
    // -1 and sod 86399, so 1969-12-31T23:59:59.999Z.
    const std::int64_t secs = floor_div(ms, 1000, milli);
    std::int64_t sod = 0;
    const std::int64_t days = floor_div(secs, 86400, sod);
    const Civil c = civil_from_days(days);

    // Years 0 to 9999 take four digits; others carry a sign, as ISO 8601's
    // expanded form does.
    char year[24];
    // Year -1 prints as -0001 and year 10000 as +10000, since the width in %+05 counts the sign.
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    } else {
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(c.year));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%02u-%02uT%02d:%02d:%02d.%03dZ", year, c.month, c.day,
                  static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                  static_cast<int>(sod % 60), static_cast<int>(milli));
    return buf;
}

Shutter Shutter::at(std::uint64_t ms) {
    std::array<unsigned char, 16> b{};
    random_bytes(b.data(), b.size());
    // The first six bytes take the low 48 bits of ms, most significant first, so ids sort by time;
    // higher bits are dropped.
    for (int i = 0; i < 6; ++i) {
        b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
    }
    // Sets the version nibble to 7 and the top two bits of byte 8 to 10, keeping the remaining
    // bits random.
    b[6] = static_cast<unsigned char>(0x70 | (b[6] & 0x0F));
    b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));

    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, the 36
        // characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[b[i] >> 4];
        id += kHex[b[i] & 0x0F];
    }
    return Shutter{std::move(id), iso_utc(static_cast<std::int64_t>(ms))};
}

Shutter Shutter::now() { return at(now_ms()); }

std::string normalize_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // For "a\r\r\nb": the first CR becomes LF, the second CR and the LF after it become one
        // LF, and the rest is copied, giving "a\n\nb".
        const std::size_t cr = text.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < text.size() && text[i] == '\n') ++i;
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char c : digest) {
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

namespace {

// A record text as written: valid UTF-8 (so that the digest covers exactly
// the text of the JSON form) with normalized line endings.
std::string record_text(std::string_view text) { return normalize_text(util::utf8::repair(text)); }

// LF goes only between parts, and empty parts still keep their separators: {"a", "", "b"} gives
// "a\n\nb", so each field keeps its place.
std::string join_lf(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (std::string_view p : parts) {
        if (!first) out += '\n';
        out += p;
        first = false;
    }
    return out;
}

}  // namespace

// Each text is repaired, and free texts also line-normalized, before it is stored or hashed, so
// every digest matches the stored value; the strings of text are moved from.
Record Record::build(const Meta& meta, Text text, std::string_view png) {
    Record r;
    r.schema_version = 2;
    r.id = util::utf8::repair(meta.id);
    r.captured_at_utc = util::utf8::repair(meta.captured_at_utc);
    r.captured_by = record_text(meta.captured_by);
    r.mode = util::utf8::repair(meta.mode);
    r.source.app_name = record_text(meta.source.app_name);
    r.source.process = meta.source.process;
    r.source.window_title = record_text(meta.source.window_title);
    r.source.selection = meta.source.selection;
    r.url = record_text(text.url);
    r.url_source = std::move(text.url_source);
    r.url_reason = std::move(text.url_reason);
    r.ocr_text = record_text(text.ocr_text);
    // The hash covers r.ocr_text as stored after normalization, not the incoming text.
    r.ocr_text_sha256 = sha256_hex(r.ocr_text);
    r.ocr = std::move(text.ocr);
    r.a11y_text = record_text(text.a11y_text);
    r.a11y_text_sha256 = sha256_hex(r.a11y_text);
    r.a11y = std::move(text.a11y);
    r.png_file = r.id + ".png";
    r.png_sha256 = sha256_hex(png);
    r.monitor = meta.monitor;
    r.client = meta.client;
    // Computed last, from fields already set, in this fixed order; monitor, client, url_source,
    // url_reason and the ocr and a11y details are outside it, and changing the order or the list
    // changes every digest.
    r.record_sha256 = sha256_hex(join_lf({r.id, r.captured_at_utc, r.captured_by, r.mode,
                                          r.source.app_name, r.source.window_title, r.url,
                                          r.ocr_text_sha256, r.a11y_text_sha256, r.png_sha256}));
    return r;
}

// The parent must already be built, since its record_sha256 ties this record to it; the highlight
// also takes the parent's id.
HighlightRecord HighlightRecord::build(const Record& parent, const std::string& highlighted_at,
                                       std::vector<Rect> rects, std::string png_file,
                                       std::string_view png) {
    HighlightRecord h;
    h.schema_version = 2;
    h.id = parent.id;
    h.highlighted_at_utc = highlighted_at;
    h.parent_record_sha256 = parent.record_sha256;
    h.highlight_png_sha256 = sha256_hex(png);

    std::string rect_text;
    // Each rect becomes x,y,w,h, joined by ';': {1,2,3,4} and {5,6,7,8} give "1,2,3,4;5,6,7,8",
    // and no rects give an empty string.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (i > 0) rect_text += ';';
        const Rect& r = rects[i];
        rect_text += std::to_string(r.x) + ',' + std::to_string(r.y) + ',' + std::to_string(r.w) +
                     ',' + std::to_string(r.h);
    }
    h.record_sha256 = sha256_hex(join_lf(
        {h.id, h.highlighted_at_utc, h.parent_record_sha256, rect_text, h.highlight_png_sha256}));
    // rects is moved only after rect_text and the digest have been built from it.
    h.rects = std::move(rects);
    h.highlight_png_file = std::move(png_file);
    return h;
}

}  // namespace record
