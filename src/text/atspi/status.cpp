/*
 * Switches the desktop's accessibility service on and reports whether it is on. The bus address
 * comes from the permission checks. Enabling opens the session bus and sets the org.a11y.Status
 * IsEnabled property on the accessibility bus service.
 */
#include "text/atspi/status.h"

#include "permission/linux/checks.h"
#include "text/atspi/glib_owned.h"

namespace text::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
// Long enough for the session bus to start the accessibility bus on demand.
constexpr int kCallTimeoutMs = 3000;

Connection session_bus() {
    return Connection{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
}

Variant call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args,
             const GVariantType* reply_type) {
    // Blocks for at most kCallTimeoutMs and discards any error, so a failed call yields an empty
    // Variant.
    return Variant{g_dbus_connection_call_sync(bus, kBusName, kBusPath, interface, method, args,
                                               reply_type, G_DBUS_CALL_FLAGS_NONE,
                                               kCallTimeoutMs, nullptr, nullptr)};
}

}  // namespace

std::optional<std::string> enabled_bus_address() {
    return permission::desktop::accessibility_bus_address();
}

void enable_accessibility() {
    Connection bus = session_bus();
    // Without a session bus there is nowhere to send the request, so enabling is skipped without a
    // report.
    if (!bus) return;
    (void)call(bus.get(), "org.freedesktop.DBus.Properties", "Set",
               g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
               nullptr);
}

}  // namespace text::atspi
