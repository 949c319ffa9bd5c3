/*
 * Builds the guide's floating panel as a GTK window. The window holds a fixed container sized to
 * the panel plus its shadow margin. Inside it sits content that is rebuilt whenever the mode
 * changes: a check and a label when access is allowed, otherwise the message, the bouncing arrow,
 * the draggable program row and the close button. Every handler connected with connect() holds its
 * own copy of one shared State, so a handler whose report gets the panel deleted still reaches
 * that state. Where a compositor runs, the window is translucent and has a shadow; elsewhere it is
 * cut to the rounded rectangle.
 */
#include "guide/gtk/panel.h"

#include <cmath>
#include <utility>

#include "guide/gtk/drawing.h"
#include "shell/floating.h"

namespace guide::gtk {

// What the panel's signal handlers reach. Each handler holds its own
// reference, so a handler whose action closes the panel still finds it.
struct Panel::State {
    std::string name;
    GdkPixbuf* icon = nullptr;
    std::optional<std::string> uri;
    permission::Permission permission;
    ActionCallback action;
    Palette palette;
    // True when the window got an RGBA visual on a composited screen; the margin and the
    // background alpha follow from it.
    bool composited = false;
    // The shadow margin around the panel inside the window: kShadowMargin when composited, 0
    // otherwise.
    double margin = 0;
    // The latest drag: whether it failed.
    bool drag_failed = false;

    // Releases the icon reference that the Panel constructor took.
    ~State() {
        if (icon) g_object_unref(icon);
    }
    void report(Action a) const {
        // A copy: the action may drop the panel and this state with it.
        ActionCallback act = action;
        if (act) act(a);
    }
};

namespace {

using StatePtr = std::shared_ptr<Panel::State>;

// The space around the panel that holds its shadow where windows can be
// translucent.
constexpr double kShadowMargin = 16;

// Rounds to the nearest integer, with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int px(double v) { return static_cast<int>(std::lround(v)); }

// Connects a handler whose data is a reference to the panel's state.
template <class Handler>
void connect(GtkWidget* widget, const char* signal, Handler handler, const StatePtr& state) {
    // Each connection owns a heap copy of the shared pointer, deleted by the closure's destroy
    // notify. The state therefore lives as long as any connected handler remains.
    g_signal_connect_data(
        widget, signal, G_CALLBACK(handler), new StatePtr(state),
        [](gpointer data, GClosure*) { delete static_cast<StatePtr*>(data); }, GConnectFlags(0));
}

StatePtr& state_of(gpointer data) { return *static_cast<StatePtr*>(data); }

// Rec. 709 luma weights on the colour channels; 0 is black and 1 is white.
double luminance(const GdkRGBA& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; }

// The look of the desktop's theme: dark when its window background is dark.
bool theme_is_dark(GtkWidget* widget) {
    GdkRGBA bg;
    // The theme's named background colour decides when the theme defines it. Otherwise the
    // prefer-dark setting is used.
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color", &bg)) {
        return luminance(bg) < 0.5;
    }
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    return prefer_dark;
}

bool animations_enabled() {
    gboolean enabled = TRUE;
    // Reads the desktop setting; when animations are off, the arrow is never given a tick callback
    // and stays still.
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

void set_accessible(GtkWidget* widget, AtkRole role, const std::string& name) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (!accessible) return;
    atk_object_set_role(accessible, role);
    atk_object_set_name(accessible, name.c_str());
}

// --- text ------------------------------------------------------------------------------------

struct Text {
    PangoLayout* layout = nullptr;
    Rgba colour;
};

// A label drawn with Pango: the desktop's interface font at `style`'s size
// and weight, wrapped at `wrap_width` (0: one line cut at `cut_width` with an
// ellipsis, or not cut when that is 0 too). Its measured size is returned.
GtkWidget* text_label(const std::string& text, TextStyle style, double wrap_width, double cut_width,
                      const Rgba& colour, double& width, double& height) {
    GtkWidget* area = gtk_drawing_area_new();
    auto* t = new Text;
    // The layout belongs to the Text and is released with the widget by the data destroy notify
    // below.
    t->layout = gtk_widget_create_pango_layout(area, text.c_str());
    t->colour = colour;
    gchar* font_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-font-name", &font_name, nullptr);
    // Falls back to "Sans" when no interface font is set.
    PangoFontDescription* font = pango_font_description_from_string(font_name ? font_name : "Sans");
    g_free(font_name);
    pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
    pango_font_description_set_weight(font, style.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(t->layout, font);
    pango_font_description_free(font);
    // Wrapping wins over cutting. The width is set before measuring, so the measured height counts
    // every wrapped line.
    if (wrap_width > 0) {
        pango_layout_set_width(t->layout, px(wrap_width) * PANGO_SCALE);
        pango_layout_set_wrap(t->layout, PANGO_WRAP_WORD_CHAR);
    } else if (cut_width > 0) {
        pango_layout_set_width(t->layout, px(cut_width) * PANGO_SCALE);
        pango_layout_set_ellipsize(t->layout, PANGO_ELLIPSIZE_END);
    }
    PangoRectangle logical;
    // Logical extents in pixels become the out-parameters that callers use for the layout.
    pango_layout_get_pixel_extents(t->layout, nullptr, &logical);
    width = logical.width;
    height = logical.height;

    g_object_set_data_full(G_OBJECT(area), "text", t, [](gpointer p) {
        auto* t = static_cast<Text*>(p);
        g_object_unref(t->layout);
        delete t;
    });
    // Returning TRUE stops any other draw handler on this area.
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         auto* t = static_cast<Text*>(g_object_get_data(G_OBJECT(w), "text"));
                         set_colour(cr, t->colour);
                         pango_cairo_show_layout(cr, t->layout);
                         return TRUE;
                     }),
                     nullptr);
    set_accessible(area, ATK_ROLE_LABEL, text);
    return area;
}

// --- glyphs ----------------------------------------------------------------------------------

struct Glyph {
    GlyphKind kind;
    Palette palette;
    // Arrow: how far it is lifted now, the frame time the bounce began, and
    // the room above the glyph's box that the lift moves into.
    double lift = 0;
    gint64 bounce_start = -1;
    double headroom = 0;
};

GtkWidget* glyph(GlyphKind kind, const Palette& palette, double headroom = 0) {
    GtkWidget* area = gtk_drawing_area_new();
    // A bounce_start of -1 means the bounce has not begun; the first tick sets it.
    auto* g = new Glyph{kind, palette, 0, -1, headroom};
    g_object_set_data_full(G_OBJECT(area), "glyph", g, [](gpointer p) { delete static_cast<Glyph*>(p); });
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                         auto* g = static_cast<Glyph*>(g_object_get_data(G_OBJECT(w), "glyph"));
                         const double width = gtk_widget_get_allocated_width(w);
                         // The area is taller than the glyph box by the headroom. Moving the box
                         // down by the headroom lets a lift of up to that much stay inside the
                         // area.
                         const double height = gtk_widget_get_allocated_height(w) - g->headroom;
                         cairo_translate(cr, 0, g->headroom);
                         draw_glyph(cr, g->kind, g->palette, width, height, g->lift);
                         return TRUE;
                     }),
                     nullptr);
    return area;
}

// Frame times are in microseconds: a frame 1 500 000 after the start passes 1.5 seconds to
// bounce_offset. A redraw is queued only when the lift changed, and the callback keeps running
// each frame.
gboolean bounce_tick(GtkWidget* w, GdkFrameClock* clock, gpointer) {
    auto* g = static_cast<Glyph*>(g_object_get_data(G_OBJECT(w), "glyph"));
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (g->bounce_start < 0) g->bounce_start = now;
    const double lift = bounce_offset(double(now - g->bounce_start) / 1e6);
    if (lift != g->lift) {
        g->lift = lift;
        gtk_widget_queue_draw(w);
    }
    return G_SOURCE_CONTINUE;
}

// --- the row -------------------------------------------------------------------------------------

gboolean on_row_draw(GtkWidget* row, cairo_t* cr, gpointer data) {
    const Panel::State& s = *state_of(data);
    draw_card(cr, s.palette, gtk_widget_get_allocated_width(row), gtk_widget_get_allocated_height(row));
    return FALSE;  // the icon, name and grip draw on top
}

void on_drag_begin(GtkWidget* row, GdkDragContext* context, gpointer data) {
    Panel::State& s = *state_of(data);
    // Each drag starts with no failure recorded, so a failed earlier drag does not block this
    // one's report.
    s.drag_failed = false;
    // The row's picture follows the pointer, held where it was taken.
    GtkAllocation a;
    gtk_widget_get_allocation(row, &a);
    // The row is painted into an image of its own size. When the pointer can be read, its position
    // in the window minus the row's origin gives the point within the row that was grabbed, and
    // the device offset makes that point the drag hotspot. Otherwise the row's centre is used.
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, a.width, a.height);
    if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(picture);
        gtk_widget_draw(row, cr);
        cairo_destroy(cr);
        int x = a.width / 2, y = a.height / 2;
        GdkWindow* window = gtk_widget_get_window(row);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(row));
        if (window && seat) {
            gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
            x -= a.x;
            y -= a.y;
        }
        cairo_surface_set_device_offset(picture, -x, -y);
        gtk_drag_set_icon_surface(context, picture);
    }
    cairo_surface_destroy(picture);
    // The row goes invisible while its picture is dragged and comes back in on_drag_end.
    gtk_widget_set_opacity(row, 0);
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                      gpointer data) {
    const Panel::State& s = *state_of(data);
    // Nothing is offered without a URI.
    if (!s.uri) return;
    // gtk_selection_data_set_uris takes a null-terminated array.
    gchar* uris[] = {const_cast<gchar*>(s.uri->c_str()), nullptr};
    gtk_selection_data_set_uris(selection, uris);
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
    state_of(data)->drag_failed = true;
    return FALSE;  // the picture floats back to the row
}

void on_drag_end(GtkWidget* row, GdkDragContext* context, gpointer data) {
    // A copy of the shared pointer, so report can delete the panel while this handler still holds
    // the state.
    StatePtr s = state_of(data);
    gtk_widget_set_opacity(row, 1);
    // A drop counts as taken only when no failure was signalled, the drop succeeded, and the
    // target chose an action.
    const bool taken = !s->drag_failed && gdk_drag_drop_succeeded(context) &&
                       gdk_drag_context_get_selected_action(context) != 0;
    if (taken) s->report(Action::Dropped);
}

GtkWidget* app_row(const StatePtr& state, const InstructLayout& l, GtkWidget* name) {
    const Panel::State& s = *state;
    GtkWidget* row = gtk_event_box_new();
    // The row takes every click and drag itself, wherever on it they start.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(row), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(row), TRUE);
    gtk_widget_set_size_request(row, px(l.row.width), px(l.row.height));
    set_accessible(row, ATK_ROLE_IMAGE, row_label(s.name));

    GtkWidget* inside = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(row), inside);
    // The icon is optional; without one its slot is left empty.
    if (s.icon) {
        GtkWidget* icon = gtk_image_new_from_pixbuf(s.icon);
        gtk_widget_set_size_request(icon, px(l.icon.width), px(l.icon.height));
        gtk_fixed_put(GTK_FIXED(inside), icon, px(l.icon.x), px(l.icon.y));
    }
    gtk_widget_set_size_request(name, px(l.name.width), px(l.name.height));
    gtk_fixed_put(GTK_FIXED(inside), name, px(l.name.x), px(l.name.y));
    GtkWidget* grip = glyph(GlyphKind::Grip, s.palette);
    gtk_widget_set_size_request(grip, px(l.grip.width), px(l.grip.height));
    gtk_fixed_put(GTK_FIXED(inside), grip, px(l.grip.x), px(l.grip.y));

    connect(row, "draw", on_row_draw, state);
    // The row is a drag source only when there is a URI. Without one it is only shown and its drag
    // handlers are never connected.
    if (s.uri) {
        GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
        // Button 1 drags one target, a URI list, offered for copying.
        gtk_drag_source_set(row, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
        connect(row, "drag-begin", on_drag_begin, state);
        connect(row, "drag-data-get", on_drag_data_get, state);
        connect(row, "drag-failed", on_drag_failed, state);
        connect(row, "drag-end", on_drag_end, state);
    }
    return row;
}

// --- the close button ---------------------------------------------------------------------------

GtkWidget* close_button(const StatePtr& state, const Frame& f) {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_focus_on_click(button, FALSE);
    // The theme's button sizes and frames would not fit a 20-point circle.
    static GtkCssProvider* plain = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(
            p, "button { min-width: 0; min-height: 0; padding: 0; margin: 0; border: none; "
               "background: none; box-shadow: none; outline: none; }",
            -1, nullptr);
        return p;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(plain),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_size_request(button, px(f.width), px(f.height));
    set_accessible(button, ATK_ROLE_PUSH_BUTTON, std::string(kCloseLabel));
    connect(button, "draw",
            +[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                draw_close(cr, state_of(data)->palette, gtk_widget_get_allocated_width(w),
                           gtk_widget_get_allocated_height(w));
                return TRUE;
            },
            state);
    // The handler copies the shared pointer before reporting, so the state outlives a report that
    // deletes the panel.
    connect(button, "clicked", +[](GtkButton*, gpointer data) { StatePtr(state_of(data))->report(Action::Close); },
            state);
    return button;
}

// --- the window ----------------------------------------------------------------------------------

gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    const Panel::State& s = *state_of(data);
    cairo_save(cr);
    // The SOURCE operator replaces every pixel with transparent, clearing what was under the
    // app-paintable window before the background and shadow are drawn.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    draw_background(cr, s.palette, s.margin, kPanelWidth, kPanelHeight);
    // FALSE lets the content draw over the background.
    return FALSE;
}

// Without a compositor the window cannot be see-through: its shape is cut to
// the rounded rectangle instead.
void cut_to_rounded_shape(GtkWidget* window) {
    const int w = px(kPanelWidth), h = px(kPanelHeight);
    // A one-bit mask: pixels inside the filled rounded rectangle stay part of the window, the rest
    // are cut away.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
    cairo_t* cr = cairo_create(mask);
    rounded_rect(cr, {0, 0, kPanelWidth, kPanelHeight}, kPanelRadius);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

}  // namespace

Panel::Panel(const PanelApp& app, permission::Permission p, ActionCallback action) {
    // The state is filled in before any widget is made, because every connection copies it.
    state_ = std::make_shared<State>();
    state_->name = app.name;
    // The panel's own reference to the icon, released in ~State.
    state_->icon = app.icon ? GDK_PIXBUF(g_object_ref(app.icon)) : nullptr;
    state_->uri = app.uri;
    state_->permission = p;
    state_->action = std::move(action);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Sinking the floating reference makes the panel an owner of the window; the destructor
    // destroys it and then drops this reference.
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, "Permission guide");
    shell::make_floating_panel(w);
    gtk_widget_set_app_paintable(window_, TRUE);

    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // Translucency needs both an RGBA visual and a running compositor.
    state_->composited = rgba && gdk_screen_is_composited(screen);
    if (state_->composited) gtk_widget_set_visual(window_, rgba);
    margin_ = state_->composited ? kShadowMargin : 0;
    state_->margin = margin_;

    dark_ = theme_is_dark(window_);
    state_->palette = palette(dark_);
    // Without a compositor the background is fully opaque.
    state_->palette.background.a = state_->composited ? kTranslucentAlpha : 1;

    // The window is the panel plus a margin on each side: with a margin of 16, it is kPanelWidth +
    // 32 by kPanelHeight + 32.
    const int outer_w = px(kPanelWidth + 2 * margin_), outer_h = px(kPanelHeight + 2 * margin_);
    GtkWidget* outer = gtk_fixed_new();
    gtk_widget_set_size_request(outer, outer_w, outer_h);
    gtk_container_add(GTK_CONTAINER(window_), outer);
    gtk_window_set_default_size(w, outer_w, outer_h);
    gtk_widget_show(outer);

    if (state_->composited) {
        // The shadow lets the pointer through; the desktop is told where the
        // panel itself lies within the window.
        const cairo_rectangle_int_t body{px(margin_), px(margin_), px(kPanelWidth), px(kPanelHeight)};
        cairo_region_t* input = cairo_region_create_rectangle(&body);
        gtk_widget_input_shape_combine_region(window_, input);
        cairo_region_destroy(input);
        // On realize, the margin read from the window data becomes the shadow width on all four
        // sides, telling the window manager where the visible panel lies. The data is attached
        // below, before the window can be realized by a show.
        g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* win, gpointer) {
                             auto* m = static_cast<double*>(g_object_get_data(G_OBJECT(win), "margin"));
                             const int s = px(m ? *m : 0);
                             gdk_window_set_shadow_width(gtk_widget_get_window(win), s, s, s, s);
                         }),
                         nullptr);
        // Points at this panel's margin_ member; the window is destroyed in ~Panel, so it does not
        // outlive the member.
        g_object_set_data(G_OBJECT(window_), "margin", &margin_);
    } else {
        cut_to_rounded_shape(window_);
    }
    connect(window_, "draw", on_window_draw, state_);
    // The panel is only ever closed by the program.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
}

Panel::~Panel() {
    // Whatever a handler still runs holds its own reference to the state.
    state_->action = nullptr;
    // Destroying ends the window; the unref then drops the reference taken by ref_sink.
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

void Panel::build(PanelMode mode) {
    // The old content goes, and its handlers release their state copies with it.
    if (content_) gtk_widget_destroy(content_);
    const State& s = *state_;
    content_ = gtk_fixed_new();
    gtk_widget_set_size_request(content_, px(kPanelWidth), px(kPanelHeight));
    GtkFixed* root = GTK_FIXED(content_);

    if (mode == PanelMode::Allowed) {
        double lw = 0, lh = 0;
        // The allowed label is one line, neither wrapped nor cut; its measured size drives the
        // layout.
        GtkWidget* label = text_label(std::string(kAllowedText), kAllowedStyle, 0, 0, s.palette.label, lw, lh);
        const AllowedLayout l = allowed_layout(lw, lh);
        GtkWidget* check = glyph(GlyphKind::Check, s.palette);
        gtk_widget_set_size_request(check, px(l.check.width), px(l.check.height));
        gtk_fixed_put(root, check, px(l.check.x), px(l.check.y));
        gtk_widget_set_size_request(label, px(l.label.width), px(l.label.height));
        gtk_fixed_put(root, label, px(l.label.x), px(l.label.y));
    } else {
        double mw = 0, th = 0;
        GtkWidget* text = text_label(message(s.permission, mode, s.name), message_style(mode),
                                     kMessageWrapWidth, 0, s.palette.label, mw, th);
        double nw = 0, nh = 0;
        // The name is cut at the width of the name slot, taken from a layout built with zero
        // heights before the real heights are measured.
        GtkWidget* name = text_label(s.name, kNameStyle, 0, instruct_layout(0, 0).name.width,
                                     s.palette.label, nw, nh);
        // The real layout, from the measured message and name heights.
        const InstructLayout l = instruct_layout(th, nh);

        GtkWidget* arrow = glyph(GlyphKind::Arrow, s.palette, kBounceHeight);
        // The arrow's area is kBounceHeight taller and placed that much higher, so the glyph box
        // stays at l.arrow while the lift moves into the headroom.
        gtk_widget_set_size_request(arrow, px(l.arrow.width), px(l.arrow.height + kBounceHeight));
        gtk_fixed_put(root, arrow, px(l.arrow.x), px(l.arrow.y - kBounceHeight));
        if (animations_enabled()) gtk_widget_add_tick_callback(arrow, bounce_tick, nullptr, nullptr);

        GtkWidget* row = app_row(state_, l, name);
        gtk_fixed_put(root, row, px(l.row.x), px(l.row.y));

        gtk_widget_set_size_request(text, px(l.message.width), px(l.message.height));
        gtk_fixed_put(root, text, px(l.message.x), px(l.message.y));

        gtk_fixed_put(root, close_button(state_, l.close), px(l.close.x), px(l.close.y));
    }
    GtkWidget* outer = gtk_bin_get_child(GTK_BIN(window_));
    // The content sits at the margin inside the outer container, so the shadow drawn by
    // on_window_draw surrounds it.
    gtk_fixed_put(GTK_FIXED(outer), content_, px(margin_), px(margin_));
    gtk_widget_show_all(content_);
}

void Panel::show(const Rect& place, PanelMode mode) {
    // The content is rebuilt only when the mode changes.
    if (shown_ != mode) {
        shown_ = mode;
        build(mode);
    }
    // The place is in global coordinates from the screen's top-left corner,
    // which is how X11 places windows too.
    GtkWindow* w = GTK_WINDOW(window_);
    // The window origin sits one margin up and to the left of the place, so the panel itself lands
    // on it: place (100, 200) with a margin of 16 puts the window at (84, 184).
    const int x = px(place.x - margin_), y = px(place.y - margin_);
    const bool hidden = !gtk_widget_get_visible(window_);
    // Moved when the window was hidden or when the place changed since the last move.
    if (hidden || placed_ != place) {
        placed_ = place;
        gtk_window_move(w, x, y);
    }
    if (hidden) {
        gtk_widget_show(window_);
        // Asked again once mapped. GTK forgets a hidden window's position
        // and, at the place it asked for before, asks for none when mapping
        // it; a window manager that places new windows itself could then put
        // the panel anywhere. A mapped window's move always reaches the
        // window manager.
        gtk_window_move(w, x, y);
    }
}

// Hiding keeps the content and the last place. The next show skips the rebuild for the same mode
// but moves the window again, because it was hidden.
void Panel::hide() { gtk_widget_hide(window_); }

}  // namespace guide::gtk
