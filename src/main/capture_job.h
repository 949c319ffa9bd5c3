// The capture job: from a `Shot` to a saved capture. It takes or crops the
// image, stages it, extracts the texts (the preview opens meanwhile), has the
// hidden renderer page draw the footer, writes image and record into the save
// folder, copies the final image to the clipboard and hands the result to the
// main thread. `finish_stage` is shared with the start-up recovery.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// Has the footer drawn by a hidden renderer page (one render at a time,
// under the stage lock; waits `Timings::render_wait` at most), then writes
// "<id>.png" and "<id>.json" into the save folder and removes the stage.
// Errors: "Footer renderer: {}", "Footer renderer did not answer", the
// page's "Footer not drawn: {}", "Files not written: {}"; the stage stays.
// Worker thread.
util::Expected<Finished, std::string> finish_stage(App& app,
                                                   const std::filesystem::path& staging,
                                                   const std::filesystem::path& save_folder,
                                                   const record::Meta& meta, record::Text text,
                                                   const std::string& png);

// Puts a PNG on the clipboard as 8-bit RGBA; the decoder's or the
// clipboard's error text. Nothing reaches the clipboard on a failure. Any
// thread.
util::Expected<void, std::string> copy_png(App& app, std::string_view png);

// Reports a saved capture: closes the countdown, sets the status line, hands
// the capture to its open preview (phase Previewing) or ends it (phase
// Idle). Main thread.
void saved_capture(App& app, Saved saved);

}  // namespace app
