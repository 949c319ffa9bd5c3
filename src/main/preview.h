// The preview slot (the `preview` field of `State`): the capture shown by the
// open preview window, first while its files are written and then as saved;
// the opener that the capture job calls; and the image scheme "shot" that
// serves the frozen displays and the preview's image to the pages.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/render.h"
#include "main/shell.h"
#include "record/record.h"

namespace app {

class App;

// A marked copy being saved: from "highlight_start" until "highlight_save".
struct PendingHighlight {
    std::vector<record::Rect> rects;  // pixels of the capture without footer
    std::string highlighted_at;       // "%Y-%m-%dT%H:%M:%S%.3fZ", UTC
};

// A capture whose files are written.
struct Saved {
    std::string png;       // the final PNG, with footer, as written
    std::string original;  // the capture PNG without footer
    record::Record record;
    FooterOpts footer;  // with an empty highlight time
    std::filesystem::path folder;
    std::optional<PendingHighlight> highlight;
    // None when the final PNG went to the clipboard, else why it did not.
    std::optional<std::string> clipboard;
};

// A capture whose files are still being written.
struct Saving {
    std::string png;  // the staged capture PNG, without footer
    // Why the capture was not saved, once it has failed.
    std::optional<std::string> error;
};

// What the preview shows; a saved capture is kept boxed (it is large).
using PreviewCapture = std::variant<Saving, std::unique_ptr<Saved>>;

// The open preview window's capture.
struct OpenPreview {
    std::string id;
    PreviewCapture capture;
};

// Opens the preview window of a capture while its files are written, with
// the staged PNG and the display's scale. Main thread; posted by the capture
// job once the accessibility text is read.
void open_preview(App& app, const std::string& id, std::string png, double scale);

// The image scheme "shot", for a request's path: "frozen-<n>" is frozen
// display n of the region selection, "preview-<id>" the open preview's image
// (the saved PNG once saved, else the staged one). Leading slashes and a
// query are ignored; nothing is percent-decoded. Anything else is 404 with no
// header and an empty body. Any thread.
SchemeReply serve_image(App& app, const std::string& path);

}  // namespace app
