// The preview slot (the `preview` field of `State`): the capture shown by the
// open preview window, first while its files are written and then as saved;
// the opener that the capture job calls; the four commands of the preview
// page; and the image scheme "shot" that serves the frozen displays and the
// preview's image to the pages.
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
#include "util/expected.h"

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

struct State;

// What "preview_state" answers about the open preview's capture.
namespace preview_status {
struct Saving {};
struct Saved {
    std::string folder;                    // the save folder as text
    std::optional<std::string> clipboard;  // none: the image was copied
};
struct Failed {
    std::string message;
};
}  // namespace preview_status
using PreviewStatus =
    std::variant<preview_status::Saving, preview_status::Saved, preview_status::Failed>;

// Saving (no error yet), failed (saving with an error) or saved.
PreviewStatus preview_status_of(const PreviewCapture& capture);

// Compact JSON tagged by "state": {"state":"saving"},
// {"state":"saved","folder":..,"clipboard":..} (null when copied) or
// {"state":"failed","message":..}. Texts that are not UTF-8 show U+FFFD.
std::string to_json(const PreviewStatus& status);

// What "highlight_save" answers: the marked copy's file names and why it did
// not reach the clipboard (none when it did).
struct HighlightSaved {
    std::string png;   // "<id>.highlight.png" or "<id>.highlight-<n>.png"
    std::string json;  // the same name ending in ".json"
    std::optional<std::string> clipboard;
};

// Compact JSON with the keys "png", "json", "clipboard" (null when copied).
std::string to_json(const HighlightSaved& saved);

// The preview page's address for a capture shown at a display scale:
// "preview.html?id=<id>&scale=<scale>", form-encoded, with the scale in its
// shortest decimal form ("2", "1.5").
std::string preview_page(const std::string& id, double scale);

// Opens the preview window of a capture while its files are written, with
// the staged PNG and the display's scale: closes the countdown, puts the
// capture in the preview slot (dropping an older one) and opens the window
// "preview", 760 x 600, centred and focused. When the window cannot be
// opened the slot is cleared and the status line says why. The window's
// destruction empties the slot only while it still holds this capture, and
// then ends the Previewing phase. Main thread; posted by the capture job once
// the accessibility text is read.
void open_preview(App& app, const std::string& id, std::string png, double scale);

// The commands of the preview page. Each answers "the preview is closed"
// when no preview of that kind is open. Main thread.

// The open preview's status, for the capture with this id only.
util::Expected<std::string, std::string> preview_state(State& state, const std::string& id);
// The saved capture's PNG without footer, as raw bytes.
util::Expected<std::string, std::string> preview_original(State& state);
// Checks the rectangles against the saved capture ("capture is not a PNG",
// or the text of `flow::highlight_rects`), keeps them with the current time
// as the pending highlight (replacing an earlier one) and answers the
// capture's footer options, as JSON, with that time as "highlightedAt".
util::Expected<std::string, std::string> highlight_start(
    State& state, const std::vector<record::Rect>& rects);
// Writes the marked copy (the raw request body) with its record beside the
// capture, consuming the pending highlight, and puts it on the clipboard:
// "no PNG in the request" for a JSON body, "no highlight started",
// "Files not written: {}". The preview slot stays locked while the two files
// are written.
util::Expected<std::string, std::string> highlight_save(App& app, bool raw,
                                                        const std::string& body);

// The image scheme "shot", for a request's path: "frozen-<n>" is frozen
// display n of the region selection, "preview-<id>" the open preview's image
// (the saved PNG once saved, else the staged one). Leading slashes and a
// query are ignored; nothing is percent-decoded. Anything else is 404 with no
// header and an empty body. Any thread.
SchemeReply serve_image(App& app, const std::string& path);

}  // namespace app
