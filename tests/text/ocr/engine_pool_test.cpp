#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "support/manual_clock.h"
#include "text/tesseract/engine_pool.h"
#include "text/tesseract/png_image.h"
#include "text/tesseract/recognizer.h"

namespace {

using namespace std::chrono_literals;
using text::tesseract::EnginePool;

const char* const kLanguages = "eng";

std::filesystem::path tessdata() {
    unsetenv("TESSDATA_PREFIX");
    return text::tesseract::default_tessdata();
}

// Keeps the engine's work on the calling thread, as the recognizer does: the
// engine's OpenMP threads would otherwise spin on every core.
void recognize_alone() {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) {
        set(0);
    }
}

// Waits until the pool holds `n` waiting engines; false after a minute.
bool waits_until(EnginePool& pool, std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (pool.waiting() != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(EnginePool, KeepsEnginesWhileInUse) {
    // A release an hour away: the engine given back is the one taken next,
    // and the pool still ends at once.
    EnginePool pool(2, 1h);
    auto engine = pool.take(tessdata(), kLanguages);
    ASSERT_NE(engine, nullptr);
    const auto* kept = engine.get();
    pool.give_back(tessdata(), kLanguages, std::move(engine));
    EXPECT_EQ(pool.waiting(), 1u);
    auto again = pool.take(tessdata(), kLanguages);
    EXPECT_EQ(again.get(), kept);
    pool.give_back(tessdata(), kLanguages, std::move(again));
}

TEST(EnginePool, DropsWaitingEnginesOnceUnused) {
    EnginePool pool(4, 20ms);
    auto a = pool.take(tessdata(), kLanguages);
    auto b = pool.take(tessdata(), kLanguages);
    ASSERT_TRUE(a && b);
    pool.give_back(tessdata(), kLanguages, std::move(a));
    pool.give_back(tessdata(), kLanguages, std::move(b));
    ASSERT_TRUE(waits_until(pool, 0)) << "the waiting engines were never dropped";

    // After a release the pool makes engines again.
    auto c = pool.take(tessdata(), kLanguages);
    ASSERT_NE(c, nullptr);
    pool.give_back(tessdata(), kLanguages, std::move(c));
    ASSERT_TRUE(waits_until(pool, 0));
}

// Engines made for a recognition that never takes them go after the short
// idle time too; while the pool's clock stands still, the engine waits.
TEST(EnginePool, DropsWarmedEnginesNobodyTakes) {
    test_support::ManualClock clock;
    EnginePool pool(2, 1s, clock.reader());
    pool.warm(tessdata(), kLanguages, 1);
    ASSERT_EQ(pool.waiting(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(waits_until(pool, 0)) << "the warmed engines were never dropped";
}

// A release drops what waits at that moment, at once, and nothing else: an
// engine taken out is kept again when given back, until the next release or
// the idle time, which here is an hour away.
TEST(EnginePool, ReleaseDropsOnlyTheEnginesWaitingThen) {
    EnginePool pool(2, 1h);
    pool.release();  // nothing waits: nothing happens
    auto out = pool.take(tessdata(), kLanguages);
    ASSERT_NE(out, nullptr);
    pool.warm(tessdata(), kLanguages, 1);
    ASSERT_EQ(pool.waiting(), 1u);
    pool.release();
    EXPECT_EQ(pool.waiting(), 0u);
    pool.give_back(tessdata(), kLanguages, std::move(out));
    EXPECT_EQ(pool.waiting(), 1u);
    pool.release();
    EXPECT_EQ(pool.waiting(), 0u);
}

// Engines are dropped while others recognize: the ones taken out read on
// undisturbed, every round (also under the sanitizers).
TEST(EnginePool, ReleaseLeavesRunningRecognitionsAlone) {
    const auto image = text::tesseract::decode_png_gray(
        testing_ocr::render_png(420, 60, {{10, 15, "Evidence kept apart"}}));
    ASSERT_TRUE(image);
    EnginePool pool(2, 0ms);
    std::vector<std::string> texts;
    std::mutex texts_mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            recognize_alone();
            for (int round = 0; round < 2; ++round) {
                auto engine = pool.take(tessdata(), kLanguages);
                std::string text = "no engine";
                if (engine) {
                    engine->SetImage(image->pixels.data(), static_cast<int>(image->width),
                                     static_cast<int>(image->height), 1,
                                     static_cast<int>(image->width));
                    std::unique_ptr<char[]> utf8(engine->GetUTF8Text());
                    text = utf8 ? utf8.get() : "no text";
                    pool.give_back(tessdata(), kLanguages, std::move(engine));
                }
                std::lock_guard lock(texts_mutex);
                texts.push_back(text);
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(texts.size(), 4u);
    for (const auto& text : texts) EXPECT_EQ(text, "Evidence kept apart\n");
}

}  // namespace
