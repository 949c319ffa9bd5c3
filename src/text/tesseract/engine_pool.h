// Initialized recognition engines kept between recognitions.
#pragma once

#include <tesseract/baseapi.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace text::tesseract {

using Engine = ::tesseract::TessBaseAPI;

// Engines waiting for their next image, kept per language folder and
// language set. An engine is taken out while it recognizes, so one engine
// never serves two recognitions at once; when none is waiting a new one is
// initialized. At most `keep` engines of one set are kept when given back,
// the rest are dropped.
class EnginePool {
public:
    explicit EnginePool(std::size_t keep);

    // An engine for `languages` ("deu+eng") from the data in `tessdata`; null
    // when the engine cannot be initialized with that data.
    std::unique_ptr<Engine> take(const std::filesystem::path& tessdata, const std::string& languages);

    // Clears the engine's image and results and keeps it for the next take.
    void give_back(const std::filesystem::path& tessdata, const std::string& languages,
                   std::unique_ptr<Engine> engine);

    // Initializes engines for `languages`, each on a thread of its own, until
    // `count` of them (at most as many as are kept) wait or are being made;
    // returns once they are kept. A take meanwhile waits for one of them
    // rather than making another. Nothing is made when enough are waiting.
    void warm(const std::filesystem::path& tessdata, const std::string& languages,
              std::size_t count);

    // How many engines for `languages` wait for their next take.
    std::size_t waiting(const std::filesystem::path& tessdata, const std::string& languages);

private:
    std::unique_ptr<Engine> make(const std::filesystem::path& tessdata,
                                 const std::string& languages);

    std::size_t keep_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<Engine>>> idle_;
    std::map<std::string, std::size_t> warming_;  // engines being made by warm
    std::condition_variable warmed_;
};

// The program's pool, keeping as many engines of a set as there are cores
// to recognize with. Never destroyed: a recognition may still run on a
// detached thread while the program exits.
EnginePool& engine_pool();

}  // namespace text::tesseract
