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

// Whether two X display names name the same display: ":1" and ":1.0" do.
bool same_display(std::string a, std::string b) {
    auto strip = [](std::string& d) {
        const auto colon = d.rfind(':');
        const auto dot = d.find('.', colon == std::string::npos ? 0 : colon);
        if (dot != std::string::npos) d.resize(dot);
    };
    strip(a);
    strip(b);
    return a == b;
}

}  // namespace

bool is_program(std::int32_t pid, std::string_view executable) {
    const std::string id = std::to_string(pid);
    // The kernel keeps the first 15 bytes of the name; compare those first,
    // since reading a process's executable link costs more.
    std::ifstream comm_file("/proc/" + id + "/comm");
    std::string comm;
    if (!std::getline(comm_file, comm) || comm != executable.substr(0, 15)) return false;
    struct stat st {};
    if (::stat(("/proc/" + id).c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    return executable_name(id) == executable;
}

bool on_this_display(std::int32_t pid) {
    const char* ours = std::getenv("DISPLAY");
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0')) {
        if (entry.rfind("DISPLAY=", 0) == 0) return ours && same_display(entry.substr(8), ours);
    }
    return true;
}

std::optional<std::int32_t> find_process(std::string_view executable) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return std::nullopt;
    std::optional<std::int32_t> first;
    while (dirent* entry = ::readdir(proc.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<std::int32_t>(std::strtol(name.c_str(), nullptr, 10));
        if (first && pid > *first) continue;
        if (is_program(pid, executable) && on_this_display(pid)) first = pid;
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
    // The settings program in front, whichever of its processes that is;
    // otherwise one running for this desktop.
    const std::optional<std::int32_t> active = active_window_pid();
    std::optional<std::int32_t> pid;
    if (active && is_program(*active, executable)) {
        pid = active;
    } else {
        pid = find_process(executable);
    }
    if (!pid || active != pid) return guide::settings_sample(pid, active, {});
    // An unreadable list counts as empty: in front, but no window to sit on.
    auto windows = capture::window_list(platform, capture::kOnScreenWindows);
    std::vector<capture::WindowRecord> list;
    if (windows) list = without_frame_extents(std::move(*windows), *pid);
    return guide::settings_sample(pid, active, list);
}

}  // namespace guide::gtk
