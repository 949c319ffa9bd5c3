/*
 * Applies the floating-panel hints to a GTK window through plain setter calls, keeping no state of
 * its own.
 */
#include "shell/floating.h"

namespace shell {

void make_floating_panel(GtkWindow* window) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    // Refusing focus and refusing it when mapped are separate hints; the second covers the moment
    // the window first appears.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
}

}  // namespace shell
