// One running copy of the program per user and X display.
//
// The running copy holds a well-known name on the session bus, on a bus
// connection of its own. The bus lets go of the name when that connection
// closes, which the kernel does when the process ends in any way, SIGKILL
// included, so a dead copy never blocks a new start. A later start finds the
// name taken and asks its holder, over the bus, to show its settings window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "main/shell.h"
#include "util/expected.h"

namespace shell {

// The bus name of the running copy of `app_id` for the user `uid` on the X
// display `display` (the DISPLAY value): "<app_id>.u<uid>.d<display>", the
// display without its screen number (":0" and ":0.0" are one display) and
// every character other than a letter or digit written as "_" and two hex
// digits, so that two displays never share a name.
std::string running_copy_name(std::string_view app_id, unsigned uid, std::string_view display);

// The name held by this process. Destroying it lets go of the name.
class RunningCopy {
public:
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    struct Impl;

private:
    friend util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_running_copy(
        const std::string&, std::function<void()>);
    explicit RunningCopy(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Claims `name` on the session bus for this process. When it is ours now,
// returns the claim; `on_show` then runs in the default main context (the
// shell's main loop) whenever another copy asks. Returns null when another
// process holds the name, and an error text when the session bus cannot be
// reached.
util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_running_copy(
    const std::string& name, std::function<void()> on_show);

// Asks the holder of `name` to show its settings window and waits up to
// `timeout_ms` until it has. An error text when the request could not be
// delivered: nobody holds the name, the holder left without an answer, or
// it did not answer in time.
app::Status ask_running_copy(const std::string& name, int timeout_ms);

// What a start-up does: claims `name`, or asks its holder. A holder that went
// away meanwhile makes it try again (a few times), so a start right after a
// copy was killed takes the name. Returns the claim, or null when another
// copy runs and was asked; an error text when neither worked.
util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_or_ask(
    const std::string& name, std::function<void()> on_show, int timeout_ms);

}  // namespace shell
