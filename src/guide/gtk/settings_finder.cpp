#include "guide/gtk/settings_finder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/x11/client_pids.h"
#include "capture/x11/xcb_connection.h"
#include "capture/x11/x11_platform.h"
#include "guide/settings_program.h"
#include "util/linux/small_file.h"

namespace guide::gtk {

namespace {

using capture::x11::answer;

// Far above any process's environment.
constexpr std::size_t kMaxEnviron = std::size_t{16} << 20;

std::optional<SettingsFinder::Atoms> intern_atoms(xcb_connection_t* c) {
    constexpr std::array<const char*, 2> names = {"_NET_ACTIVE_WINDOW", "_GTK_FRAME_EXTENTS"};
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies;
    for (std::size_t i = 0; i < names.size(); ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    }
    std::array<xcb_atom_t, names.size()> atoms{};
    bool ok = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto a = answer(c, xcb_intern_atom_reply, cookies[i]);
        if (a) {
            atoms[i] = a->atom;
        } else {
            ok = false;
        }
    }
    if (!ok) return std::nullopt;
    return SettingsFinder::Atoms{atoms[0], atoms[1]};
}

xcb_get_property_cookie_t ask_cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                        xcb_atom_t type) {
    return xcb_get_property(c, 0, w, property, type, 0, 64);
}

// The 32-bit items of a property of type `type`; none when the window or the
// property is missing or of another kind.
std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* c,
                                                    xcb_get_property_cookie_t cookie,
                                                    xcb_atom_t type) {
    auto p = answer(c, xcb_get_property_reply, cookie);
    if (!p || p->type != type || p->format != 32) return std::nullopt;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(p.reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(p.reply.get())) / 4;
    return std::vector<std::uint32_t>(items, items + count);
}

std::string executable_name(const std::string& pid) {
    char target[4096];
    const std::string link = "/proc/" + pid + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    return executable_file_name(std::string_view(target, static_cast<std::size_t>(n)));
}

}  // namespace

bool is_program(std::int32_t pid, std::string_view executable) {
    const std::string id = std::to_string(pid);
    // The kernel's name first: reading a process's executable link costs more.
    auto comm_file = util::read_small_file("/proc/" + id + "/comm", 4096);
    if (!comm_file || comm_file->empty()) return false;
    const std::string comm = comm_file->substr(0, comm_file->find('\n'));
    if (!comm_may_be(comm, executable)) return false;
    struct stat st {};
    if (::stat(("/proc/" + id).c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    return executable_name(id) == executable;
}

bool on_this_display(std::int32_t pid) {
    const char* ours = std::getenv("DISPLAY");
    // An environment that cannot be read (or is larger than any real one)
    // tells nothing against the process.
    auto env = util::read_small_file("/proc/" + std::to_string(pid) + "/environ", kMaxEnviron);
    if (!env) return true;
    std::string_view rest = *env;
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, rest.find('\0'));
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        if (entry.starts_with("DISPLAY=")) return ours && same_display(entry.substr(8), ours);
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

SettingsFinder::SettingsFinder(std::string executable) : executable_(std::move(executable)) {}

SettingsFinder::~SettingsFinder() = default;

capture::x11::XcbConnection* SettingsFinder::connection() {
    if (conn_ && !conn_->broken()) {
        // Nothing is asked of the server that sends events, but some reach
        // every client (keyboard mapping changes); they are not kept.
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_->get())) std::free(e);
        return conn_.get();
    }
    conn_.reset();
    auto conn = capture::x11::XcbConnection::open();
    if (!conn) return nullptr;
    capture::x11::prefetch_client_ids(conn->get());
    auto atoms = intern_atoms(conn->get());
    if (!atoms) return nullptr;
    atoms_ = *atoms;
    conn_ = std::move(conn);
    return conn_.get();
}

std::optional<std::int32_t> SettingsFinder::active_window_pid() {
    capture::x11::XcbConnection* conn = connection();
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn->get();
    auto active = cardinals(c, ask_cardinals(c, conn->root(), atoms_.active_window, XCB_ATOM_WINDOW),
                            XCB_ATOM_WINDOW);
    if (!active || active->empty() || (*active)[0] == XCB_WINDOW_NONE) return std::nullopt;
    // The same process the window list gives the window.
    const xcb_window_t window = (*active)[0];
    return capture::x11::collect_client_pids(c, capture::x11::ask_client_pids(c, {window}))
        .of(window);
}

std::optional<std::int32_t> SettingsFinder::running_process() {
    // The process found before, while it still is the settings program on
    // this display, answers as well as any other would: only whether one
    // runs matters when none is in front.
    if (known_ && is_program(*known_, executable_) && on_this_display(*known_)) return known_;
    known_ = find_process(executable_);
    return known_;
}

void SettingsFinder::cut_frame_extents(std::vector<capture::WindowRecord>& windows,
                                       std::int32_t pid) {
    capture::x11::XcbConnection* conn = connection();
    if (!conn) return;
    xcb_connection_t* c = conn->get();
    // All questions first, then the answers: one round trip.
    std::vector<std::pair<capture::WindowRecord*, xcb_get_property_cookie_t>> asked;
    for (capture::WindowRecord& w : windows) {
        if (w.pid != pid) continue;
        asked.emplace_back(&w, ask_cardinals(c, w.number, atoms_.frame_extents, XCB_ATOM_CARDINAL));
    }
    const double scale = capture::x11::desktop_scale();
    for (auto& [w, cookie] : asked) {
        auto extents = cardinals(c, cookie, XCB_ATOM_CARDINAL);
        if (!extents) continue;
        if (auto drawn = inside_frame_extents(w->bounds, *extents, scale)) w->bounds = *drawn;
    }
}

SettingsApp SettingsFinder::sample(capture::Platform& platform) {
    std::lock_guard lock(mutex_);
    // The settings program in front, whichever of its processes that is;
    // otherwise one running for this desktop.
    const std::optional<std::int32_t> active = active_window_pid();
    std::optional<std::int32_t> pid;
    if (active && is_program(*active, executable_)) {
        pid = active;
    } else {
        pid = running_process();
    }
    if (!pid || active != pid) return guide::settings_sample(pid, active, {});
    // An unreadable list counts as empty: in front, but no window to sit on.
    auto windows = capture::window_list(platform, capture::kOnScreenWindows);
    std::vector<capture::WindowRecord> list;
    if (windows) {
        list = std::move(*windows);
        cut_frame_extents(list, *pid);
    }
    return guide::settings_sample(pid, active, list);
}

}  // namespace guide::gtk
