// A small GTK 3 window with known texts for the accessibility reader's runs
// on a real desktop: a toolbar with an address field, labels, a text entry
// and a password field (and, with --grid N, N small labels below them in rows of 50; with
// --notebook, a notebook below them whose visible page holds two labels and
// whose other page holds one). With --browser it is shaped like a browser
// window: a hidden tool bar without a field comes before the address tool bar,
// and the notebook's other page was on screen before the first was chosen and
// still reports the place it had then, as a background tab does. Once it is on
// screen it prints one line per widget, "name x y width height" in screen
// pixels, then "ready".
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, GtkWidget*>> named;
GtkWidget* toplevel = nullptr;

// The browser shape's hidden widgets.
GtkWidget* menu_bar = nullptr;
GtkWidget* tabs = nullptr;
GtkWidget* background = nullptr;

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where the widget was laid out, in screen pixels (or, with `in_window`,
// relative to the toplevel), whether or not it is on screen now.
Place laid_out(GtkWidget* w, bool in_window = false) {
    Place p;
    if (!in_window) gdk_window_get_origin(gtk_widget_get_window(toplevel), &p.x, &p.y);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, toplevel, 0, 0, &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    return {p.x + x, p.y + y, a.width, a.height};
}

// A box whose accessible reports where it was last laid out even while it is
// not on screen; GTK's own accessibles move a hidden widget far off the screen.
struct StaleBoxAccessible {
    GtkContainerAccessible parent;
};
struct StaleBoxAccessibleClass {
    GtkContainerAccessibleClass parent_class;
};

void stale_box_accessible_get_extents(AtkComponent* component, gint* x, gint* y, gint* width,
                                      gint* height, AtkCoordType coords) {
    GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(component));
    if (!w) return;
    Place p = laid_out(w, coords != ATK_XY_SCREEN);
    *x = p.x;
    *y = p.y;
    *width = p.width;
    *height = p.height;
}

void stale_box_accessible_component_init(AtkComponentIface* iface) {
    iface->get_extents = stale_box_accessible_get_extents;
}

G_DEFINE_TYPE_WITH_CODE(StaleBoxAccessible, stale_box_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT,
                                              stale_box_accessible_component_init))

void stale_box_accessible_class_init(StaleBoxAccessibleClass*) {}
void stale_box_accessible_init(StaleBoxAccessible*) {}

struct StaleBox {
    GtkBox parent;
};
struct StaleBoxClass {
    GtkBoxClass parent_class;
};

G_DEFINE_TYPE(StaleBox, stale_box, GTK_TYPE_BOX)

void stale_box_class_init(StaleBoxClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), stale_box_accessible_get_type());
}
void stale_box_init(StaleBox*) {}

gboolean report(gpointer) {
    for (const auto& [name, w] : named) {
        Place p = laid_out(w);
        std::printf("%s %d %d %d %d\n", name.c_str(), p.x, p.y, p.width, p.height);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

// The browser shape: once the background page has been laid out on screen,
// the first page is chosen.
gboolean settle(gpointer) {
    GtkAllocation a;
    gtk_widget_get_allocation(background, &a);
    if (a.width <= 1 || a.height <= 1) return G_SOURCE_CONTINUE;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(tabs), 0);
    g_timeout_add(500, report, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    // Let the window manager place the window and GTK lay it out first.
    g_timeout_add(500, background ? settle : report, nullptr);
    return FALSE;
}

GtkWidget* remember(const char* name, GtkWidget* w) {
    named.emplace_back(name, w);
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int grid = 0;
    bool notebook = false;
    bool browser = false;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--grid") == 0) grid = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--notebook") == 0) notebook = true;
        if (std::strcmp(argv[i], "--browser") == 0) browser = notebook = true;
    }

    toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel), "Tamberlyn Fixture");
    gtk_window_set_default_size(GTK_WINDOW(toplevel), grid ? 1000 : 600, grid ? 900 : 400);
    gtk_window_move(GTK_WINDOW(toplevel), 120, 90);
    remember("window", toplevel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(toplevel), box);

    if (browser) {
        menu_bar = gtk_toolbar_new();
        for (const char* label : {"File", "Edit", "View"}) {
            gtk_toolbar_insert(GTK_TOOLBAR(menu_bar), gtk_tool_button_new(nullptr, label), -1);
        }
        gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    }

    GtkWidget* toolbar = gtk_toolbar_new();
    GtkToolItem* item = gtk_tool_item_new();
    gtk_tool_item_set_expand(item, TRUE);
    GtkWidget* address = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(address), "  https://fixture.test/page  ");
    gtk_container_add(GTK_CONTAINER(item), address);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
    gtk_box_pack_start(GTK_BOX(box), remember("toolbar", toolbar), FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), remember("first", gtk_label_new("First label")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), remember("second", gtk_label_new("Second\tlabel")), FALSE,
                       FALSE, 0);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "typed entry text");
    gtk_box_pack_start(GTK_BOX(box), remember("entry", entry), FALSE, FALSE, 0);

    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2 secret");
    gtk_box_pack_start(GTK_BOX(box), remember("password", password), FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), remember("third", gtk_label_new("Third label")), FALSE, FALSE, 0);

    if (grid > 0) {
        // Rows of 50, each a box of its own: a reader asks for one row's
        // labels at a time, and the rows after it wait on its walk.
        GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        const int columns = 50;
        GtkWidget* row = nullptr;
        for (int i = 0; i < grid; ++i) {
            if (i % columns == 0) {
                row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
            }
            gtk_box_pack_start(GTK_BOX(row), gtk_label_new("g"), FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(box), remember("grid", rows), FALSE, FALSE, 0);
    }

    if (notebook) {
        tabs = gtk_notebook_new();
        GtkWidget* shown = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_box_pack_start(GTK_BOX(shown), remember("page_first", gtk_label_new("Invoice total")),
                           FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(shown), remember("page_second", gtk_label_new("Paid in full")),
                           FALSE, FALSE, 0);
        GtkWidget* hidden = nullptr;
        if (browser) {
            // One element with a name of its own: GTK's label would move
            // itself off the screen while its page is hidden.
            hidden = GTK_WIDGET(g_object_new(stale_box_get_type(), "orientation",
                                             GTK_ORIENTATION_VERTICAL, nullptr));
            gtk_widget_set_size_request(hidden, 300, 60);
            atk_object_set_name(gtk_widget_get_accessible(hidden), "Background tab text");
            background = remember("background", hidden);
        } else {
            hidden = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
            gtk_box_pack_start(GTK_BOX(hidden), gtk_label_new("Hidden page text"), FALSE, FALSE,
                               0);
        }
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), remember("page", shown),
                                 gtk_label_new("Summary"));
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), hidden, gtk_label_new("Details"));
        gtk_box_pack_start(GTK_BOX(box), remember("notebook", tabs), TRUE, TRUE, 0);
    }

    g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(toplevel);
    if (browser) {
        gtk_widget_hide(menu_bar);
        // The background page is laid out first (see `settle`).
        gtk_notebook_set_current_page(GTK_NOTEBOOK(tabs), 1);
    }
    gtk_main();
    return 0;
}
