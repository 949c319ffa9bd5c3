/*
 * Tests PageStore, which holds compressed page files keyed by path and serves their decompressed
 * bytes. The fixture pages come from fixture::pages(), and each served page is compared byte for
 * byte with the file of the same name in the fixture directory. A lookup accepts a relative path
 * with an optional leading "/" or "./" and drops everything from "?" on. Anything else is not
 * found, including parent segments, a double slash, or data that does not decompress to its
 * recorded size. The last test walks the ui folder and expects the compiled-in store to hold
 * exactly those files plus the module the build generates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/product_config.h"
#include "pack.h"

namespace fixture {
std::span<const config::PageFile> pages();
}

namespace {

namespace fs = std::filesystem;
using config::PageStore;

// A read failure is recorded as a test failure showing the error, and yields an empty string, so
// later comparisons fail instead of dereferencing nothing.
std::string disk(const fs::path& path) {
    auto data = pagepack::read_file(path);
    EXPECT_TRUE(data) << data.error();
    return data ? *data : std::string();
}

// Keys are the fixture's relative paths with one leading "/", and paths() returns them in sorted
// order.
TEST(PageStore, KeysEveryFileByItsPathWithALeadingSlash) {
    const PageStore store(fixture::pages());
    EXPECT_EQ(store.paths(),
              (std::vector<std::string>{"/empty.txt", "/index.html", "/js/app.js", "/noise.bin"}));
}

// The query is cut at the first "?", so "index.html?" still finds the page but "?index.html"
// leaves an empty path. Lookup is exact and case-sensitive and does not resolve "..", so
// "js/../index.html" is not found.
TEST(PageStore, LooksUpRelativePathsAndIgnoresTheQuery) {
    const PageStore store(fixture::pages());
    const fs::path dir = TAMBERLYN_TEST_FIXTURE_DIR;
    struct Case {
        const char* path;
        const char* file;  // nullptr: not found
    } cases[] = {
        {"index.html", "index.html"},
        {"/index.html", "index.html"},
        {"./index.html", "index.html"},
        {"index.html?", "index.html"},
        {"index.html?id=0198c2f0-aaaa", "index.html"},
        {"/js/app.js?m=0&x=/y", "js/app.js"},
        {"./js/app.js", "js/app.js"},
        {"noise.bin", "noise.bin"},
        {"empty.txt", "empty.txt"},
        {"missing.html", nullptr},
        {"INDEX.html", nullptr},
        {"index.htm", nullptr},
        {"js", nullptr},
        {"js/", nullptr},
        {"app.js", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"?index.html", nullptr},
        {"//index.html", nullptr},
        {"../fixture_ui/index.html", nullptr},
        {"js/../index.html", nullptr},
    };
    for (const auto& c : cases) {
        // has and get must agree on every case, so a path that has accepts always serves bytes.
        EXPECT_EQ(store.has(c.path), c.file != nullptr) << c.path;
        auto page = store.get(c.path);
        if (c.file == nullptr) {
            EXPECT_FALSE(page) << c.path;
        } else {
            ASSERT_TRUE(page) << c.path;
            EXPECT_EQ(*page, disk(dir / c.file)) << c.path;
        }
    }
}

// Each variant keeps the good compressed data but breaks one property: a recorded size off by one
// either way, truncated input, no input, or bytes that are not compressed data. get must refuse
// all of them rather than serve short or padded output.
TEST(PageStore, DataThatDoesNotDecompressToItsSizeIsNotServed) {
    const auto files = fixture::pages();
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const config::PageFile& f) { return f.path == "/noise.bin"; });
    ASSERT_NE(it, files.end());
    const config::PageFile good = *it;
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    const config::PageFile cases[] = {
        {"/x", good.data, good.size, good.original_size + 1},
        {"/x", good.data, good.size, good.original_size - 1},
        {"/x", good.data, good.size / 2, good.original_size},
        {"/x", good.data, 0, good.original_size},
        {"/x", garbage, sizeof garbage, 100},
    };
    for (const auto& f : cases) {
        const config::PageFile one[] = {f};
        EXPECT_FALSE(PageStore(one).get("x")) << f.size << " " << f.original_size;
    }
    // The unchanged entry under the same key does decompress, which shows the refusals above come
    // from the broken field and not from the key "/x".
    const config::PageFile ok[] = {{"/x", good.data, good.size, good.original_size}};
    EXPECT_EQ(PageStore(ok).get("x")->size(), good.original_size);
}

TEST(PageStore, AnEmptyStoreServesNothing) {
    const PageStore store;
    EXPECT_FALSE(store.get("settings.html"));
    EXPECT_TRUE(store.paths().empty());
}

// The program's own store holds every file of ui/ as it is on disk, and the
// footer's link text module that the build writes.
TEST(PageStore, CompiledInStoreHoldsEveryFileOfTheUiFolder) {
    // Keys are built the way the store builds them: "/" plus the forward-slash path relative to
    // ui. Each key is then fetched without its slash and with a query, to exercise both
    // normalisations.
    const fs::path ui = TAMBERLYN_TEST_UI_DIR;
    std::vector<std::string> expected;
    if (fs::exists(ui)) {
        for (const auto& entry : fs::recursive_directory_iterator(ui)) {
            if (!entry.is_regular_file()) continue;
            const std::string key = "/" + entry.path().lexically_relative(ui).generic_string();
            expected.push_back(key);
            auto page = config::product_config().page(key.substr(1) + "?q=1");
            ASSERT_TRUE(page) << key;
            EXPECT_EQ(*page, disk(entry.path())) << key;
        }
    }
    // The footer link module is written by the build rather than kept in ui, so it is added by
    // hand. The list is then sorted to match paths().
    expected.push_back("/footer-link.mjs");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(config::product_config().pages.paths(), expected);

    auto link = config::product_config().page("footer-link.mjs");
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, disk(fs::path(TAMBERLYN_TEST_PAGE_DIR) / "footer-link.mjs"));
}

}  // namespace
