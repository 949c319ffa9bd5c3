// Speed of the capture engine's core steps on a 4K screen image: cropping a
// 3840x2160 RGBA PNG to 1920x1080 and to itself, reading its size, and
// building and writing an evidence record with 100 KiB of text.
//
//   flow_bench [RUNS]                        all measurements, default 15 runs
//   flow_bench screen OUT.png                writes the screen image
//   flow_bench crop IN.png OUT.png WxH+X+Y   one crop, for side-by-side runs
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "flow/flow.h"
#include "host/host.h"
#include "record/record.h"

namespace {

// The fixed 4K screen size; it sets the PNG header and the whole-image crop, and 3840 x 2160 x 4 =
// 33,177,600 bytes is the raw RGBA size the report compares the PNG against.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// ---------------------------------------------------------------- drawing

struct Rgb {
    int r, g, b;
};

// Integer mixing function that gives every pseudo-random choice below (grain, noise, glyph bits,
// word picks, colours) from a number, so the same input always draws the same screen.
std::uint32_t hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// An opaque RGBA canvas.
class Canvas {
public:
    // Every byte starts at 255, so the canvas starts white with alpha 255; blend never writes the
    // fourth byte, so the image stays opaque.
    Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4, 255) {}

    int width() const { return w_; }
    int height() const { return h_; }
    const std::vector<std::uint8_t>& pixels() const { return px_; }

    // Blends colour c over pixel (x, y) with coverage a in [0, 1].
    void blend(int x, int y, Rgb c, double a) {
        // Pixels off the canvas are dropped silently, and coverage above 1 is capped. Each channel
        // moves linearly towards c: p = 255, c = 0, a = 0.25 gives 255 - 63.75 = 191.25, rounded
        // to 191.
        if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
        a = std::min(a, 1.0);
        std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
        p[0] = static_cast<std::uint8_t>(std::lround(p[0] + (c.r - p[0]) * a));
        p[1] = static_cast<std::uint8_t>(std::lround(p[1] + (c.g - p[1]) * a));
        p[2] = static_cast<std::uint8_t>(std::lround(p[2] + (c.b - p[2]) * a));
    }

    void fill(int x, int y, int w, int h, Rgb c) {
        // The loop bounds are clipped to the canvas first, so the parts of a rectangle that lie
        // off screen cost nothing; coverage 1.0 writes c exactly.
        for (int j = std::max(0, y); j < std::min(h_, y + h); ++j) {
            for (int i = std::max(0, x); i < std::min(w_, x + w); ++i) blend(i, j, c, 1.0);
        }
    }

    // Vertical gradient from top colour to bottom colour.
    void gradient(int x, int y, int w, int h, Rgb top, Rgb bottom) {
        for (int j = 0; j < h; ++j) {
            // t runs from 0 on the first row to 1 on the last (for h = 56, row 55 gives t = 1); a
            // one-row band uses the top colour to avoid dividing by zero.
            double t = h > 1 ? static_cast<double>(j) / (h - 1) : 0;
            Rgb c{static_cast<int>(top.r + (bottom.r - top.r) * t),
                  static_cast<int>(top.g + (bottom.g - top.g) * t),
                  static_cast<int>(top.b + (bottom.b - top.b) * t)};
            fill(x, y + j, w, 1, c);
        }
    }

    // Anti-aliased rounded rectangle.
    void rounded(int x, int y, int w, int h, double radius, Rgb c) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) {
                // The pixel centre is clamped into the rectangle shrunk by the radius, so d is
                // zero along the straight parts and grows only in the corners; coverage radius - d
                // + 0.5 fades the edge over one pixel.
                double cx = std::clamp(i + 0.5, x + radius, x + w - radius);
                double cy = std::clamp(j + 0.5, y + radius, y + h - radius);
                double d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
                blend(i, j, c, std::clamp(radius - d + 0.5, 0.0, 1.0));
            }
        }
    }

    void circle(double cx, double cy, double r, Rgb c) {
        // The bounding box is widened by one pixel each way so the partly covered edge pixels are
        // included.
        for (int j = static_cast<int>(cy - r - 1); j <= static_cast<int>(cy + r + 1); ++j) {
            for (int i = static_cast<int>(cx - r - 1); i <= static_cast<int>(cx + r + 1); ++i) {
                double d = std::hypot(i + 0.5 - cx, j + 0.5 - cy);
                blend(i, j, c, std::clamp(r - d + 0.5, 0.0, 1.0));
            }
        }
    }

    // A soft shadow around a window.
    void shadow(int x, int y, int w, int h, int spread) {
        for (int j = y - spread; j < y + h + spread; ++j) {
            for (int i = x - spread; i < x + w + spread; ++i) {
                // dx and dy are the distances outside the window on each axis, zero inside, so the
                // interior is skipped. Darkness falls off as 0.35 * (1 - d / spread)^2: with
                // spread 40, d = 20 gives 0.0875, and from d = 40 on it is zero.
                double dx = std::max({0.0, static_cast<double>(x - i), static_cast<double>(i - (x + w - 1))});
                double dy = std::max({0.0, static_cast<double>(y - j), static_cast<double>(j - (y + h - 1))});
                double d = std::hypot(dx, dy);
                if (d > 0) blend(i, j, {0, 0, 0}, 0.35 * std::pow(1.0 - std::min(d / spread, 1.0), 2));
            }
        }
    }

    // A wallpaper: smooth colour waves with a little grain.
    void wallpaper() {
        for (int j = 0; j < h_; ++j) {
            for (int i = 0; i < w_; ++i) {
                double u = static_cast<double>(i) / w_;
                double v = static_cast<double>(j) / h_;
                double wave = std::sin(u * 5.0 + v * 3.0) * 0.5 + 0.5;
                // Grain in -2..2, hashed from the pixel index, so it is the same in every run.
                int grain = static_cast<int>(hash(static_cast<std::uint32_t>(j * w_ + i)) % 5) - 2;
                Rgb c{static_cast<int>(30 + 60 * u + 40 * wave) + grain,
                      static_cast<int>(60 + 50 * v + 30 * wave) + grain,
                      static_cast<int>(120 + 80 * wave) + grain};
                blend(i, j, c, 1.0);
            }
        }
    }

    // A photograph-like block: overlapping soft blobs and fine noise.
    void photo(int x, int y, int w, int h, std::uint32_t seed) {
        for (int j = 0; j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                double u = static_cast<double>(i) / w;
                double v = static_cast<double>(j) / h;
                double a = std::sin(u * 7 + seed) * std::cos(v * 5 + seed * 0.3);
                double b = std::sin((u + v) * 11 + seed * 0.7);
                // Noise in -4..4. The sums can leave 0..255 (green with b = -1 at v = 1 is 140 -
                // 60 - 90 = -10), hence the clamps below before blending.
                int n = static_cast<int>(hash(seed * 7919u + static_cast<std::uint32_t>(j * w + i)) % 9) - 4;
                Rgb c{static_cast<int>(120 + 80 * a + 20 * b) + n,
                      static_cast<int>(140 + 60 * b - 30 * v * 3) + n,
                      static_cast<int>(90 + 70 * a * b + 60 * u) + n};
                c.r = std::clamp(c.r, 0, 255);
                c.g = std::clamp(c.g, 0, 255);
                c.b = std::clamp(c.b, 0, 255);
                blend(x + i, y + j, c, 1.0);
            }
        }
    }

private:
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// Glyphs of a made-up 5x7 type face, one per byte value, drawn with coverage.
class Font {
public:
    // cell_w x cell_h pixels per character.
    Font(int cell_w, int cell_h) : cw_(cell_w), ch_(cell_h), glyphs_(256) {
        // Byte values below 33 keep empty glyphs, so spaces and control bytes move the pen without
        // drawing.
        for (int c = 33; c < 256; ++c) glyphs_[c] = render(static_cast<std::uint32_t>(c));
    }

    int cell_width() const { return cw_; }

    // Draws text at (x, y) (top-left of the first cell); returns the end x.
    int draw(Canvas& cv, int x, int y, const std::string& text, Rgb color) const {
        // Iterating as unsigned char keeps bytes of 128 and above valid indexes; each byte takes
        // one cell, so a multi-byte UTF-8 character takes several cells.
        for (unsigned char c : text) {
            const auto& g = glyphs_[c];
            if (!g.empty()) {
                for (int j = 0; j < ch_; ++j) {
                    for (int i = 0; i < cw_; ++i) cv.blend(x + i, y + j, color, g[j * cw_ + i]);
                }
            }
            x += cw_;
        }
        // The returned pen position lets callers chain drawn pieces, as the code editor does with
        // its tokens.
        return x;
    }

private:
    std::vector<double> render(std::uint32_t c) const {
        // Seven rows of five bits, with a vertical stem so glyphs look like letters.
        std::uint32_t bits = hash(c * 2654435761U);
        bool grid[7][5] = {};
        for (int r = 0; r < 7; ++r) {
            for (int k = 0; k < 5; ++k) grid[r][k] = (bits >> ((r * 5 + k) % 32)) & 1;
            grid[r][bits % 2 == 0 ? 0 : 4] = true;
        }
        if (c >= 'a' && c <= 'z') {
            // Clearing the top two rows makes lower-case glyphs five rows tall.
            for (int k = 0; k < 5; ++k) grid[0][k] = grid[1][k] = false;  // lower case is shorter
        }
        std::vector<double> cov(static_cast<std::size_t>(cw_) * ch_, 0.0);
        // Glyph box inside the cell: one pixel margin left and right, two above.
        double gx = 1, gy = 2, gw = cw_ - 2.0, gh = ch_ - 4.0;
        // 4x4 supersampling: a pixel's coverage is the share of its 16 sample points in set grid
        // cells, so 8 hits give 0.5.
        constexpr int kSub = 4;
        for (int j = 0; j < ch_; ++j) {
            for (int i = 0; i < cw_; ++i) {
                int hits = 0;
                for (int sj = 0; sj < kSub; ++sj) {
                    for (int si = 0; si < kSub; ++si) {
                        double px = i + (si + 0.5) / kSub;
                        double py = j + (sj + 0.5) / kSub;
                        // Maps a sample point to a grid cell; in a 12-pixel cell gw is 10, and px
                        // = 6.125 gives (5.125 / 10) * 5 = 2.56, so column 2.
                        int col = static_cast<int>(std::floor((px - gx) / gw * 5));
                        int row = static_cast<int>(std::floor((py - gy) / gh * 7));
                        if (col >= 0 && col < 5 && row >= 0 && row < 7 && grid[row][col]) ++hits;
                    }
                }
                cov[static_cast<std::size_t>(j) * cw_ + i] = static_cast<double>(hits) / (kSub * kSub);
            }
        }
        return cov;
    }

    int cw_, ch_;
    std::vector<std::vector<double>> glyphs_;
};

// Every generated text draws from this list by index modulo its size, so changing its length or
// order changes the screen image, its PNG size and the record text.
const char* const kWords[] = {
    "capture", "evidence", "record", "the",    "of",      "window", "screen", "and",
    "to",      "in",       "report", "status", "monday",  "review", "ticket", "a",
    "meeting", "invoice",  "total",  "2024",   "EUR",     "open",   "closed", "user",
    "config",  "return",   "value",  "const",  "std::string", "if", "else",   "for",
    "include", "Settings", "Update", "build",  "failed",  "passed", "error",  "warning",
};

// seed is advanced in place for each word, so successive calls continue one sequence. The loop
// stops at the first word that does not fit, counting a separator even before the first word. With
// 18: "capture" (8), then "capture evidence" (16), then "the" would need 20, so it stops.
std::string sentence(std::uint32_t& seed, int max_chars) {
    std::string s;
    while (true) {
        seed = hash(seed + 1);
        std::string w = kWords[seed % std::size(kWords)];
        if (static_cast<int>(s.size() + w.size() + 1) > max_chars) break;
        if (!s.empty()) s += ' ';
        s += w;
    }
    return s;
}

// Used both for a window's outer box and for the client area that frame returns.
struct Window {
    int x, y, w, h;
    const char* title;
};

// Frame, title bar and buttons; returns the client area.
Window frame(Canvas& cv, const Font& ui, const Window& win) {
    // The order matters: shadow, then the rounded body over it, then a 56-row title bar, a
    // separator on row 57 and the client area from row 58. The client height subtracts those 58
    // rows plus a one-pixel border.
    cv.shadow(win.x, win.y, win.w, win.h, 40);
    cv.rounded(win.x, win.y, win.w, win.h, 12, {236, 236, 238});
    cv.gradient(win.x + 1, win.y + 1, win.w - 2, 56, {250, 250, 252}, {226, 226, 230});
    cv.fill(win.x, win.y + 57, win.w, 1, {200, 200, 204});
    cv.circle(win.x + 30, win.y + 29, 10, {237, 94, 87});
    cv.circle(win.x + 62, win.y + 29, 10, {245, 190, 79});
    cv.circle(win.x + 94, win.y + 29, 10, {98, 197, 84});
    // The title is centred by its byte count times the cell width.
    int tw = static_cast<int>(std::string(win.title).size()) * ui.cell_width();
    ui.draw(cv, win.x + (win.w - tw) / 2, win.y + 18, win.title, {60, 60, 64});
    return {win.x + 1, win.y + 58, win.w - 2, win.h - 59, win.title};
}

// Fixed seed and layout, so every call gives the same pixels. Later windows are painted over
// earlier ones: the editor overlaps the document, and the terminal overlaps the editor.
std::vector<std::uint8_t> screen_pixels() {
    Canvas cv(kWidth, kHeight);
    Font ui(12, 22);
    Font mono(14, 28);
    std::uint32_t seed = 12345;
    cv.wallpaper();

    // A document window with headings, paragraphs and a picture.
    Window doc = frame(cv, ui, {120, 110, 1900, 1500, "Quarterly report - Document"});
    cv.fill(doc.x, doc.y, doc.w, doc.h, {255, 255, 255});
    cv.fill(doc.x, doc.y, 320, doc.h, {244, 245, 247});
    // Sidebar rows of an icon and a short label, 56 pixels apart.
    for (int i = 0; i < 22; ++i) {
        cv.rounded(doc.x + 24, doc.y + 30 + i * 56, 28, 28, 6,
                   {static_cast<int>(hash(i) % 200), static_cast<int>(hash(i + 50) % 200), 200});
        ui.draw(cv, doc.x + 64, doc.y + 34 + i * 56, sentence(seed, 18), {50, 50, 55});
    }
    int tx = doc.x + 380;
    int ty = doc.y + 40;
    // Paragraphs and lines stop once they would reach the bottom of the client area; the picture
    // follows the second paragraph.
    for (int para = 0; para < 6 && ty + 60 < doc.y + doc.h; ++para) {
        mono.draw(cv, tx, ty, sentence(seed, 40), {20, 40, 110});
        ty += 56;
        for (int line = 0; line < 5 && ty + 30 < doc.y + doc.h; ++line) {
            ui.draw(cv, tx, ty, sentence(seed, 110), {30, 30, 30});
            ty += 30;
        }
        ty += 24;
        if (para == 1) {
            cv.photo(tx, ty, 900, 380, 7);
            ty += 410;
        }
    }

    // A dark code editor with coloured tokens and line numbers.
    Window code = frame(cv, ui, {1700, 380, 1800, 1300, "flow.cpp - Editor"});
    cv.fill(code.x, code.y, code.w, code.h, {40, 42, 54});
    cv.fill(code.x, code.y, 90, code.h, {33, 34, 44});
    const Rgb colours[] = {{248, 248, 242}, {255, 121, 198}, {139, 233, 253}, {80, 250, 123},
                           {241, 250, 140}, {189, 147, 249}};
    // Lines are drawn while they fit in the client height, 30 pixels apart.
    for (int line = 0; line * 30 + 20 < code.h - 30; ++line) {
        int y = code.y + 12 + line * 30;
        ui.draw(cv, code.x + 12, y, std::to_string(line + 1), {98, 114, 164});
        // Indents by 0 to 4 steps of four cells, chosen from the line number.
        int x = code.x + 110 + static_cast<int>(hash(line) % 5) * 4 * ui.cell_width();
        int words = 2 + static_cast<int>(hash(line + 999) % 9);
        for (int k = 0; k < words && x < code.x + code.w - 200; ++k) {
            seed = hash(seed + 3);
            std::string w = kWords[seed % std::size(kWords)];
            // The last token of a line ends in ';', the others in a blank; the pen position
            // returned by draw places the next token.
            x = ui.draw(cv, x, y, w + (k + 1 == words ? ";" : " "), colours[seed % 6]);
        }
    }

    // A terminal.
    Window term = frame(cv, ui, {2250, 140, 1450, 760, "Terminal"});
    cv.fill(term.x, term.y, term.w, term.h, {12, 12, 14});
    // Every fourth line is a prompt, drawn in green with "$ ".
    for (int line = 0; line * 32 + 40 < term.h; ++line) {
        Rgb c = line % 4 == 0 ? Rgb{80, 250, 123} : Rgb{200, 200, 200};
        mono.draw(cv, term.x + 16, term.y + 10 + line * 32,
                  (line % 4 == 0 ? "$ " : "") + sentence(seed, 95), c);
    }

    // The panel at the bottom with launcher icons and a clock.
    cv.gradient(0, kHeight - 80, kWidth, 80, {48, 48, 56}, {28, 28, 34});
    for (int i = 0; i < 14; ++i) {
        cv.rounded(40 + i * 84, kHeight - 68, 56, 56, 12,
                   {static_cast<int>(60 + hash(i * 3) % 190), static_cast<int>(60 + hash(i * 5) % 190),
                    static_cast<int>(60 + hash(i * 7) % 190)});
    }
    ui.draw(cv, kWidth - 300, kHeight - 52, "Mon 14 Nov  22:13", {235, 235, 235});
    return cv.pixels();
}

// ---------------------------------------------------------------- PNG out

struct Out {
    std::string bytes;
};

// Appends each chunk to the Out passed as libpng's io pointer, so the whole PNG is built in
// memory.
void png_write(png_structp png, png_bytep data, std::size_t n) {
    static_cast<Out*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<char*>(data), n);
}
void png_flush(png_structp) {}
// libpng's error handler must not return, so it jumps back to the setjmp in encode_rows.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool encode_rows(png_structp png, png_infop info, Out* out, png_bytepp rows) {
    // Any libpng error lands here through png_fail and makes the function return false; the setjmp
    // has to stay in the function that makes the libpng calls.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, png_write, png_flush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// The screen as the capture tool writes it: RGBA with libpng's defaults.
std::string screen_png() {
    std::vector<std::uint8_t> px = screen_pixels();
    std::vector<png_bytep> rows(kHeight);
    // Row pointers point into px, so px must live until encoding ends.
    for (int y = 0; y < kHeight; ++y) rows[y] = px.data() + static_cast<std::size_t>(y) * kWidth * 4;
    Out out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = encode_rows(png, info, &out, rows.data());
    // Frees the write and info structs on both the success and the failure path, before any exit.
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        std::fprintf(stderr, "encoding the screen image failed\n");
        std::exit(1);
    }
    return std::move(out.bytes);
}

// ---------------------------------------------------------------- helpers

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both end the program with
    // status 1.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Milliseconds of each of `runs` calls of f.
std::vector<double> time_runs(int runs, const std::function<void()>& f) {
    // Each call is timed on its own with the steady clock; the first call is counted too, as there
    // is no warm-up.
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    // An even count averages the two middle values: {1, 3, 5, 9} gives 4. An empty vector is never
    // passed, since runs is at least 1.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* what, const std::vector<double>& ms, const std::string& note) {
    // Prints the median and the fastest run; min_element is only valid because ms is never empty.
    std::printf("%-44s median %10.3f ms  min %10.3f ms  (%zu runs)%s\n", what, median(ms),
                *std::min_element(ms.begin(), ms.end()), ms.size(), note.c_str());
}

// About n bytes of screen text: words, line breaks (some CR LF), tabs,
// quotes and a few non-ASCII characters, as recognized or read text looks.
std::string screen_text(std::size_t n, std::uint32_t seed) {
    // Extra pieces appended after each sentence: a tab, a quote, a backslash, a slash and two
    // multi-byte UTF-8 sequences.
    static const char* const kExtra[] = {"\t", "\"", "\xc3\xa4", "\xe2\x82\xac", "\\", "/"};
    std::string s;
    while (s.size() < n) {
        s += sentence(seed, 90);
        seed = hash(seed);
        s += kExtra[seed % std::size(kExtra)];
        // About a third of the line breaks are CR LF.
        s += seed % 3 == 0 ? "\r\n" : "\n";
    }
    // Cuts to exactly n bytes, which can split a multi-byte character or a CR LF pair at the end.
    s.resize(n);
    return s;
}

bool parse_geometry(const char* text, capture::PixelRect& r) {
    long long w, h, x, y;
    // Parses WxH+X+Y: "1920x1080+960+540" gives x 960, y 540, width 1920 and height 1080, in that
    // order in the rect.
    if (std::sscanf(text, "%lldx%lld+%lld+%lld", &w, &h, &x, &y) != 4) return false;
    r = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::uint32_t>(w),
         static_cast<std::uint32_t>(h)};
    return true;
}

int run_all(int runs) {
    std::string png = screen_png();
    // The PNG size as a share of the raw RGBA bytes.
    std::printf("screen image: %dx%d RGBA, %zu bytes of PNG (%.1f%% of the raw %d bytes)\n\n",
                kWidth, kHeight, png.size(), 100.0 * png.size() / (kWidth * kHeight * 4.0),
                kWidth * kHeight * 4);

    // The half-size rectangle sits exactly in the centre: 960 + 1920 + 960 = 3840.
    const capture::PixelRect half{960, 540, 1920, 1080};
    const capture::PixelRect whole{0, 0, kWidth, kHeight};
    std::string cropped;
    auto crop_half = time_runs(runs, [&] {
        auto r = flow::crop_png(png, half);
        // The comma operator prints the error and then exits with status 1.
        if (!r) std::exit((std::fprintf(stderr, "%s\n", r.error().c_str()), 1));
        // The last half crop is kept as the image of the record built below.
        cropped = std::move(*r);
    });
    report("crop_png 3840x2160 -> 1920x1080+960+540", crop_half,
           "  -> " + std::to_string(cropped.size()) + " bytes");
    std::string full;
    auto crop_whole = time_runs(runs, [&] {
        auto r = flow::crop_png(png, whole);
        if (!r) std::exit((std::fprintf(stderr, "%s\n", r.error().c_str()), 1));
        full = std::move(*r);
    });
    report("crop_png 3840x2160 -> itself", crop_whole,
           "  -> " + std::to_string(full.size()) + " bytes");

    std::uint64_t sink = 0;
    // png_size is timed over 100 times as many runs because it only reads the size. Adding each
    // width to sink keeps the calls from being dropped.
    auto size_ms = time_runs(runs * 100, [&] {
        auto s = flow::png_size(png);
        sink += s ? s->first : 0;
    });
    report("png_size", size_ms, "");

    capture::Capture cap;
    cap.app_name = "Editor";
    cap.exe_name = "editor";
    cap.window_title = "flow.cpp - Editor";
    cap.pid = 4242;
    cap.monitor = {0, 0, kWidth, kHeight};
    cap.scale_factor = 2.0;
    cap.mode = capture::Mode::Region;
    record::Meta meta = flow::meta(record::Shutter::now(), cap, "Bench Person",
                                   host::client("Tamberlyn Screenshot", "0.2.0"));
    record::Text text;
    text.url = "https://example.org/report?q=3";
    text.url_source = "accessibility";
    // Two texts of 50 KiB each make the 100 KiB of the report line.
    text.ocr_text = screen_text(50 * 1024, 1);
    text.ocr.engine = "tesseract";
    text.ocr.languages = {"eng", "deu"};
    text.a11y_text = screen_text(50 * 1024, 2);
    std::size_t json_size = 0;
    auto record_ms = time_runs(runs, [&] {
        // Each run builds a new record from the same meta, text and cropped image; only the size
        // of the last JSON is printed.
        record::Record rec = record::Record::build(meta, text, cropped);
        json_size = record::to_json(rec).size();
    });
    report("Record::build + to_json, 100 KiB of text", record_ms,
           "  -> " + std::to_string(json_size) + " bytes of JSON");
    // Status 1 when png_size never returned a size.
    return sink == 0 ? 1 : 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: flow_bench [RUNS]\n"
                 "       flow_bench screen OUT.png\n"
                 "       flow_bench crop IN.png OUT.png WxH+X+Y\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The screen and crop modes come first so their words are not read as a run count.
    if (argc >= 2 && std::string(argv[1]) == "screen") {
        if (argc != 3) return usage();
        write_file(argv[2], screen_png());
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "crop") {
        capture::PixelRect r;
        if (argc != 5 || !parse_geometry(argv[4], r)) return usage();
        auto out = flow::crop_png(read_file(argv[2]), r);
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().c_str());
            return 1;
        }
        write_file(argv[3], *out);
        return 0;
    }
    if (argc > 2) return usage();
    // atoi gives 0 for text that is not a number, which the check below turns into the usage
    // message.
    int runs = argc == 2 ? std::atoi(argv[1]) : 15;
    if (runs <= 0) return usage();
    return run_all(runs);
}
