/*
 * The capture job, from the shot to the saved files. shoot runs the whole job on the calling
 * thread: it loads settings, checks the save folder, takes the image and develops it into
 * metadata, a stage, extracted text, a footer drawn by a hidden page, the final files and a
 * clipboard copy. Only the outcome is posted to the main thread, where saved_capture sets the
 * status and hands the capture to a matching open preview. Footer renders are serialised by the
 * stage lock. FooterRender may start one early on its own thread, and its result is used only when
 * the later wait asks for the same options and the same image string.
 */
#include "main/capture_job.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "flow/flow.h"
#include "host/host.h"
#include "main/app.h"
#include "main/live_capture.h"
#include "main/settings_window.h"
#include "main/tray.h"
#include "settings/settings.h"
#include "text/extract.h"
#include "util/one_shot.h"
#include "writer/writer.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// Why a window call that a worker waits for did not run.
constexpr const char* kLoopGone = "the program is ending";

// The sum is taken in 64 bits and then clamped, so an offset plus a monitor origin cannot wrap:
// INT32_MAX + 1 gives INT32_MAX.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + std::int64_t{b};
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Takes the image of a shot: live (with the program's windows out of the
// way) or from the frozen display, cut to the region where there is one.
util::Expected<Cropped, Failure> take(App& app, Shot shot) {
    // The recognition engines initialize while the image is taken, not after
    // it; not earlier either, where they would slow the overlay and countdown
    // pages that are loading then.
    if (app.services.warm_recognizer) app.services.warm_recognizer();
    // Built once and borrowed by the capture lambdas, which run inside own_windows_out before take
    // returns.
    const capture::Context ctx = capture_context(app);
    if (auto* now = std::get_if<shot::Now>(&shot)) {
        const capture::Mode mode = now->mode;
        auto [shutter, taken] =
            own_windows_out(app, [&ctx, mode] { return capture::capture(ctx, mode); });
        if (!taken) return util::unexpected(to_failure(taken.error()));
        // A live shot needs no cut: its area is what the capture reported. It is copied out before
        // *taken is moved.
        const capture::PixelRect area = taken->area;
        return Cropped{std::move(shutter), std::move(*taken), area};
    }
    if (auto* frozen = std::get_if<shot::Frozen>(&shot)) {
        // A frozen shot takes no new image; the one taken earlier is cut to the chosen rectangle.
        return crop(std::move(frozen->shutter), std::move(frozen->capture), frozen->rect);
    }
    // Only Later remains; std::get throws if the shot is anything else.
    const auto& later = std::get<shot::Later>(shot);
    const std::uint32_t monitor = later.monitor;
    auto [shutter, taken] = own_windows_out(
        app, [&ctx, monitor] { return capture::capture_monitor_id(ctx, monitor); });
    if (!taken) return util::unexpected(to_failure(taken.error()));
    return crop(std::move(shutter), std::move(*taken), later.rect);
}

// The second half of the job: from the taken image to the saved capture.
util::Expected<Saved, Failure> develop(App& app, const settings::Settings& loaded,
                                       Cropped taken) {
    const auto fail = [](std::string message) {
        return util::unexpected(Failure{std::move(message), false});
    };
    // The clock and time-zone offset are read here, once per job.
    const record::Client client =
        host::client(app.config.product_name, app.config.version.text());
    const record::Meta meta = flow::meta(taken.shutter, taken.capture, loaded.captured_by, client);

    auto staging = staging_dir(app);
    if (!staging) return fail(staging.error());
    const std::string& png = taken.capture.png;
    // The metadata and image are staged before any text is read, so the capture exists on disk
    // before the slow steps run.
    auto staged = writer::stage(*staging, meta, png);
    if (!staged) return fail("Capture not staged: " + staged.error().text);
    // The stage is this job's until the capture is written or the job has
    // failed: no other copy's recovery takes it meanwhile.
    const writer::Claim claim = std::move(*staged);

    // Once the accessibility text and the URL are read, the preview opens and
    // the footer (which needs the URL but no recognized text) is drawn while
    // text recognition may still run.
    FooterRender footer;
    // Runs inside text::extract once the accessibility text and URL are read. The preview task
    // gets its own copy of the PNG, because it runs on the main thread after this worker may have
    // moved on.
    const auto after_a11y = [&app, &meta, &png, &footer](const record::Text& read) {
        on_main(app, [id = meta.id, copy = png,
                      scale = meta.monitor.scale_factor](App& a) mutable {
            open_preview(a, id, std::move(copy), scale);
        });
        // FooterRender keeps only the address of png, so taken.capture.png must stay in place
        // until finish_stage has waited; it is moved out only in the return below.
        footer.start(app, footer_opts(meta, read), png);
    };
    record::Text text = text::extract(meta, png, taken.area, app.timings.text_budget, after_a11y,
                                      app.services.extractors);

    // If the final text gives different footer options from the early read, such as another URL,
    // the early render is dropped and the footer is drawn again.
    auto finished =
        finish_stage(app, *staging, loaded.save_folder, meta, std::move(text), png, footer);
    if (!finished) return fail(finished.error());

    // A clipboard failure does not fail the job; its text is carried in Saved for the status line.
    std::optional<std::string> clipboard;
    // The early render's decode check is reused; without one, the footer PNG is checked here.
    auto decodes = footer.decodes();
    if (!decodes) decodes = flow::check_png(finished->png);
    if (auto copied = copy_png(app, finished->png, std::move(*decodes)); !copied) {
        clipboard = copied.error();
    }

    return Saved{std::move(finished->png),  std::move(taken.capture.png),
                 std::move(finished->record), std::move(finished->footer),
                 loaded.save_folder,          std::nullopt,
                 std::move(clipboard)};
}

util::Expected<Saved, Failure> run(App& app, Shot shot) {
    // The save folder is checked before any image is taken, so a bad folder fails without a
    // capture.
    const settings::Settings loaded = load_settings(app);
    if (auto checked = settings::check_save_folder(loaded.save_folder); !checked) {
        return util::unexpected(Failure{checked.error().display(), false});
    }
    auto taken = take(app, std::move(shot));
    if (!taken) return util::unexpected(std::move(taken.error()));
    return develop(app, loaded, std::move(*taken));
}

}  // namespace

void shoot(App& app, Shot shot) {
    // This blocks for the whole job, so it belongs on a worker thread.
    auto result = run(app, std::move(shot));
    if (result) {
        on_main(app, [saved = std::move(*result)](App& a) mutable {
            saved_capture(a, std::move(saved));
        });
    } else {
        on_main(app, [failure = std::move(result.error())](App& a) { failed(a, failure); });
    }
}

util::Expected<Cropped, Failure> crop(record::Shutter shutter, capture::Capture capture,
                                      const capture::PixelRect& rect) {
    const auto size = flow::png_size(capture.png);
    if (!size) return util::unexpected(Failure{"capture is not a PNG", false});
    // This gives none when the region does not overlap the image.
    const auto clipped = flow::clamp_to_image(rect, size->first, size->second);
    if (!clipped) return util::unexpected(Failure{"the region is outside the monitor", false});
    auto cut = flow::crop_png(capture.png, *clipped);
    if (!cut) return util::unexpected(Failure{std::move(cut.error()), false});
    capture.png = std::move(*cut);
    // The area is in desktop pixels: a cut at x = 100 on a monitor whose origin is x = 1920 gives
    // x = 2020.
    const capture::PixelRect area{saturating_add(clipped->x, capture.monitor.x),
                                  saturating_add(clipped->y, capture.monitor.y), clipped->width,
                                  clipped->height};
    return Cropped{std::move(shutter), std::move(capture), area};
}

util::Expected<fs::path, std::string> staging_dir(App& app) {
    auto data = app.shell.data_dir();
    if (!data) return util::unexpected(std::move(data.error()));
    return *data / "staging";
}

FooterOpts footer_opts(const record::Meta& meta, const record::Text& text) {
    // These are built from meta and text alone, so equal inputs give equal options;
    // FooterRender::wait depends on that to reuse an early render.
    return FooterOpts{record::normalize_text(meta.captured_by),
                      meta.captured_at_utc,
                      record::normalize_text(meta.source.app_name),
                      record::normalize_text(meta.source.window_title),
                      record::normalize_text(text.url),
                      meta.monitor.scale_factor,
                      ""};
}

namespace {

// Has the footer drawn by a hidden renderer page: one render at a time, for
// captures and the recovery alike, under the stage lock.
RenderReply render_footer(App& app, const FooterOpts& opts, const std::string& png) {
    // It starts as a failure so that every path below assigns it.
    RenderReply rendered = util::unexpected(std::string());
    // The lock is held through opening, waiting and closing, so only one footer page renders at a
    // time.
    std::lock_guard<std::mutex> stage(app.state.stage_lock);
    auto [sender, receiver] = util::OneShot<RenderReply>::make();
    // The counter gives each render its own window label, so a restart or close meant for one page
    // cannot reach another.
    const std::uint64_t n = app.state.render_counter.fetch_add(1);
    const std::string label = "renderer-" + std::to_string(n);
    app.state.render_job.set(RenderJob{label, opts, png, std::move(sender)});

    WindowSpec spec;
    spec.label = label;
    spec.page = "renderer.html";
    spec.kind = WindowSpec::Kind::Hidden;
    // If call_on_main cannot deliver, the lambda never runs and built keeps this failure.
    Status built = util::unexpected(std::string(kLoopGone));
    (void)app.shell.call_on_main([&app, &spec, &built] { built = app.shell.open_window(spec); });
    if (!built) {
        rendered = util::unexpected("Footer renderer: " + built.error());
    } else {
        // A page that has not answered by the retry is loaded again once, in
        // a fresh web process, and has the rest of the wait.
        const auto wait = app.timings.render_wait;
        // With a 10 s wait and a 3 s retry, it waits 3 s, restarts the page, then waits 7 s more.
        // If the retry is at least the wait, first equals wait and no restart is tried.
        const auto first = std::min(app.timings.render_retry, wait);
        std::optional<RenderReply> answer = receiver.wait_for(first);
        if (!answer && first < wait) {
            (void)app.shell.call_on_main([&app, &label] { (void)app.shell.restart_page(label); });
            answer = receiver.wait_for(wait - first);
        }
        rendered = answer ? std::move(*answer)
                          : RenderReply(util::unexpected(
                                std::string("Footer renderer did not answer")));
        (void)app.shell.call_on_main([&app, &label] { close_window(app, label); });
    }
    // The job is removed only while it still carries this label.
    app.state.render_job.with([&label](std::optional<RenderJob>& job) {
        if (job && job->label == label) job.reset();
    });
    return rendered;
}

// Writes the final files once the footer is drawn.
util::Expected<Finished, std::string> write_final(const fs::path& staging,
                                                  const fs::path& save_folder,
                                                  const record::Meta& meta, record::Text text,
                                                  FooterOpts opts, RenderReply rendered) {
    if (!rendered) return util::unexpected(std::move(rendered.error()));
    auto written = writer::finalize(staging, save_folder, meta, std::move(text), *rendered);
    if (!written) return util::unexpected("Files not written: " + written.error().text);
    return Finished{std::move(*rendered), std::move(*written), std::move(opts)};
}

}  // namespace

FooterRender::~FooterRender() {
    // Joining here means the thread never outlives the members it writes, nor the borrowed PNG.
    if (thread_.joinable()) thread_.join();
}

void FooterRender::start(App& app, FooterOpts opts, const std::string& png) {
    // A second start while a thread exists is ignored; the first render stands until wait joins
    // it.
    if (thread_.joinable()) return;
    opts_ = std::move(opts);
    png_ = &png;
    try {
        thread_ = std::thread([this, &app] {
            reply_ = render_footer(app, opts_, *png_);
            // The decode check runs on this thread, alongside text recognition.
            if (*reply_) checked_ = flow::check_png(**reply_);
        });
    } catch (const std::system_error&) {
        // No thread: the footer is drawn when it is waited for.
    }
}

RenderReply FooterRender::wait(App& app, const FooterOpts& opts, const std::string& png) {
    // This is cleared first, so after a fresh render below decodes() is empty and the caller
    // checks the PNG itself.
    decodes_.reset();
    if (thread_.joinable()) {
        thread_.join();
        // The early result counts only for equal options, the same string object (compared by
        // address) and a reply that was produced.
        if (opts_ == opts && png_ == &png && reply_) {
            decodes_ = std::move(checked_);
            return std::move(*reply_);
        }
    }
    // Reached with no thread, after a failed start, or after a mismatch; the footer is drawn now,
    // on the caller's thread.
    return render_footer(app, opts, png);
}

util::Expected<Finished, std::string> finish_stage(App& app, const fs::path& staging,
                                                   const fs::path& save_folder,
                                                   const record::Meta& meta, record::Text text,
                                                   const std::string& png) {
    FooterOpts opts = footer_opts(meta, text);
    // Without a FooterRender the footer is always drawn now, on the calling thread.
    RenderReply rendered = render_footer(app, opts, png);
    return write_final(staging, save_folder, meta, std::move(text), std::move(opts),
                       std::move(rendered));
}

util::Expected<Finished, std::string> finish_stage(App& app, const fs::path& staging,
                                                   const fs::path& save_folder,
                                                   const record::Meta& meta, record::Text text,
                                                   const std::string& png, FooterRender& footer) {
    FooterOpts opts = footer_opts(meta, text);
    RenderReply rendered = footer.wait(app, opts, png);
    return write_final(staging, save_folder, meta, std::move(text), std::move(opts),
                       std::move(rendered));
}

util::Expected<void, std::string> copy_png(App& app, std::string_view png) {
    // This checks that the PNG decodes before copying it.
    return copy_png(app, png, flow::check_png(png));
}

util::Expected<void, std::string> copy_png(App& app, std::string_view png,
                                           util::Expected<void, std::string> decodes) {
    // The clipboard serves these bytes as they are, so a paste matches the
    // saved file; they are checked to decode before the clipboard is taken.
    if (!decodes) return util::unexpected(std::move(decodes.error()));
    // This stays set when the main loop is gone and the task never runs.
    Status copied = util::unexpected(std::string(kLoopGone));
    (void)app.shell.call_on_main([&app, png, &copied] { copied = app.shell.copy_png(png); });
    return copied;
}

void saved_capture(App& app, Saved saved) {
    close_window(app, "countdown");
    const std::string id = saved.record.id;
    if (!saved.clipboard) {
        set_status(app, "Saved " + id + ".png, copied to the clipboard");
    } else {
        set_status(app, "Error: clipboard: " + *saved.clipboard + ". Saved " + id + ".png");
    }
    // The capture goes to the preview only when the open preview shows this id.
    const bool handed = app.state.preview.with([&](std::optional<OpenPreview>& open) {
        if (!open || open->id != id) return false;
        open->capture = std::make_unique<Saved>(std::move(saved));
        return true;
    });
    // The workflow returns to Idle unless the preview now holds the capture.
    app.state.workflow.with([handed](Flow& f) { f.phase = handed ? Previewing : Idle; });
    sync_web(app);
    if (handed) (void)app.shell.emit("preview", "preview-state", "null");
}

}  // namespace app
