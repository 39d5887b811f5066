// Bounded multi-producer, single-consumer channel: a fixed ring of `capacity` values under one
// mutex. Senders are copyable (each copy counts as a sender); the one receiver is move-only.
// Senders may be tasks (send waits for room), plain threads (blocking_send) or producers that
// must never wait (try_send, or force_send, which drops the oldest queued value to make room).
// When every sender is gone the receiver still drains what is queued, then sees the channel
// closed; when the receiver is gone, sends fail with Closed and give the value back.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/error.hpp"

namespace runtime::mpsc {

namespace detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t capacity) : slots(std::max<std::size_t>(capacity, 1)) {}

  bool full() const noexcept { return size == slots.size(); }
  void push(T&& v) {
    slots[(head + size) % slots.size()].emplace(std::move(v));
    ++size;
  }
  T pop() {
    T v = std::move(*slots[head]);
    slots[head].reset();
    head = (head + 1) % slots.size();
    --size;
    return v;
  }
  void wake_senders() {
    send_waiters.wake_all();
    if (blocked_senders > 0) send_cv.notify_all();
  }

  std::mutex mu;
  std::vector<std::optional<T>> slots;
  std::size_t head = 0;
  std::size_t size = 0;
  std::size_t senders = 1;
  bool receiver_alive = true;
  runtime::detail::WaitList recv_waiters;
  runtime::detail::WaitList send_waiters;
  std::condition_variable send_cv;
  std::size_t blocked_senders = 0;
};

}  // namespace detail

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
    if (--s_->senders == 0) s_->recv_waiters.wake_all();
  }

  // Queues `v` when there is room; otherwise gives it back with Full, or with Closed when the
  // receiver is gone.
  common::Result<void, SendError<T>> try_send(T v) {
    std::lock_guard lock(s_->mu);
    if (!s_->receiver_alive) return fail(ErrorKind::Closed, std::move(v));
    if (s_->full()) return fail(ErrorKind::Full, std::move(v));
    s_->push(std::move(v));
    s_->recv_waiters.wake_all();
    return {};
  }

  // Waits for room, then queues `v`. Closed (with the value) when the receiver is gone.
  boost::asio::awaitable<common::Result<void, SendError<T>>> send(T v) {
    auto s = s_;
    for (;;) {
      auto r = try_send(std::move(v));
      if (r || r.error().error.kind == ErrorKind::Closed) co_return r;
      v = std::move(r.error().value);
      co_await runtime::detail::wait_on(s->mu, s->send_waiters,
                                        [p = s.get()] { return !p->full() || !p->receiver_alive; });
    }
  }

  // For plain threads: blocks until there is room, or until `timeout` has passed (Timeout).
  // Never call it on a runtime worker.
  common::Result<void, SendError<T>> blocking_send(
      T v, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    std::unique_lock lock(s_->mu);
    auto can_proceed = [this] { return !s_->full() || !s_->receiver_alive; };
    bool ready = true;
    ++s_->blocked_senders;
    if (timeout) {
      ready = s_->send_cv.wait_for(lock, *timeout, can_proceed);
    } else {
      s_->send_cv.wait(lock, can_proceed);
    }
    --s_->blocked_senders;
    if (!s_->receiver_alive) return fail(ErrorKind::Closed, std::move(v));
    if (!ready) return fail(ErrorKind::Timeout, std::move(v));
    s_->push(std::move(v));
    s_->recv_waiters.wake_all();
    return {};
  }

  // Never waits: when the channel is full the oldest queued value is dropped to make room.
  // True when one was dropped; Closed (with the value) when the receiver is gone.
  common::Result<bool, SendError<T>> force_send(T v) {
    std::lock_guard lock(s_->mu);
    if (!s_->receiver_alive) return fail(ErrorKind::Closed, std::move(v));
    const bool dropped = s_->full();
    if (dropped) s_->pop();
    s_->push(std::move(v));
    s_->recv_waiters.wake_all();
    return dropped;
  }

  bool is_closed() const {
    std::lock_guard lock(s_->mu);
    return !s_->receiver_alive;
  }

 private:
  static common::unexpected<SendError<T>> fail(ErrorKind kind, T&& v) {
    return common::unexpected(SendError<T>{Error{kind}, std::move(v)});
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::vector<std::optional<T>> dropped;
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    // Queued values can never be received now; release them.
    dropped.swap(s_->slots);
    s_->slots.resize(dropped.size());
    s_->head = s_->size = 0;
    s_->wake_senders();
  }

  // The next value; nullopt once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      auto r = try_recv();
      if (r) co_return std::optional<T>(std::move(*r));
      if (r.error().kind == ErrorKind::Closed) co_return std::nullopt;
      co_await ready();
    }
  }

  // The next value without waiting: Empty, or Closed once every sender is gone and the queue
  // is empty.
  common::Result<T, Error> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->size > 0) {
      T v = s_->pop();
      if (!s_->send_waiters.empty() || s_->blocked_senders > 0) s_->wake_senders();
      return v;
    }
    if (s_->senders == 0) return common::unexpected(Error{ErrorKind::Closed});
    return common::unexpected(Error{ErrorKind::Empty});
  }

  // Waits until a receive would not wait (a value is queued or the channel is closed), taking
  // nothing.
  boost::asio::awaitable<void> ready() {
    auto* s = s_.get();
    return runtime::detail::wait_on(s->mu, s->recv_waiters,
                                    [s] { return s->size > 0 || s->senders == 0; });
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace runtime::mpsc
