// The desktop's light or dark preference, as the web pages see it.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace shell {

// Tells GTK the desktop's colour scheme (the key "color-scheme" of
// org.gnome.desktop.interface, where that schema is installed) for as long as
// it lives, changes included. WebKit tells the pages GTK's preference through
// prefers-color-scheme: dark when the theme's name ends in "-dark" or ":dark"
// or when gtk-application-prefer-dark-theme is on. GTK 3 reads neither of
// these from the colour scheme itself, so "prefer-dark" turns the preference
// on; any other scheme leaves it as GTK had it. Made on the main thread.
class DarkPreference {
public:
    DarkPreference();
    ~DarkPreference();

    DarkPreference(const DarkPreference&) = delete;
    DarkPreference& operator=(const DarkPreference&) = delete;

private:
    static void on_changed(GSettings*, const char*, gpointer data);
    void apply();

    GSettings* desktop_ = nullptr;  // null without the schema or its key
    gboolean gtk_own_ = FALSE;      // GTK's preference from its own settings
};

}  // namespace shell
