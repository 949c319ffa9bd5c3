// Reads a staged Meta back: a typed walk over the parsed JSON tree.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "record/record.h"
#include "util/json.h"

namespace record {

namespace {

using util::json::Value;
using Kind = Value::Kind;

// Reads JSON values into the record types, field by field. The first failure stores a message with
// a position in `error` and makes every enclosing read return false, so nothing further is read.
class Reader {
public:
    std::string error;

    // The message is placed at the value's report_pos, which is used for values of the wrong JSON
    // kind.
    bool invalid_type(const Value& v, std::string_view expected) {
        error = util::json::at("invalid type: " + v.describe() + ", expected " +
                                   std::string(expected),
                               v.report_pos());
        return false;
    }
    // The message is placed at the value's end, which is used for values of the right kind but out
    // of range.
    bool invalid_value(const Value& v, std::string_view expected) {
        error = util::json::at("invalid value: " + v.describe() + ", expected " +
                                   std::string(expected),
                               v.end);
        return false;
    }

    bool read(const Value& v, std::string& out) {
        if (v.kind != Kind::String) return invalid_type(v, "a string");
        out = v.text;
        return true;
    }

    // A number with a fraction such as 1.5 is a type error. An integer above 4294967295, or one
    // to_u64 cannot convert, is a value error.
    bool read(const Value& v, std::uint32_t& out) {
        if (v.kind != Kind::Number || !v.is_integer()) return invalid_type(v, "u32");
        auto n = util::json::to_u64(v);
        if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
            return invalid_value(v, "u32");
        }
        out = static_cast<std::uint32_t>(*n);
        return true;
    }

    // The same rules apply as for u32, with the range -2147483648 to 2147483647.
    bool read(const Value& v, std::int32_t& out) {
        if (v.kind != Kind::Number || !v.is_integer()) return invalid_type(v, "i32");
        auto n = util::json::to_i64(v);
        if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
            *n > std::numeric_limits<std::int32_t>::max()) {
            return invalid_value(v, "i32");
        }
        out = static_cast<std::int32_t>(*n);
        return true;
    }

    bool read(const Value& v, double& out) {
        if (v.kind != Kind::Number) return invalid_type(v, "f64");
        auto d = util::json::to_f64(v);
        // A number that to_f64 cannot convert is reported as a type error, not a value error.
        if (!d) return invalid_type(v, "f64");
        out = *d;
        return true;
    }

    // JSON null empties the optional. Any other value must read as T, and a failed read leaves
    // `out` unchanged.
    template <class T>
    bool read(const Value& v, std::optional<T>& out) {
        if (v.kind == Kind::Null) {
            out.reset();
            return true;
        }
        T inner{};
        if (!read(v, inner)) return false;
        out = std::move(inner);
        return true;
    }

    // An object with the given keys in any order (unknown keys skipped), or
    // an array of exactly N values in key order. `field(i, value)` reads the
    // i-th field; fields marked optional may be left out of the object form.
    template <std::size_t N, class Field>
    bool read_struct(const Value& v, std::string_view name,
                     const std::array<std::string_view, N>& keys,
                     const std::array<bool, N>& optional, Field field) {
        // In the object form, members are read in document order. Each key is found by a linear
        // search over the N keys.
        if (v.kind == Kind::Object) {
            std::array<bool, N> seen{};
            for (const auto& m : v.members) {
                std::size_t i = 0;
                while (i < N && keys[i] != m.key) ++i;
                // Unknown keys are skipped without reading their values, so the values' types are
                // never checked.
                if (i == N) continue;
                // The second occurrence of a known key is an error at that key, even when the
                // first occurrence read successfully.
                if (seen[i]) {
                    error = util::json::at("duplicate field `" + std::string(keys[i]) + "`",
                                           m.key_end);
                    return false;
                }
                seen[i] = true;
                if (!field(i, m.value)) return false;
            }
            // Missing fields are checked only after all members are read, so a bad value appears
            // before a missing field. Fields marked optional that are absent keep their earlier
            // contents.
            for (std::size_t i = 0; i < N; ++i) {
                if (!seen[i] && !optional[i]) {
                    error = util::json::at("missing field `" + std::string(keys[i]) + "`", v.end);
                    return false;
                }
            }
            return true;
        }
        const std::string expected = "struct " + std::string(name);
        if (v.kind == Kind::Array) {
            const std::size_t n = v.items.size();
            // In the array form, items are read by position before the length check, so a bad item
            // appears before a wrong length. For example, with 5 items for N = 4, the first four
            // are read and then "invalid length 5" is reported.
            for (std::size_t i = 0; i < N && i < n; ++i) {
                if (!field(i, v.items[i])) return false;
            }
            if (n != N) {
                error = util::json::at("invalid length " + std::to_string(n) + ", expected " +
                                           expected + " with " + std::to_string(N) + " elements",
                                       v.end);
                return false;
            }
            return true;
        }
        // Any other kind, such as a string or a number, is a type error naming "struct" and the
        // type.
        return invalid_type(v, expected);
    }

    // Both fields are optional, so {} is accepted and leaves pid and exe_name as they were.
    bool read(const Value& v, Process& p) {
        return read_struct<2>(v, "Process", {"pid", "exe_name"}, {true, true},
                              [&](std::size_t i, const Value& x) {
                                  return i == 0 ? read(x, p.pid) : read(x, p.exe_name);
                              });
    }

    bool read(const Value& v, Source& s) {
        return read_struct<4>(v, "Source", {"app_name", "process", "window_title", "selection"},
                              {}, [&](std::size_t i, const Value& x) {
                                  switch (i) {
                                      case 0: return read(x, s.app_name);
                                      case 1: return read(x, s.process);
                                      case 2: return read(x, s.window_title);
                                      default: return read(x, s.selection);
                                  }
                              });
    }

    bool read(const Value& v, Bounds& b) {
        return read_struct<4>(v, "Bounds", {"x", "y", "width", "height"}, {},
                              [&](std::size_t i, const Value& x) {
                                  switch (i) {
                                      case 0: return read(x, b.x);
                                      case 1: return read(x, b.y);
                                      case 2: return read(x, b.width);
                                      default: return read(x, b.height);
                                  }
                              });
    }

    bool read(const Value& v, Monitor& m) {
        return read_struct<3>(v, "Monitor", {"id", "bounds", "scale_factor"}, {},
                              [&](std::size_t i, const Value& x) {
                                  switch (i) {
                                      case 0: return read(x, m.id);
                                      case 1: return read(x, m.bounds);
                                      // The default case takes the last index, which is the only
                                      // index left once the earlier cases are handled.
                                      default: return read(x, m.scale_factor);
                                  }
                              });
    }

    bool read(const Value& v, Client& c) {
        return read_struct<6>(v, "Client",
                              {"os", "os_version", "app_name", "app_version", "timezone",
                               "timezone_offset_minutes"},
                              {}, [&](std::size_t i, const Value& x) {
                                  switch (i) {
                                      case 0: return read(x, c.os);
                                      case 1: return read(x, c.os_version);
                                      case 2: return read(x, c.app_name);
                                      case 3: return read(x, c.app_version);
                                      case 4: return read(x, c.timezone);
                                      default: return read(x, c.timezone_offset_minutes);
                                  }
                              });
    }

    bool read(const Value& v, Meta& m) {
        return read_struct<7>(v, "Meta",
                              {"id", "captured_at_utc", "captured_by", "mode", "source",
                               "monitor", "client"},
                              {}, [&](std::size_t i, const Value& x) {
                                  switch (i) {
                                      case 0: return read(x, m.id);
                                      case 1: return read(x, m.captured_at_utc);
                                      case 2: return read(x, m.captured_by);
                                      case 3: return read(x, m.mode);
                                      case 4: return read(x, m.source);
                                      case 5: return read(x, m.monitor);
                                      default: return read(x, m.client);
                                  }
                              });
    }
};

}  // namespace

// Parses the text into a JSON tree and then walks it into a Meta. A parse fault is returned as is,
// and a Meta is returned only when every field has been read.
util::Expected<Meta, std::string> read_meta(std::string_view json) {
    auto tree = util::json::parse(json);
    if (!tree) return util::unexpected(std::move(tree.error()));
    Reader reader;
    Meta meta;
    if (!reader.read(*tree, meta)) return util::unexpected(std::move(reader.error));
    return meta;
}

}  // namespace record
