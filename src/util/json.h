// A strict JSON reader that keeps what typed readers need for their
// messages: members in source order with duplicates kept, the raw text of
// numbers, and the line and column of every value and key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace util::json {

// A place in the input: line counted from 1, column = characters read on
// that line so far (the column of the last character read).
struct Pos {
    std::size_t line = 1;
    std::size_t column = 0;
};

// "<message> at line {} column {}"
std::string at(std::string_view message, Pos pos);

struct Member;

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;             // a string's content, or a number's source text
    std::vector<Value> items;     // array elements
    std::vector<Member> members;  // object members in source order, duplicates kept
    Pos start;                    // after the value's first character
    Pos end;                      // after the value's last character

    bool is_integer() const;  // a number without fraction or exponent
    // Where a typed reader reports this value as a whole: before the opening
    // bracket of an array or object (a reader has not consumed it yet), after
    // the last character of anything else.
    Pos report_pos() const;
    // The value as a serde-style "unexpected" description:
    // `string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``,
    // `null`, `sequence`, `map`.
    std::string describe() const;
};

struct Member {
    std::string key;
    Pos key_end;  // after the key's closing quote
    Value value;
};

// Whole input: one value with white space around it and nothing else.
// Nesting deeper than 128 arrays/objects is refused.
util::Expected<Value, std::string> parse(std::string_view input);

// Appends `text` as a quoted JSON string: quotation mark and backslash
// escaped, \b \f \n \r \t, other control characters as \u00xx with lowercase
// hexadecimal digits; every other byte (non-ASCII and "/" too) as it is.
void write_string(std::string& out, std::string_view text);

// Appends one object member, `"key":"text"`, the text repaired to UTF-8
// first (see utf8::repair) so that a page always gets valid JSON.
void write_text_member(std::string& out, std::string_view key, std::string_view text);

// Number conversions for typed readers; none when the text is not an
// integer within range.
std::optional<unsigned long long> to_u64(const Value& v);
std::optional<long long> to_i64(const Value& v);
std::optional<double> to_f64(const Value& v);

}  // namespace util::json
