// The tray icon (Ayatana AppIndicator: a StatusNotifierItem with its menu on
// the session bus).
#include <glib/gstdio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <limits>
#include <memory>
#include <utility>

#include "shell/impl.h"

namespace shell {

namespace {

app::Status fail(std::string text) { return util::unexpected(std::move(text)); }

// Width, height and byte count of an RGBA image agree and fit GdkPixbuf.
bool rgba_fits(const std::string& rgba, std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return false;
    constexpr std::uint64_t max_int = std::numeric_limits<int>::max();
    if (w > max_int / 4 || h > max_int) return false;
    return static_cast<std::uint64_t>(w) * h * 4 == rgba.size();
}

GdkPixbuf* pixbuf_from_rgba(const std::string& rgba, std::uint32_t w, std::uint32_t h) {
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w),
                                  static_cast<int>(h), static_cast<int>(w) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

std::string indicator_id(const std::string& app_id) {
    std::string id;
    for (char c : app_id) id += g_ascii_isalnum(c) ? c : '_';
    return id.empty() ? "tamberlyn" : id;
}

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<TrayItem*>(data);
    GtkShell::Impl* impl = item->impl;
    if (impl->setting_check) return;  // the program moved a check mark
    if (impl->on_menu && !impl->ended) {
        auto handler = impl->on_menu;
        handler(item->id);
    }
}

// The panel opens the menu: most of its items open a window next, so the web
// engine starts loading while the person picks one.
void menu_opening(GtkShell::Impl* impl) {
    if (!impl->ended) impl->preload_web();
}

gboolean on_menu_about_to_show(DbusmenuMenuitem*, gpointer impl) {
    menu_opening(static_cast<GtkShell::Impl*>(impl));
    return FALSE;
}

gboolean on_menu_event(DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer impl) {
    if (g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0) {
        menu_opening(static_cast<GtkShell::Impl*>(impl));
    }
    return FALSE;  // the menu's own handling goes on
}

// Panels ask the menu's root item over D-Bus before they show the menu.
void watch_menu_opening(GtkShell::Impl& impl) {
    DbusmenuServer* server = nullptr;
    g_object_get(impl.indicator, "dbus-menu-server", &server, nullptr);
    if (!server) return;
    DbusmenuMenuitem* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    if (root) {
        g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                         G_CALLBACK(on_menu_about_to_show), &impl);
        g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(on_menu_event), &impl);
        g_object_unref(root);
    }
    g_object_unref(server);
}

TrayItem* find_item(const GtkShell::Impl& impl, const std::string& id) {
    auto it = impl.items.find(id);
    return it == impl.items.end() ? nullptr : it->second.get();
}

}  // namespace

void GtkShell::Impl::destroy_tray() {
    if (indicator) {
        g_object_unref(indicator);
        indicator = nullptr;
    }
    if (session_bus) {
        g_object_unref(session_bus);
        session_bus = nullptr;
    }
    if (menu) {
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        menu = nullptr;
    }
    items.clear();
    remove_icon_dir();
}

void GtkShell::Impl::remove_icon_dir() {
    if (icon_dir.empty()) return;
    std::string icon = icon_dir + "/tray-icon.png";
    g_unlink(icon.c_str());
    g_rmdir(icon_dir.c_str());
    icon_dir.clear();
}

app::Status GtkShell::build_tray(const std::string& icon_rgba, std::uint32_t icon_w,
                                 std::uint32_t icon_h, const std::string& tooltip,
                                 const std::vector<app::MenuItem>& items,
                                 std::function<void(const std::string& id)> on_menu) {
    Impl& impl = *impl_;
    if (impl.indicator) return fail("the tray icon is already built");
    if (!rgba_fits(icon_rgba, icon_w, icon_h)) return fail("the tray icon is not an RGBA image");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind == app::MenuItem::Kind::Separator) continue;
        if (items[i].id.empty()) return fail("a tray item needs an id");
        for (std::size_t j = 0; j < i; ++j) {
            if (items[j].kind != app::MenuItem::Kind::Separator && items[j].id == items[i].id) {
                return fail("two tray items have the id " + items[i].id);
            }
        }
    }

    // AppIndicator takes icons by name: the picture goes into a private
    // folder that serves as the icon's theme path.
    std::string dir_template = std::string(g_get_user_runtime_dir()) + "/tamberlyn-tray-XXXXXX";
    if (!g_mkdtemp_full(dir_template.data(), 0700)) {
        return fail("the tray icon folder could not be made");
    }
    impl.icon_dir = dir_template;
    GdkPixbuf* pixbuf = pixbuf_from_rgba(icon_rgba, icon_w, icon_h);
    std::string icon_path = impl.icon_dir + "/tray-icon.png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = "the tray icon could not be written";
        if (error) text += std::string(": ") + error->message;
        g_clear_error(&error);
        impl.destroy_tray();
        return fail(text);
    }

    GtkWidget* menu = gtk_menu_new();
    impl.menu = GTK_WIDGET(g_object_ref_sink(menu));
    for (const app::MenuItem& spec : items) {
        GtkWidget* widget = nullptr;
        switch (spec.kind) {
            case app::MenuItem::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case app::MenuItem::Kind::Plain:
                widget = gtk_menu_item_new_with_label(spec.text.c_str());
                break;
            case app::MenuItem::Kind::Check:
                widget = gtk_check_menu_item_new_with_label(spec.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), spec.checked);
                break;
        }
        gtk_widget_set_sensitive(widget, spec.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        if (spec.kind == app::MenuItem::Kind::Separator) continue;
        auto item = std::make_unique<TrayItem>();
        item->impl = &impl;
        item->id = spec.id;
        item->kind = spec.kind;
        item->widget = widget;
        // The check item has toggled itself by the time "activate" reaches
        // this handler.
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), item.get());
        impl.items[spec.id] = std::move(item);
    }
    gtk_widget_show_all(menu);

    impl.on_menu = std::move(on_menu);
    // The indicator reaches the panel over the session bus, which it asks for
    // in the background. Connected here first, the bus is there by the time
    // the indicator's request is answered, however busy the machine is. No
    // bus: the indicator tries on its own, as it would.
    if (!impl.session_bus) impl.session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    impl.indicator = app_indicator_new_with_path(indicator_id(impl.options.app_id).c_str(),
                                                 "tray-icon",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 impl.icon_dir.c_str());
    if (!impl.indicator) {
        impl.destroy_tray();
        return fail("the tray icon could not be made");
    }
    app_indicator_set_title(impl.indicator, tooltip.c_str());
    app_indicator_set_menu(impl.indicator, GTK_MENU(menu));
    watch_menu_opening(impl);
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

app::Status GtkShell::set_item_text(const std::string& id, const std::string& text) {
    TrayItem* item = find_item(*impl_, id);
    if (!item) return fail("no tray item " + id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), text.c_str());
    return {};
}

app::Status GtkShell::set_item_enabled(const std::string& id, bool enabled) {
    TrayItem* item = find_item(*impl_, id);
    if (!item) return fail("no tray item " + id);
    gtk_widget_set_sensitive(item->widget, enabled);
    return {};
}

app::Status GtkShell::set_item_checked(const std::string& id, bool checked) {
    TrayItem* item = find_item(*impl_, id);
    if (!item) return fail("no tray item " + id);
    if (item->kind != app::MenuItem::Kind::Check) return fail("the tray item " + id + " has no check mark");
    // GTK sends "activate" when the mark moves; that is no click.
    impl_->setting_check = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked);
    impl_->setting_check = false;
    return {};
}

std::optional<bool> GtkShell::item_checked(const std::string& id) const {
    TrayItem* item = find_item(*impl_, id);
    if (!item || item->kind != app::MenuItem::Kind::Check) return std::nullopt;
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)) != FALSE;
}

app::Status GtkShell::set_tooltip(const std::string& text) {
    if (!impl_->indicator) return fail("the tray icon is not built");
    // A StatusNotifierItem of AppIndicator carries no tooltip of its own;
    // hosts show its title in its place.
    app_indicator_set_title(impl_->indicator, text.c_str());
    return {};
}

std::string GtkShell::tray_object_path() const {
    return "/org/ayatana/NotificationItem/" + indicator_id(impl_->options.app_id);
}

}  // namespace shell
