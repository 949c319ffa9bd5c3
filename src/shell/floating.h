// The settings of a floating panel window.
#pragma once

#include <gtk/gtk.h>

namespace shell {

// Makes `window` a panel: a small undecorated window of a fixed size that
// floats over everything on every workspace and never takes the focus from
// the window the user works in (clicks still arrive), kept out of the
// taskbar and the pager. Set before the window is first shown.
void make_floating_panel(GtkWindow* window);

}  // namespace shell
