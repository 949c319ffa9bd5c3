// The few desktop operations the capture rules need, behind one interface so
// the rules run against fakes in tests and against X11 in the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/types.h"
#include "util/expected.h"

namespace capture {

// Window-list options: 0 lists every window; 17 keeps on-screen windows and
// leaves out desktop elements.
inline constexpr std::uint32_t kAllWindows = 0;
inline constexpr std::uint32_t kOnScreenOnly = 1;
inline constexpr std::uint32_t kExcludeDesktopElements = 16;
inline constexpr std::uint32_t kOnScreenWindows = kOnScreenOnly | kExcludeDesktopElements;

// One active display as the desktop reports it.
struct DisplayInfo {
    PointRect bounds;                 // global points
    std::uint64_t pixel_width = 0;    // width of the display's current mode in pixels
    std::uint32_t id = 0;
};

// A position in global points.
struct Point {
    double x = 0;
    double y = 0;
};

// How a run of the capture tool ended: either it could not be started or
// waited for (`start_error` holds the system's error text), or it ended with
// the wait status `wait_status` (as waitpid reports it).
struct ToolRun {
    std::optional<std::string> start_error;
    int wait_status = 0;
};

// A run of the capture tool started ahead of its image: the tool prepares its
// read and waits. `go` lets it read the screen and waits for it to end;
// dropped without `go`, the tool ends without an image.
class WaitingTool {
public:
    virtual ~WaitingTool() = default;
    virtual ToolRun go() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The windows front to back, filtered by the options; an error text when
    // the list cannot be read at all.
    virtual util::Expected<std::vector<WindowRecord>, std::string> window_list(
        std::uint32_t options) = 0;

    // The active displays in the desktop's order; a signed error code when the
    // list cannot be read.
    virtual util::Expected<std::vector<DisplayInfo>, std::int32_t> active_displays() = 0;

    // The pointer position; none when it cannot be read.
    virtual std::optional<Point> pointer() = 0;

    // The executable file name of a running process; none when unknown.
    virtual std::optional<std::string> exe_name(std::int32_t pid) = 0;

    // Runs the capture tool with these arguments (not counting the program
    // name) and waits for it.
    virtual ToolRun run_tool(const std::vector<std::string>& args) = 0;
    // Starts the capture tool with these arguments, waiting ("-w" first);
    // none where the desktop has no such tool, which is then run when the
    // image is wanted.
    virtual std::unique_ptr<WaitingTool> start_tool(const std::vector<std::string>&) {
        return nullptr;
    }

    // The id of this program's process: its windows are never the front
    // window, and it names the capture tool's output file.
    virtual std::int32_t own_pid() = 0;

    // The whole file the capture tool wrote at `path`, or the error text of
    // opening or reading it; the file is removed either way.
    virtual util::Expected<std::string, std::string> take_tool_output(const std::string& path) = 0;
};

// Starts `program` with `args` (argv[0] is the program path) without a shell,
// standard streams inherited and every other descriptor closed, and waits for
// it to end.
ToolRun run_program(const std::string& program, const std::vector<std::string>& args);

// Starts `program` as `run_program` does, with a socket as its standard input,
// and returns at once: `go` writes one byte to it and waits for the program to
// end; without `go` the socket is closed and the program waited for. None
// when it cannot be started.
std::unique_ptr<WaitingTool> start_waiting_program(const std::string& program,
                                                   const std::vector<std::string>& args);

// The whole file at `path` (a regular file, not through a symbolic link, of
// at most 1 GiB), or the error text of opening or reading it; the file is
// removed either way.
util::Expected<std::string, std::string> take_file(const std::string& path);

}  // namespace capture
