// The bound on open connections, in total and per address, and the slots that hold places.
#include "companion/connections.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Both ends of a connected socket pair, closed with the test.
struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  ~SocketPair() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // Whether the peer of the server's end sees the connection end (and not merely nothing yet).
  bool shut() const {
    char c = 0;
    return ::recv(ends[1], &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(ConnectionLimits, AFullPoolMakesTheOldestUnfinishedRequestGiveWay) {
  auto limits = ConnectionLimits::create(3, 3);
  SocketPair sockets[3];
  std::vector<ConnectionSlot> held;
  for (auto& s : sockets) {
    held.push_back(*limits->acquire("10.0.0.1"));
    held.back().watch(s.ends[0]);
  }
  held[1].settle();  // its request is in: it is being answered

  auto first = limits->acquire("10.0.0.9");
  ASSERT_TRUE(first) << "the oldest unfinished one gives way";
  EXPECT_TRUE(held[0].evicted() && sockets[0].shut());
  EXPECT_FALSE(held[1].evicted() || sockets[1].shut());
  EXPECT_FALSE(held[2].evicted() || sockets[2].shut());

  auto second = limits->acquire("10.0.0.9");
  ASSERT_TRUE(second) << "then the next oldest";
  EXPECT_TRUE(held[2].evicted() && sockets[2].shut());
  EXPECT_FALSE(limits->acquire("10.0.0.9")) << "no unfinished one is left to give way";

  // The places of those that gave way are promised already, not free again.
  held[0].release();
  EXPECT_FALSE(limits->acquire("10.0.0.9"));
  first.reset();
  EXPECT_TRUE(limits->acquire("10.0.0.9"));
}

}  // namespace
}  // namespace companion
