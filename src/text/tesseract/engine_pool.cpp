#include "text/tesseract/engine_pool.h"

#include <leptonica/allheaders.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "text/tesseract/cores.h"
#include "util/linux/resident_pages.h"

namespace text::tesseract {
namespace {

std::atomic<EnginePool*> program_pool{nullptr};

std::string key_of(const std::filesystem::path& tessdata, const std::string& languages) {
    return tessdata.string() + '\n' + languages;
}

}  // namespace

EnginePool::EnginePool(std::size_t keep, std::chrono::milliseconds idle_release,
                       std::function<Clock::time_point()> now)
    : keep_(keep), idle_release_(idle_release), now_(std::move(now)) {
    // The engine's and the image library's messages go nowhere.
    setMsgSeverity(L_SEVERITY_NONE);
    // Every recognizing thread allocates from a heap arena of its own. Once a
    // freed block of several MiB was mapped on its own, the allocator's
    // default lets every arena keep up to twice that size at its top for
    // later, which malloc_trim hands back for the main arena only: with eight
    // engines about 70 MiB stayed resident after the engines were gone, and
    // the next recognition's peak rose by as much. A fixed threshold (the
    // allocator's own starting value) has each arena give its top back as it
    // frees, for a few percent more system time.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    Engine quiet;
    quiet.SetVariable("debug_file", "/dev/null");
}

EnginePool::~EnginePool() { stop(); }

void EnginePool::stop() {
    {
        std::lock_guard lock(mutex_);
        if (ending_) return;
        ending_ = true;
    }
    wake_.notify_all();
    if (releaser_.joinable()) releaser_.join();
}

std::unique_ptr<Engine> EnginePool::take(const std::filesystem::path& tessdata,
                                         const std::string& languages) {
    {
        const std::string key = key_of(tessdata, languages);
        std::unique_lock lock(mutex_);
        last_use_ = now_();
        // An engine being warmed is ready sooner than a new one.
        warmed_.wait(lock, [&] { return !idle_[key].empty() || warming_[key] == 0; });
        auto& idle = idle_[key];
        ++out_;
        if (!idle.empty()) {
            auto engine = std::move(idle.back());
            idle.pop_back();
            return engine;
        }
    }
    auto engine = make(tessdata, languages);
    if (!engine) {
        std::lock_guard lock(mutex_);
        --out_;
    }
    return engine;
}

std::unique_ptr<Engine> EnginePool::make(const std::filesystem::path& tessdata,
                                         const std::string& languages) {
    auto engine = std::make_unique<Engine>();
    // Dictionaries are on by default; stated here because recognition relies
    // on them. Screen text is horizontal: a page is never turned to be read
    // as vertical text.
    const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg",
                                         "textord_tabfind_vertical_text"};
    const std::vector<std::string> values{"1", "1", "0"};
    if (engine->Init(tessdata.c_str(), languages.c_str(), ::tesseract::OEM_LSTM_ONLY, nullptr, 0,
                     &names, &values, false) != 0) {
        return nullptr;
    }
    return engine;
}

void EnginePool::give_back(const std::filesystem::path& tessdata, const std::string& languages,
                           std::unique_ptr<Engine> engine) {
    engine->Clear();
    {
        std::lock_guard lock(mutex_);
        last_use_ = now_();
        auto& idle = idle_[key_of(tessdata, languages)];
        if (idle.size() < keep_) idle.push_back(std::move(engine));
    }
    engine.reset();  // a surplus engine ends outside the lock, still counted as out
    {
        std::lock_guard lock(mutex_);
        --out_;
        start_releaser();
    }
    wake_.notify_all();
    warmed_.notify_all();
}

void EnginePool::start_releaser() {
    if (releaser_.joinable() || ending_) return;
    // The program's pool stops when the program exits, before the engine
    // library's globals go. Those are made with the first engine (the
    // dictionary cache among them) and go in the reverse order of their
    // making, so the stop is registered once an engine was made.
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            if (auto* pool = program_pool.load()) pool->stop();
        });
    });
    try {
        releaser_ = std::thread([this] { release_when_idle(); });
    } catch (...) {
        // No thread: the engines stay, as they would without a release.
    }
}

void EnginePool::release() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, engines] : idle_) {
            for (auto& engine : engines) released_.push_back(std::move(engine));
            engines.clear();
        }
        if (released_.empty()) return;
        start_releaser();
    }
    wake_.notify_all();
}

void EnginePool::warm(const std::filesystem::path& tessdata, const std::string& languages,
                      std::size_t count) {
    const std::string key = key_of(tessdata, languages);
    std::size_t missing = 0;
    {
        std::lock_guard lock(mutex_);
        const std::size_t have = idle_[key].size() + warming_[key];
        const std::size_t want = std::min(count, keep_);
        missing = have < want ? want - have : 0;
        warming_[key] += missing;
    }
    // Each engine counts as being warmed until it is kept or could not be made.
    const auto done = [this, &key] {
        {
            std::lock_guard lock(mutex_);
            --warming_[key];
        }
        warmed_.notify_all();
    };
    const auto make_one = [&] {
        try {
            if (auto engine = make(tessdata, languages)) {
                {
                    std::lock_guard lock(mutex_);
                    ++out_;  // given back at once
                }
                give_back(tessdata, languages, std::move(engine));
            }
        } catch (...) {
            // Not made; a recognition makes its own.
        }
        done();
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < missing; ++i) {
        try {
            threads.emplace_back(make_one);
        } catch (...) {
            done();  // no thread for this one
        }
    }
    for (auto& t : threads) t.join();
}

std::size_t EnginePool::waiting(const std::filesystem::path& tessdata,
                                const std::string& languages) {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key_of(tessdata, languages));
    return it == idle_.end() ? 0 : it->second.size();
}

std::size_t EnginePool::waiting() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, engines] : idle_) n += engines.size();
    return n;
}

void EnginePool::release_when_idle() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (released_.empty()) {
            bool any = false;
            for (const auto& [key, engines] : idle_) any = any || !engines.empty();
            if (!any) {
                wake_.wait(lock);
                continue;
            }
            const auto now = now_();
            if (now < last_use_ + idle_release_) {
                wake_.wait_for(lock, last_use_ + idle_release_ - now);
                continue;
            }
            for (auto& [key, engines] : idle_) {
                for (auto& engine : engines) released_.push_back(std::move(engine));
                engines.clear();
            }
        }
        auto dropped = std::exchange(released_, {});
        lock.unlock();
        // The engines end outside the lock, so a take meanwhile makes a new
        // one instead of waiting. Ending eight engines and trimming took
        // 0.3 s on a busy machine, which is why this thread does it and not
        // the recognition that lets them go. Tesseract keeps the language
        // dictionaries of ended engines for the next one; those no engine
        // uses go too when no engine is in use or being made (the next engine
        // reads them again from the language data; 4.6 MiB for deu+eng).
        // What the engines held went back to the heap in pieces;
        // trimming returns the free pages to the system, and the recognizer's
        // code and tables go with the other pages brought in since the
        // program settled.
        dropped.clear();
        lock.lock();
        // The dictionaries are shared by the engines through a cache that
        // must not be cleared while an engine is made or ends; under the lock
        // with none out and none being made, no engine is.
        bool busy = out_ > 0;
        for (const auto& [key, count] : warming_) busy = busy || count > 0;
        if (!busy) ::tesseract::TessBaseAPI::ClearPersistentCache();
        lock.unlock();
        malloc_trim(0);
        util::pages::give_back();
        lock.lock();
    }
}

EnginePool& engine_pool() {
    static auto* pool = program_pool = new EnginePool(engines_on(available_cores()));
    return *pool;
}

}  // namespace text::tesseract
