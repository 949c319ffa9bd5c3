/*
 * Serves the hidden renderer page's three commands against the one footer job held in the
 * `render_job` field of `State`. The page fetches the job's options as JSON and its input PNG,
 * then posts its result. Each command first matches the job's label against the calling window, so
 * any other window gets "no footer job". render_output takes the job out under the lock and
 * answers the render waiting on the job's one-shot sender, with raw bytes as the finished PNG and
 * a JSON body turned into a failure text.
 */
#include "main/render.h"

#include <optional>
#include <utility>

#include "main/app.h"
#include "record/scale_text.h"
#include "util/json.h"

namespace app {

namespace {

const std::string kNoJob = "no footer job";

// The error text of a failure body: its "error" member when that is a text
// (the last one when there are several).
std::string failure_text(const std::string& body) {
    // A body that does not parse, or is not an object, gives "unknown error". Each "error" member
    // overwrites the last, so {"error":"x","error":3} ends with none and also gives "unknown
    // error".
    auto parsed = util::json::parse(body);
    std::optional<std::string> text;
    if (parsed && parsed->kind == util::json::Value::Kind::Object) {
        for (const util::json::Member& m : parsed->members) {
            if (m.key != "error") continue;
            text = m.value.kind == util::json::Value::Kind::String
                       ? std::optional<std::string>(m.value.text)
                       : std::nullopt;
        }
    }
    return "Footer not drawn: " + text.value_or("unknown error");
}

}  // namespace

std::string to_json(const FooterOpts& o) {
    std::string out = "{";
    util::json::write_text_member(out, "capturedBy", o.captured_by);
    out += ',';
    util::json::write_text_member(out, "capturedAt", o.captured_at);
    out += ',';
    util::json::write_text_member(out, "appName", o.app_name);
    out += ',';
    util::json::write_text_member(out, "windowTitle", o.window_title);
    out += ',';
    util::json::write_text_member(out, "url", o.url);
    // The scale is written unquoted through scale_text, so the page reads it as a number, unlike
    // every other member.
    out += ",\"scale\":";
    out += record::scale_text(o.scale);
    out += ',';
    util::json::write_text_member(out, "highlightedAt", o.highlighted_at);
    out += '}';
    return out;
}

util::Expected<std::string, std::string> render_opts(App& app, const std::string& window) {
    return app.state.render_job.with(
        [&](std::optional<RenderJob>& job) -> util::Expected<std::string, std::string> {
            // A job belonging to another renderer window is left in place; only its own window can
            // read it.
            if (!job || job->label != window) return util::unexpected(kNoJob);
            return to_json(job->opts);
        });
}

util::Expected<std::string, std::string> render_input(App& app, const std::string& window) {
    return app.state.render_job.with(
        [&](std::optional<RenderJob>& job) -> util::Expected<std::string, std::string> {
            if (!job || job->label != window) return util::unexpected(kNoJob);
            return job->input;
        });
}

util::Expected<void, std::string> render_output(App& app, const std::string& window, bool raw,
                                                const std::string& body) {
    // The job is moved out and the slot reset in one locked step, so a second output call from the
    // same window finds no job and the reply is sent at most once.
    std::optional<RenderJob> taken = app.state.render_job.with([&](std::optional<RenderJob>& job) {
        std::optional<RenderJob> out;
        if (job && job->label == window) {
            out = std::move(job);
            job.reset();
        }
        return out;
    });
    if (!taken) return util::unexpected(kNoJob);
    // Sent after the mutex is released; the job and its sending end go with
    // this function.
    if (raw) {
        taken->reply.send(RenderReply(body));
    } else {
        taken->reply.send(RenderReply(util::unexpected(failure_text(body))));
    }
    return {};
}

}  // namespace app
