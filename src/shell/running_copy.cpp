// The running copy's X selection, the bus connection its window names, and
// the request a later start sends there.
#include "shell/running_copy.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace shell {

namespace {

constexpr const char* kPath = "/org/tamberlyn/screenshot/RunningCopy";
constexpr const char* kInterface = "org.tamberlyn.screenshot.RunningCopy";
constexpr const char* kShowSettings = "ShowSettings";
constexpr const char* kIntrospection =
    "<node><interface name='org.tamberlyn.screenshot.RunningCopy'>"
    "<method name='ShowSettings'/></interface></node>";

// How often a start tries again when the holder went away between the look
// at the selection and the request; the X server may not have seen a killed
// holder's connection close yet, so the tries are spaced out, 25 ms before
// the second and twice as long before each one after it.
constexpr int kAttempts = 5;
constexpr gulong kFirstPauseUs = 25'000;

// The place on the holder's window is a few dozen bytes; at most this many
// 32-bit units of it are read.
constexpr uint32_t kPlaceUnits = 64;

std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// --- the session bus ----------------------------------------------------------------------------

struct Close {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};
using Bus = std::unique_ptr<GDBusConnection, Close>;

// A connection of this process's own, not the shared one of GIO: the object
// is offered on it alone, and the unique name it stands under is gone when
// it closes.
util::Expected<Bus, std::string> connect_bus() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        return util::unexpected("the session bus cannot be reached: " + take_message(error));
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) return util::unexpected("the session bus cannot be reached: " + take_message(error));
    return Bus(bus);
}

// The request to the copy at `place_text`. `gone`: the holder left the bus
// before it answered, so the selection may be free now.
struct Asked {
    bool delivered = false;
    bool gone = false;
    std::string error;
};

Asked ask_at(const std::string& place_text, int timeout_ms) {
    auto place = parse_bus_place(place_text);
    if (!place) {
        return Asked{false, false,
                     "the running copy cannot be reached: its window names no bus connection"};
    }
    auto bus = connect_bus();
    if (!bus) return Asked{false, false, std::move(bus.error())};
    if (place->guid != g_dbus_connection_get_guid(bus->get())) {
        return Asked{false, false,
                     "the running copy cannot be reached: it is on another session bus"};
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), place->name.c_str(), kPath, kInterface, kShowSettings, nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
        return Asked{true, false, {}};
    }
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    if (error) g_dbus_error_strip_remote_error(error);
    return Asked{false, gone, "the running copy did not answer: " + take_message(error)};
}

// --- the X server -------------------------------------------------------------------------------

struct Disconnect {
    void operator()(xcb_connection_t* x) const { xcb_disconnect(x); }
};
using XLink = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// A connection of its own, apart from GDK's: the selection lives exactly as
// long as it, and its errors come back here as values instead of going to
// the process's Xlib error handler.
struct X {
    XLink link;
    xcb_window_t root = 0;
    xcb_atom_t selection = 0;
};

std::string x_error(const std::string& what, xcb_generic_error_t* error) {
    std::string text = what;
    if (error) {
        text += " (X error " + std::to_string(error->error_code) + ")";
        std::free(error);
    } else {
        text += " (the X server closed the connection)";
    }
    return text;
}

util::Expected<X, std::string> connect_x(const std::string& selection) {
    int screen = 0;
    X x;
    x.link.reset(xcb_connect(nullptr, &screen));
    // A failed connection reports an error and must still be disconnected.
    if (xcb_connection_has_error(x.link.get())) {
        return util::unexpected(std::string("the X display cannot be reached"));
    }
    xcb_connection_t* c = x.link.get();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem > 0 && i < screen; ++i) xcb_screen_next(&it);
    if (it.rem <= 0) return util::unexpected(std::string("the X display has no such screen"));
    x.root = it.data->root;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(selection.size()), selection.data()),
        &error));
    if (!atom) return util::unexpected(x_error("cannot name the selection", error));
    x.selection = atom->atom;
    return x;
}

// What the X server says of the selection at one moment.
struct Look {
    bool ours = false;
    bool held = false;
    std::string place;  // the holder's, when another client holds it
};

util::Expected<xcb_window_t, std::string> selection_owner(const X& x) {
    xcb_connection_t* c = x.link.get();
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x.selection), &error));
    if (!owner) return util::unexpected(x_error("cannot ask for the selection's owner", error));
    return owner->owner;
}

// A window that is never shown, whose property (named like the selection)
// says where the copy answers. Returns the server time of the property's
// change, the time the selection is taken at: taken under the grab, it is
// later than any earlier owner's.
util::Expected<xcb_timestamp_t, std::string> make_window(const X& x, xcb_window_t window,
                                                         const std::string& place) {
    xcb_connection_t* c = x.link.get();
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, window, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.selection, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(place.size()), place.data());
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        Reply<xcb_generic_event_t> owned(event);
        if (event->response_type == 0) {
            owned.release();
            return util::unexpected(x_error("cannot make the running copy's window",
                                            reinterpret_cast<xcb_generic_error_t*>(event)));
        }
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (changed->window == window) return changed->time;
        }
    }
    return util::unexpected(x_error("cannot make the running copy's window", nullptr));
}

// `place` null: only looks.
util::Expected<Look, std::string> look_under_grab(const X& x, const std::string* place) {
    xcb_connection_t* c = x.link.get();
    auto owner = selection_owner(x);
    if (!owner) return util::unexpected(std::move(owner.error()));
    if (*owner == XCB_NONE && place) {
        const xcb_window_t window = xcb_generate_id(c);
        auto time = make_window(x, window, *place);
        if (!time) return util::unexpected(std::move(time.error()));
        xcb_set_selection_owner(c, window, x.selection, *time);
        owner = selection_owner(x);
        if (!owner) return util::unexpected(std::move(owner.error()));
        if (*owner == window) return Look{true, false, {}};
        return util::unexpected(std::string("the X server did not give the selection"));
    }
    if (*owner == XCB_NONE) return Look{};
    // Read under the same grab: the owner's window is there and is the one
    // that holds the selection.
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, *owner, x.selection, XCB_ATOM_STRING, 0, kPlaceUnits), &error));
    if (!property) return util::unexpected(x_error("cannot read the running copy's window", error));
    Look look{false, true, {}};
    if (property->format == 8 && property->bytes_after == 0) {
        look.place.assign(static_cast<const char*>(xcb_get_property_value(property.get())),
                          static_cast<size_t>(xcb_get_property_value_length(property.get())));
    }
    return look;
}

// Looks at the selection, and with `place` takes it when nobody holds it,
// with the server grabbed, so that of two starts at the same moment exactly
// one finds it free.
util::Expected<Look, std::string> look(const X& x, const std::string* place) {
    xcb_connection_t* c = x.link.get();
    xcb_grab_server(c);
    auto seen = look_under_grab(x, place);
    xcb_ungrab_server(c);
    xcb_flush(c);
    return seen;
}

// Another client asking for the selection's contents is told there are none
// at once, rather than left to wait for an answer.
void refuse(xcb_connection_t* c, const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
}

void handle(xcb_connection_t* c, xcb_generic_event_t* event) {
    Reply<xcb_generic_event_t> owned(event);
    if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        refuse(c, *reinterpret_cast<xcb_selection_request_event_t*>(event));
    }
}

}  // namespace

std::string running_copy_selection(std::string_view app_id, unsigned uid) {
    return std::string(app_id) + ".u" + std::to_string(uid);
}

std::string bus_place_text(const BusPlace& place) { return place.guid + " " + place.name; }

std::optional<BusPlace> parse_bus_place(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    BusPlace place{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
    if (!g_dbus_is_guid(place.guid.c_str()) || !g_dbus_is_unique_name(place.name.c_str())) {
        return std::nullopt;
    }
    return place;
}

struct RunningCopyParts {
    Bus bus;
    guint object = 0;
    std::function<void()> on_show;
    X x;
    guint watch = 0;

    ~RunningCopyParts() {
        if (watch) g_source_remove(watch);
        // Lets go of the selection first: a new start may take it now.
        x.link.reset();
        if (object) g_dbus_connection_unregister_object(bus.get(), object);
    }

    // Answers what the X server sent to the selection's window; false once
    // the connection is lost.
    static bool drain(xcb_connection_t* c) {
        // Writing may read what the server sent meanwhile into the queue,
        // where the descriptor no longer shows it: drain until both are empty.
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) handle(c, event);
            xcb_flush(c);
            xcb_generic_event_t* queued = xcb_poll_for_queued_event(c);
            if (!queued) break;
            handle(c, queued);
        }
        return !xcb_connection_has_error(c);
    }

    static gboolean on_x(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<RunningCopyParts*>(data);
        if (drain(self->x.link.get())) return G_SOURCE_CONTINUE;
        self->watch = 0;
        return G_SOURCE_REMOVE;
    }
};

RunningCopy::RunningCopy(std::unique_ptr<RunningCopyParts> parts) : parts_(std::move(parts)) {}

RunningCopy::~RunningCopy() = default;

namespace {

// One look at the selection; with `on_show`, a claim of it when it is free.
struct Attempt {
    std::unique_ptr<RunningCopy> claim;
    bool held = false;
    std::string place;
};

util::Expected<Attempt, std::string> attempt(const std::string& selection,
                                             const std::function<void()>* on_show) {
    if (!on_show) {
        auto x = connect_x(selection);
        if (!x) return util::unexpected(std::move(x.error()));
        auto seen = look(*x, nullptr);
        if (!seen) return util::unexpected(std::move(seen.error()));
        return Attempt{nullptr, seen->held, std::move(seen->place)};
    }

    auto parts = std::make_unique<RunningCopyParts>();
    auto bus = connect_bus();
    if (!bus) return util::unexpected(std::move(bus.error()));
    parts->bus = std::move(*bus);
    parts->on_show = *on_show;

    // The request is answered as soon as the selection is ours: the object
    // is offered before the window names it.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<RunningCopyParts*>(data);
            if (self->on_show) self->on_show();
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    GError* error = nullptr;
    parts->object = g_dbus_connection_register_object(parts->bus.get(), kPath, node->interfaces[0],
                                                      &vtable, parts.get(), nullptr, &error);
    if (!parts->object) {
        return util::unexpected("cannot offer the running copy: " + take_message(error));
    }
    const std::string place = bus_place_text(BusPlace{
        g_dbus_connection_get_guid(parts->bus.get()),
        g_dbus_connection_get_unique_name(parts->bus.get())});

    auto x = connect_x(selection);
    if (!x) return util::unexpected(std::move(x.error()));
    parts->x = std::move(*x);
    xcb_connection_t* c = parts->x.link.get();
    auto seen = look(parts->x, &place);
    if (!seen) return util::unexpected(std::move(seen.error()));
    if (!seen->ours) return Attempt{nullptr, seen->held, std::move(seen->place)};

    // What came in with the replies waits in the queue already.
    if (RunningCopyParts::drain(c)) {
        parts->watch =
            g_unix_fd_add(xcb_get_file_descriptor(c),
                          static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &RunningCopyParts::on_x, parts.get());
    }
    return Attempt{std::make_unique<RunningCopy>(std::move(parts)), false, {}};
}

}  // namespace

util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_running_copy(
    const std::string& selection, std::function<void()> on_show) {
    auto got = attempt(selection, &on_show);
    if (!got) return util::unexpected(std::move(got.error()));
    return std::move(got->claim);
}

app::Status ask_running_copy(const std::string& selection, int timeout_ms) {
    auto got = attempt(selection, nullptr);
    if (!got) return util::unexpected(std::move(got.error()));
    if (!got->held) {
        return util::unexpected(std::string("no running copy on this X display to ask"));
    }
    Asked asked = ask_at(got->place, timeout_ms);
    if (!asked.delivered) return util::unexpected(std::move(asked.error));
    return {};
}

util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_or_ask(
    const std::string& selection, std::function<void()> on_show, int timeout_ms) {
    std::string last;
    gulong pause = kFirstPauseUs;
    for (int attempt_no = 0; attempt_no < kAttempts; ++attempt_no) {
        if (attempt_no > 0) {
            g_usleep(pause);
            pause *= 2;
        }
        auto got = attempt(selection, &on_show);
        if (!got) return util::unexpected(std::move(got.error()));
        if (got->claim) return std::move(got->claim);
        Asked asked = ask_at(got->place, timeout_ms);
        if (asked.delivered) return std::unique_ptr<RunningCopy>();
        if (!asked.gone) return util::unexpected(std::move(asked.error));
        last = std::move(asked.error);
    }
    return util::unexpected(std::move(last));
}

}  // namespace shell
