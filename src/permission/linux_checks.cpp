/*
 * Answers the X11 desktop's permission questions. Screen reading is tested by fetching one
 * root-window pixel over xcb, and accessibility is tested over D-Bus. `Bus` owns a private GDBus
 * connection that is opened in its constructor and closed in its destructor. Each question opens a
 * fresh session connection, reads or sets org.a11y.Status IsEnabled, and for the check also
 * connects to the accessibility bus whose address the session bus reports. `platform` bundles
 * these tests, the process id and the GNOME Settings commands with the caller's window list.
 */
#include "permission/linux_checks.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace permission::desktop {
namespace {

// How long one D-Bus call may take; starting the accessibility bus on the
// first call takes a moment.
constexpr int kCallTimeoutMs = 5000;

// The session bus address without starting a bus: the environment's, else
// the per-user socket in the runtime folder.
std::string session_bus_address() {
    // A set, non-empty environment address wins.
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        // Only an existing socket counts, and nothing is started when it is absent.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            // The path is escaped to fit D-Bus address syntax.
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    // An empty result means no bus, and a `Bus` built from it stays unconnected.
    return {};
}

// A private connection to a message bus, closed and dropped with the object.
class Bus {
public:
    explicit Bus(const std::string& address) {
        if (address.empty()) return;
        // Connection errors are dropped, and `conn_` stays null on failure, which `operator bool`
        // reports. The flags authenticate as a client and perform the message-bus hello.
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Bus() {
        if (!conn_) return;
        // The connection is closed synchronously before the reference is dropped, so it ends with
        // the object.
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    explicit operator bool() const { return conn_ != nullptr; }

    // The reply of a method call, or null; `error` (when given) gets the
    // reason of a failed call.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args, const char* reply_type, std::string* error = nullptr) {
        GError* e = nullptr;
        // The caller owns a non-null reply, and the call waits at most `kCallTimeoutMs`.
        GVariant* reply = g_dbus_connection_call_sync(conn_, dest, path, iface, method, args,
                                                      G_VARIANT_TYPE(reply_type),
                                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                      nullptr, &e);
        if (e) {
            if (error) {
                gchar* remote = g_dbus_error_get_remote_error(e);
                // The remote error name is stripped so `error` holds only the message text.
                if (remote) g_dbus_error_strip_remote_error(e);
                *error = e->message;
                g_free(remote);
            }
            g_error_free(e);
        }
        return reply;
    }

private:
    GDBusConnection* conn_ = nullptr;
};

// The result is true only when the Get succeeds and the value is a boolean true. A failed call or
// any other type gives false.
bool a11y_status_enabled(Bus& session) {
    GVariant* reply =
        session.call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)");
    if (!reply) return false;
    GVariant* value = nullptr;
    // "(v)" hands out a new reference to the inner value, which is released below.
    g_variant_get(reply, "(v)", &value);
    const bool enabled =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

std::string a11y_bus_address(Bus& session) {
    GVariant* reply =
        session.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
    if (!reply) return {};
    const gchar* address = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &address);
    std::string out = address ? address : "";
    g_variant_unref(reply);
    return out;
}

}  // namespace

bool screen_capture_preflight() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    bool readable = false;
    if (!xcb_connection_has_error(conn)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
        if (it.rem > 0) {
            xcb_get_image_cookie_t cookie = xcb_get_image(
                conn, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u);
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(conn, cookie, &error);
            readable = reply != nullptr && error == nullptr;
            std::free(reply);
            std::free(error);
        }
    }
    xcb_disconnect(conn);
    return readable;
}

std::optional<std::string> accessibility_bus_address() {
    // An empty session address yields an unconnected `Bus`, which returns nullopt here.
    Bus session(session_bus_address());
    if (!session || !a11y_status_enabled(session)) return std::nullopt;
    // The bus answers when a client can connect to it and say hello.
    std::string address = a11y_bus_address(session);
    // The temporary connection opens and closes at once, and an empty address fails this test as
    // well.
    if (!Bus(address)) return std::nullopt;
    return address;
}

bool accessibility_enabled() { return accessibility_bus_address().has_value(); }

util::Expected<void, std::string> enable_accessibility() {
    const std::string prefix = "Could not turn on accessibility support: ";
    Bus session(session_bus_address());
    // "no session bus" covers both a missing address and a failed connection.
    if (!session) return util::unexpected(prefix + "no session bus");
    std::string error;
    GVariant* reply = session.call(
        "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), "()",
        &error);
    // The reply carries no data and is only released.
    if (!reply) return util::unexpected(prefix + error);
    g_variant_unref(reply);
    // Success means only that the Set was accepted, and the accessibility bus is not checked here.
    return {};
}

PaneCommands gnome_settings_panes() {
    // Asking the running (or D-Bus-started) Settings to show the page returns
    // at once; running the settings binary itself would block until its
    // window is closed when no copy runs yet.
    auto launch = [](const char* page) {
        // This is the argv of a gapplication call, and the last element is the GVariant text of a
        // tuple holding the page name and an empty `av`.
        return std::vector<std::string>{"gapplication", "action", "org.gnome.Settings",
                                        "launch-panel",
                                        std::string("('") + page + "', @av [])"};
    };
    // The Privacy page comes first and the Accessibility page second.
    return {launch("privacy"), launch("universal-access")};
}

Platform platform(WindowList window_list) {
    Platform p;
    // The window list comes from the caller and is moved in.
    p.window_list = std::move(window_list);
    p.preflight = screen_capture_preflight;
    p.trusted = accessibility_enabled;
    p.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
    p.panes = gnome_settings_panes();
    p.enable_accessibility = enable_accessibility;
    return p;
}

}  // namespace permission::desktop
