// One-shot channel: the sender hands over one value, once; the receiver awaits it. A sender
// dropped without sending makes the receiver see Closed; a receiver dropped first makes the
// send fail with Closed and give the value back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/error.hpp"

namespace runtime::oneshot {

namespace detail {

template <class T>
struct Shared {
  std::mutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  runtime::detail::WaitList waiters;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  Sender(const Sender&) = delete;
  ~Sender() { release(); }

  // Hands `v` to the receiver; the sender is spent afterwards.
  common::Result<void, SendError<T>> send(T v) && {
    auto s = std::move(s_);
    std::lock_guard lock(s->mu);
    s->sender_alive = false;
    if (!s->receiver_alive) {
      return common::unexpected(SendError<T>{Error{ErrorKind::Closed}, std::move(v)});
    }
    s->value.emplace(std::move(v));
    s->waiters.wake_all();
    return {};
  }

 private:
  void release() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->sender_alive = false;
    s_->waiters.wake_all();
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
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
  }

  // The value, or Closed when the sender was dropped without sending (or it was taken).
  boost::asio::awaitable<common::Result<T, Error>> recv() {
    for (;;) {
      auto r = try_recv();
      if (r || r.error().kind != ErrorKind::Empty) co_return r;
      co_await ready();
    }
  }

  // The value if it has arrived: Empty while the sender may still send, Closed once it cannot.
  common::Result<T, Error> try_recv() {
    std::lock_guard lock(s_->mu);
    if (s_->value) {
      T v = std::move(*s_->value);
      s_->value.reset();
      return v;
    }
    if (!s_->sender_alive) return common::unexpected(Error{ErrorKind::Closed});
    return common::unexpected(Error{ErrorKind::Empty});
  }

  // Waits until try_recv would not give Empty, taking nothing.
  boost::asio::awaitable<void> ready() {
    auto* s = s_.get();
    return runtime::detail::wait_on(s->mu, s->waiters,
                                    [s] { return s->value.has_value() || !s->sender_alive; });
  }

 private:
  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace runtime::oneshot
