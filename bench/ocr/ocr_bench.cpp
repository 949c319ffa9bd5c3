// Recognition timing and accuracy for one screen image.
//
//   ocr_bench render OUT.png TRUTH.txt
//        draws a 1920x1080 screen full of German and English text and writes
//        its true text: every drawn line, put into reading order by the same
//        rules as recognized lines, from the boxes the lines were drawn in
//   ocr_bench run IN.png RUNS MODE [TXT [ENGINES LINES]]
//        recognizes IN.png RUNS times in one process (the first run includes
//        loading the engine library), prints one line "run <i> <seconds>" per
//        run, the outcome and the process's memory in KiB ("memory <resident
//        before the first run> <peak resident> <resident 1 s after the last
//        run>"), writes the text to TXT. MODE "lines": the program's
//        recognizer (page layout once, pieces of lines on as many engines as
//        it takes on this machine, or ENGINES engines and pieces of LINES lines
//        when given: then the engines are made before each run, untimed, as the
//        program makes them while it takes the image); "lines1": the same on
//        one engine; "page": the whole page on one engine in one pass
//   ocr_bench cer TRUTH.txt TEXT.txt
//        prints the character error rate of TEXT against TRUTH: the edit
//        distance in Unicode scalar values over the length of TRUTH, both with
//        every run of white space (line breaks included) made one blank

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "text/reading_order.h"
#include "text/tesseract/recognizer.h"

namespace {

// Every line drawn, with the box of its ink in pixels.
std::vector<text::Item> drawn;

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

// Trims white space at both ends.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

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

    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle ink;
        pango_layout_iter_get_line_extents(it, &ink, nullptr);
        pango_extents_to_pixels(&ink, nullptr);
        const std::string words = trimmed(text.substr(static_cast<std::size_t>(line->start_index),
                                                      static_cast<std::size_t>(line->length)));
        if (!words.empty()) {
            drawn.push_back({capture::Rect{(x + ink.x) / 1920.0, (y + ink.y) / 1080.0,
                                           ink.width / 1920.0, ink.height / 1080.0},
                             words});
        }
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
}

void rect(cairo_t* cr, double x, double y, double w, double h, double grey) {
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

int render(const char* out, const char* truth) {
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
    std::ofstream(truth, std::ios::binary) << text::reading_order(drawn) << '\n';
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

// A figure in KiB of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& name) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

int run(const char* in, int runs, const std::string& mode, const char* text_out, int engines,
        int lines) {
    const auto tessdata = text::tesseract::default_tessdata();
    std::ifstream f(in, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (png.empty()) return 1;
    const long before = status_kib("VmRSS");
    text::OcrResult result;
    for (int i = 0; i < runs; ++i) {
        if (engines > 0) text::tesseract::warm_using(tessdata, static_cast<unsigned>(engines));
        const auto start = std::chrono::steady_clock::now();
        result = mode == "page"     ? text::tesseract::recognize_whole_page(png, tessdata)
                 : mode == "lines1" ? text::tesseract::recognize_using(png, tessdata, 1)
                 : engines > 0      ? text::tesseract::recognize_using(
                                     png, tessdata, static_cast<unsigned>(engines), lines)
                                    : text::tesseract::recognize_using(png, tessdata);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("run %d %.3f\n", i, took.count());
        std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("memory %ld %ld %ld\n", before, status_kib("VmHWM"), status_kib("VmRSS"));
    std::printf("reason \"%s\" languages %zu lines %zu\n", result.ocr.reason.c_str(),
                result.ocr.languages.size(),
                result.text.empty() ? 0
                                    : static_cast<std::size_t>(std::count(
                                          result.text.begin(), result.text.end(), '\n')) +
                                          1);
    if (text_out) std::ofstream(text_out, std::ios::binary) << result.text << '\n';
    return result.ocr.reason.empty() ? 0 : 1;
}

// The Unicode scalar values of UTF-8 text, every run of white space made one
// blank and none at either end.
std::u32string scalars(const std::string& s) {
    std::u32string out;
    bool blank = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (s[i + k] & 0x3F);
        i += n;
        if (v == ' ' || v == '\t' || v == '\n' || v == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(v);
    }
    return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int cer(const char* truth_path, const char* text_path) {
    const auto truth = scalars(read_all(truth_path));
    const auto text = scalars(read_all(text_path));
    if (truth.empty()) return 1;
    const std::size_t d = edit_distance(truth, text);
    std::printf("cer %.2f%% edits %zu of %zu\n", 100.0 * static_cast<double>(d) / truth.size(), d,
                truth.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc == 4 && what == "render") return render(argv[2], argv[3]);
    if ((argc == 5 || argc == 6 || argc == 8) && what == "run")
        return run(argv[2], std::atoi(argv[3]), argv[4], argc >= 6 ? argv[5] : nullptr,
                   argc == 8 ? std::atoi(argv[6]) : 0, argc == 8 ? std::atoi(argv[7]) : 0);
    if (argc == 4 && what == "cer") return cer(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: ocr_bench render OUT.png TRUTH.txt |"
                 " run IN.png RUNS MODE [TEXT [ENGINES LINES]] | cer TRUTH.txt TEXT.txt\n");
    return 2;
}
