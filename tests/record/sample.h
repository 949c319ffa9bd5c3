// A capture's metadata and texts shared by the record tests.
#pragma once

#include "record/record.h"

namespace record_test {

// Every field is set. captured_by holds a CR LF pair, and window_title holds double quotes,
// non-ASCII bytes and a trailing CR. The monitor bounds start at a negative x, and the timezone
// offset is negative.
inline record::Meta sample_meta() {
    record::Meta m;
    m.id = "018bcfe5-687b-7abc-8def-0123456789ab";
    m.captured_at_utc = "2023-11-14T22:13:20.123Z";
    m.captured_by = "Ana Example\r\nQA";
    m.mode = "window";
    m.source.app_name = "Files";
    m.source.window_title = "Report \"Q3\" \xE2\x80\x93 draft\r";
    m.source.selection = "frontmost";
    m.monitor.id = 724;
    m.monitor.bounds = {-1440, 0, 2880, 1800};
    m.monitor.scale_factor = 2.0;
    m.client.os = "linux";
    m.client.os_version = "6.1.0";
    m.client.app_name = "Tamberlyn Screenshot";
    m.client.app_version = "0.2.0";
    m.client.timezone = "Europe/Berlin";
    m.client.timezone_offset_minutes = -60;
    return m;
}

// The text and its reasons are mixed: url_reason and ocr.reason are empty strings beside filled
// values, while a11y_text is empty and its reason is no_text. ocr_text also carries a CR LF pair.
inline record::Text sample_text() {
    record::Text t;
    t.url = "https://example.org/a/b?c=1";
    t.url_source = "accessibility";
    t.url_reason = "";
    t.ocr_text = "Line one\r\nLine two";
    t.ocr.engine = "tesseract";
    t.ocr.languages = {"eng", "deu"};
    t.ocr.reason = "";
    t.a11y_text = "";
    t.a11y.reason = "no_text";
    return t;
}

inline const char* sample_png() { return "\x89PNG\r\n\x1a\nfake"; }

}  // namespace record_test
