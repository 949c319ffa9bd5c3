// Gathering a capture's texts under one time budget: the accessibility text
// and page address on the calling thread, text recognition on a thread of
// its own.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "capture/types.h"
#include "record/record.h"
#include "text/ocr.h"
#include "text/source.h"

namespace text {

// The services an extraction uses. The program passes the AT-SPI reader and
// the Tesseract recognizer.
struct Extractors {
    A11yReader read_a11y;
    Recognizer recognize;
};

// Reads the accessibility text and URL of the capture's source (when the
// Meta has a source process) while the PNG is recognized on a detached
// thread, calls `after_a11y` exactly once when the accessibility part is done
// with the texts read so far (the URL fields and the accessibility text; the
// recognized text still empty), then waits for the recognized text until
// `budget` after the call began.
// Never fails: every text is present, with an outcome word beside it. A
// recognition result that arrives after the deadline is dropped.
record::Text extract(const record::Meta& meta, std::string_view png, const capture::PixelRect& area,
                     std::chrono::steady_clock::duration budget,
                     const std::function<void(const record::Text&)>& after_a11y,
                     const Extractors& extractors);

}  // namespace text
