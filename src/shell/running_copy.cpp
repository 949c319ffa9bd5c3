// The running copy's name on the session bus, and the request a later start
// sends to it.
#include "shell/running_copy.h"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

namespace shell {

namespace {

constexpr const char* kPath = "/org/tamberlyn/screenshot/RunningCopy";
constexpr const char* kInterface = "org.tamberlyn.screenshot.RunningCopy";
constexpr const char* kShowSettings = "ShowSettings";
constexpr const char* kIntrospection =
    "<node><interface name='org.tamberlyn.screenshot.RunningCopy'>"
    "<method name='ShowSettings'/></interface></node>";

// RequestName: fail rather than wait in the queue for the name.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kExists = 3;

// How often a start tries again when the holder went away between the
// claim and the request.
constexpr int kAttempts = 5;

std::string take_message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

struct Close {
    void operator()(GDBusConnection* bus) const {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
};
using Bus = std::unique_ptr<GDBusConnection, Close>;

// A connection of this process's own, not the shared one of GIO: the name
// lives exactly as long as this connection.
util::Expected<Bus, std::string> connect() {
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

// The request to the holder of `name`. `gone`: the holder left the bus
// before it answered, so the name may be free now.
struct Asked {
    bool delivered = false;
    bool gone = false;
    std::string error;
};

Asked ask(const std::string& name, int timeout_ms) {
    auto bus = connect();
    if (!bus) return Asked{false, false, std::move(bus.error())};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), name.c_str(), kPath, kInterface, kShowSettings, nullptr, nullptr,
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

}  // namespace

std::string running_copy_name(std::string_view app_id, unsigned uid, std::string_view display) {
    // host:display.screen; the screen is a part of one display.
    if (auto colon = display.rfind(':'); colon != std::string_view::npos) {
        if (auto dot = display.find('.', colon); dot != std::string_view::npos) {
            display = display.substr(0, dot);
        }
    }
    std::string name(app_id);
    name += ".u" + std::to_string(uid) + ".d";
    for (char c : display) {
        if (g_ascii_isalnum(c)) {
            name += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02x", static_cast<unsigned char>(c));
            name += hex;
        }
    }
    return name;
}

struct RunningCopy::Impl {
    Bus bus;
    guint object = 0;
    std::function<void()> on_show;

    ~Impl() {
        if (object) g_dbus_connection_unregister_object(bus.get(), object);
    }
};

RunningCopy::RunningCopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunningCopy::~RunningCopy() = default;

util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_running_copy(
    const std::string& name, std::function<void()> on_show) {
    auto bus = connect();
    if (!bus) return util::unexpected(std::move(bus.error()));
    auto impl = std::make_unique<RunningCopy::Impl>();
    impl->bus = std::move(*bus);
    impl->on_show = std::move(on_show);

    // The request is answered as soon as the name is ours: the object is
    // there before the name.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<RunningCopy::Impl*>(data);
            if (self->on_show) self->on_show();
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    GError* error = nullptr;
    impl->object = g_dbus_connection_register_object(impl->bus.get(), kPath, node->interfaces[0],
                                                     &vtable, impl.get(), nullptr, &error);
    if (!impl->object) {
        return util::unexpected("cannot offer the running copy: " + take_message(error));
    }

    GVariant* reply = g_dbus_connection_call_sync(
        impl->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_dbus_error_strip_remote_error(error);
        return util::unexpected("cannot claim the bus name " + name + ": " + take_message(error));
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == kPrimaryOwner) {
        return std::unique_ptr<RunningCopy>(new RunningCopy(std::move(impl)));
    }
    if (answer == kExists) return std::unique_ptr<RunningCopy>();
    return util::unexpected("cannot claim the bus name " + name + ": the bus answered " +
                            std::to_string(answer));
}

app::Status ask_running_copy(const std::string& name, int timeout_ms) {
    Asked asked = ask(name, timeout_ms);
    if (!asked.delivered) return util::unexpected(std::move(asked.error));
    return {};
}

util::Expected<std::unique_ptr<RunningCopy>, std::string> claim_or_ask(
    const std::string& name, std::function<void()> on_show, int timeout_ms) {
    std::string last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto claimed = claim_running_copy(name, on_show);
        if (!claimed || *claimed) return claimed;
        Asked asked = ask(name, timeout_ms);
        if (asked.delivered) return std::unique_ptr<RunningCopy>();
        if (!asked.gone) return util::unexpected(std::move(asked.error));
        last = std::move(asked.error);
    }
    return util::unexpected(std::move(last));
}

}  // namespace shell
