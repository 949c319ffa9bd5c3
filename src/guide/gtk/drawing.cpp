/*
 * Turns the panel geometry from guide/panel.h into Cairo paths and paint. Each draw function works
 * in the box of the widget it is given. It builds a path with rounded_rect or oval and fills or
 * strokes it right away. Colours come from the Palette passed in. Shadows are stacks of filled,
 * widening outlines whose alpha falls off.
 */
#include "guide/gtk/drawing.h"

#include <cmath>

namespace guide::gtk {

namespace {

// Nothing is drawn for an empty polyline. Otherwise the points are joined in order and stroked
// with round caps and joins.
void stroke(cairo_t* cr, const Polyline& line, double width, const Rgba& colour) {
    if (line.empty()) return;
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    set_colour(cr, colour);
    cairo_move_to(cr, line[0].x, line[0].y);
    for (std::size_t i = 1; i < line.size(); ++i) cairo_line_to(cr, line[i].x, line[i].y);
    cairo_stroke(cr);
}

// Scales a unit circle into the frame, giving an ellipse. The path is kept in device space, so
// restoring the transform before the caller fills leaves the shape in place and stops later
// strokes from being scaled.
void oval(cairo_t* cr, const Frame& f) {
    cairo_save(cr);
    cairo_translate(cr, f.x + f.width / 2, f.y + f.height / 2);
    cairo_scale(cr, f.width / 2, f.height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

}  // namespace

void set_colour(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void rounded_rect(cairo_t* cr, const Frame& f, double r) {
    // The radius is capped at half the shorter side: a 40 x 10 frame asked for radius 8 gets 5, so
    // its short ends become half circles.
    r = std::min({r, f.width / 2, f.height / 2});
    // A new sub-path, so the first arc does not draw a line from the current point.
    cairo_new_sub_path(cr);
    // The corners are drawn clockwise, starting at the top right.
    cairo_arc(cr, f.x + f.width - r, f.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, f.x + f.width - r, f.y + f.height - r, r, 0, M_PI / 2);
    cairo_arc(cr, f.x + r, f.y + f.height - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, f.x + r, f.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void draw_background(cairo_t* cr, const Palette& p, double margin, double width, double height) {
    const Frame panel{margin, margin, width, height};
    // A soft shadow: rings that grow and fade, a little lower than the panel.
    for (int i = static_cast<int>(margin); i > 0; --i) {
        const double spread = i;
        const double alpha = 0.10 * std::pow(1.0 - spread / (margin + 1), 2);
        // Each ring is grown by `spread` on every side, its corner radius grows with it, and it is
        // shifted 2 points down.
        rounded_rect(cr, {panel.x - spread, panel.y - spread + 2, width + 2 * spread, height + 2 * spread},
                     kPanelRadius + spread);
        cairo_set_source_rgba(cr, 0, 0, 0, alpha / 2);
        cairo_fill(cr);
    }
    rounded_rect(cr, panel, kPanelRadius);
    set_colour(cr, p.background);
    cairo_fill(cr);
}

void draw_glyph(cairo_t* cr, GlyphKind kind, const Palette& p, double w, double h, double lift) {
    switch (kind) {
        case GlyphKind::Arrow:
            cairo_save(cr);
            // The lift moves the arrow up. Save and restore keep the translation from reaching
            // later drawing.
            cairo_translate(cr, 0, -lift);
            for (const Polyline& line : arrow_strokes(w, h)) stroke(cr, line, kArrowLineWidth, p.accent);
            cairo_restore(cr);
            break;
        case GlyphKind::Check:
            // A green filled oval first, then the white check stroked over it.
            oval(cr, {0, 0, w, h});
            set_colour(cr, p.green);
            cairo_fill(cr);
            stroke(cr, check_stroke(w, h), kCheckLineWidth, {1, 1, 1, 1});
            break;
        case GlyphKind::Grip: {
            Rgba dot = p.label;
            // The grip dots use the label colour, made fainter by the palette's grip_alpha.
            dot.a *= p.grip_alpha;
            set_colour(cr, dot);
            for (const Frame& f : grip_dots(w, h)) {
                oval(cr, f);
                cairo_fill(cr);
            }
            break;
        }
    }
}

void draw_card(cairo_t* cr, const Palette& p, double w, double h) {
    const Frame card = card_rect(w, h);
    // The shadow: the card's shape one point lower, blurred by a few widening
    // outlines of falling strength.
    cairo_save(cr);
    // Three outlines, i = 2, 1, 0. Each is grown by i points and set 1 point down, and its alpha
    // is divided by 3.5, 2.5 and 1.5, so the tightest one is darkest.
    for (int i = 2; i >= 0; --i) {
        rounded_rect(cr, {card.x - i * 0.5, card.y + 1 - i * 0.5, card.width + i, card.height + i},
                     kCardRadius + i * 0.5);
        Rgba shade = p.card_shadow;
        shade.a /= (i + 1.5);
        set_colour(cr, shade);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    rounded_rect(cr, card, kCardRadius);
    set_colour(cr, p.card);
    // The path is kept after the fill so the separator colour can outline the same shape.
    cairo_fill_preserve(cr);
    set_colour(cr, p.separator);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void draw_close(cairo_t* cr, const Palette& p, double w, double h) {
    oval(cr, close_circle(w, h));
    set_colour(cr, p.quaternary);
    cairo_fill(cr);
    for (const Polyline& line : cross_strokes(w, h)) stroke(cr, line, kCrossLineWidth, p.secondary);
}

}  // namespace guide::gtk
