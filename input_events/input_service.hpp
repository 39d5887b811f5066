// What the two input services share: the channel of 1024 events with its drop-oldest push rule,
// the device list that a reader thread keeps, and the handle that starting a service returns.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "input_events/channel.hpp"
#include "input_events/input_event.hpp"
#include "logging/logging.hpp"
#include "runtime/panic.hpp"

namespace input_events {

inline constexpr std::size_t kInputChannelCapacity = 1024;

using InputSender = Sender<InputEvent>;
using InputReceiver = Receiver<InputEvent>;

inline std::pair<InputSender, InputReceiver> make_input_channel() {
  return make_channel<InputEvent>(kInputChannelCapacity);
}

// The devices a reader thread has open, in the order they were added.
class DeviceList {
 public:
  std::vector<DeviceSummary> snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  bool contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(rows_.begin(), rows_.end(), [&](const auto& r) { return r.id == id; });
  }
  void append(DeviceSummary row) {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::move(row));
  }
  // Removes every row with the id, keeping the order of the others.
  void remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    std::erase_if(rows_, [&](const auto& r) { return r.id == id; });
  }
  // Runs f on the rows under the mutex, for a check and a change that must go together.
  template <class F>
  decltype(auto) with_rows(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(rows_);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DeviceSummary> rows_;
};

// The only way a reader puts an event into its channel; never blocks. When the channel is full
// the oldest event gives way, through the thread's own receiving end.
inline void push_drop_oldest(InputSender& sender, InputReceiver& own_receiver, InputEvent event,
                             std::string_view log_target) {
  if (sender.try_send(std::move(event)) != SendStatus::Full) return;
  InputEvent oldest;
  (void)own_receiver.try_recv(oldest);
  LOG_WARN(log_target, "input channel full - dropping oldest event");
  if (sender.try_send(std::move(event)) == SendStatus::Full) {
    LOG_WARN(log_target, "input channel still full - dropping newest event");
  }
}

// Starts a thread under a name the system shows (cut to the 15 characters Linux allows). An
// exception that escapes `body` is reported (runtime::report_panic) and ends this thread only.
// Gives the system's reason when no thread can be created.
inline common::Result<std::jthread, std::string> spawn_named_thread(
    std::string name, std::function<void(std::stop_token)> body) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
      auto shown = name.substr(0, 15);
      pthread_setname_np(pthread_self(), shown.c_str());
      try {
        body(std::move(stop));
      } catch (...) {
        runtime::report_panic(std::current_exception(), "the thread " + name);
      }
    });
  } catch (const std::system_error& e) {
    return common::unexpected(std::string(e.code().message()));
  }
}

// The handle of a started input service. Dropping it (or stop()) ends the thread and waits
// for it, so nothing outlives the handle.
class InputService {
 public:
  InputService(InputReceiver receiver, std::shared_ptr<DeviceList> devices, std::jthread thread)
      : receiver(std::move(receiver)), devices(std::move(devices)), thread_(std::move(thread)) {}
  InputService(InputService&&) = default;
  InputService& operator=(InputService&&) = default;

  // A copy of the device list, taken under its mutex.
  std::vector<DeviceSummary> list_devices() const { return devices->snapshot(); }

  void stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

  InputReceiver receiver;
  std::shared_ptr<DeviceList> devices;

 private:
  std::jthread thread_;  // last, so that it is joined before the rest goes
};

}  // namespace input_events
