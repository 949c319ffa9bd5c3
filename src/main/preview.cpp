/*
 * Manages the preview window and its page commands around the locked preview slot in State.
 * open_preview puts a Saving capture in the slot and opens the window. Once the capture is saved,
 * the slot holds a boxed Saved: preview_state reports it, preview_original and highlight_start
 * read it, and highlight_save consumes its pending highlight. The window's destroy callback
 * empties the slot, and ends the Previewing phase, only while the slot still holds the same id.
 * serve_image answers the "shot" scheme from both the workflow and the preview slot, and parks
 * requests for frozen images that are not taken yet.
 */
#include "main/preview.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "flow/flow.h"
#include "main/app.h"
#include "main/capture_job.h"
#include "main/tray.h"
#include "main/workflow.h"
#include "settings/settings.h"
#include "util/json.h"
#include "writer/writer.h"

namespace app {

namespace {

const std::string kClosed = "the preview is closed";

// The saved capture of the open preview, if it has one.
Saved* saved_of(std::optional<OpenPreview>& open) {
    if (!open) return nullptr;
    // A Saving capture, or a Saved box that is still null, counts as having no saved capture.
    auto* saved = std::get_if<std::unique_ptr<Saved>>(&open->capture);
    return saved ? saved->get() : nullptr;
}

void key_optional(std::string& out, const char* key, const std::optional<std::string>& text) {
    if (text) return util::json::write_text_member(out, key, *text);
    // A missing text is written as the key with a JSON null, for example "clipboard":null.
    util::json::write_string(out, key);
    out += ":null";
}

// application/x-www-form-urlencoded: letters, digits and "*-._" as they are,
// a space as "+", every other byte as %XX.
std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '*' || b == '-' || b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            // Writes the high nibble, then the low one: '/' (0x2F) becomes %2F and '&' becomes
            // %26. Each byte of a multi-byte UTF-8 character is encoded on its own.
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
    }
    return out;
}

// The shortest decimal that reads back as the same value, without exponent
// and without a fraction for whole numbers: 2 gives "2", 1.5 gives "1.5".
std::string shortest_decimal(double v) {
    // The fixed format never uses an exponent, so the buffer must hold every digit of the largest
    // double, which has over 300 digits before the point.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "nan";
    return std::string(buf, r.ptr);
}

// The preview window's end: the slot empties only while it still holds the
// window's own capture, and only then does the Previewing phase end. The
// two mutexes are taken one after the other.
void preview_destroyed(App& app, const std::string& id) {
    // The capture is moved out under the preview lock. It is destroyed only when this function
    // returns, after both locks are released.
    std::optional<OpenPreview> taken = app.state.preview.with([&](std::optional<OpenPreview>& open) {
        std::optional<OpenPreview> out;
        if (open && open->id == id) {
            out = std::move(open);
            open.reset();
        }
        return out;
    });
    if (!taken) return;
    // Only Previewing becomes Idle; any other phase is left as it is.
    app.state.workflow.with([](Flow& f) {
        if (f.phase == Previewing) f.phase = Idle;
    });
}

// An unsigned decimal number: digits only, after at most one "+"; leading
// zeros are fine; at most 2^64 - 1.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    // Only one "+" is dropped: "++1" fails at the second "+", and "+" alone fails as empty.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying: n*10+digit fits only while n is at most (max - digit)/10. So
        // "18446744073709551616" is rejected at its last digit, while "…615" is accepted.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

PreviewStatus preview_status_of(const PreviewCapture& capture) {
    if (const auto* saved = std::get_if<std::unique_ptr<Saved>>(&capture)) {
        // A null box is reported as still saving, not as closed.
        if (!*saved) return preview_status::Saving{};
        return preview_status::Saved{settings::path_text((*saved)->folder), (*saved)->clipboard};
    }
    const Saving& saving = std::get<Saving>(capture);
    // A Saving capture with an error reports failed; without one it is still saving.
    if (saving.error) return preview_status::Failed{*saving.error};
    return preview_status::Saving{};
}

std::string to_json(const PreviewStatus& status) {
    std::string out = "{";
    if (const auto* saved = std::get_if<preview_status::Saved>(&status)) {
        util::json::write_text_member(out, "state", "saved");
        out += ',';
        util::json::write_text_member(out, "folder", saved->folder);
        out += ',';
        key_optional(out, "clipboard", saved->clipboard);
    } else if (const auto* failed = std::get_if<preview_status::Failed>(&status)) {
        util::json::write_text_member(out, "state", "failed");
        out += ',';
        util::json::write_text_member(out, "message", failed->message);
    } else {
        util::json::write_text_member(out, "state", "saving");
    }
    out += '}';
    return out;
}

std::string to_json(const HighlightSaved& saved) {
    std::string out = "{";
    util::json::write_text_member(out, "png", saved.png);
    out += ',';
    util::json::write_text_member(out, "json", saved.json);
    out += ',';
    key_optional(out, "clipboard", saved.clipboard);
    out += '}';
    return out;
}

std::string preview_page(const std::string& id, double scale) {
    // Example: id "a b" with scale 1.5 gives "preview.html?id=a+b&scale=1.5", because '.' passes
    // through form_encode unchanged.
    return "preview.html?id=" + form_encode(id) + "&scale=" + form_encode(shortest_decimal(scale));
}

void open_preview(App& app, const std::string& id, std::string png, double scale) {
    close_window(app, "countdown");
    // The slot is set before the window opens, so it already holds this id when the page can first
    // ask for it; set replaces any older capture.
    app.state.preview.set(OpenPreview{id, Saving{std::move(png), std::nullopt}});

    WindowSpec spec;
    spec.label = "preview";
    spec.page = preview_page(id, scale);
    spec.title = app.config.product_name;
    spec.kind = WindowSpec::Kind::Normal;
    spec.width = 760;
    spec.height = 600;
    spec.focused = true;
    // The id is captured by value, so preview_destroyed can tell this window's capture from a
    // later one.
    spec.on_destroyed = [&app, id] { preview_destroyed(app, id); };
    if (Status opened = app.shell.open_window(spec); !opened) {
        // Clears the slot outright, dropping the capture that was just placed.
        app.state.preview.set(std::nullopt);
        set_status(app, "Error: preview: " + opened.error());
        return;
    }
    (void)app.shell.focus_window(spec.label);
}

util::Expected<std::string, std::string> preview_state(State& state, const std::string& id) {
    return state.preview.with(
        [&](std::optional<OpenPreview>& open) -> util::Expected<std::string, std::string> {
            // A different id means the page belongs to an older preview, so it also gets kClosed.
            if (!open || open->id != id) return util::unexpected(kClosed);
            return to_json(preview_status_of(open->capture));
        });
}

util::Expected<std::string, std::string> preview_original(State& state) {
    return state.preview.with(
        [](std::optional<OpenPreview>& open) -> util::Expected<std::string, std::string> {
            const Saved* saved = saved_of(open);
            if (!saved) return util::unexpected(kClosed);
            return saved->original;
        });
}

util::Expected<std::string, std::string> highlight_start(State& state,
                                                         const std::vector<record::Rect>& rects) {
    return state.preview.with(
        [&](std::optional<OpenPreview>& open) -> util::Expected<std::string, std::string> {
            Saved* saved = saved_of(open);
            if (!saved) return util::unexpected(kClosed);
            // The rectangles are checked against the size read from the original PNG, which has no
            // footer.
            const auto size = flow::png_size(saved->original);
            if (!size) return util::unexpected(std::string("capture is not a PNG"));
            std::vector<flow::HighlightRect> asked;
            asked.reserve(rects.size());
            for (const record::Rect& r : rects) asked.push_back({r.x, r.y, r.w, r.h});
            auto valid = flow::highlight_rects(asked, size->first, size->second);
            if (!valid) return util::unexpected(std::move(valid.error()));
            // The same timestamp is stored with the pending highlight and returned in the footer
            // options, so the page and the later saved copy use one time.
            const std::string at = record::iso_utc(static_cast<std::int64_t>(record::now_ms()));
            saved->highlight = PendingHighlight{std::move(*valid), at};
            // A copy, so the saved footer keeps its empty highlight time.
            FooterOpts opts = saved->footer;
            opts.highlighted_at = at;
            return to_json(opts);
        });
}

util::Expected<std::string, std::string> highlight_save(App& app, bool raw,
                                                        const std::string& body) {
    // A JSON body is refused before the slot is locked.
    if (!raw) return util::unexpected(std::string("no PNG in the request"));
    // The slot stays locked while the marked copy is written and synced, so
    // the capture it belongs to cannot change under the write.
    auto written = app.state.preview.with(
        [&](std::optional<OpenPreview>& open)
            -> util::Expected<record::HighlightRecord, std::string> {
            Saved* saved = saved_of(open);
            if (!saved) return util::unexpected(kClosed);
            // The pending highlight is taken out before writing, so a failed write also consumes
            // it and highlight_start has to run again.
            std::optional<PendingHighlight> pending = std::move(saved->highlight);
            saved->highlight.reset();
            if (!pending) return util::unexpected(std::string("no highlight started"));
            auto rec = writer::write_highlight(saved->folder, saved->record,
                                               pending->highlighted_at, std::move(pending->rects),
                                               body);
            if (!rec) return util::unexpected("Files not written: " + rec.error().text);
            return std::move(*rec);
        });
    if (!written) return util::unexpected(std::move(written.error()));

    HighlightSaved answer;
    answer.png = written->highlight_png_file;
    // The record's name comes from the PNG's name: "x.highlight.png" gives "x.highlight.json".
    answer.json = std::filesystem::path(answer.png).replace_extension("json").string();
    // A clipboard failure does not fail the command; its message goes into the answer instead.
    if (auto copied = copy_png(app, body); !copied) answer.clipboard = std::move(copied.error());
    return to_json(answer);
}

namespace {

// Frozen image n will be there once the running freeze ends: the overlay
// panels were built meanwhile.
bool frozen_image_coming(const Flow& flow, std::uint64_t n) {
    // True only while selecting, before a shutter is set, and for an index that an overlay has
    // been built for.
    return flow.phase == Selecting && !flow.shutter && n < flow.built.size();
}

}  // namespace

SchemeReply serve_image(App& app, const std::string& path) {
    std::string_view rest = path;
    // Cuts any query first, then leading slashes: "/frozen-0?x=1" becomes "frozen-0".
    if (const auto query = rest.find('?'); query != std::string_view::npos) {
        rest = rest.substr(0, query);
    }
    while (rest.starts_with('/')) rest.remove_prefix(1);

    constexpr std::string_view kFrozen = "frozen-";
    constexpr std::string_view kPreview = "preview-";
    std::optional<std::string> bytes;
    std::optional<std::uint64_t> index;
    if (rest.starts_with(kFrozen)) index = parse_index(rest.substr(kFrozen.size()));
    // A "frozen-" prefix with a bad number leaves index empty. The preview prefix then does not
    // match either, so the request ends as 404.
    if (index) {
        bool wait = false;
        bytes = app.state.workflow.with([&](Flow& flow) -> std::optional<std::string> {
            wait = frozen_image_coming(flow, *index);
            if (*index >= flow.captures.size()) return std::nullopt;
            return flow.captures[static_cast<std::size_t>(*index)].png;
        });
        // When wait is set, the reply is deferred even if bytes were already found.
        if (wait) {
            // The page of an overlay built during the freeze: it is answered
            // when the freeze ends.
            SchemeReply later;
            later.later = [&app, n = *index](std::function<void(SchemeReply)> answer) {
                // The condition is checked again under the lock, because the freeze may have ended
                // since the first check. In that case the request is answered at once by calling
                // serve_image again.
                const bool parked = app.state.workflow.with([&](Flow& flow) {
                    if (!frozen_image_coming(flow, n)) return false;
                    flow.waiting.push_back({n, std::move(answer)});
                    return true;
                });
                if (!parked) answer(serve_image(app, "frozen-" + std::to_string(n)));
            };
            return later;
        }
    } else if (rest.starts_with(kPreview)) {
        const std::string_view id = rest.substr(kPreview.size());
        bytes = app.state.preview.with(
            [&](std::optional<OpenPreview>& open) -> std::optional<std::string> {
                if (!open || open->id != id) return std::nullopt;
                if (const auto* saved = std::get_if<std::unique_ptr<Saved>>(&open->capture)) {
                    // A null Saved box yields no bytes, and so a 404.
                    if (!*saved) return std::nullopt;
                    return (*saved)->png;
                }
                return std::get<Saving>(open->capture).png;
            });
    }
    // A 404 reply has an empty content type and an empty body.
    if (!bytes) return SchemeReply{404, "", ""};
    return SchemeReply{200, "image/png", std::move(*bytes)};
}

}  // namespace app
