// Draws known text into a PNG, as a screen would show it.
#pragma once

#include <string>
#include <vector>

namespace testing_ocr {

struct Placed {
    double x = 0;      // left edge in pixels
    double y = 0;      // top edge in pixels
    std::string text;  // UTF-8; line breaks start new lines
    std::string font = "DejaVu Sans 20px";
    double wrap_width = 0;  // wrap at this width in pixels when > 0
};

// An image of the given size with the texts drawn in black on white, or on a
// fully transparent background (an RGBA PNG) when `transparent` is set.
std::string render_png(int width, int height, const std::vector<Placed>& texts,
                       bool transparent = false);

// The width in pixels that render_png() draws one line of `text` in `font`.
int text_width(const std::string& text, const std::string& font = Placed{}.font);

}  // namespace testing_ocr
