// The clipboard: one image at a time, offered in every image format GTK can
// write, answered by the program while it runs and handed to the desktop's
// clipboard keeper when it ends.
#include <utility>

#include "shell/impl.h"

namespace shell {

namespace {

// The image on the clipboard, held as the PNG the program was given: a
// request for PNG gets those bytes unchanged. Any other format is written
// from the decoded image, which is kept for a moment, since a clipboard
// keeper asks for every format in a row. Lives on the main thread.
struct ClipboardImage {
    GBytes* png = nullptr;
    GdkPixbuf* decoded = nullptr;
    guint drop_decoded = 0;  // the pending drop of `decoded`

    ~ClipboardImage() {
        if (drop_decoded) g_source_remove(drop_decoded);
        if (decoded) g_object_unref(decoded);
        if (png) g_bytes_unref(png);
    }
};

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
    auto& image = *static_cast<ClipboardImage*>(held);
    GdkAtom target = gtk_selection_data_get_target(data);
    if (target == gdk_atom_intern_static_string("image/png")) {
        gsize size = 0;
        const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(image.png, &size));
        gtk_selection_data_set(data, target, 8, bytes, static_cast<gint>(size));
        return;
    }
    if (GdkPixbuf* pixels = pixels_of(image)) gtk_selection_data_set_pixbuf(data, pixels);
}

}  // namespace

app::Status GtkShell::copy_png(std::string_view png) {
    auto* image = new ClipboardImage;
    image->png = g_bytes_new(png.data(), png.size());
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
    gboolean owner = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count), serve_clipboard,
        [](GtkClipboard*, gpointer held) { delete static_cast<ClipboardImage*>(held); }, image);
    gtk_target_table_free(targets, count);
    if (!owner) {
        delete image;
        return util::unexpected(std::string("the program could not take the clipboard"));
    }
    // Every format may go to a clipboard keeper when the program ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    impl_->copied = true;
    return {};
}

}  // namespace shell
