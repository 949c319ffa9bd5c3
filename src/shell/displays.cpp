// Displays and the pointer in global pixels. The displays are the X server's
// RandR monitors (the list the capture uses too, monitors without an output of
// their own included); GDK's list stands in where RandR cannot tell. GDK
// counts in logical points of its scale factor (GDK_SCALE on X11): pixels =
// points x scale.
#include <gdk/gdkx.h>
#include <X11/extensions/Xrandr.h>
#undef Status  // Xlib's macro; the shell's Status is a type

#include <cmath>
#include <limits>
#include <vector>

#include "shell/impl.h"

namespace shell {

namespace {

std::int32_t to_i32(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::fmin(std::fmax(v, lo), hi));
}

std::uint32_t to_u32(double v) {
    constexpr double hi = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::fmin(std::fmax(v, 0.0), hi));
}

double gdk_scale(GdkDisplay* display) {
    return gdk_window_get_scale_factor(
        gdk_screen_get_root_window(gdk_display_get_default_screen(display)));
}

// The active monitors, the primary one first; empty when nothing is known.
std::vector<app::DisplayArea> monitors() {
    std::vector<app::DisplayArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const double scale = gdk_scale(display);

    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        gdk_x11_display_error_trap_push(display);
        if (XRRQueryExtension(x, &event_base, &error_base) &&
            XRRQueryVersion(x, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
            int count = 0;
            XRRMonitorInfo* info = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
            for (int i = 0; info && i < count; ++i) {
                const XRRMonitorInfo& m = info[i];
                app::DisplayArea a{m.x, m.y, to_u32(m.width), to_u32(m.height), scale};
                if (m.primary) {
                    out.insert(out.begin(), a);
                } else {
                    out.push_back(a);
                }
            }
            if (info) XRRFreeMonitors(info);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
        if (!out.empty()) return out;
    }

    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle g{0, 0, 0, 0};
        gdk_monitor_get_geometry(monitor, &g);
        const double s = gdk_monitor_get_scale_factor(monitor);
        app::DisplayArea a{to_i32(g.x * s), to_i32(g.y * s), to_u32(g.width * s),
                           to_u32(g.height * s), s};
        if (monitor == primary) {
            out.insert(out.begin(), a);
        } else {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace

std::optional<app::PixelPoint> GtkShell::pointer_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkScreen* screen = nullptr;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, &screen, &x, &y);
    if (!screen) return std::nullopt;
    const double scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
    return app::PixelPoint{x * scale, y * scale};
}

std::optional<app::DisplayArea> GtkShell::display_at(const app::PixelPoint& point) const {
    for (const app::DisplayArea& a : monitors()) {
        // Left and top edges inside, right and bottom edges outside.
        if (point.x >= a.x && point.y >= a.y && point.x < double(a.x) + a.width &&
            point.y < double(a.y) + a.height) {
            return a;
        }
    }
    return std::nullopt;
}

std::optional<app::DisplayArea> GtkShell::primary_display() const {
    // Without a primary monitor set by the desktop, the first one.
    std::vector<app::DisplayArea> all = monitors();
    if (all.empty()) return std::nullopt;
    return all.front();
}

}  // namespace shell
