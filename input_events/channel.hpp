// A bounded first-in-first-out channel with any number of senders and receivers. Sending never
// blocks; a receiver can wait with a time-out. The channel counts as disconnected for senders
// once every receiver is gone, and for receivers once every sender is gone and it is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace input_events {

enum class SendStatus { Sent, Full, Disconnected };
enum class RecvStatus { Received, Empty, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : slots(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  std::condition_variable readable;
  // A fixed ring, so that queueing an event allocates nothing.
  std::vector<std::optional<T>> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  // Called once by the next accepted send, so that a waiting consumer need not poll.
  std::function<void()> on_send;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Moves the value in only when it is accepted; on Full or Disconnected it stays with the caller.
  SendStatus try_send(T&& value) {
    if (!state_) return SendStatus::Disconnected;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return SendStatus::Disconnected;
      if (state_->count == state_->slots.size()) return SendStatus::Full;
      auto tail = (state_->head + state_->count) % state_->slots.size();
      state_->slots[tail].emplace(std::move(value));
      ++state_->count;
      if (state_->on_send) wake = std::exchange(state_->on_send, nullptr);
    }
    state_->readable.notify_one();
    if (wake) wake();
    return SendStatus::Sent;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_) { attach(); }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { detach(); }

  // Takes the oldest value into out without waiting.
  RecvStatus try_recv(T& out) {
    if (!state_) return RecvStatus::Disconnected;
    std::lock_guard lock(state_->mutex);
    return take(out);
  }

  // Waits at most the time-out for a value.
  RecvStatus recv_for(T& out, std::chrono::milliseconds timeout) {
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout,
                              [&] { return state_->count > 0 || state_->senders == 0; });
    return take(out);
  }

  // Arms a single call of `wake`, made on the sending thread by the next accepted send, in
  // place of any call armed before. Arms nothing and returns false when a value is queued.
  bool wake_on_send(std::function<void()> wake) {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) return false;
    state_->on_send = std::move(wake);
    return true;
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }
  std::size_t capacity() const { return state_ ? state_->slots.size() : 0; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    attach();
  }
  // The caller holds the lock.
  RecvStatus take(T& out) {
    if (state_->count == 0) {
      return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
    }
    auto& slot = state_->slots[state_->head];
    out = std::move(*slot);
    slot.reset();
    state_->head = (state_->head + 1) % state_->slots.size();
    --state_->count;
    return RecvStatus::Received;
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace input_events
