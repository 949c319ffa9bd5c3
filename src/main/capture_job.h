// The capture job: from a `Shot` to a saved capture. It takes or crops the
// image, stages it, extracts the texts (meanwhile the preview opens and the
// hidden renderer page draws the footer), writes image and record into the save
// folder, copies the final image to the clipboard and hands the result to the
// main thread. `finish_stage` is shared with the start-up recovery.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/types.h"
#include "main/preview.h"
#include "main/render.h"
#include "main/workflow.h"
#include "record/record.h"
#include "util/expected.h"

namespace app {

class App;

// The capture job, on its own worker thread. Its result goes to the main
// thread: `saved_capture`, or `failed`.
void shoot(App& app, Shot shot);

// A capture cut to a drawn region.
struct Cropped {
    record::Shutter shutter;
    capture::Capture capture;  // its PNG is the cut one; its `area` is left as it was
    capture::PixelRect area;   // the region in global pixels
};

// Cuts the capture's PNG to the rectangle (image pixels), clipped to the
// image: "capture is not a PNG", "the region is outside the monitor", or the
// crop's own error text.
util::Expected<Cropped, Failure> crop(record::Shutter shutter, capture::Capture capture,
                                      const capture::PixelRect& rect);

// The staging folder: "staging" in the application data folder; not created
// here.
util::Expected<std::filesystem::path, std::string> staging_dir(App& app);

// What the footer of a capture says: its capturer, time, source and URL with
// line endings normalized, and its display's scale.
FooterOpts footer_opts(const record::Meta& meta, const record::Text& text);

// What `finish_stage` made.
struct Finished {
    std::string png;  // the final PNG, with footer
    record::Record record;
    FooterOpts footer;
};

// A footer drawn ahead of `finish_stage` on a thread of its own, so that the
// renderer page draws while text recognition still runs. The render keeps
// every rule of `finish_stage`'s own (stage lock, renderer number, wait).
// The same thread then decodes the drawn PNG as `copy_png` checks it, so the
// job does not decode it again once the texts are in. The thread is joined by
// `wait` or, at the latest, by the destructor.
class FooterRender {
public:
    FooterRender() = default;
    FooterRender(const FooterRender&) = delete;
    FooterRender& operator=(const FooterRender&) = delete;
    ~FooterRender();

    // Starts drawing the footer for `opts` below `png`, which must stay
    // until `wait`; the second start does nothing. When no thread can be
    // started, `wait` draws it.
    void start(App& app, FooterOpts opts, const std::string& png);

    // The started render's answer when it was started for these options and
    // this same PNG object, else the answer of a render made now. Worker
    // thread.
    RenderReply wait(App& app, const FooterOpts& opts, const std::string& png);

    // After `wait`: `copy_png`'s decode check of the PNG it returned, when
    // the started render made it; no value when `wait` drew the footer itself.
    std::optional<util::Expected<void, std::string>> decodes() const { return decodes_; }

private:
    FooterOpts opts_;
    const std::string* png_ = nullptr;
    std::optional<RenderReply> reply_;
    std::optional<util::Expected<void, std::string>> checked_;  // of *reply_
    std::optional<util::Expected<void, std::string>> decodes_;  // of wait's answer
    std::thread thread_;
};

// Has the footer drawn by a hidden renderer page (one render at a time,
// under the stage lock; waits `Timings::render_wait` at most, and has the
// page loaded again in a fresh web process once after
// `Timings::render_retry` without an answer), then writes
// "<id>.png" and "<id>.json" into the save folder and removes the stage.
// Errors: "Footer renderer: {}", "Footer renderer did not answer", the
// page's "Footer not drawn: {}", "Files not written: {}"; the stage stays.
// Worker thread.
util::Expected<Finished, std::string> finish_stage(App& app,
                                                   const std::filesystem::path& staging,
                                                   const std::filesystem::path& save_folder,
                                                   const record::Meta& meta, record::Text text,
                                                   const std::string& png);

// The same with the footer taken from a render started earlier (or drawn
// now when that one was not started).
util::Expected<Finished, std::string> finish_stage(App& app,
                                                   const std::filesystem::path& staging,
                                                   const std::filesystem::path& save_folder,
                                                   const record::Meta& meta, record::Text text,
                                                   const std::string& png, FooterRender& footer);

// Puts a PNG on the clipboard, once it has decoded; the decoder's or the
// clipboard's error text. Nothing reaches the clipboard on a failure. Any
// thread.
util::Expected<void, std::string> copy_png(App& app, std::string_view png);

// The same with the outcome of that decode check already made for `png`.
util::Expected<void, std::string> copy_png(App& app, std::string_view png,
                                           util::Expected<void, std::string> decodes);

// Reports a saved capture: closes the countdown, sets the status line, hands
// the capture to its open preview (phase Previewing) or ends it (phase
// Idle). Main thread.
void saved_capture(App& app, Saved saved);

}  // namespace app
