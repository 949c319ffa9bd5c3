/*
 * Puts the guide's desktop together on GTK. The constructor turns the configured name, raw RGBA
 * icon and desktop file into one PanelApp, and each opened Panel reads from that app. Samples of
 * the settings program and the displays go through the finder and the capture platform; the clock
 * and the sleep use the standard library. Panels are owned through panel_. A panel that is
 * replaced or closed is hidden at once but deleted only from an idle callback, so the event that
 * asked for it finishes first.
 */
#include "guide/gtk/desktop.h"

#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "capture/capture.h"

namespace guide::gtk {

namespace {

// Gives null unless the buffer holds exactly width x height four-byte pixels; 16 x 16 needs 1024
// bytes. The product is taken in size_t.
GdkPixbuf* icon_of(const Desktop::Options& o) {
    if (o.icon_width == 0 || o.icon_height == 0 ||
        o.icon_rgba.size() != std::size_t{o.icon_width} * o.icon_height * 4) {
        return nullptr;
    }
    // The pixbuf takes its own reference to these bytes, so this one is dropped right after it is
    // made.
    GBytes* bytes = g_bytes_new(o.icon_rgba.data(), o.icon_rgba.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(o.icon_width),
                                                static_cast<int>(o.icon_height),
                                                static_cast<int>(o.icon_width * 4));
    g_bytes_unref(bytes);
    if (!full) return nullptr;
    // Scaled to 32 x 32 for the row. Only the scaled copy is returned, and the desktop releases it
    // in its destructor.
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_HYPER);
    g_object_unref(full);
    return small;
}

std::optional<std::string> uri_of(const std::optional<std::filesystem::path>& file) {
    if (!file) return std::nullopt;
    // No URI when GLib cannot express the path as a file URI, for example when the path is
    // relative.
    gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    std::string out = uri;
    g_free(uri);
    return out;
}

// Drops a panel once the current event is handled: its own close button may
// be what asked for it.
void drop_later(std::unique_ptr<Panel> panel) {
    // Hiding takes the panel off the screen now. release() hands ownership to the idle source,
    // which deletes the panel once and then removes itself.
    if (!panel) return;
    panel->hide();
    g_idle_add(
        [](gpointer data) -> gboolean {
            delete static_cast<Panel*>(data);
            return G_SOURCE_REMOVE;
        },
        panel.release());
}

}  // namespace

std::optional<std::filesystem::path> installed_desktop_file(const std::string& app_id) {
    std::error_code ec;
    // The executable's resolved path, from which desktop_file works out the prefix; when the link
    // cannot be read, no file is offered.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return guide::desktop_file(self, TAMBERLYN_INSTALL_PREFIX, app_id,
                               [](const std::filesystem::path& p) {
                                   std::error_code e;
                                   return std::filesystem::is_regular_file(p, e);
                               });
}

Desktop::Options Desktop::options_for(const config::ProductConfig& config) {
    Options o;
    o.name = config.product_name;
    o.icon_rgba = config.icon_rgba;
    o.icon_width = config.icon_width;
    o.icon_height = config.icon_height;
    o.payload = installed_desktop_file(config.bundle_identifier);
    return o;
}

Desktop::Desktop(Options options, capture::Platform& platform)
    : options_(std::move(options)), platform_(platform), finder_(options_.settings_program) {
    app_.name = options_.name;
    app_.icon = icon_of(options_);
    app_.uri = uri_of(options_.payload);
}

Desktop::~Desktop() {
    // The panel goes first. It holds its own reference to the icon, so dropping the desktop's
    // reference afterwards leaves the panel's copy untouched until then.
    panel_.reset();
    if (app_.icon) g_object_unref(app_.icon);
}

SettingsApp Desktop::settings_app() { return finder_.sample(platform_); }

std::vector<Rect> Desktop::screens() { return capture::display_bounds(platform_); }

Time Desktop::now() { return Clock::now(); }

void Desktop::sleep(std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }

// True only on the thread that owns GLib's default main context, where the GTK loop dispatches.
bool Desktop::on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void Desktop::open(permission::Permission p, ActionCallback action) {
    // The older panel leaves the screen before the new one takes its slot.
    drop_later(std::move(panel_));
    // The new panel starts hidden and without content; its first show builds the content for the
    // mode.
    panel_ = std::make_unique<Panel>(app_, p, std::move(action));
}

void Desktop::show(const Rect& place, PanelMode mode) {
    if (panel_) panel_->show(place, mode);
}

void Desktop::hide() {
    if (panel_) panel_->hide();
}

void Desktop::close() {
    // Also nothing without a panel, because drop_later returns on null.
    drop_later(std::move(panel_));
}

}  // namespace guide::gtk
