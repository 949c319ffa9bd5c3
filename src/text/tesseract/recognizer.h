// Text recognition with the Tesseract engine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "text/ocr.h"

namespace text::tesseract {

// The folder holding the language data: TESSDATA_PREFIX when it is set and
// not empty, else the folder the installed Tesseract reads by default.
std::filesystem::path default_tessdata();

// The wanted language tags whose language data lies in `tessdata`
// ("de-DE" needs deu.traineddata, "en-US" eng.traineddata).
std::vector<std::string> supported_languages(const std::filesystem::path& tessdata);

// How many engines recognize one page at once: engines_on() the processors
// this process may run on.
unsigned recognition_threads();

// Recognizes the text of a PNG with the language data in `tessdata`: LSTM
// engine, dictionaries on, text-line boxes in reading order. The page layout
// is found once; its text lines are then recognized by up to `threads`
// engines at once and put back together, so the text does not depend on the
// number of engines. Images that are no PNG, without pixels or too large to
// decode end in "failed". Safe to call from several threads; initialized
// engines are kept per language set and folder and never used by two
// recognitions at once.
OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata,
                          unsigned threads);

// recognize_using() with pieces of up to `lines_per_piece` lines of a text
// block instead of the recognizer's own size; the text may then differ.
OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata,
                          unsigned threads, int lines_per_piece);

// recognize_using() with recognition_threads() engines.
OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata);

// recognize_using() with default_tessdata(); the program's text::Recognizer.
OcrResult recognize(const std::string& png);

// Initializes the engines that a recognition by `threads` engines with the
// language data in `tessdata` takes, so that it finds them ready; returns
// once they are. Does nothing when they already wait.
void warm_using(const std::filesystem::path& tessdata, unsigned threads);

// warm_using() with default_tessdata() and recognition_threads(), on a
// thread of its own; returns at once. The program's text::Recognizer warm-up.
void warm();

// The whole page on one engine in one pass, layout and recognition together:
// the reference the line-by-line recognition is measured against.
OcrResult recognize_whole_page(const std::string& png, const std::filesystem::path& tessdata);

}  // namespace text::tesseract
