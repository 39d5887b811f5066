// The bound on open connections, in total and per address, and the slots that hold places.
#include "companion/connections.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace companion {
namespace {

TEST(ConnectionLimits, EachAddressAndTheWholePoolAreBounded) {
  auto limits = ConnectionLimits::create(5, 2);
  std::vector<ConnectionSlot> held;
  for (const char* from : {"10.0.0.1", "10.0.0.1", "10.0.0.2"})
    held.push_back(*limits->acquire(from));
  EXPECT_FALSE(limits->acquire("10.0.0.1")) << "a third from one address";
  held.push_back(*limits->acquire("10.0.0.2"));
  held.push_back(*limits->acquire("10.0.0.3"));
  EXPECT_FALSE(limits->acquire("10.0.0.4")) << "past the whole pool";
  EXPECT_EQ(limits->open(), 5);
  EXPECT_EQ(limits->open_from("10.0.0.1"), 2);
}

TEST(ConnectionLimits, APlaceComesBackOnceWhetherReleasedMovedOrDropped) {
  auto limits = ConnectionLimits::create(2, 2);
  {
    auto first = *limits->acquire("a");
    ConnectionSlot moved = std::move(first);
    first.release();  // moved from: holds nothing
    EXPECT_EQ(limits->open(), 1);
    moved.release();
    moved.release();
    EXPECT_EQ(limits->open(), 0);
    auto kept = *limits->acquire("a");
    kept = *limits->acquire("b");  // the place of "a" is given back by the assignment
    EXPECT_EQ(limits->open_from("a"), 0);
    EXPECT_EQ(limits->open_from("b"), 1);
  }
  EXPECT_EQ(limits->open(), 0);
  EXPECT_TRUE(limits->acquire("a"));
}

}  // namespace
}  // namespace companion
