// What the program writes down about a capture: identity, metadata, the
// evidence record, the record of a marked copy, their JSON form and digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace record {

// A capture's identity: a UUID version 7 and the same millisecond as UTC text.
struct Shutter {
    std::string id;
    std::string captured_at_utc;

    static Shutter now();
    static Shutter at(std::uint64_t ms);
};

struct Process {
    std::optional<std::uint32_t> pid;
    std::optional<std::string> exe_name;
};

struct Source {
    std::string app_name;
    Process process;
    std::string window_title;
    std::string selection;
};

struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Monitor {
    std::uint32_t id = 0;
    Bounds bounds;
    double scale_factor = 1.0;
};

struct Client {
    std::string os;
    std::string os_version;
    std::string app_name;
    std::string app_version;
    std::string timezone;
    std::int32_t timezone_offset_minutes = 0;
};

struct Meta {
    std::string id;
    std::string captured_at_utc;
    std::string captured_by;
    std::string mode;
    Source source;
    Monitor monitor;
    Client client;
};

struct Ocr {
    std::string engine;
    std::vector<std::string> languages;
    std::string reason;
};

struct A11y {
    std::string reason;
};

// A marked rectangle in image pixels of the capture PNG.
struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Rect&) const = default;
};

// The texts extracted for a capture; consumed by Record::build.
struct Text {
    std::string url;
    std::string url_source;
    std::string url_reason;
    std::string ocr_text;
    Ocr ocr;
    std::string a11y_text;
    A11y a11y;
};

struct Record {
    std::uint32_t schema_version = 2;
    std::string id;
    std::string captured_at_utc;
    std::string captured_by;
    std::string mode;
    Source source;
    std::string url;
    std::string url_source;
    std::string url_reason;
    std::string ocr_text;
    std::string ocr_text_sha256;
    Ocr ocr;
    std::string a11y_text;
    std::string a11y_text_sha256;
    A11y a11y;
    std::string png_file;
    std::string png_sha256;
    std::string record_sha256;
    Monitor monitor;
    Client client;

    static Record build(const Meta& meta, Text text, std::string_view png);
};

struct HighlightRecord {
    std::uint32_t schema_version = 2;
    std::string id;
    std::string highlighted_at_utc;
    std::string parent_record_sha256;
    std::vector<Rect> rects;
    std::string highlight_png_file;
    std::string highlight_png_sha256;
    std::string record_sha256;

    static HighlightRecord build(const Record& parent, const std::string& highlighted_at,
                                 std::vector<Rect> rects, std::string png_file,
                                 std::string_view png);
};

// Current wall-clock time in whole milliseconds since the Unix epoch (0 before 1970).
std::uint64_t now_ms();
// "%Y-%m-%dT%H:%M:%S%.3fZ" for milliseconds since the epoch (floor division).
std::string iso_utc(std::int64_t ms);
// CR LF and a lone CR become LF; nothing else changes.
std::string normalize_text(std::string_view text);
// SHA-256 as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Indented JSON form, ending with one LF.
std::string to_json(const Meta& meta);
std::string to_json(const Record& rec);
std::string to_json(const HighlightRecord& rec);

// Reads a staged Meta back; the error text ends with " at line {} column {}".
util::Expected<Meta, std::string> read_meta(std::string_view json);

}  // namespace record
