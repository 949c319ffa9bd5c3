// One running copy of the program per user and X server.
//
// The running copy owns an X selection named after the program and the user,
// the usual X11 way for one manager per display. The X server gives the
// selection to one client at a time, whatever name the display was reached
// by (":0", "unix:0", ":0.0" and ":00" are one server), and takes it back
// when that client's connection closes, which the kernel does when the
// process ends in any way, SIGKILL included: a dead copy never blocks a new
// start. Two starts at the same moment are decided under a server grab, so
// exactly one of them takes the selection.
//
// The selection's window names the running copy's connection on the session
// bus. A later start finds the selection taken and asks that connection, over
// the bus, to show the settings window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/shell.h"
#include "util/expected.h"

namespace shell {

// The name of the X selection that the running copy of `app_id` for the user
// `uid` owns: "<app_id>.u<uid>". Two users on one X server each run a copy
// of their own: each has their own settings, folders and session bus.
std::string running_copy_selection(std::string_view app_id, unsigned uid);

// Where the running copy answers: a connection on a session bus. As text on
// the selection's window: "<bus guid> <unique name>", for example
// "0123456789abcdef0123456789abcdef :1.42". The bus's guid tells a copy on
// another session bus (whose unique names mean nothing on ours) apart.
struct BusPlace {
    std::string guid;
    std::string name;
};
std::string bus_place_text(const BusPlace& place);
// Null unless the text is exactly a guid, one space and a unique bus name.
std::optional<BusPlace> parse_bus_place(std::string_view text);

struct RunningCopyParts;

// The selection held by this process. Destroying it lets go of the
// selection and of the bus connection.
class RunningCopy {
public:
    explicit RunningCopy(std::unique_ptr<RunningCopyParts> parts);
    ~RunningCopy();
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

private:
    std::unique_ptr<RunningCopyParts> parts_;
};

// Claims `selection` on the X display of DISPLAY for this process. When it
// is ours now, returns the claim; `on_show` then runs in the default main
// context (the shell's main loop) whenever another copy asks. Returns null
// when another client holds the selection, and an error text when the X
// display or the session bus cannot be reached.
util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_running_copy(
    const std::string& selection, std::function<void()> on_show);

// Asks the holder of `selection` to show its settings window and waits up to
// `timeout_ms` until it has. An error text when the request could not be
// delivered: nobody holds the selection, the holder is on another session
// bus, left without an answer, or did not answer in time.
app::Status ask_running_copy(const std::string& selection, int timeout_ms);

// What a start-up does: claims `selection`, or asks its holder. A holder that
// went away meanwhile makes it try again (a few times), so a start right
// after a copy was killed takes the selection. Returns the claim, or null
// when another copy runs and was asked; an error text when neither worked.
util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_or_ask(
    const std::string& selection, std::function<void()> on_show, int timeout_ms);

}  // namespace shell
