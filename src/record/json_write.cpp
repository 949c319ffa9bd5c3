// The indented JSON form of Meta, Record and HighlightRecord.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "record/record.h"
#include "record/scale_text.h"
#include "util/json.h"
#include "util/utf8.h"

namespace record {

// Gives the shortest decimal text that reads back as the same double, always with a ".0" or an
// exponent so it stays a floating-point number. For example, 1.5 gives "1.5e+00", so digits =
// "15", exp10 = 0, point = 1, len = 2, and the second branch yields "1.5".
std::string scale_text(double v) {
    // NaN and the infinities have no JSON number form, so the function writes null.
    if (!std::isfinite(v)) return "null";
    // The sign of negative zero is kept, so -0.0 is written as "-0.0" and not "0.0".
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";

    // The shortest digits that read back as the same value, and their
    // decimal exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // A 64-character buffer holds the scientific form of any double, so failure here is never
    // expected. It aborts instead of writing a partial number.
    if (res.ec != std::errc()) std::abort();
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // to_chars writes exponents such as "e+02" or "e-04". Integer from_chars refuses a leading
    // '+', so the plus sign is removed first.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

    // digits × 10^(point - len): `point` is where the decimal point goes.
    const int len = static_cast<int>(digits.size());
    // For example, 100.0 gives "1e+02", so digits = "1", exp10 = 2, point = 3 and len = 1. The
    // first branch then writes "1" + "00" + ".0", which is "100.0".
    const int point = exp10 + 1;
    // Whole numbers up to 16 integer digits are written in full. For example, 1e17 has point = 18
    // and goes to the exponent branch as "1e17".
    if (point >= len && point <= 16) {
        // Whole number: 1234e2 -> 123400.0
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // 1234e-2 -> 12.34
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 1234e-6 -> 0.001234
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1e30, 1.234e33, 1e-7
        out += digits[0];
        if (len > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        // point - 1 equals exp10, and it is written without a plus sign or leading zeros.
        out += std::to_string(point - 1);
    }
    return out;
}

namespace {

// Builds indented JSON, two spaces per nesting level, in `out`. Callers must start each member
// with key() or each array item with element() before writing its value. open_* and close_* must
// pair up. For example, open_object, key("a"), number(1), close_object gives "{\n  \"a\": 1\n}".
class Writer {
public:
    // This field is public so that callers can reserve space in it before writing.
    std::string out;

    void open_object() {
        out += '{';
        first_ = true;
        ++depth_;
    }
    // Both closers share close(), which restores the indentation of the enclosing level.
    void close_object() { close('}'); }
    void open_array() {
        out += '[';
        first_ = true;
        ++depth_;
    }
    void close_array() { close(']'); }

    // Starts a member of an object: its key and ": ".
    void key(std::string_view k) {
        element();
        string(k);
        out += ": ";
    }
    // Starts an element of an array.
    void element() {
        // Commas go before every element except the first in its container. The first_ flag is
        // reset by every open_* call.
        if (!first_) out += ',';
        out += '\n';
        out.append(static_cast<std::size_t>(2 * depth_), ' ');
        first_ = false;
    }

    void string(std::string_view text) {
        // Text that is not valid UTF-8 is passed through repair first, so the string writer only
        // ever sees valid UTF-8.
        if (util::utf8::is_valid(text)) {
            escaped(text);
        } else {
            escaped(util::utf8::repair(text));
        }
    }
    void number(long long v) { out += std::to_string(v); }
    void unsigned_number(unsigned long long v) { out += std::to_string(v); }
    void null() { out += "null"; }
    // Appends the text with no quoting or checks. Here it is used only for scale_text numbers.
    void raw(std::string_view text) { out += text; }

    void str_member(std::string_view k, std::string_view v) {
        key(k);
        string(v);
    }
    void u32_member(std::string_view k, std::uint32_t v) {
        key(k);
        unsigned_number(v);
    }
    void i32_member(std::string_view k, std::int32_t v) {
        key(k);
        number(v);
    }

    // Moves `out` away and leaves it in a moved-from state, so this must be the Writer's last
    // call.
    std::string finish() {
        out += '\n';
        return std::move(out);
    }

private:
    int depth_ = 0;
    // This flag is true while the current container has no members yet. close() uses it to write
    // an empty container as "{}" or "[]" on one line.
    bool first_ = true;

    void escaped(std::string_view text) { util::json::write_string(out, text); }

    void close(char c) {
        --depth_;
        if (!first_) {
            out += '\n';
            out.append(static_cast<std::size_t>(2 * depth_), ' ');
        }
        out += c;
        // The closed container counts as a value of its parent, so the parent's next member gets a
        // comma.
        first_ = false;
    }
};

void write(Writer& w, const Process& p) {
    w.open_object();
    w.key("pid");
    // An absent pid or exe_name is written as null and not left out, so both keys are always
    // present.
    if (p.pid) {
        w.unsigned_number(*p.pid);
    } else {
        w.null();
    }
    w.key("exe_name");
    if (p.exe_name) {
        w.string(*p.exe_name);
    } else {
        w.null();
    }
    w.close_object();
}

void write(Writer& w, const Source& s) {
    w.open_object();
    w.str_member("app_name", s.app_name);
    w.key("process");
    write(w, s.process);
    w.str_member("window_title", s.window_title);
    w.str_member("selection", s.selection);
    w.close_object();
}

void write(Writer& w, const Bounds& b) {
    w.open_object();
    w.i32_member("x", b.x);
    w.i32_member("y", b.y);
    w.u32_member("width", b.width);
    w.u32_member("height", b.height);
    w.close_object();
}

void write(Writer& w, const Monitor& m) {
    w.open_object();
    w.u32_member("id", m.id);
    w.key("bounds");
    write(w, m.bounds);
    w.key("scale_factor");
    // The scale factor goes out unquoted through scale_text, so a whole number such as 2 is
    // written as "2.0".
    w.raw(scale_text(m.scale_factor));
    w.close_object();
}

void write(Writer& w, const Client& c) {
    w.open_object();
    w.str_member("os", c.os);
    w.str_member("os_version", c.os_version);
    w.str_member("app_name", c.app_name);
    w.str_member("app_version", c.app_version);
    w.str_member("timezone", c.timezone);
    w.i32_member("timezone_offset_minutes", c.timezone_offset_minutes);
    w.close_object();
}

void write(Writer& w, const Ocr& o) {
    w.open_object();
    w.str_member("engine", o.engine);
    w.key("languages");
    w.open_array();
    for (const auto& l : o.languages) {
        w.element();
        w.string(l);
    }
    w.close_array();
    w.str_member("reason", o.reason);
    w.close_object();
}

void write(Writer& w, const A11y& a) {
    w.open_object();
    w.str_member("reason", a.reason);
    w.close_object();
}

void write(Writer& w, const Rect& r) {
    w.open_object();
    w.u32_member("x", r.x);
    w.u32_member("y", r.y);
    w.u32_member("w", r.w);
    w.u32_member("h", r.h);
    w.close_object();
}

}  // namespace

std::string to_json(const Meta& m) {
    Writer w;
    w.open_object();
    w.str_member("id", m.id);
    w.str_member("captured_at_utc", m.captured_at_utc);
    w.str_member("captured_by", m.captured_by);
    w.str_member("mode", m.mode);
    w.key("source");
    write(w, m.source);
    w.key("monitor");
    write(w, m.monitor);
    w.key("client");
    write(w, m.client);
    w.close_object();
    return w.finish();
}

std::string to_json(const Record& r) {
    Writer w;
    // The estimate covers the three longest free texts plus a fixed margin. Escaping may still
    // make the buffer grow.
    w.out.reserve(2048 + r.ocr_text.size() + r.a11y_text.size() + r.url.size());
    w.open_object();
    w.u32_member("schema_version", r.schema_version);
    w.str_member("id", r.id);
    w.str_member("captured_at_utc", r.captured_at_utc);
    w.str_member("captured_by", r.captured_by);
    w.str_member("mode", r.mode);
    w.key("source");
    write(w, r.source);
    w.str_member("url", r.url);
    w.str_member("url_source", r.url_source);
    w.str_member("url_reason", r.url_reason);
    w.str_member("ocr_text", r.ocr_text);
    w.str_member("ocr_text_sha256", r.ocr_text_sha256);
    w.key("ocr");
    write(w, r.ocr);
    w.str_member("a11y_text", r.a11y_text);
    w.str_member("a11y_text_sha256", r.a11y_text_sha256);
    w.key("a11y");
    write(w, r.a11y);
    w.str_member("png_file", r.png_file);
    w.str_member("png_sha256", r.png_sha256);
    w.str_member("record_sha256", r.record_sha256);
    w.key("monitor");
    write(w, r.monitor);
    w.key("client");
    write(w, r.client);
    w.close_object();
    return w.finish();
}

std::string to_json(const HighlightRecord& h) {
    Writer w;
    w.open_object();
    w.u32_member("schema_version", h.schema_version);
    w.str_member("id", h.id);
    w.str_member("highlighted_at_utc", h.highlighted_at_utc);
    w.str_member("parent_record_sha256", h.parent_record_sha256);
    w.key("rects");
    w.open_array();
    // Each rectangle gets its own line through element() before its object opens. No rectangles
    // gives "[]".
    for (const auto& r : h.rects) {
        w.element();
        write(w, r);
    }
    w.close_array();
    w.str_member("highlight_png_file", h.highlight_png_file);
    w.str_member("highlight_png_sha256", h.highlight_png_sha256);
    w.str_member("record_sha256", h.record_sha256);
    w.close_object();
    return w.finish();
}

}  // namespace record
