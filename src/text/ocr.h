// Text recognition: the recognizer interface, its result and the outcome
// rules every recognition engine shares. Free of any engine's headers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/types.h"
#include "record/record.h"


namespace text {

// The engine word written into every record's `ocr` object.
inline constexpr std::string_view kOcrEngine = "tesseract";

// The wanted recognition languages, in this order.
inline const std::vector<std::string>& wanted_languages() {
    static const std::vector<std::string> tags{"de-DE", "en-US"};
    return tags;
}

// One recognized text with its box.
struct Item {
    capture::Rect box;
    std::string text;
};

// The recognized text (it becomes `ocr_text`) and the outcome.
struct OcrResult {
    std::string text;
    record::Ocr ocr;
};

// Recognizes the text in PNG bytes. Runs on the recognition thread of an
// extraction; may be called from several threads at once.
using Recognizer = std::function<OcrResult(const std::string& png)>;

// The result for a missed deadline: no text, no languages, "timeout".
OcrResult timeout_ocr();

// The result when no recognition result came: no text, no languages, "failed".
OcrResult failed_ocr();

// What an engine is asked to do once the languages are settled: recognize the
// image with these language tags (a subset of wanted_languages(), in the
// wanted order). No value means the engine reported an error.
using EngineRun =
    std::function<std::optional<std::vector<Item>>(const std::vector<std::string>& tags)>;

// The wanted languages that are supported (a tag is supported when it equals
// an entry of `supported` exactly), in the wanted order: the tags a
// recognition runs its engine with.
std::vector<std::string> present_languages(const std::vector<std::string>& supported);

// The recognition steps around an engine: splits the wanted languages into
// the supported and the missing ones (a tag is supported when it equals an
// entry of `supported` exactly), runs the engine only when at least one is
// supported, and puts its items into reading order with the outcome word.
OcrResult recognize_with(const std::vector<std::string>& supported, const EngineRun& run);

}  // namespace text
