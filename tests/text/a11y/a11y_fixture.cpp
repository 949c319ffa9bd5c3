// A small GTK 3 window with known texts for the accessibility reader's runs
// on a real desktop: a toolbar with an address field, labels, a text entry
// and a password field (and, with --grid N, N small labels below them in rows of 50; with
// --notebook, a notebook below them whose visible page holds two labels and
// whose other page holds one). Once it is on screen it prints one line per
// widget, "name x y width height" in screen pixels, then "ready".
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

gboolean report(gpointer) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    for (const auto& [name, w] : named) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(w, toplevel, 0, 0, &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        std::printf("%s %d %d %d %d\n", name.c_str(), ox + x, oy + y, a.width, a.height);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    // Let the window manager place the window and GTK lay it out first.
    g_timeout_add(500, report, nullptr);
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
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--grid") == 0) grid = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--notebook") == 0) notebook = true;
    }

    toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel), "Tamberlyn Fixture");
    gtk_window_set_default_size(GTK_WINDOW(toplevel), grid ? 1000 : 600, grid ? 900 : 400);
    gtk_window_move(GTK_WINDOW(toplevel), 120, 90);
    remember("window", toplevel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_add(GTK_CONTAINER(toplevel), box);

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
        GtkWidget* tabs = gtk_notebook_new();
        GtkWidget* shown = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_box_pack_start(GTK_BOX(shown), remember("page_first", gtk_label_new("Invoice total")),
                           FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(shown), remember("page_second", gtk_label_new("Paid in full")),
                           FALSE, FALSE, 0);
        GtkWidget* hidden = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        gtk_box_pack_start(GTK_BOX(hidden), gtk_label_new("Hidden page text"), FALSE, FALSE, 0);
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), remember("page", shown),
                                 gtk_label_new("Summary"));
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), hidden, gtk_label_new("Details"));
        gtk_box_pack_start(GTK_BOX(box), remember("notebook", tabs), TRUE, TRUE, 0);
    }

    g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(toplevel);
    gtk_main();
    return 0;
}
