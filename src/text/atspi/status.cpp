#include "text/atspi/status.h"

#include <gio/gio.h>

namespace text::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
// Long enough for the session bus to start the accessibility bus on demand.
constexpr int kCallTimeoutMs = 3000;

GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

GVariant* call(GDBusConnection* bus, const char* interface, const char* method,
               GVariant* args, const GVariantType* reply_type) {
    return g_dbus_connection_call_sync(bus, kBusName, kBusPath, interface, method, args,
                                       reply_type, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                       nullptr, nullptr);
}

}  // namespace

std::optional<std::string> enabled_bus_address() {
    GDBusConnection* bus = session_bus();
    if (!bus) return std::nullopt;
    bool enabled = false;
    if (GVariant* r = call(bus, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                           G_VARIANT_TYPE("(v)"))) {
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        enabled = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
        g_variant_unref(v);
        g_variant_unref(r);
    }
    std::optional<std::string> address;
    if (enabled) {
        if (GVariant* r = call(bus, "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"))) {
            const char* a = nullptr;
            g_variant_get(r, "(&s)", &a);
            if (a && *a) address = a;
            g_variant_unref(r);
        }
    }
    g_object_unref(bus);
    return address;
}

void enable_accessibility() {
    GDBusConnection* bus = session_bus();
    if (!bus) return;
    GVariant* r = call(bus, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                                     g_variant_new_boolean(TRUE)),
                       nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
}

}  // namespace text::atspi
