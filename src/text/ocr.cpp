/*
 * Computes the engine-independent recognition outcome. The wanted languages are matched against
 * the engine's supported tags, and the engine runs only with the present ones. Its items then
 * become reading-order text. Every result carries the fixed engine word, the languages used and a
 * reason word.
 */
#include "text/ocr.h"

#include <algorithm>

#include "text/reading_order.h"

namespace text {
namespace {

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

OcrResult result(std::string text, std::vector<std::string> languages, std::string reason) {
    return OcrResult{std::move(text),
                     record::Ocr{std::string(kOcrEngine), std::move(languages), std::move(reason)}};
}

}  // namespace

OcrResult timeout_ocr() { return result({}, {}, "timeout"); }

OcrResult failed_ocr() { return result({}, {}, "failed"); }

std::vector<std::string> present_languages(const std::vector<std::string>& supported) {
    std::vector<std::string> present;
    // Iterating the wanted list keeps the wanted order, whatever order the engine lists its tags
    // in.
    for (const auto& tag : wanted_languages()) {
        if (std::find(supported.begin(), supported.end(), tag) != supported.end()) {
            present.push_back(tag);
        }
    }
    return present;
}

OcrResult recognize_with(const std::vector<std::string>& supported, const EngineRun& run) {
    std::vector<std::string> present = present_languages(supported);
    std::vector<std::string> missing;
    for (const auto& tag : wanted_languages()) {
        if (std::find(present.begin(), present.end(), tag) == present.end()) {
            missing.push_back(tag);
        }
    }
    // With supported {"en-US"}, missing is {"de-DE"} and the reason is "language_missing:de-DE";
    // with both supported the reason is empty.
    const std::string reason = missing.empty() ? "" : "language_missing:" + join(missing, ',');
    // With no supported language the engine is not run; the result has no text, no languages and
    // the missing-language reason.
    if (present.empty()) return result({}, {}, reason);

    auto items = run(present);
    // An engine error replaces any missing-language reason with "failed" but keeps the languages
    // that were tried.
    if (!items) return result({}, std::move(present), "failed");
    return result(reading_order(std::move(*items)), std::move(present), reason);
}

}  // namespace text
