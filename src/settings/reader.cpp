// The forgiving typed reader of the settings JSON form: missing members take
// their defaults, unknown members are skipped, duplicates and wrong types fail
// with a message in the usual "invalid type: ..., expected ..." style.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "util/json.h"

namespace settings {

namespace {

using util::json::Member;
using util::json::Pos;
using util::json::Value;

struct Field {
    std::string_view key;
    Value::Kind kind;
    std::string_view expected;
};

// In the order of the members of `Settings` (also the order of the array form).
constexpr std::array<Field, 4> kFields{{
    {"captured_by", Value::Kind::String, "a string"},
    {"save_folder", Value::Kind::String, "path string"},
    {"delay", Value::Kind::Bool, "a boolean"},
    {"daily_update_check", Value::Kind::Bool, "a boolean"},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
public:
    // `input` is the text the value was parsed from; without it the messages
    // carry no position.
    explicit Reader(std::optional<std::string_view> input) : input_(input) {}

    util::Expected<Settings, std::string> read(const Value& root) {
        Settings s = Settings::defaults();
        bool ok = false;
        if (root.kind == Value::Kind::Object) {
            ok = read_map(root, s);
        } else if (root.kind == Value::Kind::Array) {
            ok = read_seq(root, s);
        } else {
            ok = invalid_type(root, "struct Settings");
        }
        if (!ok) return util::unexpected(std::move(error_));
        return s;
    }

private:
    std::optional<std::string_view> input_;
    std::string error_;

    bool fail(std::string message, Pos pos) {
        error_ = input_ ? util::json::at(message, pos) : std::move(message);
        return false;
    }

    // Byte offset of a position in the input.
    std::size_t offset_of(Pos pos) const {
        std::string_view in = *input_;
        std::size_t off = 0;
        for (std::size_t line = 1; line < pos.line; ++line) {
            off = in.find('\n', off);
            if (off == std::string_view::npos) return in.size();
            ++off;
        }
        return std::min(off + pos.column, in.size());
    }

    // The position after the first `off` bytes of the input.
    Pos pos_at(std::size_t off) const {
        Pos pos;
        std::string_view in = *input_;
        for (std::size_t i = 0; i < off && i < in.size(); ++i) {
            if (in[i] == '\n') {
                ++pos.line;
                pos.column = 0;
            } else {
                ++pos.column;
            }
        }
        return pos;
    }

    // A wrong value is reported after its last character; an array or an
    // object is reported before its opening bracket, which is not read.
    bool invalid_type(const Value& v, std::string_view expected) {
        Pos pos = v.end;
        if (v.kind == Value::Kind::Array || v.kind == Value::Kind::Object) {
            pos = v.start;
            if (pos.column > 0) --pos.column;
        }
        return fail("invalid type: " + v.describe() + ", expected " + std::string(expected), pos);
    }

    // A duplicate key is reported right after the key's closing quote.
    bool duplicate(const Member& m) {
        std::string message = "duplicate field `" + m.key + "`";
        if (!input_) return fail(std::move(message), {});
        std::size_t off = offset_of(m.key_end);  // after the colon
        if (off > 0) --off;                      // at the colon
        while (off > 0 && is_space((*input_)[off - 1])) --off;
        return fail(std::move(message), pos_at(off));
    }

    bool read_field(std::size_t index, const Value& v, Settings& s) {
        const Field& f = kFields[index];
        if (v.kind != f.kind) return invalid_type(v, f.expected);
        switch (index) {
            case 0:
                s.captured_by = v.text;
                break;
            case 1:
                s.save_folder = std::filesystem::path(v.text);
                break;
            case 2:
                s.delay = v.boolean;
                break;
            default:
                s.daily_update_check = v.boolean;
                break;
        }
        return true;
    }

    bool read_map(const Value& root, Settings& s) {
        std::array<bool, kFields.size()> seen{};
        for (const Member& m : root.members) {
            std::size_t index = 0;
            while (index < kFields.size() && kFields[index].key != m.key) ++index;
            if (index == kFields.size()) continue;  // unknown member, whatever its value
            if (seen[index]) return duplicate(m);
            seen[index] = true;
            if (!read_field(index, m.value, s)) return false;
        }
        return true;
    }

    bool read_seq(const Value& root, Settings& s) {
        for (std::size_t i = 0; i < root.items.size() && i < kFields.size(); ++i) {
            if (!read_field(i, root.items[i], s)) return false;
        }
        if (root.items.size() <= kFields.size()) return true;
        // A fifth value: reported at its first character.
        if (!input_) return fail("trailing characters", {});
        std::string_view in = *input_;
        std::size_t off = offset_of(root.items[kFields.size() - 1].end);
        while (off < in.size() && is_space(in[off])) ++off;
        if (off < in.size() && in[off] == ',') ++off;
        while (off < in.size() && is_space(in[off])) ++off;
        return fail("trailing characters", pos_at(std::min(off + 1, in.size())));
    }
};

}  // namespace

util::Expected<Settings, std::string> from_json(std::string_view json) {
    auto root = util::json::parse(json);
    if (!root) return util::unexpected(std::move(root.error()));
    return Reader(json).read(*root);
}

util::Expected<Settings, std::string> from_value(const util::json::Value& value) {
    return Reader(std::nullopt).read(value);
}

}  // namespace settings
