/*
 * Counts open connections in total and per address, and admits a newcomer by shutting down another
 * connection when the pool is full. An admitted connection holds a move-only slot, whose calls go
 * by id to the shared limits object; the slot's shared pointer keeps that object alive until the
 * place is given back. The counts and entries are read and changed under one mutex. A slot is
 * watched while its request is read, settled before its socket is closed, and then released.
 */
#include "companion/connections.hpp"

#include <sys/socket.h>

#include "companion/give_way.hpp"

namespace companion {

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionLimits> limits, std::uint64_t id)
    : limits_(std::move(limits)), id_(id) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : limits_(std::move(other.limits_)), id_(other.id_) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    limits_ = std::move(other.limits_);
    id_ = other.id_;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() {
  // Taking the pointer out first leaves the slot empty, so a later release or the destructor gives
  // nothing back a second time.
  if (auto limits = std::move(limits_)) limits->give_back(id_);
}

void ConnectionSlot::watch(int fd) {
  if (limits_) limits_->watch(id_, fd);
}

void ConnectionSlot::settle() {
  if (limits_) limits_->settle(id_);
}

bool ConnectionSlot::evicted() const { return limits_ && limits_->evicted(id_); }

std::shared_ptr<ConnectionLimits> ConnectionLimits::create(int total, int per_address) {
  return std::shared_ptr<ConnectionLimits>(new ConnectionLimits(total, per_address));
}

bool ConnectionLimits::evict_one() {
  // Ids are handed out in rising order, so the smaller id is the older connection. Settled and
  // evicted entries still count towards their address's places, but cannot be chosen.
  const auto victim = place_to_give_way(
      entries_.begin(), entries_.end(),
      [](const auto& e) -> const std::string& { return e.second.address; },
      [](const auto& a, const auto& b) { return a.first < b.first; },
      [](const auto& e) { return e.second.fd >= 0 && !e.second.evicted; });
  if (victim == entries_.end()) return false;
  auto& entry = victim->second;
  // The owner settles before it closes the socket, so the descriptor is still its own. Its
  // read ends at once and its task gives the place back.
  ::shutdown(entry.fd, SHUT_RDWR);
  entry.evicted = true;
  entry.fd = -1;
  ++giving_way_;
  return true;
}

std::optional<ConnectionSlot> ConnectionLimits::acquire(const std::string& address) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    const auto from = by_address_.find(address);
    // This comes before any eviction, so an address at its own bound is refused without costing
    // another connection its place.
    if (from != by_address_.end() && from->second >= per_address_) return std::nullopt;
    // With a total of 128 and 128 open, one eviction makes giving_way_ 1 and the admission makes
    // open_ 129. The next newcomer sees 129 - 1 = 128 and needs an eviction of its own.
    if (open_ - giving_way_ >= total_ && !evict_one()) return std::nullopt;
    ++by_address_[address];
    ++open_;
    id = next_id_++;
    entries_.emplace(id, Entry{address});
  }
  return ConnectionSlot(shared_from_this(), id);
}

int ConnectionLimits::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

int ConnectionLimits::open_from(std::string_view address) const {
  std::lock_guard lock(mu_);
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second;
}

void ConnectionLimits::give_back(std::uint64_t id) {
  std::lock_guard lock(mu_);
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return;
  --open_;
  if (entry->second.evicted) --giving_way_;
  // An address whose count reaches zero is dropped, so the map does not grow with addresses that
  // have left.
  if (auto it = by_address_.find(entry->second.address);
      it != by_address_.end() && --it->second <= 0) {
    by_address_.erase(it);
  }
  entries_.erase(entry);
}

void ConnectionLimits::watch(std::uint64_t id, int fd) {
  std::lock_guard lock(mu_);
  // An evicted entry keeps fd at -1, so a late watch cannot offer it up again.
  if (auto it = entries_.find(id); it != entries_.end() && !it->second.evicted) it->second.fd = fd;
}

void ConnectionLimits::settle(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.fd = -1;
}

bool ConnectionLimits::evicted(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.evicted;
}

}  // namespace companion
