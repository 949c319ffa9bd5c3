// Recognition timing for one screen image.
//
//   ocr_bench render OUT.png        draws a 1920x1080 screen full of German and
//                                   English text
//   ocr_bench run IN.png RUNS [TXT] recognizes IN.png RUNS times in one process
//                                   (the first run includes starting the engine),
//                                   prints one line "run <i> <seconds>" per run
//                                   and the outcome; writes the text to TXT

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/tesseract/recognizer.h"

namespace {

const char* const kGerman[] = {
    "Die Bildschirmaufnahme wird zusammen mit einem Prüfbericht gespeichert, der die "
    "Uhrzeit, das Fenster und den erkannten Text festhält.",
    "Bitte überprüfen Sie die Angaben im Formular, bevor Sie die Bestellung absenden. "
    "Änderungen sind danach nur noch über den Kundendienst möglich.",
    "Der Bericht für das dritte Quartal zeigt einen Umsatzanstieg von zwölf Prozent "
    "gegenüber dem Vorjahr, vor allem durch neue Kunden im Süden.",
    "Öffnungszeiten: Montag bis Freitag von acht bis achtzehn Uhr, samstags von neun "
    "bis vierzehn Uhr. An Feiertagen bleibt die Geschäftsstelle geschlossen.",
};
const char* const kEnglish[] = {
    "The capture is saved together with an evidence record that states the time, the "
    "window and the recognized text, so it can be checked later.",
    "Please review the details in the form before you submit the order. Changes can "
    "only be made through customer support afterwards.",
    "The report for the third quarter shows revenue growth of twelve percent over the "
    "previous year, driven mostly by new customers in the south.",
    "Opening hours: Monday to Friday from eight to six, Saturday from nine to two. The "
    "office stays closed on public holidays.",
};

void text_at(cairo_t* cr, double x, double y, const std::string& text, const char* font,
             double wrap, double r, double g, double b) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (wrap > 0) {
        pango_layout_set_width(layout, static_cast<int>(wrap * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    pango_layout_set_spacing(layout, 3 * PANGO_SCALE);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

void rect(cairo_t* cr, double x, double y, double w, double h, double grey) {
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

int render(const char* out) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(s);
    rect(cr, 0, 0, 1920, 1080, 1.0);
    // Top bar.
    rect(cr, 0, 0, 1920, 30, 0.15);
    text_at(cr, 12, 6, "Aktivitäten    Dateien    Bearbeiten    Ansicht    Hilfe",
            "DejaVu Sans 14px", 0, 1, 1, 1);
    text_at(cr, 1700, 6, "Mi 14. Nov  22:13", "DejaVu Sans 14px", 0, 1, 1, 1);
    // Side bar.
    rect(cr, 0, 30, 250, 1050, 0.94);
    const char* places[] = {"Zuletzt verwendet",
                            "Persönlicher Ordner",
                            "Schreibtisch",
                            "Dokumente",
                            "Downloads",
                            "Bilder",
                            "Musik",
                            "Videos",
                            "Papierkorb",
                            "Other Locations",
                            "Shared Projects",
                            "Quarterly Reports",
                            "Invoices 2023",
                            "Meeting Notes",
                            "Screenshots"};
    double y = 50;
    for (const char* p : places) {
        text_at(cr, 20, y, p, "DejaVu Sans 15px", 0, 0.1, 0.1, 0.1);
        y += 32;
    }
    // Two columns of paragraphs.
    const double col_w = 760;
    for (int col = 0; col < 2; ++col) {
        double x = 280 + col * (col_w + 60);
        y = 50;
        text_at(cr, x, y, col == 0 ? "Prüfbericht und Aufnahme" : "Evidence record and capture",
                "DejaVu Sans Bold 22px", 0, 0, 0, 0);
        y += 44;
        for (int i = 0; i < 11; ++i) {
            const std::string para = (col == 0 ? kGerman : kEnglish)[i % 4];
            text_at(cr, x, y, para, "DejaVu Sans 15px", col_w, 0.05, 0.05, 0.05);
            y += 54;
        }
    }
    // A terminal pane at the bottom.
    rect(cr, 250, 700, 1670, 380, 0.12);
    y = 712;
    for (int i = 0; i < 18; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "2023-11-14 22:13:%02d  capture %02d saved to Downloads/report-%02d.png  "
                      "(%d bytes, text %s)",
                      i, i, i, 180000 + 7919 * i, i % 2 ? "recognized" : "erkannt");
        text_at(cr, 262, y, line, "DejaVu Sans Mono 14px", 0, 0.85, 0.85, 0.85);
        y += 20;
    }
    cairo_destroy(cr);
    const auto status = cairo_surface_write_to_png(s, out);
    cairo_surface_destroy(s);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

int run(const char* in, int runs, const char* text_out) {
    std::ifstream f(in, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (png.empty()) return 1;
    text::OcrResult result;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        result = text::tesseract::recognize(png);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("run %d %.3f\n", i, took.count());
        std::fflush(stdout);
    }
    std::printf("reason \"%s\" languages %zu lines %zu\n", result.ocr.reason.c_str(),
                result.ocr.languages.size(),
                result.text.empty() ? 0
                                    : static_cast<std::size_t>(std::count(
                                          result.text.begin(), result.text.end(), '\n')) +
                                          1);
    if (text_out) std::ofstream(text_out, std::ios::binary) << result.text << '\n';
    return result.ocr.reason.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "render") return render(argv[2]);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "run")
        return run(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: ocr_bench render OUT.png | run IN.png RUNS [TEXT]\n");
    return 2;
}
