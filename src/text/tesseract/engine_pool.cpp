#include "text/tesseract/engine_pool.h"

#include <leptonica/allheaders.h>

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
        std::lock_guard lock(mutex_);
        auto it = idle_.find(key_of(tessdata, languages));
        if (it != idle_.end() && !it->second.empty()) {
            auto engine = std::move(it->second.back());
            it->second.pop_back();
            return engine;
        }
    }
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
    std::lock_guard lock(mutex_);
    auto& idle = idle_[key_of(tessdata, languages)];
    if (idle.size() < keep_) idle.push_back(std::move(engine));
}

EnginePool& engine_pool() {
    static auto* pool = new EnginePool(available_cores());
    return *pool;
}

}  // namespace text::tesseract
