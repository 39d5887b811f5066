// The band along the undecorated window's edges that resizes it.
#include "app/shell/gtk_shell_impl.hpp"
#include "app/shell/window_edges.hpp"

namespace app::shell {

namespace {

// The switch has no default, so a compiler that checks enums can report an edge added later; the
// return after it serves just a value outside the enum.
GdkWindowEdge gdk_edge(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Presses and moves in the edge band belong to the window, not to the page under it.
gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // With the primary button held no edge is looked up, so a drag begun in the page, such as a text
  // selection, still reaches the page when it crosses the band.
  const auto edge =
      (event->state & GDK_BUTTON1_MASK) ? std::nullopt : impl->resize_edge(event->x, event->y);
  impl->show_edge_cursor(edge);
  // TRUE stops the signal before the view's own handler, so the page sees no movement in the band.
  return edge ? TRUE : FALSE;
}

gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // GDK also reports double and triple clicks as events of their own; just the plain press starts
  // a resize.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const auto edge = impl->resize_edge(event->x, event->y);
  if (!edge) return FALSE;
  // The window manager takes over the drag, so it gets the pointer's place on the screen, not in
  // the view, and the time of the press.
  gtk_window_begin_resize_drag(GTK_WINDOW(impl->window), gdk_edge(*edge),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

}  // namespace

// The edge band that resizes the undecorated window, outside the managed states.
std::optional<WindowEdge> GtkShell::Impl::resize_edge(double x, double y) const {
  if (window == nullptr || view == nullptr || !gtk_window_get_resizable(GTK_WINDOW(window)) ||
      (window_states() & kManagedStates))
    return std::nullopt;
  return window_edge_at(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(view)),
                        gtk_widget_get_allocated_height(GTK_WIDGET(view)));
}

void GtkShell::Impl::show_edge_cursor(std::optional<WindowEdge> edge) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(view));
  // Without an edge, the cursor is reset just once on leaving the band; after that the page's own
  // cursor is left alone.
  if (gw == nullptr || (!edge && !edge_cursor_shown)) return;
  if (edge) {
    GdkCursor* cursor =
        gdk_cursor_new_from_name(gdk_window_get_display(gw), resize_cursor_name(*edge));
    gdk_window_set_cursor(gw, cursor);
    // The GDK window holds its own reference to the cursor. A theme without that name gives null,
    // which sets the default cursor.
    if (cursor) g_object_unref(cursor);
  } else {
    gdk_window_set_cursor(gw, nullptr);
  }
  edge_cursor_shown = edge.has_value();
}

void connect_edge_resize(GtkShell::Impl& impl) {
  WebKitWebView* view = impl.view;
  GtkShell::Impl* data = &impl;
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_view_motion), data);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), data);
}

}  // namespace app::shell
