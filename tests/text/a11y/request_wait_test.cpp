#include <gtest/gtest.h>

#include <chrono>

#include "text/atspi/atspi_platform.h"

namespace {

using namespace std::chrono_literals;
using text::atspi::request_wait;

// A request waits one request time-out at most, and every request together
// ends one time-out after the deadline: an application that hangs costs a
// read at most the deadline and one time-out, however many requests it makes.
TEST(RequestWait, EndsAllRequestsOneTimeOutAfterTheDeadline) {
    const auto deadline = std::chrono::steady_clock::time_point{} + 1000h;
    struct Case {
        std::chrono::milliseconds at;  // from the deadline
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {-10s, 1000ms},   // long before: the whole time-out
        {-1ms, 1000ms},   // just before: still the whole time-out
        {0ms, 1000ms},    // at the deadline: one time-out left
        {300ms, 700ms},   // after it: what is left of that time-out
        {999ms, 1ms},
        {1000ms, 0ms},    // used up: no request
        {5s, 0ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_wait(deadline, 1000ms, deadline + c.at), c.wait) << c.at.count() << " ms";
    }
    // The time-out given is the one waited for.
    EXPECT_EQ(request_wait(deadline, 3000ms, deadline - 1h), 3000ms);
    EXPECT_EQ(request_wait(deadline, 3000ms, deadline + 2500ms), 500ms);
}

}  // namespace
