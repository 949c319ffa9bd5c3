#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "text/extract.h"
#include "text/tesseract/cores.h"
#include "text/tesseract/engine_pool.h"
#include "text/tesseract/png_image.h"
#include "text/tesseract/recognizer.h"

namespace {

using test_support::TempDir;

namespace fs = std::filesystem;
using testing_ocr::Placed;
using testing_ocr::render_png;
using Tags = std::vector<std::string>;

const Tags kBoth{"de-DE", "en-US"};

// Two columns side by side, then lines across the whole width. The engine
// finds the columns as blocks of their own; reading order goes row by row.
std::string two_column_page() {
    return render_png(1200, 460,
                      {
                          {40, 40, "Rechnung für März"},
                          {40, 90, "Größe und Gewicht prüfen"},
                          {40, 140, "Öffnungszeiten am Montag"},
                          {760, 52, "Invoice for March"},
                          {760, 102, "Check the size and weight"},
                          {760, 152, "Opening hours on Monday"},
                          {40, 260, "Die Straße ist heute wegen Bauarbeiten gesperrt."},
                          {40, 330, "The quick brown fox jumps over the lazy dog."},
                      });
}

const char* const kTwoColumnText =
    "Rechnung für März\n"
    "Invoice for March\n"
    "Größe und Gewicht prüfen\n"
    "Check the size and weight\n"
    "Öffnungszeiten am Montag\n"
    "Opening hours on Monday\n"
    "Die Straße ist heute wegen Bauarbeiten gesperrt.\n"
    "The quick brown fox jumps over the lazy dog.";

// PNG chunk CRC (ISO 3309).
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG that is only a header claiming the given size, then its end.
std::string header_only_png(std::uint32_t width, std::uint32_t height) {
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// A complete white gray PNG.
std::string white_png(std::uint32_t width, std::uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> pixels(std::size_t{width} * height, 0xFF);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

fs::path installed_tessdata() {
    unsetenv("TESSDATA_PREFIX");
    return text::tesseract::default_tessdata();
}

TEST(Tesseract, RecognizesGermanAndEnglishLinesInReadingOrder) {
    const auto result = text::tesseract::recognize_using(two_column_page(), installed_tessdata());
    EXPECT_EQ(result.text, kTwoColumnText);
    EXPECT_EQ(result.ocr.engine, "tesseract");
    EXPECT_EQ(result.ocr.languages, kBoth);
    EXPECT_EQ(result.ocr.reason, "");
}

// The page is cut into pieces that engines recognize side by side and that
// are put back together in the page's order: the text is the same however
// many engines share the work.
TEST(Tesseract, TextDoesNotDependOnTheNumberOfEngines) {
    const auto png = two_column_page();
    const auto tessdata = installed_tessdata();
    for (unsigned threads : {1u, 2u, 5u}) {
        const auto result = text::tesseract::recognize_using(png, tessdata, threads);
        EXPECT_EQ(result.text, kTwoColumnText) << threads << " engines";
        EXPECT_EQ(result.ocr.reason, "") << threads << " engines";
    }
}

TEST(Tesseract, EnginesFollowTheProcessorsTheThreadMayRunOn) {
    // The affinity is the calling thread's; a thread of its own keeps the
    // test program's other threads as they are.
    std::thread([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &all)) cpus.push_back(c);
        }
        EXPECT_EQ(text::tesseract::recognition_threads(),
                  text::tesseract::engines_on(static_cast<unsigned>(cpus.size())));
        for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
            if (cpus.size() < n) continue;
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(text::tesseract::recognition_threads(), n);
        }
    }).join();
}

// One engine per processor, no more than there are pieces, at least one.
TEST(Tesseract, EngineCountPerProcessorsAndPieces) {
    struct Case {
        unsigned cores;
        std::size_t pieces;
        unsigned engines;
    };
    for (const Case& c : {Case{8, 30, 8}, Case{2, 30, 2}, Case{8, 3, 3}, Case{8, 1, 1},
                          Case{8, 0, 1}, Case{0, 30, 1}, Case{1, 30, 1}}) {
        EXPECT_EQ(text::tesseract::engines_for(c.cores, c.pieces), c.engines)
            << c.cores << " cores, " << c.pieces << " pieces";
    }
}

// The program's engines on a machine: one per processor up to four, three
// for every four beyond.
TEST(Tesseract, EnginesOnAMachine) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 2},  {4, 4},
                                                   {5, 4}, {6, 5}, {8, 6}, {16, 12}};
    for (const auto& [cores, engines] : cases) {
        EXPECT_EQ(text::tesseract::engines_on(cores), engines) << cores << " cores";
    }
}

const char* const kLastLine = "The quick brown fox jumps over the lazy dog.";

// A folder holding links to the installed language data of the given names.
void link_languages(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        fs::create_symlink(installed_tessdata() / (name + ".traineddata"),
                           folder / (name + ".traineddata"));
    }
}

struct LanguageCase {
    const char* name;
    std::vector<std::string> installed;
    Tags languages;
    std::string reason;
    bool recognized;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class TesseractLanguages : public testing::TestWithParam<LanguageCase> {};

TEST_P(TesseractLanguages, ReportsWhatIsInstalled) {
    const auto& c = GetParam();
    TempDir dir;
    link_languages(dir.path(), c.installed);
    const auto result = text::tesseract::recognize_using(two_column_page(), dir.path());
    EXPECT_EQ(result.ocr.engine, "tesseract");
    EXPECT_EQ(result.ocr.languages, c.languages);
    EXPECT_EQ(result.ocr.reason, c.reason);
    if (c.recognized) {
        EXPECT_NE(result.text.find(kLastLine), std::string::npos) << result.text;
    } else {
        EXPECT_EQ(result.text, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TesseractLanguages,
    testing::Values(
        LanguageCase{"only_english", {"eng"}, {"en-US"}, "language_missing:de-DE", true},
        LanguageCase{"only_german", {"deu"}, {"de-DE"}, "language_missing:en-US", true},
        LanguageCase{"neither", {}, {}, "language_missing:de-DE,en-US", false},
        LanguageCase{"other_languages_only", {"osd"}, {}, "language_missing:de-DE,en-US", false}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST(Tesseract, UnreadableLanguageDataEndsInFailed) {
    TempDir dir;
    std::ofstream(dir.path() / "deu.traineddata") << "";
    std::ofstream(dir.path() / "eng.traineddata") << "not language data";
    const auto result = text::tesseract::recognize_using(two_column_page(), dir.path());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.ocr.languages, kBoth);
    EXPECT_EQ(result.ocr.reason, "failed");
}

// Warming makes the engines a recognition will take: only those that are
// not waiting yet, per language set, and no more than the pool keeps. The
// pool's clock stands still, so none is let go for being idle however long
// the engines take to make.
TEST(EnginePool, WarmMakesOnlyTheMissingEnginesUpToThoseKept) {
    const auto tessdata = installed_tessdata();
    test_support::ManualClock clock;
    text::tesseract::EnginePool pool(3, std::chrono::seconds(5), clock.reader());
    pool.warm(tessdata, "eng", 2);
    EXPECT_EQ(pool.waiting(tessdata, "eng"), 2u);
    auto taken = pool.take(tessdata, "eng");
    ASSERT_TRUE(taken);
    EXPECT_EQ(pool.waiting(tessdata, "eng"), 1u);
    pool.warm(tessdata, "eng", 1);  // one waits already
    EXPECT_EQ(pool.waiting(tessdata, "eng"), 1u);
    pool.warm(tessdata, "eng", 8);
    EXPECT_EQ(pool.waiting(tessdata, "eng"), 3u);
    EXPECT_EQ(pool.waiting(tessdata, "deu"), 0u);
    pool.give_back(tessdata, "eng", std::move(taken));
    EXPECT_EQ(pool.waiting(tessdata, "eng"), 3u);
}

// Engines that cannot be made leave nothing behind that a take would wait
// for: the take fails at once, as without the warm-up.
TEST(EnginePool, WarmWithUnreadableDataLeavesTakesFailingAsBefore) {
    TempDir dir;
    std::ofstream(dir.path() / "eng.traineddata") << "not language data";
    text::tesseract::EnginePool pool(2);
    pool.warm(dir.path(), "eng", 2);
    EXPECT_EQ(pool.waiting(dir.path(), "eng"), 0u);
    EXPECT_EQ(pool.take(dir.path(), "eng"), nullptr);
}

// The program's warm-up readies the engines of the languages a recognition
// settles on, so that the recognition takes them and reads as it would cold;
// once the text is read no engine is kept.
TEST(Tesseract, WarmedEnginesAreTheOnesARecognitionTakesAndLetsGo) {
    const auto tessdata = installed_tessdata();
    auto& pool = text::tesseract::engine_pool();
    text::tesseract::warm_using(tessdata, 2);
    EXPECT_EQ(pool.waiting(tessdata, "deu+eng"), 2u);
    const auto result = text::tesseract::recognize_using(two_column_page(), tessdata, 2);
    EXPECT_EQ(result.text, kTwoColumnText);
    EXPECT_EQ(pool.waiting(), 0u);
}

TEST(Tesseract, LanguageFolderFollowsTessdataPrefix) {
    const auto installed = installed_tessdata();
    EXPECT_TRUE(fs::is_regular_file(installed / "deu.traineddata")) << installed;
    EXPECT_TRUE(fs::is_regular_file(installed / "eng.traineddata")) << installed;

    TempDir dir;
    link_languages(dir.path(), {"eng"});
    setenv("TESSDATA_PREFIX", dir.path().c_str(), 1);
    EXPECT_EQ(text::tesseract::default_tessdata(), dir.path());
    const auto result = text::tesseract::recognize(two_column_page());
    unsetenv("TESSDATA_PREFIX");
    EXPECT_EQ(result.ocr.languages, Tags{"en-US"});
    EXPECT_EQ(result.ocr.reason, "language_missing:de-DE");
}

TEST(Tesseract, ServesAsTheExtractionsRecognizer) {
    installed_tessdata();
    // A budget far above the program's 10 s: the test is about the result,
    // and a test machine under heavy load must not turn it into "timeout".
    const auto out = text::extract(
        record::Meta{}, two_column_page(), capture::PixelRect{0, 0, 1200, 460},
        std::chrono::seconds(120), [](const record::Text&) {},
        {[](const text::SourceDescription&, text::Deadline) { return text::Source{}; },
         text::tesseract::recognize});
    EXPECT_EQ(out.ocr_text, kTwoColumnText);
    EXPECT_EQ(out.ocr.languages, kBoth);
    EXPECT_EQ(out.ocr.reason, "");
}

// A table as a list view shows it: a column of names and, well to the right,
// a column of short numbers. The page layout takes the numbers for a tall
// line of vertical text that would pull every row into one line of the
// reading order; screen text is horizontal, so they are read row by row.
TEST(Tesseract, TableOfNamesAndShortNumbersIsReadRowByRow) {
    const std::pair<const char*, const char*> rows[] = {
        {"Bernd", "4"}, {"Clara", "5"}, {"Dieter", "1"}, {"Emma", "7"}, {"Felix", "2"}};
    std::vector<Placed> cells;
    std::string expected;
    double y = 30;
    for (const auto& [name, number] : rows) {
        cells.push_back({40, y, name, "DejaVu Sans 13px"});
        cells.push_back({200, y, number, "DejaVu Sans 13px"});
        expected += std::string(expected.empty() ? "" : "\n") + name + "\n" + number;
        y += 23;
    }
    const auto result = text::tesseract::recognize_using(render_png(800, 195, cells),
                                                         installed_tessdata());
    EXPECT_EQ(result.text, expected);
    EXPECT_EQ(result.ocr.reason, "");
}

// Each engine is given its piece's rows and one column beyond it, or the
// whole page when the piece is as wide as the page: lines that reach the left
// edge, the right edge or both are read in full, and in their places.
TEST(Tesseract, LinesAtTheEdgesOfTheImageAreReadInFull) {
    const std::string first = "Prüfbericht für den Kunden";
    const std::string second = "Evidence record and capture";
    const int wide = testing_ocr::text_width(second);
    struct Case {
        const char* name;
        int width;
        double x;
    };
    const Case cases[] = {
        {"left edge", 900, 1},
        {"right edge", 900, 900.0 - wide - 1},
        {"whole width", wide + 2, 1},
    };
    for (const auto& c : cases) {
        const auto png = render_png(c.width, 140, {{c.x, 30, first}, {c.x, 80, second}});
        const auto result = text::tesseract::recognize_using(png, installed_tessdata());
        EXPECT_EQ(result.text, first + "\n" + second) << c.name;
        EXPECT_EQ(result.ocr.reason, "") << c.name;
    }
}

TEST(Tesseract, BlankImageGivesNoTextAndNoReason) {
    const auto result = text::tesseract::recognize_using(white_png(640, 200), installed_tessdata());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.ocr.languages, kBoth);
    EXPECT_EQ(result.ocr.reason, "");
}

TEST(Tesseract, TransparentBackgroundCountsAsWhite) {
    const auto png = render_png(900, 120, {{40, 40, kLastLine}}, true);
    const auto result = text::tesseract::recognize_using(png, installed_tessdata());
    EXPECT_EQ(result.text, kLastLine);
    EXPECT_EQ(result.ocr.reason, "");
}

TEST(Tesseract, ConcurrentRecognitionsEachGetTheirOwnEngine) {
    const auto png = two_column_page();
    const auto tessdata = installed_tessdata();
    std::vector<std::string> texts(3);
    std::vector<std::thread> threads;
    for (auto& t : texts) {
        threads.emplace_back([&] { t = text::tesseract::recognize_using(png, tessdata).text; });
    }
    for (auto& th : threads) th.join();
    for (const auto& t : texts) EXPECT_EQ(t, kTwoColumnText);
}

struct BadImage {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name; }

class TesseractBadImages : public testing::TestWithParam<BadImage> {};

TEST_P(TesseractBadImages, EndInFailed) {
    const auto result = text::tesseract::recognize_using(GetParam().bytes, installed_tessdata());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.ocr.engine, "tesseract");
    EXPECT_EQ(result.ocr.languages, kBoth);
    EXPECT_EQ(result.ocr.reason, "failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TesseractBadImages,
    testing::Values(BadImage{"empty", ""}, BadImage{"not_png", "GIF89a and then some"},
                    BadImage{"truncated", two_column_page().substr(0, 2000)},
                    BadImage{"zero_width", header_only_png(0, 100)},
                    // 20000 x 20000 would take 1.6 GB as RGBA.
                    BadImage{"over_decode_limit", header_only_png(20000, 20000)},
                    BadImage{"wider_than_the_engine_reads", white_png(40000, 2)}),
    [](const testing::TestParamInfo<BadImage>& info) { return std::string(info.param.name); });

TEST(PngDecode, RefusesOversizedImagesFromTheHeader) {
    // 16385 x 8192 x 4 bytes is just over 512 MiB; nothing is allocated.
    EXPECT_FALSE(text::tesseract::decode_png_gray(header_only_png(16385, 8192)));
    const auto small = text::tesseract::decode_png_gray(white_png(3, 2));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 3u);
    EXPECT_EQ(small->height, 2u);
    EXPECT_EQ(small->pixels, std::vector<unsigned char>(6, 0xFF));
}

}  // namespace
