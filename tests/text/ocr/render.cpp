/*
 * Draws text with Pango onto a Cairo image surface and encodes the result to PNG in memory.
 * text_width lays out text with the same font setup so tests can place a line flush against an
 * image edge.
 */
#include "render.h"

#include <cairo.h>
#include <pango/pangocairo.h>

namespace testing_ocr {
namespace {

// Cairo's PNG write callback. The closure is the std::string handed over by render_png, and each
// chunk is appended to it. Always returning success means the write is never aborted from here.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// An RGB24 surface is painted white first. An ARGB32 surface is left as Cairo creates it, fully
// transparent. Every text is drawn in black either way.
std::string render_png(int width, int height, const std::vector<Placed>& texts, bool transparent) {
    cairo_surface_t* surface = cairo_image_surface_create(
        transparent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    if (!transparent) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (const auto& t : texts) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string(t.font.c_str());
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        // Pango widths are in Pango units, so 300 px becomes 300 * PANGO_SCALE. With wrap_width at
        // zero no width is set and lines break only at "\n".
        if (t.wrap_width > 0) {
            pango_layout_set_width(layout, static_cast<int>(t.wrap_width * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        }
        // A length of -1 makes Pango read up to the terminating nul.
        pango_layout_set_text(layout, t.text.c_str(), -1);
        cairo_move_to(cr, t.x, t.y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

// The 1×1 surface only provides a Cairo context for the layout; nothing is drawn on it.
int text_width(const std::string& text, const std::string& font) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font.c_str());
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), -1);
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(layout, &ink, nullptr);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The right edge of the inked pixels measured from the layout origin, which includes any left
    // bearing, as the tests need for placing text at the far edge.
    return ink.x + ink.width;
}

}  // namespace testing_ocr
