#include "guide/gtk/settings_finder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "capture/capture.h"
#include "capture/x11/connection.h"
#include "capture/x11/x11_platform.h"

namespace guide::gtk {

namespace {

// The 32-bit items of a window property, or none.
std::optional<std::vector<unsigned long>> longs(capture::x11::Connection& conn, Window w,
                                                const char* name, Atom type) {
    const Atom property = XInternAtom(conn.get(), name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(conn.get(), w, property, 0, 64, False, type, &actual,
                                          &format, &count, &after, &data);
    const bool failed = conn.take_error() != 0;
    std::optional<std::vector<unsigned long>> out;
    if (status == Success && !failed && data && actual == type && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.emplace(items, items + count);
    }
    if (status == Success && data) XFree(data);
    return out;
}

std::string executable_name(const std::string& pid) {
    char target[4096];
    const std::string link = "/proc/" + pid + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::int32_t> find_process(std::string_view executable) {
    // The kernel keeps the first 15 bytes of the name; compare those first,
    // since reading every process's executable link costs more.
    const std::string short_name(executable.substr(0, 15));
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return std::nullopt;
    const uid_t me = ::getuid();
    std::optional<std::int32_t> first;
    while (dirent* entry = ::readdir(proc.get())) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm_file("/proc/" + pid + "/comm");
        std::string comm;
        if (!std::getline(comm_file, comm) || comm != short_name) continue;
        struct stat st {};
        if (::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != me) continue;
        if (executable_name(pid) != executable) continue;
        const long value = std::strtol(pid.c_str(), nullptr, 10);
        if (!first || value < *first) first = static_cast<std::int32_t>(value);
    }
    return first;
}

std::optional<std::int32_t> active_window_pid() {
    auto conn = capture::x11::Connection::open();
    if (!conn) return std::nullopt;
    auto active = longs(*conn, conn->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == None) return std::nullopt;
    auto pid = longs(*conn, static_cast<Window>((*active)[0]), "_NET_WM_PID", XA_CARDINAL);
    if (!pid || pid->empty()) return std::nullopt;
    return static_cast<std::int32_t>((*pid)[0]);
}

std::vector<capture::WindowRecord> without_frame_extents(std::vector<capture::WindowRecord> windows,
                                                         std::int32_t pid) {
    std::unique_ptr<capture::x11::Connection> conn;
    const double scale = capture::x11::desktop_scale();
    for (capture::WindowRecord& w : windows) {
        if (w.pid != pid) continue;
        if (!conn && !(conn = capture::x11::Connection::open())) break;
        auto extents = longs(*conn, static_cast<Window>(w.number), "_GTK_FRAME_EXTENTS", XA_CARDINAL);
        if (!extents || extents->size() != 4) continue;
        const double left = double((*extents)[0]) / scale, right = double((*extents)[1]) / scale;
        const double top = double((*extents)[2]) / scale, bottom = double((*extents)[3]) / scale;
        if (left + right >= w.bounds.width || top + bottom >= w.bounds.height) continue;
        w.bounds = {w.bounds.x + left, w.bounds.y + top, w.bounds.width - left - right,
                    w.bounds.height - top - bottom};
    }
    return windows;
}

SettingsApp settings_app(capture::Platform& platform, std::string_view executable) {
    const std::optional<std::int32_t> pid = find_process(executable);
    if (!pid) return guide::settings_sample(std::nullopt, std::nullopt, {});
    const std::optional<std::int32_t> active = active_window_pid();
    if (active != pid) return guide::settings_sample(pid, active, {});
    // An unreadable list counts as empty: in front, but no window to sit on.
    auto windows = capture::window_list(platform, capture::kOnScreenWindows);
    std::vector<capture::WindowRecord> list;
    if (windows) list = without_frame_extents(std::move(*windows), *pid);
    return guide::settings_sample(pid, active, list);
}

}  // namespace guide::gtk
