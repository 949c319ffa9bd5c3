/*
 * Keeps GTK's dark-theme preference in step with the desktop's colour scheme. The constructor goes
 * on only when the schema and its key are installed; it then saves GTK's own preference,
 * subscribes to the key's changes and applies once. Each apply ORs that saved value with the
 * scheme being "prefer-dark".
 */
#include "shell/appearance.h"

#include <cstring>

namespace shell {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "color-scheme";
constexpr const char* kPreference = "gtk-application-prefer-dark-theme";

}  // namespace

DarkPreference::DarkPreference() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema) return;
    const bool has_key = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    if (!has_key) return;
    // Read before the first apply, which writes this same property, so a later apply never reads
    // back its own result.
    g_object_get(gtk_settings_get_default(), kPreference, &gtk_own_, nullptr);
    desktop_ = g_settings_new(kSchema);
    g_signal_connect(desktop_, "changed::color-scheme", G_CALLBACK(on_changed), this);
    apply();
}

DarkPreference::~DarkPreference() {
    if (!desktop_) return;
    g_signal_handlers_disconnect_by_data(desktop_, this);
    g_object_unref(desktop_);
}

void DarkPreference::on_changed(GSettings*, const char*, gpointer data) {
    static_cast<DarkPreference*>(data)->apply();
}

void DarkPreference::apply() {
    gchar* scheme = g_settings_get_string(desktop_, kKey);
    const gboolean dark = gtk_own_ || std::strcmp(scheme, "prefer-dark") == 0;
    g_free(scheme);
    g_object_set(gtk_settings_get_default(), kPreference, dark, nullptr);
}

}  // namespace shell
