// The active RandR monitors of the X screen, in the server's order. The
// program's display list and the capture tool's "-D" numbers both come from
// here, so display N is the same monitor for both.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "util/expected.h"

namespace capture::x11 {

struct Monitor {
    std::int32_t x = 0;  // pixels, root window coordinates
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The RandR output id of the monitor's first output; a monitor made up of
    // no output (one defined with `xrandr --setmonitor ... none`) is named by
    // its name atom instead.
    std::uint32_t id = 0;
};

// The active monitors of the screen whose root window is `root`, or an error
// code: the X error code of the failing request, or -1 when the server lacks
// RandR 1.5 or the connection is lost. Each request's error is taken from its
// own reply.
util::Expected<std::vector<Monitor>, std::int32_t> monitors(xcb_connection_t* conn,
                                                            xcb_window_t root);

}  // namespace capture::x11
