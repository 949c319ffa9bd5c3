#include "capture/x11/monitors.h"

#include <X11/extensions/Xrandr.h>

namespace capture::x11 {

util::Expected<std::vector<Monitor>, std::int32_t> monitors(Connection& conn) {
    ::Display* dpy = conn.get();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(dpy, &event_base, &error_base) ||
        !XRRQueryVersion(dpy, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
        return util::unexpected(std::int32_t{-1});
    }
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, conn.root(), True, &count);
    int error = conn.take_error();
    if (!info) {
        return util::unexpected(std::int32_t{error != 0 ? error : -1});
    }
    std::vector<Monitor> out;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = info[i];
        Monitor mon;
        mon.x = m.x;
        mon.y = m.y;
        mon.width = m.width > 0 ? static_cast<std::uint32_t>(m.width) : 0;
        mon.height = m.height > 0 ? static_cast<std::uint32_t>(m.height) : 0;
        mon.id = static_cast<std::uint32_t>(m.noutput > 0 ? m.outputs[0] : m.name);
        out.push_back(mon);
    }
    XRRFreeMonitors(info);
    return out;
}

}  // namespace capture::x11
