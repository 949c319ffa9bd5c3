// The floating guide panel on GTK 3: a small window kept above the others
// that never takes the focus, with a rounded background (translucent, with a
// shadow, where the desktop composites windows) and one of three contents:
// the program's row to drag with the arrow, the message and the close
// button, or the check with "Allowed".
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "guide/guide.h"
#include "guide/panel.h"
#include "permission/permission.h"

namespace guide::gtk {

// The program as the row shows it.
struct PanelApp {
    std::string name;
    // 32 x 32 icon; may be null.
    GdkPixbuf* icon = nullptr;
    // What a drag of the row offers (text/uri-list); none: the row cannot be
    // dragged.
    std::optional<std::string> uri;
};

class Panel {
public:
    // Creates the hidden panel.
    Panel(const PanelApp& app, permission::Permission p, ActionCallback action);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Builds the content when the mode changed, moves the panel when the
    // place changed or it was hidden, and shows it when it was hidden.
    void show(const Rect& place, PanelMode mode);
    void hide();

    GtkWidget* window() const { return window_; }
    bool dark() const { return dark_; }

    struct State;

private:
    void build(PanelMode mode);

    GtkWidget* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    std::shared_ptr<State> state_;
    std::optional<PanelMode> shown_;
    std::optional<Rect> placed_;
    double margin_ = 0;
    bool dark_ = false;
};

}  // namespace guide::gtk
