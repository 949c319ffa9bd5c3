// Initialized recognition engines kept between recognitions.
#pragma once

#include <tesseract/baseapi.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace text::tesseract {

using Engine = ::tesseract::TessBaseAPI;

// Engines waiting for their next image, kept per language folder and
// language set. An engine is taken out while it recognizes, so one engine
// never serves two recognitions at once; when none is waiting a new one is
// initialized. At most `keep` engines of one set are kept when given back,
// the rest are dropped.
//
// Engines cost tens of MiB each and are made again in a fraction of a second,
// so they are kept only as long as a recognition needs them: a recognition
// that has read its text calls release(), and engines nobody takes (made by
// warm for a recognition that never came) go once the pool has not been used
// (no take, no give_back) for `idle_release`, by the time `now` tells (the
// program's pool: 5 s of the steady clock). What goes is dropped on a thread
// of the pool, which then trims the heap; that thread starts with the first
// engine given back or released. Engines taken out are never touched and are
// kept again when given back.
class EnginePool {
public:
    using Clock = std::chrono::steady_clock;

    // A clock that is not the steady clock is looked at again at least once
    // every `idle_release` of waiting, so that time it moves on is seen.
    explicit EnginePool(std::size_t keep,
                        std::chrono::milliseconds idle_release = std::chrono::seconds(5),
                        std::function<Clock::time_point()> now = &Clock::now);
    ~EnginePool();

    EnginePool(const EnginePool&) = delete;
    EnginePool& operator=(const EnginePool&) = delete;

    // An engine for `languages` ("deu+eng") from the data in `tessdata`; null
    // when the engine cannot be initialized with that data.
    std::unique_ptr<Engine> take(const std::filesystem::path& tessdata,
                                 const std::string& languages);

    // Clears the engine's image and results and keeps it for the next take.
    void give_back(const std::filesystem::path& tessdata, const std::string& languages,
                   std::unique_ptr<Engine> engine);

    // Initializes engines for `languages`, each on a thread of its own, until
    // `count` of them (at most as many as are kept) wait or are being made;
    // returns once they are kept. A take meanwhile waits for one of them
    // rather than making another. Nothing is made when enough are waiting.
    void warm(const std::filesystem::path& tessdata, const std::string& languages,
              std::size_t count);

    // Drops the engines waiting now, of every set, on the pool's thread; the
    // caller does not wait for it. Engines taken out or being made by warm
    // at this moment are kept.
    void release();

    // Ends the pool's thread once it has dropped what it is dropping; from
    // then on engines are kept until the pool goes. The program's pool stops
    // when the program exits, before the engine library's globals go: the
    // thread must not end engines or clear their dictionaries then.
    void stop();

    // How many engines for `languages` wait for their next take.
    std::size_t waiting(const std::filesystem::path& tessdata, const std::string& languages);

    // Engines waiting in the pool, of every set.
    std::size_t waiting();

private:
    std::unique_ptr<Engine> make(const std::filesystem::path& tessdata,
                                 const std::string& languages);
    void release_when_idle();
    void start_releaser();  // with mutex_ held

    std::size_t keep_;
    std::chrono::milliseconds idle_release_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::unique_ptr<Engine>>> idle_;
    std::map<std::string, std::size_t> warming_;  // engines being made by warm
    std::size_t out_ = 0;                         // engines taken and not given back
    std::condition_variable warmed_;
    // The release: engines let go and not yet dropped, last use, the
    // releasing thread and its wake-up.
    std::vector<std::unique_ptr<Engine>> released_;
    Clock::time_point last_use_;
    std::condition_variable wake_;
    std::thread releaser_;
    bool ending_ = false;
};

// The program's pool, keeping as many engines of a set as a recognition
// takes, until its text is read. Never destroyed: a recognition may still
// run on a detached thread while the program exits.
EnginePool& engine_pool();

}  // namespace text::tesseract
