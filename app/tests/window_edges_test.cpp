// The band along the undecorated window's edges that resizes it, on a 1000 × 692 window.
#include "app/shell/window_edges.hpp"

#include <gtest/gtest.h>

namespace {

using app::shell::window_edge_at;
using app::shell::WindowEdge;

TEST(WindowEdges, TheBandAlongEachEdgeAndTheWiderCorners) {
  struct Case {
    double x, y;
    std::optional<WindowEdge> edge;
  };
  const Case cases[] = {
      {500, 300, std::nullopt},           // inside
      {5, 300, std::nullopt},             // just inside the band
      {994, 691, WindowEdge::SouthEast},  // last pixels
      {0, 300, WindowEdge::West},
      {4.5, 300, WindowEdge::West},
      {999, 300, WindowEdge::East},
      {500, 0, WindowEdge::North},
      {500, 691, WindowEdge::South},
      {0, 0, WindowEdge::NorthWest},
      {15, 2, WindowEdge::NorthWest},  // along the top, within the corner's reach
      {16, 2, WindowEdge::North},
      {2, 15, WindowEdge::NorthWest},
      {990, 1, WindowEdge::NorthEast},
      {998, 10, WindowEdge::NorthEast},
      {1, 680, WindowEdge::SouthWest},
      {10, 690, WindowEdge::SouthWest},
      {990, 689, WindowEdge::SouthEast},
      {-1, 300, std::nullopt},  // outside the window
      {1000, 300, std::nullopt},
      {500, 692, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_edge_at(c.x, c.y, 1000, 692), c.edge) << c.x << "," << c.y;
}

}  // namespace
