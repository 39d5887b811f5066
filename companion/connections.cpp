#include "companion/connections.hpp"

namespace companion {

ConnectionSlot::ConnectionSlot(std::shared_ptr<ConnectionLimits> limits, std::string address)
    : limits_(std::move(limits)), address_(std::move(address)) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : limits_(std::move(other.limits_)), address_(std::move(other.address_)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    limits_ = std::move(other.limits_);
    address_ = std::move(other.address_);
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { release(); }

void ConnectionSlot::release() {
  if (auto limits = std::move(limits_)) limits->give_back(address_);
}

std::shared_ptr<ConnectionLimits> ConnectionLimits::create(int total, int per_address) {
  return std::shared_ptr<ConnectionLimits>(new ConnectionLimits(total, per_address));
}

std::optional<ConnectionSlot> ConnectionLimits::acquire(const std::string& address) {
  {
    std::lock_guard lock(mu_);
    if (open_ >= total_) return std::nullopt;
    auto [it, inserted] = by_address_.try_emplace(address, 0);
    if (it->second >= per_address_) return std::nullopt;
    ++it->second;
    ++open_;
  }
  return ConnectionSlot(shared_from_this(), address);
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

void ConnectionLimits::give_back(const std::string& address) {
  std::lock_guard lock(mu_);
  --open_;
  if (auto it = by_address_.find(address); it != by_address_.end() && --it->second <= 0) {
    by_address_.erase(it);
  }
}

}  // namespace companion
