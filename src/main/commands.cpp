/*
 * Routes one page call to its native handler. `handle_command` answers the two overlay commands
 * itself by posting their work to the main thread, and passes every other name to `run_main`,
 * which reads any typed arguments and turns the handler's result into an `Answer`. `Args` parses
 * the JSON body only when the first key is asked for and keeps the result, or its failure, for
 * later keys. Typed readers turn a parsed value into a native one or a fault text, and `arg` wraps
 * that fault with the key and command name.
 */
#include "main/commands.h"

#include <cmath>
#include <limits>
#include <utility>

#include "util/json.h"

namespace app {

namespace {

using util::json::Value;

// JSON arguments are a few small values; a larger body is refused before it
// is parsed, since its parsed form takes many times its size.
constexpr std::size_t kMaxJsonBody = std::size_t{1} << 20;

// A reader's description of a fault, in the usual "invalid type: ...,
// expected ..." style.
template <class T>
using Read = util::Expected<T, std::string>;

// The first part is whatever `describe` gives for the value, followed by what was wanted.
std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + v.describe() + ", expected " + std::string(expected);
}

Read<std::string> read_string(const Value& v) {
    if (v.kind != Value::Kind::String) return util::unexpected(invalid_type(v, "a string"));
    return v.text;
}

// Only an integral JSON number passes this check, so 1.5 is a type fault; an integer that `to_u64`
// cannot give, or one above 4294967295, is refused below as a value fault instead.
Read<std::uint32_t> read_u32(const Value& v) {
    if (v.kind != Value::Kind::Number || !v.is_integer()) {
        return util::unexpected(invalid_type(v, "u32"));
    }
    const auto n = util::json::to_u64(v);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
        return util::unexpected("invalid value: " + v.describe() + ", expected u32");
    }
    return static_cast<std::uint32_t>(*n);
}

Read<double> read_f64(const Value& v) {
    if (v.kind != Value::Kind::Number) return util::unexpected(invalid_type(v, "f64"));
    const auto n = util::json::to_f64(v);
    // NaN, infinity or a number `to_f64` cannot give is a value fault, so only finite doubles
    // reach the caller.
    if (!n || !std::isfinite(*n)) return util::unexpected("invalid value: " + v.describe() + ", expected f64");
    return *n;
}

std::string invalid_length(std::size_t got, std::size_t want) {
    return "invalid length " + std::to_string(got) + ", expected an array of length " +
           std::to_string(want);
}

// [x, y]
Read<std::array<double, 2>> read_pair(const Value& v) {
    // A non-array is a type fault and an array of any other size is a length fault; the first
    // element that fails `read_f64` returns its text unchanged.
    if (v.kind != Value::Kind::Array) {
        return util::unexpected(invalid_type(v, "an array of length 2"));
    }
    if (v.items.size() != 2) return util::unexpected(invalid_length(v.items.size(), 2));
    std::array<double, 2> out{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto n = read_f64(v.items[i]);
        if (!n) return util::unexpected(std::move(n.error()));
        out[i] = *n;
    }
    return out;
}

// [[x, y, w, h], ...]
Read<std::vector<record::Rect>> read_rects(const Value& v) {
    // Each inner array must hold exactly four u32 values. The first bad item ends the read, so no
    // partial list comes back. An empty outer array gives an empty list.
    if (v.kind != Value::Kind::Array) return util::unexpected(invalid_type(v, "a sequence"));
    std::vector<record::Rect> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
        if (item.kind != Value::Kind::Array) {
            return util::unexpected(invalid_type(item, "an array of length 4"));
        }
        if (item.items.size() != 4) return util::unexpected(invalid_length(item.items.size(), 4));
        std::array<std::uint32_t, 4> n{};
        for (std::size_t i = 0; i < 4; ++i) {
            auto r = read_u32(item.items[i]);
            if (!r) return util::unexpected(std::move(r.error()));
            n[i] = *r;
        }
        out.push_back({n[0], n[1], n[2], n[3]});
    }
    return out;
}

// The page arguments of one call, read by key from its JSON object.
class Args {
public:
    // Keeps only a reference to the call, so an `Args` must not outlive it.
    explicit Args(const Call& call) : call_(call) {}

    // The value under `key`, or the answer text for why there is none.
    util::Expected<const Value*, std::string> find(std::string_view key) {
        // A bytes call carries no JSON arguments, so every keyed argument is refused with this
        // text.
        if (call_.raw) {
            return util::unexpected("command " + call_.command + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload");
        }
        // The body is parsed at most once per `Args`. Success or failure is cached in `root_`, so
        // a later key on a bad body gets the same fault without a second parse.
        if (!root_) {
            // A call without arguments may come with an empty body.
            std::string_view body = call_.body;
            // A body over 1048576 bytes never reaches the parser; its error is cached like a parse
            // error.
            if (body.size() > kMaxJsonBody) {
                root_ = util::unexpected("arguments too large: " + std::to_string(body.size()) +
                                         " bytes, at most " + std::to_string(kMaxJsonBody));
            } else {
                root_ = util::json::parse(body.empty() ? std::string_view("{}") : body);
            }
        }
        // Size and parse faults are reported under the key that was asked for, although they
        // concern the whole body.
        if (!*root_) return util::unexpected(invalid_args(key, root_->error()));
        const Value& root = root_->value();
        const Value* found = nullptr;
        // A body that parses to a non-object, such as an array, has no members, so every key reads
        // as missing.
        if (root.kind == Value::Kind::Object) {
            for (const util::json::Member& m : root.members) {
                if (m.key == key) found = &m.value;  // the last one counts
            }
        }
        if (!found) {
            return util::unexpected("command " + call_.command + " missing required key " +
                                    std::string(key));
        }
        return found;
    }

    std::string invalid_args(std::string_view key, std::string_view fault) const {
        return "invalid args `" + std::string(key) + "` for command `" + call_.command +
               "`: " + std::string(fault);
    }

private:
    const Call& call_;
    std::optional<util::Expected<Value, std::string>> root_;
};

// Reads `key` with a typed reader; the error is the answer text.
template <class T, class Reader>
util::Expected<T, std::string> arg(Args& args, std::string_view key, Reader reader) {
    // A missing key or a bad body comes back as `find`'s text unchanged; only a reader's fault is
    // wrapped by `invalid_args`.
    auto value = args.find(key);
    if (!value) return util::unexpected(std::move(value.error()));
    auto read = reader(**value);
    if (!read) return util::unexpected(args.invalid_args(key, read.error()));
    return std::move(*read);
}

// These adapters map a handler's result to its command's answer kind; a failure always becomes an
// error answer carrying the handler's text.
Answer from_json(JsonResult r) {
    if (!r) return Answer::error(std::move(r.error()));
    return Answer::json(std::move(*r));
}

Answer from_bytes(BytesResult r) {
    if (!r) return Answer::error(std::move(r.error()));
    return Answer::bytes(std::move(*r));
}

Answer from_null(const NullResult& r) {
    if (!r) return Answer::error(r.error());
    return Answer::json("null");
}

Answer from_settings(SettingsResult r) {
    if (!r) return Answer::error(std::move(r.error()));
    return Answer::json(settings::to_compact_json(*r));
}

// The twelve commands that run inside the call; none when the name is not
// one of them.
std::optional<Answer> run_main(Handlers& h, const Call& call) {
    const std::string& name = call.command;
    // Nothing is parsed unless a command asks for a key, so commands without arguments never read
    // the body.
    Args args(call);
    if (name == "render_opts") return from_json(h.render_opts(call));
    if (name == "render_input") return from_bytes(h.render_input(call));
    if (name == "render_output") return from_null(h.render_output(call));
    if (name == "preview_state") {
        auto id = arg<std::string>(args, "id", read_string);
        if (!id) return Answer::error(std::move(id.error()));
        return from_json(h.preview_state(call, *id));
    }
    if (name == "preview_original") return from_bytes(h.preview_original(call));
    if (name == "highlight_start") {
        auto rects = arg<std::vector<record::Rect>>(args, "rects", read_rects);
        if (!rects) return Answer::error(std::move(rects.error()));
        return from_json(h.highlight_start(call, *rects));
    }
    if (name == "highlight_save") return from_json(h.highlight_save(call));
    if (name == "get_settings") return from_settings(h.get_settings(call));
    if (name == "set_settings") {
        auto s = arg<settings::Settings>(args, "settings", settings::from_value);
        if (!s) return Answer::error(std::move(s.error()));
        return from_settings(h.set_settings(call, *s));
    }
    if (name == "permission_status") {
        const auto status = h.permission_status(call);
        // A missing status is not an error; it answers JSON null.
        return Answer::json(status ? permission::to_json(*status) : "null");
    }
    if (name == "start_guide") {
        auto p = arg<permission::Permission>(
            args, "permission",
            [](const Value& v) { return permission::permission_from_json(v); });
        if (!p) return Answer::error(std::move(p.error()));
        return from_null(h.start_guide(call, *p));
    }
    if (name == "finish_permission_setup") return from_null(h.finish_permission_setup(call));
    return std::nullopt;
}

}  // namespace

void handle_command(Handlers& handlers, const PostToMain& on_main, const Call& call,
                    const Respond& respond) {
    // The overlay arguments are read here on the calling thread, so a bad argument is answered as
    // an error and nothing is posted.
    if (call.command == "overlay_done") {
        Args args(call);
        OverlayDrag drag;
        auto m = arg<std::uint32_t>(args, "m", read_u32);
        if (!m) return respond(Answer::error(std::move(m.error())));
        drag.m = *m;
        // Reads "from", "to" and "view" in that order and stops at the first one that is missing
        // or is not two finite numbers.
        for (auto [key, out] : {std::pair{"from", &drag.from}, std::pair{"to", &drag.to},
                                std::pair{"view", &drag.view}}) {
            auto pair = arg<std::array<double, 2>>(args, key, read_pair);
            if (!pair) return respond(Answer::error(std::move(pair.error())));
            *out = *pair;
        }
        // `drag` is copied into the task but `handlers` is captured by reference, hence the
        // lifetime rule; null is answered without waiting for the task.
        on_main([&handlers, drag] { handlers.overlay_done(drag); });
        return respond(Answer::json("null"));
    }
    if (call.command == "overlay_cancel") {
        on_main([&handlers] { handlers.overlay_cancel(); });
        return respond(Answer::json("null"));
    }
    if (auto answer = run_main(handlers, call)) return respond(std::move(*answer));
    // Reached only when `run_main` knows no command by this name; each path calls `respond`
    // exactly once.
    respond(Answer::error("Command " + call.command + " not found"));
}

}  // namespace app
