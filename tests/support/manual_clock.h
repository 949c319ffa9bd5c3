// A steady clock for one test that stands still until the test moves it, so
// that what a piece of code does after some time does not depend on how fast
// the machine runs the test. Any thread may read it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace test_support {

class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const { return TimePoint{} + std::chrono::milliseconds(ms_.load()); }
    void advance(std::chrono::milliseconds by) { ms_ += by.count(); }

    // Reads this clock; the clock must outlive whoever holds the reader.
    std::function<TimePoint()> reader() const {
        return [this] { return now(); };
    }

private:
    // Far from the steady clock's epoch, so that "a while ago" is still a time.
    std::atomic<long long> ms_{1'000'000'000};
};

}  // namespace test_support
