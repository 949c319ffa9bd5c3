#include "text/tesseract/engine_pool.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "text/tesseract/cores.h"

namespace text::tesseract {
namespace {

std::string key_of(const std::filesystem::path& tessdata, const std::string& languages) {
    return tessdata.string() + '\n' + languages;
}

}  // namespace

EnginePool::EnginePool(std::size_t keep) : keep_(keep) {
    // The engine's and the image library's messages go nowhere.
    setMsgSeverity(L_SEVERITY_NONE);
    Engine quiet;
    quiet.SetVariable("debug_file", "/dev/null");
}

std::unique_ptr<Engine> EnginePool::take(const std::filesystem::path& tessdata,
                                         const std::string& languages) {
    {
        const std::string key = key_of(tessdata, languages);
        std::unique_lock lock(mutex_);
        // An engine being warmed is ready sooner than a new one.
        warmed_.wait(lock, [&] { return !idle_[key].empty() || warming_[key] == 0; });
        auto& idle = idle_[key];
        if (!idle.empty()) {
            auto engine = std::move(idle.back());
            idle.pop_back();
            return engine;
        }
    }
    return make(tessdata, languages);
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
        auto& idle = idle_[key_of(tessdata, languages)];
        if (idle.size() < keep_) idle.push_back(std::move(engine));
    }
    warmed_.notify_all();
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

EnginePool& engine_pool() {
    static auto* pool = new EnginePool(available_cores());
    return *pool;
}

}  // namespace text::tesseract
