// Putting recognized text boxes into reading order.
#pragma once

#include <string>
#include <vector>

#include "text/ocr.h"

namespace text {

// The items' texts, top to bottom and, within a visual line, left to right;
// one output line per item, joined by LF with none at the end. Items whose
// text is blank are dropped.
std::string reading_order(std::vector<Item> items);

}  // namespace text
