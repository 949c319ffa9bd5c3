#include "permission/linux/checks.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/owned.h"

namespace permission::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// How long one question about accessibility may take in all, connections
// included: the pages and the setup ask on the main thread, where a bus that
// is slow or stuck must not hold the program up for longer.
constexpr auto kBudget = std::chrono::milliseconds(1000);

// The session bus address without starting a bus: the environment's, else
// the per-user socket in the runtime folder.
std::string session_bus_address() {
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            gchar* escaped = g_dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + escaped;
            g_free(escaped);
            return address;
        }
    }
    return {};
}

// One reference to a connection, and to a value.
using Connection = util::Owned<GDBusConnection, g_object_unref>;
using Variant = util::Owned<GVariant, g_variant_unref>;

// Another reference to `conn`.
Connection share(GDBusConnection* conn) {
    return Connection(G_DBUS_CONNECTION(g_object_ref(conn)));
}

// One connection being made, on a thread of its own: a bus that accepts the
// socket but does not go on can hold the handshake up without a time limit.
struct Attempt {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    Connection conn;  // set once, before `done`
    std::string error;
};

void connect(const std::shared_ptr<Attempt>& attempt, const std::string& address) {
    GError* e = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    std::lock_guard lock(attempt->mutex);
    attempt->conn = Connection(conn);
    if (e) {
        attempt->error = e->message;
        g_error_free(e);
    }
    attempt->done = true;
    attempt->finished.notify_all();
}

// A private connection to one message bus, kept for the next question while
// it stays open. A connection is safe to share: calls from several threads
// each wait for their own reply.
class BusLink {
public:
    // An open connection to `address`: the kept one, or one made before
    // `deadline`. When none is ready in time, `error` says why; a connection
    // still being made is waited for again by the next caller, so a stuck bus
    // ties up one thread, not one per question.
    Connection get(const std::string& address, Clock::time_point deadline, std::string& error) {
        std::shared_ptr<Attempt> attempt;
        {
            std::lock_guard lock(mutex_);
            if (address != address_) {
                forget();
                address_ = address;
            }
            if (conn_ && g_dbus_connection_is_closed(conn_.get())) forget();
            if (conn_) return share(conn_.get());
            if (!attempt_) {
                auto fresh = std::make_shared<Attempt>();
                try {
                    std::thread(connect, fresh, address).detach();
                } catch (const std::system_error& e) {
                    error = e.what();
                    return {};
                }
                attempt_ = std::move(fresh);
            }
            attempt = attempt_;
        }
        {
            std::unique_lock lock(attempt->mutex);
            if (!attempt->finished.wait_until(lock, deadline, [&] { return attempt->done; })) {
                error = "no answer in time";
                return {};
            }
        }
        std::lock_guard lock(mutex_);
        if (attempt_ == attempt) {
            // Made, or failed: a failed attempt is not kept, the next
            // question tries again.
            attempt_.reset();
            if (attempt->conn) conn_ = share(attempt->conn.get());
        }
        if (!attempt->conn) {
            error = attempt->error;
            return {};
        }
        return share(attempt->conn.get());
    }

private:
    void forget() {
        conn_.reset();
        attempt_.reset();
    }

    std::mutex mutex_;
    std::string address_;
    Connection conn_;
    std::shared_ptr<Attempt> attempt_;
};

// Never destroyed: a connection thread may outlive `main`.
BusLink& session_link() {
    static BusLink* link = new BusLink;
    return *link;
}
BusLink& accessibility_link() {
    static BusLink* link = new BusLink;
    return *link;
}

// The reply of a method call made before `deadline`, or null with the reason
// in `error`.
Variant call(const Connection& bus, const char* dest, const char* path, const char* iface,
             const char* method, GVariant* args, const char* reply_type,
             Clock::time_point deadline, std::string& error) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        Variant dropped{args ? g_variant_ref_sink(args) : nullptr};
        error = "no answer in time";
        return nullptr;
    }
    GError* e = nullptr;
    Variant reply{g_dbus_connection_call_sync(
        bus.get(), dest, path, iface, method, args, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(left), nullptr, &e)};
    if (e) {
        gchar* remote = g_dbus_error_get_remote_error(e);
        if (remote) g_dbus_error_strip_remote_error(e);
        error = e->message;
        g_free(remote);
        g_error_free(e);
    }
    return reply;
}

// The session bus, within `deadline`; "no session bus" when there is none or
// it cannot be reached.
Connection session_bus(Clock::time_point deadline, std::string& error) {
    const std::string address = session_bus_address();
    if (address.empty()) {
        error = "no session bus";
        return {};
    }
    Connection bus = session_link().get(address, deadline, error);
    if (!bus) error = "no session bus";
    return bus;
}

// The accessibility bus's address when org.a11y.Status IsEnabled is true and
// the bus answers, all before `deadline`; otherwise why not.
util::Expected<std::string, std::string> usable_accessibility_bus(const Connection& session,
                                                                 Clock::time_point deadline) {
    std::string error;
    Variant reply =
        call(session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)", deadline, error);
    if (!reply) return util::unexpected(error);
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    const Variant value{inner};
    const bool enabled = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(value.get());
    if (!enabled) return util::unexpected(std::string("it is still off"));

    reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                 "(s)", deadline, error);
    if (!reply) return util::unexpected(error);
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    std::string address = text ? text : "";

    // The bus answers when a client can connect to it and it answers a
    // question: a kept connection may lead to a bus that stopped answering.
    const std::string silent = "the accessibility bus does not answer";
    if (address.empty()) return util::unexpected(silent);
    Connection a11y = accessibility_link().get(address, deadline, error);
    if (!a11y) return util::unexpected(silent);
    reply = call(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetId", nullptr, "(s)", deadline, error);
    if (!reply) return util::unexpected(silent);
    return address;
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
    const auto deadline = Clock::now() + kBudget;
    std::string error;
    Connection session = session_bus(deadline, error);
    if (!session) return std::nullopt;
    auto address = usable_accessibility_bus(session, deadline);
    if (!address) return std::nullopt;
    return *address;
}

bool accessibility_enabled() { return accessibility_bus_address().has_value(); }

util::Expected<void, std::string> enable_accessibility() {
    const std::string prefix = "Could not turn on accessibility support: ";
    auto deadline = Clock::now() + kBudget;
    std::string error;
    Connection session = session_bus(deadline, error);
    if (!session) return util::unexpected(prefix + error);
    Variant reply = call(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), "()",
        deadline, error);
    if (!reply) return util::unexpected(prefix + error);
    // Written is not yet on: the guide ends only once it sees the bus answer,
    // and a bus that never does would leave the page waiting with no word.
    deadline = Clock::now() + kBudget;
    auto usable = usable_accessibility_bus(session, deadline);
    if (!usable) return util::unexpected(prefix + usable.error());
    return {};
}

PaneCommands gnome_settings_panes() {
    // Asking the running (or D-Bus-started) Settings to show the page returns
    // at once; running the settings binary itself would block until its
    // window is closed when no copy runs yet.
    auto launch = [](const char* page) {
        return std::vector<std::string>{"gapplication", "action", "org.gnome.Settings",
                                        "launch-panel",
                                        std::string("('") + page + "', @av [])"};
    };
    return {launch("privacy"), launch("universal-access")};
}

Platform platform() {
    // No window list: on X11 every client reads every window's title, so a
    // title seen says nothing about whether the screen may be read.
    Platform p;
    p.preflight = screen_capture_preflight;
    p.trusted = accessibility_enabled;
    p.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
    p.panes = gnome_settings_panes();
    p.enable_accessibility = enable_accessibility;
    return p;
}

}  // namespace permission::desktop
