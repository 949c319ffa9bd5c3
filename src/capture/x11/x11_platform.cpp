#include "capture/x11/x11_platform.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/x11/connection.h"
#include "capture/x11/monitors.h"

#ifndef TAMBERLYN_LIBEXEC_DIR
#define TAMBERLYN_LIBEXEC_DIR "libexec/tamberlyn-screenshot"
#endif

namespace fs = std::filesystem;

namespace capture::x11 {

namespace {

enum AtomIndex {
    kClientListStacking,
    kSupportingWmCheck,
    kWmPid,
    kWmName,
    kUtf8String,
    kWmState,
    kWmStateAbove,
    kWmWindowType,
    kTypeDesktop,
    kTypeDock,
    kTypeNormal,
    kTypeDialog,
    kTypeUtility,
    kTypeToolbar,
    kTypeSplash,
    kTypeMenu,
    kTypeDropdownMenu,
    kTypePopupMenu,
    kTypeCombo,
    kTypeTooltip,
    kTypeNotification,
    kTypeDnd,
    kAtomCount,
};

constexpr std::array<const char*, kAtomCount> kAtomNames{
    "_NET_CLIENT_LIST_STACKING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_DND",
};

using Atoms = std::array<Atom, kAtomCount>;

bool intern_atoms(Connection& conn, Atoms& atoms) {
    std::array<char*, kAtomCount> names;
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        names[i] = const_cast<char*>(kAtomNames[i]);
    }
    return XInternAtoms(conn.get(), names.data(), kAtomCount, False, atoms.data()) != 0;
}

// Reads one window property and hands its items to `take` when it has the
// wanted type and item size (8 or 32 bits); nothing is handed over when the
// window is gone or the property is missing or of another type.
template <class Take>
void read_property(Connection& conn, Window w, Atom property, Atom type, int format,
                   long length, Take take) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(conn.get(), w, property, 0, length, False, type,
                                    &actual_type, &actual_format, &count, &after, &data);
    conn.take_error();
    if (status == Success && data && actual_type == type && actual_format == format) {
        take(data, count);
    }
    if (status == Success && data) {
        XFree(data);
    }
}

// A property of 32-bit items (windows, atoms, cardinals).
std::optional<std::vector<unsigned long>> get_longs(Connection& conn, Window w, Atom property,
                                                    Atom type) {
    std::optional<std::vector<unsigned long>> out;
    read_property(conn, w, property, type, 32, 1L << 20,
                  [&](const unsigned char* data, unsigned long count) {
                      const auto* items = reinterpret_cast<const unsigned long*>(data);
                      out.emplace(items, items + count);
                  });
    return out;
}

// A text property of 8-bit items of the given type.
std::optional<std::string> get_bytes(Connection& conn, Window w, Atom property, Atom type) {
    std::optional<std::string> out;
    read_property(conn, w, property, type, 8, 1L << 16,
                  [&](const unsigned char* data, unsigned long count) {
                      out.emplace(reinterpret_cast<const char*>(data), count);
                  });
    return out;
}

std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// _NET_WM_NAME, else WM_NAME; none when neither is set.
std::optional<std::string> window_title(Connection& conn, const Atoms& atoms, Window w) {
    if (auto name = get_bytes(conn, w, atoms[kWmName], atoms[kUtf8String])) {
        return name;
    }
    XTextProperty prop{};
    Status ok = XGetWMName(conn.get(), w, &prop);
    conn.take_error();
    if (!ok) {
        return std::nullopt;
    }
    std::optional<std::string> title;
    if (!prop.value) {
        title.emplace();  // present and empty
    } else if (prop.format == 8 && prop.encoding == XA_STRING) {
        title = latin1_to_utf8(std::string(reinterpret_cast<char*>(prop.value), prop.nitems));
    } else if (prop.format == 8 && prop.encoding == atoms[kUtf8String]) {
        title.emplace(reinterpret_cast<char*>(prop.value), prop.nitems);
    } else {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(conn.get(), &prop, &list, &count) >= Success && list) {
            title.emplace();
            for (int i = 0; i < count; ++i) {
                *title += list[i];
            }
            XFreeStringList(list);
        } else if (prop.format == 8) {
            title.emplace(reinterpret_cast<char*>(prop.value), prop.nitems);
        }
    }
    XFree(prop.value);
    return title;
}

std::optional<std::string> read_comm(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

// The class part of WM_CLASS, else the process's command name, else empty.
std::string window_owner(Connection& conn, Window w, std::int32_t pid) {
    XClassHint hint{};
    Status ok = XGetClassHint(conn.get(), w, &hint);
    conn.take_error();
    std::string owner;
    if (ok) {
        if (hint.res_class) {
            owner = hint.res_class;
        }
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (owner.empty()) {
        owner = read_comm(pid).value_or("");
    }
    return owner;
}

std::int32_t window_layer(Connection& conn, const Atoms& atoms, Window w, bool& desktop) {
    desktop = false;
    std::int32_t layer = kNormalLayer;
    if (auto types = get_longs(conn, w, atoms[kWmWindowType], XA_ATOM)) {
        for (unsigned long t : *types) {
            if (t == atoms[kTypeNormal] || t == atoms[kTypeDialog] || t == atoms[kTypeUtility] ||
                t == atoms[kTypeToolbar] || t == atoms[kTypeSplash]) {
                layer = kNormalLayer;
            } else if (t == atoms[kTypeDesktop]) {
                layer = kDesktopLayer;
                desktop = true;
            } else if (t == atoms[kTypeDock]) {
                layer = kDockLayer;
            } else if (t == atoms[kTypeNotification]) {
                layer = kNotificationLayer;
            } else if (t == atoms[kTypeMenu] || t == atoms[kTypeDropdownMenu] ||
                       t == atoms[kTypePopupMenu] || t == atoms[kTypeCombo]) {
                layer = kMenuLayer;
            } else if (t == atoms[kTypeTooltip]) {
                layer = kTooltipLayer;
            } else if (t == atoms[kTypeDnd]) {
                layer = kDragLayer;
            } else {
                continue;  // a type we do not know: the next one in the list
            }
            break;
        }
    }
    if (layer == kNormalLayer) {
        if (auto states = get_longs(conn, w, atoms[kWmState], XA_ATOM)) {
            if (std::find(states->begin(), states->end(), atoms[kWmStateAbove]) != states->end()) {
                layer = kKeptAboveLayer;
            }
        }
    }
    return layer;
}

// The window manager's stacking list when a live EWMH window manager keeps
// one, else the root window's children; bottom to top.
std::optional<std::vector<Window>> stacking_order(Connection& conn, const Atoms& atoms) {
    Window root = conn.root();
    if (auto check = get_longs(conn, root, atoms[kSupportingWmCheck], XA_WINDOW);
        check && !check->empty()) {
        Window wm = (*check)[0];
        auto self = get_longs(conn, wm, atoms[kSupportingWmCheck], XA_WINDOW);
        if (self && !self->empty() && (*self)[0] == wm) {
            if (auto list = get_longs(conn, root, atoms[kClientListStacking], XA_WINDOW)) {
                return std::vector<Window>(list->begin(), list->end());
            }
        }
    }
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Status ok = XQueryTree(conn.get(), root, &root_return, &parent, &children, &count);
    conn.take_error();
    if (!ok) {
        return std::nullopt;
    }
    std::vector<Window> out(children, children + count);
    if (children) {
        XFree(children);
    }
    return out;
}

}  // namespace

std::string default_tool_path() {
    if (const char* env = std::getenv("TAMBERLYN_SCREENCAPTURE"); env && *env) {
        return env;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path dir = ec ? fs::path(".") : exe.parent_path();
    fs::path installed = (dir / ".." / TAMBERLYN_LIBEXEC_DIR / "screencapture").lexically_normal();
    fs::path build_tree = dir / TAMBERLYN_LIBEXEC_DIR / "screencapture";
    if (!fs::exists(installed, ec) && fs::exists(build_tree, ec)) {
        return build_tree.string();
    }
    return installed.string();
}

double desktop_scale() {
    const char* env = std::getenv("GDK_SCALE");
    if (!env || !*env) {
        return 1.0;
    }
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (*end != '\0' || v < 1 || v > 64) {
        return 1.0;
    }
    return static_cast<double>(v);
}

X11Platform::X11Platform(std::string tool_path) : tool_path_(std::move(tool_path)) {}

util::Expected<std::vector<WindowRecord>, std::string> X11Platform::window_list(
    std::uint32_t options) {
    auto conn = Connection::open();
    if (!conn) {
        return util::unexpected(std::string("XOpenDisplay returned null"));
    }
    Atoms atoms{};
    if (!intern_atoms(*conn, atoms)) {
        return util::unexpected(std::string("XInternAtoms failed"));
    }
    auto order = stacking_order(*conn, atoms);
    if (!order) {
        return util::unexpected(std::string("XQueryTree returned null"));
    }
    const double scale = desktop_scale();
    const bool on_screen_only = (options & kOnScreenOnly) != 0;
    const bool exclude_desktop = (options & kExcludeDesktopElements) != 0;

    std::vector<WindowRecord> out;
    // Front to back: the stacking order read from its top.
    for (auto it = order->rbegin(); it != order->rend(); ++it) {
        Window w = *it;
        XWindowAttributes attrs{};
        Status ok = XGetWindowAttributes(conn->get(), w, &attrs);
        conn->take_error();
        if (!ok || attrs.c_class == InputOnly) {
            continue;  // gone meanwhile, or nothing to see
        }
        if (on_screen_only && attrs.map_state != IsViewable) {
            continue;
        }
        auto pid = get_longs(*conn, w, atoms[kWmPid], XA_CARDINAL);
        if (!pid || pid->empty()) {
            continue;
        }
        bool desktop = false;
        std::int32_t layer = window_layer(*conn, atoms, w, desktop);
        if (exclude_desktop && desktop) {
            continue;
        }
        int x = 0;
        int y = 0;
        Window child = None;
        ok = XTranslateCoordinates(conn->get(), w, conn->root(), 0, 0, &x, &y, &child);
        if (conn->take_error() != 0 || !ok) {
            continue;
        }
        WindowRecord rec;
        rec.pid = static_cast<std::int32_t>(static_cast<std::uint32_t>((*pid)[0]));
        rec.owner = window_owner(*conn, w, rec.pid);
        rec.title = window_title(*conn, atoms, w);
        rec.bounds = {x / scale, y / scale, attrs.width / scale, attrs.height / scale};
        rec.number = static_cast<std::uint32_t>(w);
        rec.layer = layer;
        out.push_back(std::move(rec));
    }
    if (conn->broken()) {
        return util::unexpected(std::string("the X server connection was lost"));
    }
    return out;
}

util::Expected<std::vector<DisplayInfo>, std::int32_t> X11Platform::active_displays() {
    auto conn = Connection::open();
    if (!conn) {
        return util::unexpected(std::int32_t{-1});
    }
    auto mons = monitors(*conn);
    if (!mons) {
        return util::unexpected(mons.error());
    }
    const double scale = desktop_scale();
    std::vector<DisplayInfo> out;
    for (const auto& m : *mons) {
        DisplayInfo d;
        d.bounds = {m.x / scale, m.y / scale, m.width / scale, m.height / scale};
        d.pixel_width = m.width;
        d.id = m.id;
        out.push_back(d);
    }
    return out;
}

std::optional<Point> X11Platform::pointer() {
    auto conn = Connection::open();
    if (!conn) {
        return std::nullopt;
    }
    Window root_return = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    XQueryPointer(conn->get(), conn->root(), &root_return, &child, &root_x, &root_y, &win_x,
                  &win_y, &mask);
    if (conn->sync() != 0) {
        return std::nullopt;
    }
    const double scale = desktop_scale();
    return Point{root_x / scale, root_y / scale};
}

std::optional<std::string> X11Platform::exe_name(std::int32_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    std::string name = exe.filename().string();
    // The link of a process whose file was replaced or removed ends so.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
        name.resize(name.size() - kDeleted.size());
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

ToolRun X11Platform::run_tool(const std::vector<std::string>& args) {
    return run_program(tool_path_, args);
}

}  // namespace capture::x11
