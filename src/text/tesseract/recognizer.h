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

// Recognizes the text of a PNG with the language data in `tessdata`: LSTM
// engine, dictionaries on, text-line boxes in reading order. Images that are
// no PNG, without pixels or too large to decode end in "failed". Safe to call
// from several threads; initialized engines are kept per language set and
// folder and never used by two recognitions at once.
OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata);

// recognize_using() with default_tessdata(); the program's text::Recognizer.
OcrResult recognize(const std::string& png);

}  // namespace text::tesseract
