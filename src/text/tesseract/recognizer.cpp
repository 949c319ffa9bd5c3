#include "text/tesseract/recognizer.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "text/tesseract/png_image.h"

namespace text::tesseract {
namespace {

using Api = ::tesseract::TessBaseAPI;

// Wanted tag -> Tesseract language name.
struct LanguageData {
    const char* tag;
    const char* name;
};
constexpr LanguageData kLanguages[] = {{"de-DE", "deu"}, {"en-US", "eng"}};

// The engine works on 16-bit coordinates.
constexpr std::uint32_t kMaxSide = 32767;

// Initialized engines waiting for their next image, one per folder and
// language set. An engine is taken out while it recognizes, so two
// recognitions never share one; a second recognition of the same set at the
// same time gets an engine of its own, which is dropped afterwards when one is
// already waiting.
class EnginePool {
public:
    EnginePool() {
        // The engine's and the image library's messages go nowhere.
        setMsgSeverity(L_SEVERITY_NONE);
        Api quiet;
        quiet.SetVariable("debug_file", "/dev/null");
    }

    std::unique_ptr<Api> take(const std::filesystem::path& tessdata, const std::string& languages) {
        const std::string key = tessdata.string() + '\n' + languages;
        {
            std::lock_guard lock(mutex_);
            auto it = idle_.find(key);
            if (it != idle_.end()) {
                auto api = std::move(it->second);
                idle_.erase(it);
                return api;
            }
        }
        auto api = std::make_unique<Api>();
        // Dictionaries are on by default; stated here because recognition
        // relies on them.
        const std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
        const std::vector<std::string> values{"1", "1"};
        if (api->Init(tessdata.c_str(), languages.c_str(), ::tesseract::OEM_LSTM_ONLY, nullptr, 0,
                      &names, &values, false) != 0) {
            return nullptr;
        }
        api->SetPageSegMode(::tesseract::PSM_AUTO);
        return api;
    }

    void give_back(const std::filesystem::path& tessdata, const std::string& languages,
                   std::unique_ptr<Api> api) {
        api->Clear();
        const std::string key = tessdata.string() + '\n' + languages;
        std::lock_guard lock(mutex_);
        idle_.try_emplace(key, std::move(api));
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Api>> idle_;
};

EnginePool& pool() {
    // Never destroyed: a recognition may still run on a detached thread while
    // the program exits.
    static auto* p = new EnginePool;
    return *p;
}

// The engine splits its work over OpenMP worker threads that spin for cores
// other programs need; on two busy cores that makes recognition several times
// slower than one thread alone. Allowing no active parallel level keeps the
// work on the recognizing thread (the setting holds for the whole process,
// where the engine is the only user of OpenMP). The OpenMP runtime is the one
// the engine library brought in, so it is looked up rather than linked.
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

std::optional<std::vector<Item>> run_engine(Api& api, const GrayImage& image) {
    api.SetImage(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                 1, static_cast<int>(image.width));
    if (api.Recognize(nullptr) != 0) return std::nullopt;

    std::vector<Item> items;
    std::unique_ptr<::tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return items;
    const double w = image.width;
    const double h = image.height;
    constexpr auto level = ::tesseract::RIL_TEXTLINE;
    do {
        if (it->Empty(level)) continue;
        std::unique_ptr<char, TextDeleter> text(it->GetUTF8Text(level));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
        std::string line(text.get());
        // The engine ends every line with a line feed of its own.
        while (!line.empty() && line.back() == '\n') line.pop_back();
        items.push_back(
            Item{capture::Rect{left / w, top / h, (right - left) / w, (bottom - top) / h},
                 std::move(line)});
    } while (it->Next(level));
    return items;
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

OcrResult recognize_using(const std::string& png, const std::filesystem::path& tessdata) {
    return recognize_with(
        supported_languages(tessdata),
        [&](const std::vector<std::string>& tags) -> std::optional<std::vector<Item>> {
            recognize_alone();
            auto image = decode_png_gray(png);
            if (!image || image->width > kMaxSide || image->height > kMaxSide) return std::nullopt;
            const std::string languages = language_names(tags);
            auto api = pool().take(tessdata, languages);
            if (!api) return std::nullopt;
            auto items = run_engine(*api, *image);
            pool().give_back(tessdata, languages, std::move(api));
            return items;
        });
}

OcrResult recognize(const std::string& png) { return recognize_using(png, default_tessdata()); }

}  // namespace text::tesseract
