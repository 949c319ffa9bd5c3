// The reader's element interface over the AT-SPI D-Bus protocol.
//
// Each read opens a private connection to the accessibility bus and closes
// it at the end. The process's own toolkit keeps its accessibility bridge on
// a shared connection of its own; a private connection keeps the reader's
// blocking requests on the calling thread from ever dispatching that
// bridge's messages, and lets every request carry its own time-out.
#pragma once

#include <chrono>
#include <memory>

#include "text/a11y.h"

namespace text::atspi {

class Bus;

// Elements of other applications. Every request waits at most the request
// time-out, and the requests made after `deadline` share one time-out's
// worth of time between them, so a read ends at most one request time-out
// after the deadline, even when the other application hangs.
class Platform : public a11y::Platform {
public:
    explicit Platform(Deadline deadline);
    ~Platform() override;

    // The accessibility service is switched on and its bus answers.
    bool trusted() override;
    void set_timeout(double seconds) override;
    // The application of `pid` among the registry's applications.
    a11y::ElementPtr application(std::int32_t pid) override;
    std::optional<std::string> identifier(std::int32_t pid) override;

private:
    Deadline deadline_;
    int timeout_ms_ = 1000;
    std::shared_ptr<Bus> bus_;
};

// How long a request made at `now` waits at most: the request time-out, or
// less when the time up to one time-out after `deadline` is shorter; zero
// when that time is used up, and the request is then not made.
std::chrono::milliseconds request_wait(Deadline deadline, std::chrono::milliseconds timeout,
                                       std::chrono::steady_clock::time_point now);

// The reader's role word for an AT-SPI role number.
std::string role_word(unsigned atspi_role);

}  // namespace text::atspi
