// The forgiving typed reader of the settings JSON form: missing members take
// their defaults, unknown members are skipped, duplicates and wrong types fail
// with a message in the usual "invalid type: ..., expected ..." style.
#include <array>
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

class Reader {
public:
    // `with_positions`: the value was parsed from text here, so the messages
    // can say where in it the fault lies.
    explicit Reader(bool with_positions) : with_positions_(with_positions) {}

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
    bool with_positions_;
    std::string error_;

    bool fail(std::string message, Pos pos) {
        error_ = with_positions_ ? util::json::at(message, pos) : std::move(message);
        return false;
    }

    // A wrong value is reported after its last character; an array or an
    // object before its opening bracket, which is not read.
    bool invalid_type(const Value& v, std::string_view expected) {
        return fail("invalid type: " + v.describe() + ", expected " + std::string(expected),
                    v.report_pos());
    }

    // A duplicate key is reported right after the key's closing quote.
    bool duplicate(const Member& m) {
        return fail("duplicate field `" + m.key + "`", m.key_end);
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
        return fail("trailing characters", root.items[kFields.size()].start);
    }
};

}  // namespace

util::Expected<Settings, std::string> from_json(std::string_view json) {
    auto root = util::json::parse(json);
    if (!root) return util::unexpected(std::move(root.error()));
    return Reader(true).read(*root);
}

util::Expected<Settings, std::string> from_value(const util::json::Value& value) {
    return Reader(false).read(value);
}

}  // namespace settings
