#include "capture/x11/x11_platform.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capture/x11/client_pids.h"
#include "capture/x11/compound_text.h"
#include "capture/x11/monitors.h"
#include "capture/x11/xcb_connection.h"
#include "util/linux/small_file.h"

#ifndef TAMBERLYN_LIBEXEC_DIR
#define TAMBERLYN_LIBEXEC_DIR "libexec/tamberlyn-screenshot"
#endif

namespace fs = std::filesystem;

namespace capture::x11 {

namespace {

enum AtomIndex {
    kClientListStacking,
    kSupportingWmCheck,
    kWmName,
    kUtf8String,
    kCompoundText,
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
    "_NET_WM_NAME",
    "UTF8_STRING",
    "COMPOUND_TEXT",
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

using Atoms = std::array<xcb_atom_t, kAtomCount>;

// How much of a property is read, in 32-bit units: lists of windows, atoms
// and cardinals; WM_CLASS; the titles (_NET_WM_NAME, WM_NAME): 16 MiB, far
// above any title a program means to show, yet bounded, since every window
// list reads the title of every window and any client can set one.
constexpr std::uint32_t kListLength = 1u << 20;
constexpr std::uint32_t kTextLength = 1000000;
constexpr std::uint32_t kTitleLength = 1u << 22;

using PropertyAnswer = Answer<xcb_get_property_reply_t>;

std::optional<Atoms> intern_atoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                     kAtomNames[i]);
    }
    Atoms atoms{};
    bool ok = true;
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        auto a = answer(c, xcb_intern_atom_reply, cookies[i]);
        if (a) {
            atoms[i] = a->atom;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    return atoms;
}

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                       xcb_atom_t type, std::uint32_t length) {
    return xcb_get_property(c, 0, w, property, type, 0, length);
}

PropertyAnswer get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                            xcb_atom_t type, std::uint32_t length) {
    return answer(c, xcb_get_property_reply, ask_property(c, w, property, type, length));
}

// The 32-bit items of a property that has the wanted type; none when it is
// missing or of another type or item size.
std::optional<std::vector<std::uint32_t>> items32(const PropertyAnswer& p, xcb_atom_t type) {
    if (!p || p->type != type || p->format != 32) {
        return std::nullopt;
    }
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(p.reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(p.reply.get())) / 4;
    return std::vector<std::uint32_t>(items, items + count);
}

// The bytes of an 8-bit property of the wanted type (any type for
// XCB_GET_PROPERTY_TYPE_ANY); none when it is missing or of another type.
std::optional<std::string> bytes8(const PropertyAnswer& p, xcb_atom_t type) {
    if (!p || p->type == XCB_NONE || p->format != 8 ||
        (type != XCB_GET_PROPERTY_TYPE_ANY && p->type != type)) {
        return std::nullopt;
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(p.reply.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(p.reply.get()));
    return std::string(data, length);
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

// _NET_WM_NAME, else WM_NAME in its own encoding; none when neither is set.
std::optional<std::string> window_title(const Atoms& atoms, const PropertyAnswer& net_name,
                                        const PropertyAnswer& name) {
    if (auto title = bytes8(net_name, atoms[kUtf8String])) {
        return title;
    }
    if (!name || name->type == XCB_NONE) {
        return std::nullopt;
    }
    auto bytes = bytes8(name, XCB_GET_PROPERTY_TYPE_ANY);
    if (!bytes) {
        return std::nullopt;  // not 8-bit text
    }
    if (name->type == XCB_ATOM_STRING) {
        return latin1_to_utf8(*bytes);
    }
    if (name->type == atoms[kCompoundText]) {
        if (auto text = compound_text_to_utf8(*bytes)) {
            return text;
        }
    }
    return bytes;  // UTF8_STRING, or bytes of an encoding we cannot read
}

// The kernel's name of the process: its first line.
std::optional<std::string> read_comm(std::int32_t pid) {
    auto bytes = util::read_small_file("/proc/" + std::to_string(pid) + "/comm", 4096);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes->substr(0, bytes->find('\n'));
}

// The class part of WM_CLASS (the text after the first NUL, up to the next),
// else the process's command name, else empty.
std::string window_owner(const PropertyAnswer& wm_class, std::int32_t pid) {
    std::string owner;
    if (auto bytes = bytes8(wm_class, XCB_ATOM_STRING)) {
        const std::size_t end_of_name = bytes->find('\0');
        if (end_of_name != std::string::npos) {
            const std::string rest = bytes->substr(end_of_name + 1);
            owner = rest.substr(0, rest.find('\0'));
        }
    }
    if (owner.empty()) {
        owner = read_comm(pid).value_or("");
    }
    return owner;
}

std::int32_t window_layer(const Atoms& atoms, const PropertyAnswer& type_prop,
                          const PropertyAnswer& state_prop, bool& desktop) {
    desktop = false;
    std::int32_t layer = kNormalLayer;
    if (auto types = items32(type_prop, XCB_ATOM_ATOM)) {
        for (std::uint32_t t : *types) {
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
        if (auto states = items32(state_prop, XCB_ATOM_ATOM)) {
            if (std::find(states->begin(), states->end(), atoms[kWmStateAbove]) != states->end()) {
                layer = kKeptAboveLayer;
            }
        }
    }
    return layer;
}

// The window manager's stacking list when a live EWMH window manager keeps
// one, else the root window's children; bottom to top. None when the root
// window's children cannot be read.
std::optional<std::vector<xcb_window_t>> stacking_order(XcbConnection& conn, const Atoms& atoms) {
    xcb_connection_t* c = conn.get();
    const xcb_window_t root = conn.root();
    // A window manager that has gone leaves its check window's id behind:
    // reading that window then fails, and the root's children are used.
    auto check = items32(get_property(c, root, atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 1),
                         XCB_ATOM_WINDOW);
    if (check && !check->empty()) {
        const xcb_window_t wm = (*check)[0];
        auto self = items32(get_property(c, wm, atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 1),
                            XCB_ATOM_WINDOW);
        if (self && !self->empty() && (*self)[0] == wm) {
            if (auto list = items32(get_property(c, root, atoms[kClientListStacking],
                                                 XCB_ATOM_WINDOW, kListLength),
                                    XCB_ATOM_WINDOW)) {
                return list;
            }
        }
    }
    auto tree = answer(c, xcb_query_tree_reply, xcb_query_tree(c, root));
    if (!tree) {
        return std::nullopt;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
    return std::vector<xcb_window_t>(children,
                                     children + xcb_query_tree_children_length(tree.reply.get()));
}

// Everything the list needs to know of one window, asked for at once; the
// server answers each request on its own.
struct WindowQuestions {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t type, state, wm_class, net_name, name;
};

struct WindowAnswers {
    Answer<xcb_get_window_attributes_reply_t> attributes;
    Answer<xcb_get_geometry_reply_t> geometry;
    Answer<xcb_translate_coordinates_reply_t> position;
    PropertyAnswer type, state, wm_class, net_name, name;

    // A window destroyed while it is read answers some requests and fails
    // the rest; what it did answer is not the whole window any more.
    bool complete() const {
        return attributes && geometry && position && type && state && wm_class && net_name &&
               name;
    }
};

WindowQuestions ask(xcb_connection_t* c, const Atoms& atoms, xcb_window_t root, xcb_window_t w) {
    WindowQuestions q;
    q.attributes = xcb_get_window_attributes(c, w);
    q.geometry = xcb_get_geometry(c, w);
    q.position = xcb_translate_coordinates(c, w, root, 0, 0);
    q.type = ask_property(c, w, atoms[kWmWindowType], XCB_ATOM_ATOM, kListLength);
    q.state = ask_property(c, w, atoms[kWmState], XCB_ATOM_ATOM, kListLength);
    q.wm_class = ask_property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kTextLength);
    q.net_name = ask_property(c, w, atoms[kWmName], atoms[kUtf8String], kTitleLength);
    q.name = ask_property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleLength);
    return q;
}

WindowAnswers collect(xcb_connection_t* c, const WindowQuestions& q) {
    WindowAnswers a;
    a.attributes = answer(c, xcb_get_window_attributes_reply, q.attributes);
    a.geometry = answer(c, xcb_get_geometry_reply, q.geometry);
    a.position = answer(c, xcb_translate_coordinates_reply, q.position);
    a.type = answer(c, xcb_get_property_reply, q.type);
    a.state = answer(c, xcb_get_property_reply, q.state);
    a.wm_class = answer(c, xcb_get_property_reply, q.wm_class);
    a.net_name = answer(c, xcb_get_property_reply, q.net_name);
    a.name = answer(c, xcb_get_property_reply, q.name);
    return a;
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
    auto conn = XcbConnection::open();
    if (!conn) {
        return util::unexpected(std::string("XOpenDisplay returned null"));
    }
    const auto lost = [] {
        return util::unexpected(std::string("the X server connection was lost"));
    };
    xcb_connection_t* c = conn->get();
    prefetch_client_ids(c);
    auto atoms = intern_atoms(c);
    if (!atoms) {
        if (conn->broken()) return lost();
        return util::unexpected(std::string("XInternAtoms failed"));
    }
    auto order = stacking_order(*conn, *atoms);
    if (!order) {
        if (conn->broken()) return lost();
        return util::unexpected(std::string("XQueryTree returned null"));
    }
    const double scale = desktop_scale();
    const bool on_screen_only = (options & kOnScreenOnly) != 0;
    const bool exclude_desktop = (options & kExcludeDesktopElements) != 0;

    // Every question is sent before the first answer is awaited, so the list
    // costs one round trip to the server however many windows there are.
    std::vector<WindowQuestions> questions;
    questions.reserve(order->size());
    for (xcb_window_t w : *order) {
        questions.push_back(ask(c, *atoms, conn->root(), w));
    }
    // The windows' processes, as the server knows their clients: one request.
    const ClientPids pids = collect_client_pids(c, ask_client_pids(c, *order));

    std::vector<WindowRecord> out;
    // Front to back: the stacking order read from its top.
    for (std::size_t i = order->size(); i-- > 0;) {
        const xcb_window_t w = (*order)[i];
        const WindowAnswers a = collect(c, questions[i]);
        if (!a.complete()) {
            continue;  // gone meanwhile
        }
        if (a.attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;  // nothing to see
        }
        if (on_screen_only && a.attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        // A window whose client the server cannot name a process for.
        const auto pid = pids.of(w);
        if (!pid) {
            continue;
        }
        bool desktop = false;
        const std::int32_t layer = window_layer(*atoms, a.type, a.state, desktop);
        if (exclude_desktop && desktop) {
            continue;
        }
        if (!a.position->same_screen) {
            continue;
        }
        WindowRecord rec;
        rec.pid = *pid;
        rec.owner = window_owner(a.wm_class, rec.pid);
        rec.title = window_title(*atoms, a.net_name, a.name);
        rec.bounds = {a.position->dst_x / scale, a.position->dst_y / scale,
                      a.geometry->width / scale, a.geometry->height / scale};
        rec.number = static_cast<std::uint32_t>(w);
        rec.layer = layer;
        out.push_back(std::move(rec));
    }
    if (conn->broken()) {
        return lost();
    }
    return out;
}

util::Expected<std::vector<DisplayInfo>, std::int32_t> X11Platform::active_displays() {
    auto conn = XcbConnection::open();
    if (!conn) {
        return util::unexpected(std::int32_t{-1});
    }
    auto mons = monitors(conn->get(), conn->root());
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
    auto conn = XcbConnection::open();
    if (!conn) {
        return std::nullopt;
    }
    auto where = answer(conn->get(), xcb_query_pointer_reply,
                        xcb_query_pointer(conn->get(), conn->root()));
    if (!where) {
        return std::nullopt;
    }
    const double scale = desktop_scale();
    return Point{where->root_x / scale, where->root_y / scale};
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

std::unique_ptr<WaitingTool> X11Platform::start_tool(const std::vector<std::string>& args) {
    std::vector<std::string> waiting{"-w"};
    waiting.insert(waiting.end(), args.begin(), args.end());
    return start_waiting_program(tool_path_, waiting);
}

std::int32_t X11Platform::own_pid() { return static_cast<std::int32_t>(getpid()); }

util::Expected<std::string, std::string> X11Platform::take_tool_output(const std::string& path) {
    return take_file(path);
}

}  // namespace capture::x11
