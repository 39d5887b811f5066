/*
 * Maps a pointer position to the edge or corner it resizes, and that edge to a cursor name. Both
 * functions work from their arguments alone and keep no state, so they can be called in any order.
 */
#include "app/shell/window_edges.hpp"

namespace app::shell {

std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height, int border,
                                         int corner) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  // Being near a corner is not enough: with border 5 and corner 16, (10, 10) gives none, while
  // (10, 2) lies in the top band and becomes NorthWest.
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Along an edge, the last `corner` pixels before a corner count as that corner.
  const bool near_left = x < corner, near_right = x >= width - corner;
  const bool near_top = y < corner, near_bottom = y >= height - corner;
  // Corners are tested before the plain edges, which would otherwise claim their points; in a
  // window too small to keep the corners apart, the first match wins.
  if ((top && near_left) || (left && near_top)) return WindowEdge::NorthWest;
  if ((top && near_right) || (right && near_top)) return WindowEdge::NorthEast;
  if ((bottom && near_left) || (left && near_bottom)) return WindowEdge::SouthWest;
  if ((bottom && near_right) || (right && near_bottom)) return WindowEdge::SouthEast;
  if (top) return WindowEdge::North;
  if (bottom) return WindowEdge::South;
  return left ? WindowEdge::West : WindowEdge::East;
}

const char* resize_cursor_name(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::NorthWest:
      return "nw-resize";
    case WindowEdge::North:
      return "n-resize";
    case WindowEdge::NorthEast:
      return "ne-resize";
    case WindowEdge::West:
      return "w-resize";
    case WindowEdge::East:
      return "e-resize";
    case WindowEdge::SouthWest:
      return "sw-resize";
    case WindowEdge::South:
      return "s-resize";
    case WindowEdge::SouthEast:
      return "se-resize";
  }
  return "default";
}

}  // namespace app::shell
