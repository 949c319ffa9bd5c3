// Cairo drawing of the guide panel's parts by the numbers of guide/panel.h.
#pragma once

#include <cairo.h>

#include "guide/panel.h"

namespace guide::gtk {

void set_colour(cairo_t* cr, const Rgba& c);

// A rounded rectangle path.
void rounded_rect(cairo_t* cr, const Frame& f, double radius);

// The panel's background, `width` x `height`, inside a margin that holds its
// shadow (no shadow with a margin of 0).
void draw_background(cairo_t* cr, const Palette& p, double margin, double width, double height);

// A glyph in a box of this size; the arrow is moved `lift` points up.
void draw_glyph(cairo_t* cr, GlyphKind kind, const Palette& p, double width, double height,
                double lift = 0);

// The row's card and the close button, in a box of this size.
void draw_card(cairo_t* cr, const Palette& p, double width, double height);
void draw_close(cairo_t* cr, const Palette& p, double width, double height);

}  // namespace guide::gtk
