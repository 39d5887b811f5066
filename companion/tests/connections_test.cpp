// The bound on open connections, in total and per address, and the slots that hold places.
#include "companion/connections.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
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

TEST(ConnectionLimits, TheAddressHoldingTheMostPlacesGivesWayFirst) {
  struct Held {
    const char* from;
    bool settled;  // its request is in: it counts, but cannot give way
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    std::size_t gives_way;
  };
  const Case cases[] = {
      {"the busiest address gives up its oldest place",
       {{"a", false}, {"b", false}, {"b", false}, {"b", false}, {"a", false}},
       1},
      {"a tie goes to the address whose place is oldest",
       {{"b", false}, {"a", false}, {"a", false}, {"b", false}},
       0},
      {"places being answered count for their address",
       {{"b", false}, {"a", true}, {"a", true}, {"a", false}, {"b", false}},
       3},
  };
  for (const Case& c : cases) {
    auto limits = ConnectionLimits::create(static_cast<int>(c.held.size()), 8);
    std::vector<SocketPair> sockets(c.held.size());
    std::vector<ConnectionSlot> held;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      held.push_back(*limits->acquire(c.held[i].from));
      held.back().watch(sockets[i].ends[0]);
      if (c.held[i].settled) held.back().settle();
    }
    ASSERT_TRUE(limits->acquire("newcomer")) << c.what;
    for (std::size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(held[i].evicted(), i == c.gives_way) << c.what << ": place " << i;
      EXPECT_EQ(sockets[i].shut(), i == c.gives_way) << c.what << ": place " << i;
    }
  }
}

TEST(ConnectionLimits, ALonePhoneKeepsItsPlaceThroughAFlood) {
  auto limits = ConnectionLimits::create(12, 4);
  SocketPair phone_socket;
  auto phone = *limits->acquire("phone");
  phone.watch(phone_socket.ends[0]);
  // Three hosts keep connecting; each connection that gave way gives its place back, as its
  // task does once its read ends.
  std::vector<std::unique_ptr<SocketPair>> sockets;
  std::vector<ConnectionSlot> flood;
  for (int i = 0; i < 200; ++i) {
    for (auto& slot : flood) {
      if (slot.evicted()) slot.release();
    }
    auto slot = limits->acquire("host" + std::to_string(i % 3));
    if (!slot) continue;
    sockets.push_back(std::make_unique<SocketPair>());
    slot->watch(sockets.back()->ends[0]);
    flood.push_back(std::move(*slot));
  }
  for (auto& slot : flood) {
    if (slot.evicted()) slot.release();
  }
  EXPECT_EQ(limits->open(), 12);
  EXPECT_FALSE(phone.evicted());
  EXPECT_FALSE(phone_socket.shut());
}

}  // namespace
}  // namespace companion
