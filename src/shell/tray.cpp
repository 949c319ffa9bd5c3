// The tray icon (Ayatana AppIndicator: a StatusNotifierItem with its menu on
// the session bus) and the clipboard.
#include <glib/gstdio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <limits>
#include <memory>
#include <thread>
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

namespace {

// The image on the clipboard, held as PNG once a worker has written it: a
// screen capture compresses to a small part of its pixels. Until then the
// pixels serve. A request for PNG gets the PNG bytes; any other format is
// written from the decoded image, which is kept for a moment, since a
// clipboard keeper asks for every format in a row. Lives on the main thread.
struct ClipboardImage {
    GdkPixbuf* pixels = nullptr;  // until `png` is there
    GBytes* png = nullptr;
    GdkPixbuf* decoded = nullptr;
    guint drop_decoded = 0;  // the pending drop of `decoded`

    ~ClipboardImage() {
        if (drop_decoded) g_source_remove(drop_decoded);
        if (decoded) g_object_unref(decoded);
        if (pixels) g_object_unref(pixels);
        if (png) g_bytes_unref(png);
    }
};

using HeldImage = std::shared_ptr<ClipboardImage>;

GBytes* png_of(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    // Level 1 keeps the writing fast; a screen capture still shrinks to a few
    // per cent of its pixels.
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1",
                                   nullptr)) {
        return nullptr;
    }
    return g_bytes_new_take(buffer, size);
}

GdkPixbuf* decoded_png(GBytes* png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write_bytes(loader, png, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// The image's pixels for a format other than PNG.
GdkPixbuf* pixels_of(ClipboardImage& image) {
    if (image.pixels) return image.pixels;
    if (!image.decoded) image.decoded = decoded_png(image.png);
    if (!image.decoded) return nullptr;
    if (image.drop_decoded) g_source_remove(image.drop_decoded);
    image.drop_decoded = g_timeout_add_seconds(
        2,
        [](gpointer held) -> gboolean {
            auto* image = static_cast<ClipboardImage*>(held);
            image->drop_decoded = 0;
            g_clear_object(&image->decoded);
            return G_SOURCE_REMOVE;
        },
        &image);
    return image.decoded;
}

void serve_clipboard(GtkClipboard*, GtkSelectionData* data, guint, gpointer held) {
    ClipboardImage& image = **static_cast<HeldImage*>(held);
    GdkAtom target = gtk_selection_data_get_target(data);
    if (image.png && target == gdk_atom_intern_static_string("image/png")) {
        gsize size = 0;
        const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(image.png, &size));
        gtk_selection_data_set(data, target, 8, bytes, static_cast<gint>(size));
        return;
    }
    if (GdkPixbuf* pixels = pixels_of(image)) gtk_selection_data_set_pixbuf(data, pixels);
}

// Writes the PNG on a worker, so the main thread does not wait for it, and
// hands it to the image on the main thread unless the image is gone by then.
// Without a thread the pixels stay.
void write_png_later(const HeldImage& image) {
    struct Written {
        std::weak_ptr<ClipboardImage> image;
        GBytes* png;
    };
    GdkPixbuf* pixels = GDK_PIXBUF(g_object_ref(image->pixels));
    std::weak_ptr<ClipboardImage> weak = image;
    try {
        std::thread([pixels, weak] {
            GBytes* png = png_of(pixels);
            g_object_unref(pixels);
            if (!png) return;
            g_idle_add(
                [](gpointer data) -> gboolean {
                    std::unique_ptr<Written> written(static_cast<Written*>(data));
                    if (auto held = written->image.lock()) {
                        held->png = written->png;
                        g_clear_object(&held->pixels);
                    } else {
                        g_bytes_unref(written->png);
                    }
                    return G_SOURCE_REMOVE;
                },
                new Written{weak, png});
        }).detach();
    } catch (...) {
        g_object_unref(pixels);
    }
}

}  // namespace

app::Status GtkShell::copy_image(const std::string& rgba, std::uint32_t w, std::uint32_t h) {
    if (!rgba_fits(rgba, w, h)) return fail("the image is not an RGBA image of its size");
    GdkPixbuf* pixbuf = pixbuf_from_rgba(rgba, w, h);
    if (!pixbuf) return fail("the image could not be prepared");
    auto image = std::make_shared<ClipboardImage>();
    image->pixels = pixbuf;
    GtkClipboard* clipboard =
        gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);

    // Offered in every image format GTK can write; the program answers
    // requests for it while it runs.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(list, 0, TRUE);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // False when the X server did not make the program the selection's owner.
    auto* held = new HeldImage(image);
    gboolean owner = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count), serve_clipboard,
        [](GtkClipboard*, gpointer held) { delete static_cast<HeldImage*>(held); }, held);
    gtk_target_table_free(targets, count);
    if (!owner) {
        delete held;
        return fail("the program could not take the clipboard");
    }
    // Every format may go to a clipboard keeper when the program ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    impl_->copied = true;
    write_png_later(image);
    return {};
}

}  // namespace shell
