// Stands in for the desktop's settings program on a harness desktop: built as
// an executable named like it, it owns the settings program's application id
// on the session bus with its page action, shows one large window, and takes
// drops of text/uri-list on the left half of it and refuses them on the right.
// Prints "ready <window id>" once the window is on screen, "page <name>" for
// every page asked for, and "taken <uri>" / "refused <uri>" for every drop.
//
//   gnome-control-center [--geometry WxH+X+Y]
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int width = 900, height = 640, x = 300, y = 150;
GtkWidget* window = nullptr;

void on_drop(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer take) {
    gchar** uris = gtk_selection_data_get_uris(data);
    std::string list;
    for (gchar** u = uris; u && *u; ++u) list += std::string(list.empty() ? "" : " ") + *u;
    g_strfreev(uris);
    const bool taken = take != nullptr;
    std::printf("%s %s\n", taken ? "taken" : "refused", list.c_str());
    std::fflush(stdout);
    gtk_drag_finish(context, taken, FALSE, time);
}

GtkWidget* drop_area(const char* text, bool take) {
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(text));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(box, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-received", G_CALLBACK(on_drop), take ? box : nullptr);
    return box;
}

gboolean on_mapped(GtkWidget* w, GdkEvent*, gpointer) {
    std::printf("ready %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(w))));
    std::fflush(stdout);
    return FALSE;
}

void on_page(GSimpleAction*, GVariant* parameter, gpointer) {
    const gchar* page = nullptr;
    GVariant* args = nullptr;
    g_variant_get(parameter, "(&s@av)", &page, &args);
    std::printf("page %s\n", page);
    std::fflush(stdout);
    g_variant_unref(args);
    if (window) gtk_window_present(GTK_WINDOW(window));
}

void on_activate(GtkApplication* app, gpointer) {
    if (!window) {
        window = gtk_application_window_new(app);
        gtk_window_set_title(GTK_WINDOW(window), "Settings stand-in");
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_window_move(GTK_WINDOW(window), x, y);
        GtkWidget* halves = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_set_homogeneous(GTK_BOX(halves), TRUE);
        gtk_box_pack_start(GTK_BOX(halves), drop_area("Take", true), TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(halves), drop_area("Refuse", false), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), halves);
        g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
        gtk_widget_show_all(window);
    }
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--geometry") == 0) {
            std::sscanf(argv[i + 1], "%dx%d+%d+%d", &width, &height, &x, &y);
        }
    }
    GtkApplication* app = gtk_application_new("org.gnome.Settings", G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* page = g_simple_action_new("launch-panel", G_VARIANT_TYPE("(sav)"));
    g_signal_connect(page, "activate", G_CALLBACK(on_page), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(page));
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
    char* args[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(page);
    g_object_unref(app);
    return status;
}
