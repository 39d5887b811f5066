// The bound on open companion connections, in total and per peer address, so that one host on
// the network cannot take every connection a phone needs. A connection that is still reading
// its request can be made to give way to a newcomer when the whole pool is taken: the address
// holding the most places gives way first, so a flood from a few hosts does not push out a
// phone that asks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace companion {

// Connections open at once; one beyond is answered 503 and closed unless a connection still
// reading its request gives way.
inline constexpr int kMaxOpenConnections = 128;
// Connections open at once from one address; a browser opens a handful for one page.
inline constexpr int kMaxConnectionsPerAddress = 16;

class ConnectionLimits;

// One counted connection; gives its place back when released or destroyed.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

  void release();
  // From now until `settle`, the socket `fd` may be shut down to make room for a newcomer. The
  // owner settles before it closes the socket.
  void watch(int fd);
  // The request is in: the connection no longer gives way.
  void settle();
  // Whether the connection was shut down to make room.
  bool evicted() const;

 private:
  friend class ConnectionLimits;
  ConnectionSlot(std::shared_ptr<ConnectionLimits> limits, std::uint64_t id);
  std::shared_ptr<ConnectionLimits> limits_;
  std::uint64_t id_ = 0;
};

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  static std::shared_ptr<ConnectionLimits> create(int total = kMaxOpenConnections,
                                                  int per_address = kMaxConnectionsPerAddress);

  // A slot for one more connection from `address`, or none when the address's bound is reached,
  // or the whole pool is taken and no connection still reading its request can give way (the
  // oldest of those of the address holding the most places is shut down).
  std::optional<ConnectionSlot> acquire(const std::string& address);
  int open() const;
  int open_from(std::string_view address) const;

 private:
  friend class ConnectionSlot;
  struct Entry {
    std::string address;
    int fd = -1;  // watched while >= 0
    bool evicted = false;
  };
  ConnectionLimits(int total, int per_address) : total_(total), per_address_(per_address) {}
  void give_back(std::uint64_t id);
  void watch(std::uint64_t id, int fd);
  void settle(std::uint64_t id);
  bool evicted(std::uint64_t id) const;
  // Shuts down the oldest watched connection of the address holding the most places; false
  // when none is watched. Caller holds `mu_`.
  bool evict_one();

  const int total_;
  const int per_address_;
  mutable std::mutex mu_;
  int open_ = 0;
  int giving_way_ = 0;  // shut down, not yet given back: their places are promised already
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> entries_;  // by id, oldest first
  std::map<std::string, int, std::less<>> by_address_;
};

}  // namespace companion
