// The footer's inputs, the job of the hidden renderer page, and the three
// commands through which that page fetches its job and hands back the
// finished PNG.
#pragma once

#include <string>

#include "util/expected.h"
#include "util/one_shot.h"

namespace app {

class App;

// What the footer says. An empty text leaves its line out ("capturedBy",
// "url", "highlightedAt"); the source line needs "appName" or "windowTitle".
struct FooterOpts {
    std::string captured_by;
    std::string captured_at;
    std::string app_name;
    std::string window_title;
    std::string url;
    double scale = 1;  // bitmap pixels per logical pixel of the source display
    std::string highlighted_at;
    bool operator==(const FooterOpts&) const = default;
};

// Compact JSON with exactly the keys "capturedBy", "capturedAt", "appName",
// "windowTitle", "url", "scale" (a number) and "highlightedAt", in this
// order; empty texts are written as "". Bytes that are not UTF-8 are written
// as U+FFFD, as in the records.
std::string to_json(const FooterOpts& opts);

// What the renderer page answers: the finished PNG, or why there is none.
using RenderReply = util::Expected<std::string, std::string>;

// One footer render, kept in the `render_job` field of `State` while it runs.
struct RenderJob {
    std::string label;  // "renderer-<n>"
    FooterOpts opts;
    std::string input;  // the capture PNG without footer
    util::OneShot<RenderReply>::Sender reply;
};

// The commands of the renderer page. Each answers "no footer job" unless a
// job is there and the calling window's label is the job's.

// The job's footer options as JSON.
util::Expected<std::string, std::string> render_opts(App& app, const std::string& window);
// The job's capture PNG.
util::Expected<std::string, std::string> render_input(App& app, const std::string& window);
// Takes the job out and answers its waiting render: raw bytes are the
// finished PNG; a JSON body is a failure, "Footer not drawn: {}" with its
// "error" text, or with "unknown error" when that is not a text.
util::Expected<void, std::string> render_output(App& app, const std::string& window, bool raw,
                                                const std::string& body);

}  // namespace app
