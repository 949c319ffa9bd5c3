/*
 * Asks the server's RandR extension for the active monitors and turns each into a Monitor. The
 * extension must be present and report 1.5 or later before the list is requested; otherwise -1 is
 * returned.
 */
#include "capture/x11/monitors.h"

#include <xcb/randr.h>

#include "capture/x11/xcb_connection.h"

namespace capture::x11 {

util::Expected<std::vector<Monitor>, std::int32_t> monitors(xcb_connection_t* conn,
                                                            xcb_window_t root) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn, &xcb_randr_id);
    if (!randr || !randr->present) {
        return util::unexpected(std::int32_t{-1});
    }
    // Monitors are a RandR 1.5 request, so an older server, or a lost connection that leaves no
    // reply, ends here with -1.
    auto version = answer(conn, xcb_randr_query_version_reply,
                          xcb_randr_query_version(conn, 1, 5));
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
        return util::unexpected(std::int32_t{-1});
    }
    auto list = answer(conn, xcb_randr_get_monitors_reply,
                       xcb_randr_get_monitors(conn, root, 1 /* active ones */));
    if (!list) {
        // Either the server's X error code for this request or -1 for a lost connection.
        return util::unexpected(std::int32_t{list.error});
    }
    std::vector<Monitor> out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(list.reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        Monitor mon;
        mon.x = m.x;
        mon.y = m.y;
        mon.width = m.width;
        mon.height = m.height;
        // A monitor with outputs (say nOutput is 2) takes its first output's id; one with none
        // takes its name atom.
        mon.id = m.nOutput > 0 ? xcb_randr_monitor_info_outputs(it.data)[0] : m.name;
        out.push_back(mon);
    }
    return out;
}

}  // namespace capture::x11
