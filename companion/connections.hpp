// The bound on open companion connections, in total and per peer address, so that one host on
// the network cannot take every connection a phone needs.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace companion {

// Connections open at once; one beyond is answered 503 and closed.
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

 private:
  friend class ConnectionLimits;
  ConnectionSlot(std::shared_ptr<ConnectionLimits> limits, std::string address);
  std::shared_ptr<ConnectionLimits> limits_;
  std::string address_;
};

class ConnectionLimits : public std::enable_shared_from_this<ConnectionLimits> {
 public:
  static std::shared_ptr<ConnectionLimits> create(int total = kMaxOpenConnections,
                                                  int per_address = kMaxConnectionsPerAddress);

  // A slot for one more connection from `address`, or none when either bound is reached.
  std::optional<ConnectionSlot> acquire(const std::string& address);
  int open() const;
  int open_from(std::string_view address) const;

 private:
  friend class ConnectionSlot;
  ConnectionLimits(int total, int per_address) : total_(total), per_address_(per_address) {}
  void give_back(const std::string& address);

  const int total_;
  const int per_address_;
  mutable std::mutex mu_;
  int open_ = 0;
  std::map<std::string, int, std::less<>> by_address_;
};

}  // namespace companion
