// Broadcast channel: every receiver gets its own copy of every value sent after it subscribed.
// The values live in one ring of `capacity` slots with a running sequence number, under one
// mutex. Sending never waits: a full ring overwrites its oldest value, read or not. A receiver
// that fell behind is told how many values it lost (Lagged) and continues from the oldest value
// still held; it never sees a value twice and sees them in sending order. When every sender is
// gone, a receiver reads what is left for it and then sees Closed.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/error.hpp"

namespace runtime::broadcast {

namespace detail {

template <class T>
struct Shared {
  struct Slot {
    std::uint64_t seq = 0;
    // Receivers that still have to read this slot; the value is released when it reaches 0.
    std::size_t pending = 0;
    std::optional<T> value;
  };

  // The ring's memory is taken whole, so that sending never allocates, but its slots are made as
  // values come: a channel that carries little touches little of it (a large one is a few hundred
  // KiB).
  explicit Shared(std::size_t capacity) : cap(std::max<std::size_t>(capacity, 1)) {
    slots.reserve(cap);
  }

  std::uint64_t capacity() const noexcept { return cap; }
  // The sequence number of the oldest value still held.
  std::uint64_t oldest() const noexcept { return tail > capacity() ? tail - capacity() : 0; }
  Slot& slot(std::uint64_t seq) noexcept { return slots[seq % capacity()]; }
  // The slot of the value sent next.
  Slot& next_slot() { return slots.size() < cap ? slots.emplace_back() : slot(tail); }

  // One receiver positioned at `next` stops or starts counting on the values it has not read.
  void adjust_pending(std::uint64_t next, bool add) {
    for (std::uint64_t seq = std::max(next, oldest()); seq < tail; ++seq) {
      Slot& s = slot(seq);
      if (add) {
        ++s.pending;
      } else if (--s.pending == 0) {
        s.value.reset();
      }
    }
  }

  bool readable(std::uint64_t next) const noexcept { return next != tail || senders == 0; }

  // The receive step for a receiver positioned at `next`, under the lock.
  common::Result<T, Error> take(std::uint64_t& next) {
    if (next == tail) {
      return common::unexpected(Error{senders == 0 ? ErrorKind::Closed : ErrorKind::Empty});
    }
    if (next < oldest()) {
      const std::uint64_t lost = oldest() - next;
      next = oldest();
      return common::unexpected(Error{ErrorKind::Lagged, lost});
    }
    Slot& s = slot(next);
    ++next;
    if (--s.pending == 0) {
      // The last reader takes the value itself instead of a copy.
      T v = std::move(*s.value);
      s.value.reset();
      return v;
    }
    return *s.value;
  }

  std::mutex mu;
  std::size_t cap;
  // As many slots as values sent, up to `cap`; value `seq` is in slots[seq % cap].
  std::vector<Slot> slots;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 1;
  runtime::detail::WaitList waiters;
  std::condition_variable cv;
  std::size_t blocked = 0;
};

}  // namespace detail

template <class T>
class Receiver;

// Copyable: each copy counts as a sender.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& other) : s_(other.s_) {
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    if (--s_->senders == 0) {
      s_->waiters.wake_all();
      if (s_->blocked > 0) s_->cv.notify_all();
    }
  }

  // Offers `v` to every receiver that exists now and returns at once with their number. With
  // no receiver the value is given back (Closed).
  common::Result<std::size_t, SendError<T>> send(T v) {
    std::lock_guard lock(s_->mu);
    if (s_->receivers == 0) {
      return common::unexpected(SendError<T>{Error{ErrorKind::Closed}, std::move(v)});
    }
    auto& slot = s_->next_slot();
    slot.seq = s_->tail;
    slot.pending = s_->receivers;
    slot.value = std::move(v);
    ++s_->tail;
    s_->waiters.wake_all();
    if (s_->blocked > 0) s_->cv.notify_all();
    return s_->receivers;
  }

  // A new receiver that sees the values sent from now on.
  Receiver<T> subscribe() const {
    std::lock_guard lock(s_->mu);
    ++s_->receivers;
    return Receiver<T>(s_, s_->tail);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(s_->mu);
    return s_->receivers;
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

// Owned by one task or thread. Copying a receiver gives a second one at the same position.
template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : s_(other.s_) {
    std::lock_guard lock(s_->mu);
    next_ = other.next_;
    ++s_->receivers;
    s_->adjust_pending(next_, true);
  }
  Receiver(Receiver&& other) noexcept : s_(std::move(other.s_)), next_(other.next_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(s_, other.s_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    --s_->receivers;
    s_->adjust_pending(next_, false);
  }

  // A new receiver of the same channel that sees the values sent from now on.
  Receiver resubscribe() const {
    std::lock_guard lock(s_->mu);
    ++s_->receivers;
    return Receiver(s_, s_->tail);
  }

  // The next value, Lagged with the number lost, or Closed.
  boost::asio::awaitable<common::Result<T, Error>> recv() {
    for (;;) {
      auto r = try_recv();
      if (r || r.error().kind != ErrorKind::Empty) co_return r;
      co_await ready();
    }
  }

  // As recv, without waiting: Empty when nothing new has been sent.
  common::Result<T, Error> try_recv() {
    std::lock_guard lock(s_->mu);
    return s_->take(next_);
  }

  // For plain threads: as recv, blocking; Timeout when `timeout` passes first.
  common::Result<T, Error> blocking_recv(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    std::unique_lock lock(s_->mu);
    auto readable = [this] { return s_->readable(next_); };
    ++s_->blocked;
    bool ready = true;
    if (timeout) {
      ready = s_->cv.wait_for(lock, *timeout, readable);
    } else {
      s_->cv.wait(lock, readable);
    }
    --s_->blocked;
    if (!ready) return common::unexpected(Error{ErrorKind::Timeout});
    return s_->take(next_);
  }

  // Waits until try_recv would not give Empty, taking nothing.
  boost::asio::awaitable<void> ready() {
    return runtime::detail::wait_on(s_->mu, s_->waiters, [this] { return s_->readable(next_); });
  }

  // For the channel itself: a receiver already counted in `s`, positioned at `next`.
  Receiver(std::shared_ptr<detail::Shared<T>> s, std::uint64_t next)
      : s_(std::move(s)), next_(next) {}

 private:
  std::shared_ptr<detail::Shared<T>> s_;
  std::uint64_t next_ = 0;
};

// A channel holding the last `capacity` values (at least 1), with its first receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s, 0)};
}

}  // namespace runtime::broadcast
