#include "runtime/sync.hpp"

#include <utility>

namespace runtime {

MutexGuard& MutexGuard::operator=(MutexGuard&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

MutexGuard::~MutexGuard() {
  if (mutex_) mutex_->unlock();
}

bool Mutex::take() noexcept {
  // Free means nobody waits either: unlock() hands a waited-for lock straight over.
  if (locked_) return false;
  locked_ = true;
  return true;
}

// A free lock is taken at once, without a trip through the executor. An aborted task still
// stops here: co_await of this coroutine throws before it starts.
boost::asio::awaitable<MutexGuard> Mutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  // Success means the lock is ours: taken here when free, or handed over by unlock().
  co_await detail::wait_on(
      mu_, waiters_, [this] { return take(); }, 0, [this] { hand_on(); });
  co_return MutexGuard(this);
}

std::optional<MutexGuard> Mutex::try_lock() {
  std::lock_guard lock(mu_);
  if (!take()) return std::nullopt;
  return MutexGuard(this);
}

std::size_t Mutex::queued() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void Mutex::unlock() {
  std::lock_guard lock(mu_);
  hand_on();
}

void Mutex::hand_on() {
  // Ownership passes straight to the first waiter, so nobody can overtake the queue.
  if (!waiters_.wake_one()) locked_ = false;
}

ReadGuard& ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    if (lock_) lock_->release_read();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

ReadGuard::~ReadGuard() {
  if (lock_) lock_->release_read();
}

WriteGuard& WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    if (lock_) lock_->release_write();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

WriteGuard::~WriteGuard() {
  if (lock_) lock_->release_write();
}

bool RwLock::take_read() noexcept {
  if (writer_ || !waiters_.empty()) return false;
  ++readers_;
  return true;
}

bool RwLock::take_write() noexcept {
  if (writer_ || readers_ > 0 || !waiters_.empty()) return false;
  writer_ = true;
  return true;
}

// Free for the kind asked and nobody queued: taken at once, without a trip through the
// executor.
boost::asio::awaitable<ReadGuard> RwLock::read() {
  if (auto guard = try_read()) co_return std::move(*guard);
  co_await wait_or_step_aside([this] { return take_read(); }, kReader, [this] { drop_read(); });
  co_return ReadGuard(this);
}

boost::asio::awaitable<WriteGuard> RwLock::write() {
  if (auto guard = try_write()) co_return std::move(*guard);
  co_await wait_or_step_aside([this] { return take_write(); }, kWriter, [this] { drop_write(); });
  co_return WriteGuard(this);
}

template <class Take, class GiveBack>
boost::asio::awaitable<void> RwLock::wait_or_step_aside(Take take, int kind, GiveBack give_back) {
  try {
    co_await detail::wait_on(mu_, waiters_, std::move(take), kind, std::move(give_back));
  } catch (...) {
    // An aborted writer may have been the only thing holding back the readers queued behind it.
    {
      std::lock_guard lock(mu_);
      grant_waiters();
    }
    throw;
  }
}

std::optional<ReadGuard> RwLock::try_read() {
  std::lock_guard lock(mu_);
  if (!take_read()) return std::nullopt;
  return ReadGuard(this);
}

std::optional<WriteGuard> RwLock::try_write() {
  std::lock_guard lock(mu_);
  if (!take_write()) return std::nullopt;
  return WriteGuard(this);
}

std::size_t RwLock::queued() {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void RwLock::release_read() {
  std::lock_guard lock(mu_);
  drop_read();
}

void RwLock::release_write() {
  std::lock_guard lock(mu_);
  drop_write();
}

void RwLock::drop_read() {
  --readers_;
  grant_waiters();
}

void RwLock::drop_write() {
  writer_ = false;
  grant_waiters();
}

void RwLock::grant_waiters() {
  while (detail::WaitNode* next = waiters_.front()) {
    if (next->tag == kWriter) {
      if (writer_ || readers_ > 0) return;
      writer_ = true;
      waiters_.wake_one();
      return;
    }
    if (writer_) return;
    ++readers_;
    waiters_.wake_one();
  }
}

}  // namespace runtime
