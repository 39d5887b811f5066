// Where a press resizes the undecorated window: a thin band along its edges, wider at the
// corners so that they are easy to catch.
#pragma once

#include <optional>

namespace app::shell {

enum class WindowEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

inline constexpr int kResizeBorder = 5;
inline constexpr int kResizeCorner = 16;

// The edge under the point (x, y) of a window of width × height, or none inside the band.
std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height,
                                         int border = kResizeBorder, int corner = kResizeCorner);

// The name of the pointer shape over the edge, as the cursor themes call it.
const char* resize_cursor_name(WindowEdge edge);

}  // namespace app::shell
