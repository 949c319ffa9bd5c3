/*
 * Reads JSON text into a Value tree, reporting the first error with its line and column, and
 * provides helpers that write JSON strings and convert number text. Parser walks the input once
 * through advance, the only place where the position moves, so every error carries where the
 * reader stopped. Each value records a start just after its first character and an end after its
 * last. Numbers keep their source text and are converted only on request by to_u64, to_i64 and
 * to_f64. Object members keep input order, repeated keys included.
 */
#include "util/json.h"

#include "util/utf8.h"

#include <charconv>
#include <cstdlib>
#include <cstdint>

namespace util::json {

std::string at(std::string_view message, Pos pos) {
    std::string out(message);
    out += " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
    return out;
}

// The decision is made on the text: "10" is an integer, while "1e1" and "10.0" are not, though
// their values are whole.
bool Value::is_integer() const {
    return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
}

// Containers point at their opening bracket, because start is taken after the bracket and one
// column is taken back; the guard keeps the column from going below zero. Other kinds point just
// past their end.
Pos Value::report_pos() const {
    if (kind != Kind::Array && kind != Kind::Object) return end;
    Pos before = start;  // just after the bracket, on the same line
    if (before.column > 0) --before.column;
    return before;
}

// Words the value for messages: numbers show their source text, and strings their decoded text in
// quotes.
std::string Value::describe() const {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Number:
            return is_integer() ? "integer `" + text + "`" : "floating point `" + text + "`";
        case Kind::String:
            return "string \"" + text + "\"";
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    return "value";
}

namespace {

// array and object receive the depth after their bracket, so 128 nested containers parse and the
// 129th fails, which bounds the recursion through value.
constexpr int kMaxDepth = 128;

class Parser {
public:
    explicit Parser(std::string_view in) : in_(in) {}

    // Only whitespace may follow the top value; the first other character is consumed before the
    // error, so the reported position lies after it.
    util::Expected<Value, std::string> run() {
        Value v;
        if (!value(v, 0)) return util::unexpected(error_);
        skip_ws();
        if (i_ < in_.size()) {
            advance();
            return fail("trailing characters");
        }
        return v;
    }

private:
    std::string_view in_;
    std::size_t i_ = 0;
    Pos pos_;
    std::string error_;

    // fail serves run and returns the error as an Unexpected. error serves the recursive readers:
    // it returns false and keeps the message in error_, which run returns later.
    util::Unexpected<std::string> fail(std::string_view msg) {
        error_ = at(msg, pos_);
        return util::unexpected(error_);
    }
    bool error(std::string_view msg) {
        error_ = at(msg, pos_);
        return false;
    }

    bool eof() const { return i_ >= in_.size(); }
    char peek() const { return in_[i_]; }
    // An LF starts the next line at column 0 and every other byte adds one column, so each byte of
    // a multi-byte UTF-8 character counts as a column.
    char advance() {
        char c = in_[i_++];
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 0;
        } else {
            ++pos_.column;
        }
        return c;
    }
    void skip_ws() {
        while (!eof()) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else {
                break;
            }
        }
    }

    // Matches the rest of null, true or false byte by byte. Input that ends early, as in "tru",
    // reports EOF, and a wrong byte reports a mismatch after consuming it.
    bool literal(std::string_view word) {
        for (char expected : word) {
            if (eof()) return error("EOF while parsing a value");
            if (advance() != expected) return error("expected ident");
        }
        return true;
    }

    // Chooses the reader by the first character. For every kind but numbers that character is
    // consumed before start is recorded, and end is set only on success.
    bool value(Value& v, int depth) {
        skip_ws();
        if (eof()) return error("EOF while parsing a value");
        char c = peek();
        switch (c) {
            case 'n':
                v.kind = Value::Kind::Null;
                advance();
                v.start = pos_;
                if (!literal("ull")) return false;
                break;
            case 't':
            case 'f':
                v.kind = Value::Kind::Bool;
                v.boolean = c == 't';
                advance();
                v.start = pos_;
                if (!literal(c == 't' ? "rue" : "alse")) return false;
                break;
            case '"':
                v.kind = Value::Kind::String;
                advance();
                v.start = pos_;
                if (!string(v.text)) return false;
                break;
            case '[':
                advance();
                v.start = pos_;
                if (!array(v, depth + 1)) return false;
                break;
            case '{':
                advance();
                v.start = pos_;
                if (!object(v, depth + 1)) return false;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    v.kind = Value::Kind::Number;
                    if (!number(v)) return false;
                } else {
                    advance();
                    return error("expected value");
                }
        }
        v.end = pos_;
        return true;
    }

    // At least one digit is needed; a non-digit found instead is consumed first, so the error
    // position lies after it.
    bool digits() {
        if (eof() || peek() < '0' || peek() > '9') {
            if (!eof()) advance();
            return error(eof() ? "EOF while parsing a value" : "invalid number");
        }
        while (!eof() && peek() >= '0' && peek() <= '9') advance();
        return true;
    }

    // Follows the JSON grammar: an optional minus, then a lone 0 or digits not starting with 0,
    // then an optional fraction and exponent. "01" fails after the second digit, "-" and "1." fail
    // for lack of digits, and "1e+5" passes.
    bool number(Value& v) {
        std::size_t from = i_;
        v.start = pos_;
        ++v.start.column;  // after the minus sign or the first digit
        if (peek() == '-') advance();
        if (eof()) return error("EOF while parsing a value");
        if (peek() == '0') {
            advance();
            if (!eof() && peek() >= '0' && peek() <= '9') {
                advance();
                return error("invalid number");
            }
        } else if (!digits()) {
            return false;
        }
        if (!eof() && peek() == '.') {
            advance();
            if (!digits()) return false;
        }
        if (!eof() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!eof() && (peek() == '+' || peek() == '-')) advance();
            if (!digits()) return false;
        }
        // The text is kept exactly as written, e.g. "-0.50E+01", so the conversions see the source
        // form.
        v.text.assign(in_.substr(from, i_ - from));
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits of either case into `out`, so "00e9" gives 0xE9.
    bool hex4(unsigned& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (eof()) return error("EOF while parsing a string");
            int h = hex(advance());
            if (h < 0) return error("invalid escape");
            out = out * 16 + static_cast<unsigned>(h);
        }
        return true;
    }

    // Copies one UTF-8 sequence starting with lead byte `c` (already read).
    bool utf8_tail(std::string& out, unsigned char c) {
        int extra;
        std::uint32_t cp;
        // Lead bytes C0, C1 and those above F4 are refused outright; each continuation byte must
        // have the form 10xxxxxx and is checked before it is consumed.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return error("invalid unicode code point");
        }
        out += static_cast<char>(c);
        for (int k = 0; k < extra; ++k) {
            if (eof()) return error("EOF while parsing a string");
            auto b = static_cast<unsigned char>(peek());
            if ((b & 0xC0) != 0x80) return error("invalid unicode code point");
            advance();
            cp = (cp << 6) | (b & 0x3F);
            out += static_cast<char>(b);
        }
        // Overlong three- and four-byte forms, values above 0x10FFFF and UTF-16 surrogates are
        // refused. For example, ED A0 80 decodes to 0xD800 and fails.
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return error("invalid unicode code point");
        }
        return true;
    }

    bool string(std::string& out) {
        out.clear();
        while (true) {
            if (eof()) return error("EOF while parsing a string");
            auto c = static_cast<unsigned char>(advance());
            if (c == '"') return true;
            // Raw bytes below 0x20 must be escaped in JSON, so meeting one ends the parse.
            if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                if (!utf8_tail(out, c)) return false;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (eof()) return error("EOF while parsing a string");
            char e = advance();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate may not stand first.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return error("lone leading surrogate in hex escape");
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (eof()) return error("EOF while parsing a string");
                        if (advance() != '\\' || eof() || advance() != 'u') {
                            return error("unexpected end of hex escape");
                        }
                        unsigned low;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return error("lone leading surrogate in hex escape");
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    util::utf8::append(out, cp);
                    break;
                }
                default:
                    return error("invalid escape");
            }
        }
    }

    // Items are parsed at the array's own depth, so only a nested container raises it. "[]"
    // returns at once, and "[1,]" fails after consuming the ']'.
    bool array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        if (depth > kMaxDepth) return error("recursion limit exceeded");
        skip_ws();
        if (eof()) return error("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return true;
        }
        while (true) {
            Value item;
            if (!value(item, depth)) return false;
            v.items.push_back(std::move(item));
            skip_ws();
            if (eof()) return error("EOF while parsing a list");
            char c = advance();
            if (c == ']') return true;
            if (c != ',') return error("expected `,` or `]`");
            skip_ws();
            if (!eof() && peek() == ']') {
                advance();
                return error("trailing comma");
            }
        }
    }

    // Keys must be strings and are stored with key_end, the position after their closing quote.
    // Repeated keys are all kept in input order for callers to resolve, and a comma before '}'
    // fails.
    bool object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        if (depth > kMaxDepth) return error("recursion limit exceeded");
        skip_ws();
        if (eof()) return error("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return true;
        }
        while (true) {
            skip_ws();
            if (eof()) return error("EOF while parsing an object");
            if (peek() != '"') {
                advance();
                return error("key must be a string");
            }
            advance();
            Member m;
            if (!string(m.key)) return false;
            m.key_end = pos_;
            skip_ws();
            if (eof()) return error("EOF while parsing an object");
            if (advance() != ':') return error("expected `:`");
            if (!value(m.value, depth)) return false;
            v.members.push_back(std::move(m));
            skip_ws();
            if (eof()) return error("EOF while parsing an object");
            char c = advance();
            if (c == '}') return true;
            if (c != ',') return error("expected `,` or `}`");
            skip_ws();
            if (!eof() && peek() == '}') {
                advance();
                return error("trailing comma");
            }
        }
    }
};

}  // namespace

util::Expected<Value, std::string> parse(std::string_view input) {
    return Parser(input).run();
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

// The value text goes through utf8::repair before it is written; the key is written as given.
void write_text_member(std::string& out, std::string_view key, std::string_view text) {
    write_string(out, key);
    out += ':';
    write_string(out, utf8::repair(text));
}

// Accepts only non-negative integer text: "-0", "1.0" and "1e3" give none. So does a value above
// 2^64 - 1, which from_chars reports as out of range.
std::optional<unsigned long long> to_u64(const Value& v) {
    if (!v.is_integer() || v.text.empty() || v.text[0] == '-') return std::nullopt;
    unsigned long long out = 0;
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
    if (ec != std::errc() || p != v.text.data() + v.text.size()) return std::nullopt;
    return out;
}

// from_chars reads the sign itself; a value outside the long long range gives none.
std::optional<long long> to_i64(const Value& v) {
    if (!v.is_integer()) return std::nullopt;
    long long out = 0;
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
    if (ec != std::errc() || p != v.text.data() + v.text.size()) return std::nullopt;
    return out;
}

// Any number text is accepted, fraction and exponent included, but from_chars must consume all of
// it.
std::optional<double> to_f64(const Value& v) {
    if (v.kind != Value::Kind::Number) return std::nullopt;
    double out = 0;
    auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
    if (p != v.text.data() + v.text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, like strtod.
        return std::strtod(v.text.c_str(), nullptr);
    }
    if (ec != std::errc()) return std::nullopt;
    return out;
}

}  // namespace util::json
