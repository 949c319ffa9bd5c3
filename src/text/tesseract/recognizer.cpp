#include "text/tesseract/recognizer.h"

#include <dlfcn.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "text/tesseract/cores.h"
#include "text/tesseract/engine_pool.h"
#include "text/tesseract/png_image.h"

namespace text::tesseract {
namespace {

namespace tess = ::tesseract;

// Wanted tag -> Tesseract language name.
struct LanguageData {
    const char* tag;
    const char* name;
};
constexpr LanguageData kLanguages[] = {{"de-DE", "deu"}, {"en-US", "eng"}};

// The engine works on 16-bit coordinates.
constexpr std::uint32_t kMaxSide = 32767;

// The engine splits its work over OpenMP worker threads that spin for cores
// other programs need; on two busy cores that makes recognition several times
// slower than one thread alone. Allowing no active parallel level keeps the
// work on the recognizing thread. The setting belongs to the thread that makes
// it, so every thread that recognizes makes it first. The OpenMP runtime is the
// one the engine library brought in, so it is looked up rather than linked.
void recognize_alone() {
    using SetLevels = void (*)(int);
    static const auto set_levels =
        reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (set_levels) set_levels(0);
}

std::string language_names(const std::vector<std::string>& tags) {
    std::string out;
    for (const auto& tag : tags) {
        for (const auto& lang : kLanguages) {
            if (tag != lang.tag) continue;
            if (!out.empty()) out += '+';
            out += lang.name;
        }
    }
    return out;
}

struct TextDeleter {
    void operator()(char* p) const { delete[] p; }
};

// A rectangle of the image in pixels, right and bottom edges outside.
struct Box {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    Box united(const Box& o) const {
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    long area() const { return static_cast<long>(right - left) * (bottom - top); }
};

// The text lines of the engine's last recognition, boxes as fractions of
// the whole image; the engine's image lies at (`left`, `top`) of it.
std::vector<Item> text_lines(Engine& engine, const GrayImage& image, int left_of_engine = 0,
                             int top_of_engine = 0) {
    std::vector<Item> items;
    std::unique_ptr<tess::ResultIterator> it(engine.GetIterator());
    if (!it) return items;
    const double w = image.width;
    const double h = image.height;
    constexpr auto level = tess::RIL_TEXTLINE;
    do {
        if (it->Empty(level)) continue;
        std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(level));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        left += left_of_engine;
        right += left_of_engine;
        top += top_of_engine;
        bottom += top_of_engine;
        std::string line(text.get());
        // The engine ends every line with a line feed of its own.
        while (!line.empty() && line.back() == '\n') line.pop_back();
        items.push_back(
            Item{capture::Rect{left / w, top / h, (right - left) / w, (bottom - top) / h},
                 std::move(line)});
    } while (it->Next(level));
    return items;
}

void set_image(Engine& engine, const GrayImage& image) {
    engine.SetImage(image.pixels.data(), static_cast<int>(image.width),
                    static_cast<int>(image.height), 1, static_cast<int>(image.width));
}

bool is_vertical(const tess::PageIterator& it) {
    tess::Orientation orientation{};
    tess::WritingDirection direction{};
    tess::TextlineOrder order{};
    float deskew = 0;
    it.Orientation(&orientation, &direction, &order, &deskew);
    return it.BlockType() == tess::PT_VERTICAL_TEXT ||
           orientation != tess::ORIENTATION_PAGE_UP ||
           direction == tess::WRITING_DIRECTION_TOP_TO_BOTTOM;
}

// Lines of one text block read together by one engine. The engine measures
// a block's lines against each other (heights, the language that fits), so a
// few lines read together come out better than each on its own, while pieces
// of this size still spread a page evenly over many engines. The number does
// not depend on how many engines there are, so neither does the text.
constexpr int kLinesPerPiece = 4;

// Room around a piece, in pixels: on every side a little for the engine to
// find the edges of its lines again, and above and below as much again as
// the engine adds to a line for ascenders and descenders, about three tenths
// of a line's height. A line cut off tighter than that reaches the engine as
// a flatter image, which it stretches into a longer one and reads more
// slowly (by a fifth on a screen of 15-pixel text) without reading it better.
constexpr int kPieceRoom = 4;
constexpr int kLineRoomTenths = 3;

// A piece being put together: the union of its lines and the tallest of them.
struct Piece {
    Box lines;
    int tallest = 0;
    int count = 0;

    void add(const Box& line) {
        lines = count == 0 ? line : lines.united(line);
        tallest = std::max(tallest, line.bottom - line.top);
        ++count;
    }
};

// The page layout of the engine's image, cut into pieces for the engines:
// runs of up to `lines_per_piece` lines of a text block, in the engine's order
// of blocks and lines. Screen text is horizontal, so a block the layout took
// for vertical text (a column of short numbers in a table, say) becomes one
// piece of its own whose lines are found again, horizontal only.
std::vector<Box> layout(Engine& engine, const GrayImage& image, int lines_per_piece) {
    engine.SetPageSegMode(tess::PSM_AUTO);
    std::unique_ptr<tess::PageIterator> it(engine.AnalyseLayout());
    std::vector<Box> pieces;
    if (!it) return pieces;  // nothing on the page
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    auto with_room = [&](const Piece& p) {
        const int side = kPieceRoom;
        const int above = kPieceRoom + p.tallest * kLineRoomTenths / 10;
        return Box{std::max(0, p.lines.left - side), std::max(0, p.lines.top - above),
                   std::min(w, p.lines.right + side), std::min(h, p.lines.bottom + above)};
    };
    bool skip_block = false;
    Piece piece;
    do {
        Box b;
        if (it->IsAtBeginningOf(tess::RIL_BLOCK)) {
            piece = Piece{};
            skip_block = !tess::PTIsTextType(it->BlockType());
            if (!skip_block && is_vertical(*it)) {
                skip_block = true;  // its lines are read with the whole block
                if (it->BoundingBox(tess::RIL_BLOCK, &b.left, &b.top, &b.right, &b.bottom)) {
                    pieces.push_back(with_room(Piece{b, 0, 1}));
                }
            }
        }
        if (skip_block || it->Empty(tess::RIL_TEXTLINE)) continue;
        if (!it->BoundingBox(tess::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom)) continue;
        const bool starts_piece = piece.count == 0 || piece.count == lines_per_piece;
        if (starts_piece) piece = Piece{};
        piece.add(b);
        if (starts_piece) {
            pieces.push_back(with_room(piece));
        } else {
            pieces.back() = with_room(piece);
        }
    } while (it->Next(tess::RIL_TEXTLINE));
    return pieces;
}

// Recognizes one piece of the image; no value when the engine reports an
// error. The engine is given a copy of the piece's pixels with one more
// column of white on the right, and the piece as its rectangle:
// - Given an image exactly as wide as its rectangle, the engine reads it
//   another way (by all signs it cuts its line images from the image as
//   given, in the rectangle's coordinates, rather than from its own gray copy
//   of the rectangle): a piece as wide as the page, given as a rectangle of
//   the page, was read from rows other than its own (a line of 27 characters
//   came out as "Bn"). With the column beyond the rectangle every piece is
//   read as every narrower piece of the page was before.
// - The engine copies the image it is given and keeps the copy until the
//   next one: a copy of the whole page in every engine cost 2 MiB an engine
//   on a 1920x1080 screen.
std::optional<std::vector<Item>> recognize_piece(Engine& engine, const GrayImage& image,
                                                 const Box& piece) {
    const int width = piece.right - piece.left;
    const int height = piece.bottom - piece.top;
    const std::size_t stride = static_cast<std::size_t>(width) + 1;
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(height), 0xFF);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = image.pixels.data() +
                                   (static_cast<std::size_t>(piece.top) + y) * image.width +
                                   static_cast<std::size_t>(piece.left);
        std::copy_n(row, width, pixels.data() + static_cast<std::size_t>(y) * stride);
    }
    engine.SetImage(pixels.data(), static_cast<int>(stride), height, 1, static_cast<int>(stride));
    engine.SetPageSegMode(tess::PSM_SINGLE_BLOCK);
    engine.SetRectangle(0, 0, width, height);
    if (engine.Recognize(nullptr) != 0) return std::nullopt;
    return text_lines(engine, image, piece.left, piece.top);
}

// The pieces of one page and their results, shared by the engines that work
// on them. Each engine takes the next piece not yet taken, largest first,
// until none is left or an engine has failed.
class Work {
public:
    explicit Work(std::vector<Box> pieces)
        : pieces_(std::move(pieces)), order_(pieces_.size()), results_(pieces_.size()) {
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return pieces_[a].area() > pieces_[b].area();
        });
    }

    std::size_t size() const { return pieces_.size(); }

    // Recognizes pieces until none is left.
    void run(Engine& engine, const GrayImage& image) noexcept {
        try {
            for (;;) {
                if (failed_.load()) return;
                const std::size_t n = next_.fetch_add(1);
                if (n >= order_.size()) return;
                const std::size_t i = order_[n];
                auto items = recognize_piece(engine, image, pieces_[i]);
                if (!items) return fail();
                results_[i] = std::move(*items);
            }
        } catch (...) {
            fail();
        }
    }

    // The page cannot be recognized; engines stop after their current piece.
    void fail() noexcept { failed_.store(true); }

    // Every piece's lines in the order of the pieces; no value when an engine
    // failed. Called after every engine is done.
    std::optional<std::vector<Item>> items() {
        if (failed_.load()) return std::nullopt;
        std::vector<Item> out;
        for (auto& r : results_) {
            for (auto& item : r) out.push_back(std::move(item));
        }
        return out;
    }

private:
    std::vector<Box> pieces_;
    std::vector<std::size_t> order_;
    std::vector<std::vector<Item>> results_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
};

// Recognizes a page with up to `threads` engines at once: the page layout
// once on the calling thread's engine, then its pieces spread over the
// engines, the calling thread's among them; no more engines than pieces. An
// engine that cannot be made or a thread that cannot be started leaves its
// share to the others.
std::optional<std::vector<Item>> recognize_page(const GrayImage& image,
                                                const std::filesystem::path& tessdata,
                                                const std::string& languages, unsigned threads,
                                                int lines_per_piece) {
    auto& pool = engine_pool();
    auto lead = pool.take(tessdata, languages);
    if (!lead) return std::nullopt;
    set_image(*lead, image);
    Work work(layout(*lead, image, lines_per_piece));

    const std::size_t helpers = engines_for(threads, work.size()) - 1;
    std::vector<std::thread> started;
    started.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        try {
            started.emplace_back([&] {
                recognize_alone();
                try {
                    auto engine = pool.take(tessdata, languages);
                    if (!engine) return;
                    work.run(*engine, image);
                    pool.give_back(tessdata, languages, std::move(engine));
                } catch (...) {
                    // This engine's share is left to the others.
                }
            });
        } catch (...) {
            break;  // no thread; the others share its pieces
        }
    }
    work.run(*lead, image);
    for (auto& t : started) t.join();
    pool.give_back(tessdata, languages, std::move(lead));
    // The text is read: the engines go now rather than wait for the next
    // capture, which makes its own while its image is taken.
    pool.release();
    return work.items();
}

std::optional<GrayImage> readable_image(const std::string& png) {
    auto image = decode_png_gray(png);
    if (!image || image->width > kMaxSide || image->height > kMaxSide) return std::nullopt;
    return image;
}

}  // namespace

std::filesystem::path default_tessdata() {
    const char* env = std::getenv("TESSDATA_PREFIX");
    if (env && *env) return env;
    return TAMBERLYN_TESSDATA_DEFAULT;
}

std::vector<std::string> supported_languages(const std::filesystem::path& tessdata) {
    std::vector<std::string> tags;
    for (const auto& lang : kLanguages) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(tessdata / (std::string(lang.name) + ".traineddata"),
                                             ec)) {
            tags.emplace_back(lang.tag);
        }
    }
    return tags;
}

}  // namespace text::tesseract

namespace text::tesseract {

unsigned recognition_threads() { return engines_on(available_cores()); }

OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata,
                          unsigned threads, int lines_per_piece) {
    return recognize_with(
        supported_languages(tessdata),
        [&](const std::vector<std::string>& tags) -> std::optional<std::vector<Item>> {
            recognize_alone();
            auto image = readable_image(png);
            if (!image) return std::nullopt;
            return recognize_page(*image, tessdata, language_names(tags), threads,
                                  std::max(1, lines_per_piece));
        });
}

OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata,
                          unsigned threads) {
    return recognize_using(png, tessdata, threads, kLinesPerPiece);
}

OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata) {
    return recognize_using(png, tessdata, recognition_threads());
}

OcrResult recognize(const std::string& png) { return recognize_using(png, default_tessdata()); }

void warm_using(const std::filesystem::path& tessdata, unsigned threads) {
    // The languages a recognition settles on.
    const std::vector<std::string> tags = present_languages(supported_languages(tessdata));
    if (tags.empty() || threads == 0) return;
    engine_pool().warm(tessdata, language_names(tags), threads);
}

void warm() {
    try {
        std::thread([] {
            try {
                warm_using(default_tessdata(), recognition_threads());
            } catch (...) {
                // Not warmed; the recognition initializes its engines.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread; the recognition initializes its engines.
    }
}

OcrResult recognize_whole_page(const std::string& png, const std::filesystem::path& tessdata) {
    return recognize_with(
        supported_languages(tessdata),
        [&](const std::vector<std::string>& tags) -> std::optional<std::vector<Item>> {
            recognize_alone();
            auto image = readable_image(png);
            if (!image) return std::nullopt;
            const std::string languages = language_names(tags);
            auto engine = engine_pool().take(tessdata, languages);
            if (!engine) return std::nullopt;
            set_image(*engine, *image);
            engine->SetPageSegMode(tess::PSM_AUTO);
            std::optional<std::vector<Item>> items;
            if (engine->Recognize(nullptr) == 0) items = text_lines(*engine, *image);
            engine_pool().give_back(tessdata, languages, std::move(engine));
            engine_pool().release();
            return items;
        });
}

}  // namespace text::tesseract
