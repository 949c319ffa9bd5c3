// Windows by label: one GtkWindow holding one web view each, and the events
// sent to their pages. The views come from the web engine, loaded with the
// first window.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the shell's Status is a type

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "shell/floating.h"
#include "shell/impl.h"

namespace shell {

namespace {

using Kind = app::WindowSpec::Kind;

app::Status fail(std::string text) { return util::unexpected(std::move(text)); }

app::Status no_window(const std::string& label) { return fail("no window labelled " + label); }

guint32 server_time(GtkWidget* window);

// The window is on screen: its handler hears it, once. A window shows its
// page before the window manager has mapped it, on a busy desktop a while
// before; it is on screen once the server has mapped it.
void shown(WindowEntry& entry) {
    if (!entry.viewable) {
        entry.shown_unmapped = true;
        return;
    }
    entry.shown_unmapped = false;
    std::function<void()> handler = std::move(entry.on_shown);
    entry.on_shown = nullptr;
    if (handler && !entry.impl->ended) handler();
}

// How long a mapped window waits at most for its page's first frame; the
// first page of a new web process can take seconds on a busy machine.
constexpr guint kPaintWaitMs = 10000;

// The X window behind `window` when it has one and the server shapes
// windows.
std::optional<std::pair<Display*, ::Window>> shapeable(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return std::nullopt;
    return std::pair{display, GDK_WINDOW_XID(gdk_window)};
}

// Leaves the window without area on screen, from its next map on. GDK
// gives an unmapped window its shape only once it is mapped, which left it
// on screen for a moment, empty and taking the clicks meant for its page:
// the X server is given the empty shape before the map.
void clear_shape(GtkWidget* window) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_shape_combine_region(window, none);
    cairo_region_destroy(none);
    if (gtk_widget_get_mapped(window)) return;
    gtk_widget_realize(window);
    if (auto x = shapeable(window)) {
        XShapeCombineRectangles(x->first, x->second, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                                YXBanded);
    }
}

// Gives the window its whole area back. GDK lets go only of a shape it has
// given the server itself, so the one clear_shape gave goes here too.
void restore_shape(GtkWidget* window) {
    gtk_widget_shape_combine_region(window, nullptr);
    if (auto x = shapeable(window)) {
        XShapeCombineMask(x->first, x->second, ShapeBounding, 0, 0, None, ShapeSet);
    }
}

// The page's first frame is drawn: the window, mapped without a visible
// area, shows it now.
void unveil(WindowEntry& entry) {
    entry.painted = true;
    if (entry.unveil) {
        g_source_remove(entry.unveil);
        entry.unveil = 0;
    }
    restore_shape(entry.window);
    if (gtk_widget_get_visible(entry.window)) shown(entry);
}

void on_page_painted(WindowEntry& entry) {
    // A frame drawn out of sight shows nothing.
    if (!entry.painted && !entry.unseen && !entry.awaiting_report) unveil(entry);
}

void on_page_reported(WindowEntry& entry) {
    if (!entry.awaiting_report) return;
    entry.awaiting_report = false;
    if (!entry.painted) unveil(entry);
}

// Maps a panel out of sight, without area or input, so that its page is laid
// out and drawn at its size before it shows.
void map_unseen(WindowEntry& entry) {
    GtkWindow* w = GTK_WINDOW(entry.window);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    clear_shape(entry.window);
    entry.unseen = true;
    gtk_widget_show(entry.window);
}

// Maps a window whose page has loaded. Until its page has drawn a frame the
// window is mapped with an empty shape: WebKit draws only for a mapped view,
// and the window would otherwise show its empty background first.
void map_window(WindowEntry& entry) {
    // A panel meant to be drawn out of sight shows with the next frame that
    // holds its images, as its page reports it: also when it is asked to show
    // before its page had loaded and so was never mapped out of sight, where
    // the load's own first frame may come before its images.
    const bool by_report = entry.unseen || (entry.drawn_unseen && !entry.painted);
    entry.unseen = false;
    if (by_report && !entry.awaiting_report) {
        entry.awaiting_report = true;
        if (entry.impl->web) entry.impl->web->report_painted(entry.view);
    }
    if (!entry.painted && !entry.unveil) {
        clear_shape(entry.window);
        entry.unveil = g_timeout_add(
            kPaintWaitMs,
            [](gpointer data) -> gboolean {
                auto* e = static_cast<WindowEntry*>(data);
                e->unveil = 0;
                unveil(*e);
                return G_SOURCE_REMOVE;
            },
            &entry);
    }
    gtk_widget_show(entry.window);
    if (entry.painted) shown(entry);
}

// Maps a window whose page has loaded; with `key` it also takes the keyboard.
void present(WindowEntry& entry, bool key) {
    GtkWindow* w = GTK_WINDOW(entry.window);
    // A panel takes the keyboard only when asked to; otherwise the window
    // manager never gives it the focus.
    if (entry.kind == Kind::Panel) gtk_window_set_accept_focus(w, key);
    gtk_window_set_focus_on_map(w, key);
    map_window(entry);
    if (key) {
        gtk_window_present_with_time(w, server_time(entry.window));
        gtk_widget_grab_focus(entry.view);
    }
}

// The web engine reports a page that has loaded (or failed to): a window
// waiting for it shows now.
void on_page_loaded(WindowEntry& entry) {
    entry.loaded = true;
    if (entry.load_watch) {
        g_source_remove(entry.load_watch);
        entry.load_watch = 0;
    }
    // A page loaded again in a fresh process while its window waited for
    // its report: the new page is asked.
    if (entry.awaiting_report && entry.impl->web) entry.impl->web->report_painted(entry.view);
    if (entry.show_when_loaded) {
        const bool key = *entry.show_when_loaded;
        entry.show_when_loaded.reset();
        present(entry, key);
    } else if (entry.drawn_unseen && !gtk_widget_get_visible(entry.window)) {
        map_unseen(entry);
    }
}

// A window's page is loaded again in a fresh web process when its own has
// ended or its page did not load in time, at most this often per window: a
// page that ends every process it runs in starts no process after that.
constexpr unsigned kMaxRenewals = 3;

void watch_load(WindowEntry& entry);

// Loads the window's page again in a new view, which runs in the engine's
// current web process; the old view goes with what it held.
void load_again(WindowEntry& entry) {
    WebEngine& web = *entry.impl->web;
    GtkWidget* old = entry.view;
    int width = -1, height = -1;
    gtk_widget_get_size_request(old, &width, &height);
    const bool focused = gtk_window_get_focus(GTK_WINDOW(entry.window)) == old;
    web.detach_view(old, entry);
    app::WindowSpec spec;
    spec.init_script = entry.init_script;
    GtkWidget* view = web.make_view(entry, spec);
    entry.view = view;
    entry.loaded = false;
    entry.events.clear();
    gtk_widget_destroy(old);
    gtk_widget_set_size_request(view, width, height);
    gtk_container_add(GTK_CONTAINER(entry.window), view);
    gtk_widget_show(view);
    if (focused) gtk_widget_grab_focus(view);
    web.load(view, entry.address);
    watch_load(entry);
}

// The web process `process` is taken for dead: it is ended (through
// `stuck`, a view of it), and every open window whose page ran in it is
// loaded again in a fresh one, which they share. A process already given up
// is not given up again.
void renew_pages(GtkShell::Impl& impl, unsigned process, GtkWidget* stuck) {
    if (impl.ended || !impl.web || impl.web->process() != process) return;
    impl.web->renew_process(stuck);
    std::vector<WindowEntry*> affected;
    for (const auto& [label, entry] : impl.windows) {
        if (entry->process == process) affected.push_back(entry);
    }
    for (WindowEntry* entry : affected) load_again(*entry);
}

// The window's page is taken for dead: its process is renewed, unless this
// window has had that done too often or is closing.
void renew_window(WindowEntry& entry) {
    GtkShell::Impl& impl = *entry.impl;
    if (impl.find(entry.label) != &entry || entry.renewals >= kMaxRenewals) return;
    ++entry.renewals;
    renew_pages(impl, entry.process, entry.view);
}

// A page that has not loaded in time is taken for dead: WebKit may end a
// fresh web process without telling.
void watch_load(WindowEntry& entry) {
    if (entry.load_watch) g_source_remove(entry.load_watch);
    const auto wait = entry.impl->options.page_load_wait.count();
    entry.load_watch = g_timeout_add(
        static_cast<guint>(std::clamp<decltype(wait)>(wait, 0, G_MAXUINT)),
        [](gpointer data) -> gboolean {
            auto* e = static_cast<WindowEntry*>(data);
            e->load_watch = 0;
            if (!e->loaded) renew_window(*e);
            return G_SOURCE_REMOVE;
        },
        &entry);
}

// WebKit reports that the view's web process has ended. The view is replaced
// once its signal is over, not inside it.
void on_page_gone(WindowEntry& entry) {
    struct Gone {
        std::weak_ptr<GtkShell::Impl> impl;
        std::string label;
        unsigned process;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* gone = static_cast<Gone*>(data);
            auto impl = gone->impl.lock();
            WindowEntry* e = impl ? impl->find(gone->label) : nullptr;
            if (e && e->process == gone->process) renew_window(*e);
            return G_SOURCE_REMOVE;
        },
        new Gone{entry.impl->self, entry.label, entry.process},
        [](gpointer data) { delete static_cast<Gone*>(data); });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkShell::Impl* impl = entry->impl;
    if (entry->unveil) {
        g_source_remove(entry->unveil);
        entry->unveil = 0;
    }
    if (entry->load_watch) {
        g_source_remove(entry->load_watch);
        entry->load_watch = 0;
    }
    auto it = impl->windows.find(entry->label);
    if (it != impl->windows.end() && it->second == entry) impl->windows.erase(it);
    impl->closing.erase(entry->window);
    // This window's own handler, once: a later window with the same label has
    // its own.
    std::function<void()> handler = std::move(entry->on_destroyed);
    entry->on_destroyed = nullptr;
    if (handler && !impl->ended) handler();
}

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->viewable = true;
    if (entry->shown_unmapped) shown(*entry);
    return FALSE;
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowEntry*>(data)->viewable = false;
    return FALSE;
}

void free_entry(gpointer data) { delete static_cast<WindowEntry*>(data); }

bool valid_size(double v) { return std::isfinite(v) && v >= 1 && v <= 100000; }

bool valid_position(const std::optional<double>& v) {
    return !v || (std::isfinite(*v) && std::fabs(*v) <= 1000000);
}

GdkRectangle primary_area() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    return area;
}

guint32 server_time(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

}  // namespace

void GtkShell::Impl::destroy_windows() {
    std::vector<GtkWidget*> all;
    for (const auto& [label, entry] : windows) all.push_back(entry->window);
    for (GtkWidget* w : closing) all.push_back(w);
    for (GtkWidget* w : all) gtk_widget_destroy(w);
    windows.clear();
    closing.clear();
}

app::Status GtkShell::open_window(const app::WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (impl_->find(spec.label)) return fail("a window labelled " + spec.label + " is already open");
    if (!valid_size(spec.width) || !valid_size(spec.height)) {
        return fail("invalid window size for " + spec.label);
    }
    if (!valid_position(spec.x) || !valid_position(spec.y)) {
        return fail("invalid window position for " + spec.label);
    }
    // A page that is not there would leave a window that never loads.
    std::optional<std::string> key = page_key(spec.page);
    if (!key || !impl_->pages || !impl_->pages(*key)) {
        std::string_view page(spec.page);
        return fail("the page " + std::string(page.substr(0, page.find_first_of("?#"))) +
                    " is not one of the program's pages");
    }
    const int width = static_cast<int>(std::lround(spec.width));
    const int height = static_cast<int>(std::lround(spec.height));
    auto web = impl_->web_engine();
    if (!web) return fail(web.error());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* entry = new WindowEntry;
    entry->impl = impl_.get();
    entry->label = spec.label;
    entry->kind = spec.kind;
    entry->window = window;
    entry->on_destroyed = spec.on_destroyed;
    entry->on_shown = spec.on_shown;
    entry->drawn_unseen = spec.drawn_unseen && spec.kind == Kind::Panel;
    entry->page_loaded = on_page_loaded;
    entry->page_painted = on_page_painted;
    entry->page_reported = on_page_reported;
    entry->page_gone = on_page_gone;
    entry->address = page_address(spec.page);
    entry->init_script = spec.init_script;
    g_object_set_data_full(G_OBJECT(window), "tamberlyn-window", entry, free_entry);

    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_default_size(w, width, height);

    GtkWidget* view = (*web)->make_view(*entry, spec);
    entry->view = view;
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);

    switch (spec.kind) {
        case Kind::Normal:
            gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
            break;
        case Kind::Panel:
            make_floating_panel(w);
            gtk_widget_set_size_request(view, width, height);
            break;
        case Kind::Hidden:
            gtk_window_set_skip_taskbar_hint(w, TRUE);
            gtk_window_set_skip_pager_hint(w, TRUE);
            break;
    }

    GdkRectangle area = primary_area();
    int x = spec.x ? static_cast<int>(std::lround(*spec.x)) : area.x + (area.width - width) / 2;
    int y = spec.y ? static_cast<int>(std::lround(*spec.y)) : area.y + (area.height - height) / 2;
    gtk_window_move(w, x, y);

    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), entry);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), entry);
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_unmap_event), entry);

    impl_->windows[spec.label] = entry;
    (*web)->load(view, entry->address);
    watch_load(*entry);

    // A window on screen before its page would show empty, then jump to
    // its content: it shows once the page has loaded, with its images.
    if (spec.kind == Kind::Normal) entry->show_when_loaded = spec.focused;
    return {};
}

bool GtkShell::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

app::Status GtkShell::show_window(const std::string& label) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    if (entry->kind == Kind::Hidden) return fail("the window " + label + " is never shown");
    if (!entry->loaded) {
        if (!entry->show_when_loaded) entry->show_when_loaded = false;
        return {};
    }
    map_window(*entry);
    return {};
}

app::Status GtkShell::show_panel(const std::string& label, bool key) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    if (entry->kind != Kind::Panel) return fail("the window " + label + " is not a panel");
    // A panel on screen before its page can take the pointer would swallow the
    // first clicks and drags, unseen: it shows with its page.
    if (!entry->loaded) {
        entry->show_when_loaded = key;
        return {};
    }
    present(*entry, key);
    return {};
}

app::Status GtkShell::set_ignores_mouse(const std::string& label, bool ignore) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    // An empty input shape: the pointer's events go to whatever lies below.
    cairo_region_t* empty = ignore ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(entry->window, empty);
    if (empty) cairo_region_destroy(empty);
    return {};
}

app::Status GtkShell::hide_window(const std::string& label) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    entry->show_when_loaded.reset();
    // Shown again later, a window that drew out of sight still waits for a
    // frame reported anew.
    entry->drawn_unseen = false;
    gtk_widget_hide(entry->window);
    return {};
}

app::Status GtkShell::focus_window(const std::string& label) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    if (entry->kind == Kind::Hidden) return fail("the window " + label + " is never shown");
    if (!entry->loaded) {
        // Presenting maps the window: it does so with its page.
        entry->show_when_loaded = true;
        return {};
    }
    map_window(*entry);
    gtk_window_present_with_time(GTK_WINDOW(entry->window), server_time(entry->window));
    gtk_widget_grab_focus(entry->view);
    return {};
}

app::Status GtkShell::close_window(const std::string& label) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    // The label is free at once; the window itself goes when the current
    // event is done, since the call that closes it may come from its own page.
    impl_->windows.erase(label);
    entry->show_when_loaded.reset();
    GtkWidget* window = entry->window;
    gtk_widget_hide(window);
    impl_->closing.insert(window);
    struct Pending {
        std::weak_ptr<Impl> impl;
        GtkWidget* window;
    };
    auto* pending = new Pending{impl_, GTK_WIDGET(g_object_ref(window))};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            if (auto impl = p->impl.lock(); impl && impl->closing.count(p->window)) {
                gtk_widget_destroy(p->window);
            }
            return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_object_unref(p->window);
            delete p;
        });
    return {};
}

bool GtkShell::window_visible(const std::string& label) const {
    WindowEntry* entry = impl_->find(label);
    // A window waiting for its page counts as shown: it is on its way.
    return entry && ((gtk_widget_get_visible(entry->window) && !entry->unseen) ||
                     entry->show_when_loaded);
}

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : impl_->windows) labels.push_back(label);
    return labels;
}

app::Status GtkShell::emit(const std::string& label, const std::string& event,
                           const std::string& payload_json) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    std::optional<std::string> script = dispatch_script(event, payload_json);
    if (!script) return fail("the payload of the event " + event + " is not JSON");
    if (!entry->events.count(event)) return {};
    impl_->web->run_script(entry->view, *script);
    return {};
}

app::Status GtkShell::restart_page(const std::string& label) {
    WindowEntry* entry = impl_->find(label);
    if (!entry) return no_window(label);
    renew_pages(*impl_, entry->process, entry->view);
    return {};
}

void GtkShell::keep_web_warm(bool keep) {
    impl_->web_held = keep;
    // A capture's windows follow: the process starts now when none runs.
    if (keep && !impl_->ended) impl_->preload_web();
    if (impl_->web) impl_->web->hold_changed();
}

void GtkShell::set_command_handler(std::function<void(const app::Call&, app::Respond)> handler) {
    impl_->command_handler = std::move(handler);
}

void GtkShell::set_image_handler(std::function<app::SchemeReply(const std::string&)> handler) {
    impl_->image_handler = std::move(handler);
}

}  // namespace shell
