/*
 * Runs a thread that turns the raw reports of RailDriver desks into input events. Each pass looks
 * for new desks when a refresh is due, reads every open desk once, sends what changed since that
 * desk's last report, and then closes the desks whose read failed. The device list is updated
 * before the matching added or removed event is sent. Between passes the thread sleeps until the
 * reader's next wake time; a stop request ends the sleep early, and on Linux so can a change among
 * the nodes in /dev.
 */
#include "input_raildriver/raildriver.hpp"

#if defined(__linux__)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "common/unicode.hpp"
#include "logging/logging.hpp"

namespace input_raildriver {

using input_events::InputEvent;

std::string Error::message() const { return "failed to spawn RailDriver input thread: " + reason; }

std::optional<RailDriverState> decode_report(std::span<const std::uint8_t> report) {
  const std::size_t n = report.size();
  if (n < kMinReportSize) return std::nullopt;
  const auto marker = static_cast<std::uint8_t>(kProductId & 0xFF);
  // The marker byte follows the 13 data bytes; it shows whether a report-id byte leads.
  std::size_t offset = 0;
  // With a leading report id of 0, everything shifts by one: the marker is at index 14 and the
  // first lever at index 1.
  if (n >= 15 && report[0] == 0 && report[14] == marker) {
    offset = 1;
  } else if (n >= 14) {
    // A marker at index 13 means no id byte leads. Without a marker there, a first byte of 0 is
    // taken as the id. Reports under 14 bytes keep offset 0.
    offset = report[13] == marker ? 0 : report[0] == 0 ? 1 : 0;
  }
  // Checked again because a leading id byte uses up one byte of the length tested above.
  if (n < offset + kMinReportSize) return std::nullopt;

  RailDriverState state;
  for (std::size_t i = 0; i < kLeverCount; ++i) state.levers[i] = report[offset + i];
  for (std::size_t i = 0; i < kButtonCount; ++i) {
    // Button bits start at data byte 7, lowest bit first: button 10 is bit 2 of data byte 8.
    state.buttons[i] = ((report[offset + 7 + i / 8] >> (i % 8)) & 1) != 0;
  }
  return state;
}

// Maps 0 to -1 and 255 to 1. No raw value gives exactly 0: 127 gives about -0.004 and 128 about
// 0.004.
float lever_value(std::uint8_t raw) {
  float v = static_cast<float>(raw) / 127.5f - 1.0f;
  return std::min(1.0f, std::max(-1.0f, v));
}

void push_input_event_drop_oldest(input_events::InputSender& sender,
                                  input_events::InputReceiver& own_receiver, InputEvent event) {
  input_events::push_drop_oldest(sender, own_receiver, std::move(event), kLogTarget);
}

Reader::Reader(std::unique_ptr<HidBackend> backend, input_events::InputSender sender,
               input_events::InputReceiver own_receiver,
               std::shared_ptr<input_events::DeviceList> devices)
    : backend_(std::move(backend)),
      sender_(std::move(sender)),
      own_receiver_(std::move(own_receiver)),
      devices_(std::move(devices)) {}

bool Reader::start(Clock::time_point now) {
  if (auto r = backend_->init(); !r) {
    LOG_WARN(kLogTarget, "HID API init failed; RailDriver input disabled", {{"error", r.error()}});
    return false;
  }
  // Makes the first pass refresh at once, which is where desks are opened.
  next_refresh_ = now;
  return true;
}

// Refreshing first lets a newly opened desk be read in the same pass. Failed desks are closed
// after the loop, since removing one from open_ during it would invalidate the iteration.
void Reader::pass(Clock::time_point now) {
  if (now >= next_refresh_) refresh(now);
  for (auto& [path, device] : open_) read_device(path, device);
  close_failed();
}

Reader::Clock::time_point Reader::next_wake(Clock::time_point now) const {
  if (!open_.empty()) return now + kPassPause;
  // With no desk open there is nothing to read before the next refresh. The pause is still the
  // minimum, so an overdue refresh time cannot make the thread spin.
  return std::max(now + kPassPause, next_refresh_);
}

// Only adds desks. An open desk that is missing from the list stays open until a read from it
// fails.
void Reader::refresh(Clock::time_point now) {
  const auto refreshed = backend_->refresh();
  if (!refreshed) {
    LOG_WARN(kLogTarget, "failed to refresh HID device list", {{"error", refreshed.error()}});
  }
  const auto listed = backend_->devices();
  // A desk that left the list is logged afresh when it comes back and still cannot be opened.
  std::erase_if(open_failures_, [&](const auto& failure) {
    return std::none_of(listed.begin(), listed.end(),
                        [&](const HidDeviceInfo& d) { return d.path == failure.first; });
  });
  for (const auto& info : listed) {
    if (info.vendor_id != kVendorId || info.product_id != kProductId ||
        info.usage_page != kUsagePage || open_.contains(info.path)) {
      continue;
    }
    open_device(info);
  }
  // The watched interval applies only when node changes are reported, the refresh worked, and no
  // desk is open or waiting for another attempt to open.
  const bool settled = nodes_watched_ && refreshed && open_.empty() && open_failures_.empty();
  next_refresh_ = now + (settled ? kWatchedRefreshInterval : kRefreshInterval);
}

void Reader::open_device(const HidDeviceInfo& info) {
  auto handle = backend_->open(info.path);
  if (!handle) {
    // emplace succeeds only for a path not yet recorded, so a desk that keeps failing is logged
    // once, not at every refresh.
    if (open_failures_.emplace(info.path, handle.error()).second) {
      LOG_WARN(kLogTarget, "failed to open RailDriver HID device",
               {{"error", handle.error()}, {"path", info.path}});
    }
    return;
  }
  std::erase_if(open_failures_, [&](const auto& failure) { return failure.first == info.path; });
  std::string name;
  if (info.product_string) name = std::string(common::trim_white_space(*info.product_string));
  if (name.empty()) name = std::string(kDefaultDisplayName);

  input_events::DeviceSummary summary{choose_id(),
                                      std::move(name),
                                      kVendorId,
                                      kProductId,
                                      static_cast<std::uint16_t>(kLeverCount),
                                      static_cast<std::uint16_t>(kButtonCount),
                                      0};
  // The row goes in before the event, so whoever handles DeviceAdded can already find the desk in
  // the list.
  devices_->append(summary);
  common::SharedText id(summary.id);
  push(input_events::DeviceAdded{std::move(summary)});
  LOG_INFO(kLogTarget, "RailDriver device added", {{"device_id", id}});
  // Having no last state makes the first report send every lever and button.
  open_.emplace(info.path, OpenDevice{std::move(id), std::move(*handle), std::nullopt});
}

// The base id when no open desk and no listed row holds it, else the base id with the lowest
// number that neither holds, so that a desk plugged back in never takes another desk's id.
std::string Reader::choose_id() {
  return devices_->with_rows([&](const std::vector<input_events::DeviceSummary>& rows) {
    auto in_use = [&](std::string_view id) {
      return std::any_of(open_.begin(), open_.end(),
                         [&](const auto& e) { return e.second.id == id; }) ||
             std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.id == id; });
    };
    std::string id(kBaseDeviceId);
    if (!in_use(id)) return id;
    // If another desk is open, numbering starts at 2, so a second desk gets the base id with ":2".
    // If none is open and only a listed row holds the base id, it starts at 1.
    for (std::size_t n = open_.empty() ? 1 : 2;; ++n) {
      id = std::string(kBaseDeviceId) + ":" + std::to_string(n);
      if (!in_use(id)) return id;
    }
  });
}

void Reader::read_device(const std::string& path, OpenDevice& device) {
  buffer_.fill(0);
  auto n = device.handle->read_timeout(buffer_, kReadTimeoutMs);
  if (!n) {
    LOG_INFO(kLogTarget, "RailDriver disconnected or unreadable",
             {{"device_id", device.id}, {"error", n.error()}});
    // Only noted here, because pass is still iterating over open_.
    to_close_.push_back(path);
    return;
  }
  if (*n < kMinReportSize) return;
  // The span stays within the buffer whatever count the back end reports.
  auto state = decode_report(std::span(buffer_.data(), std::min(*n, buffer_.size())));
  if (!state) return;
  push_changes(device.id, device.last_state, *state);
  device.last_state = *state;
}

// Compares raw values, so a lever moving from 127 to 128 sends one Axis event and an unchanged
// report sends nothing. Buttons send both press and release.
void Reader::push_changes(const common::SharedText& id, const std::optional<RailDriverState>& last,
                          const RailDriverState& state) {
  for (std::size_t i = 0; i < kLeverCount; ++i) {
    if (!last || last->levers[i] != state.levers[i]) {
      push(input_events::Axis{id, static_cast<std::uint16_t>(i), lever_value(state.levers[i])});
    }
  }
  for (std::size_t i = 0; i < kButtonCount; ++i) {
    if (!last || last->buttons[i] != state.buttons[i]) {
      push(input_events::Button{id, static_cast<std::uint16_t>(i), state.buttons[i]});
    }
  }
}

void Reader::close_failed() {
  for (const auto& path : to_close_) {
    // Extracting keeps the id alive for the row removal and the event after the desk has left
    // open_. A path listed twice gives an empty node the second time.
    auto node = open_.extract(path);
    if (node.empty()) continue;
    devices_->remove(node.mapped().id);
    push(input_events::DeviceRemoved{node.mapped().id});
    // The handle closes as the node goes.
  }
  to_close_.clear();
}

void Reader::push(InputEvent event) {
  push_input_event_drop_oldest(sender_, own_receiver_, std::move(event));
}

#if defined(__linux__)
namespace {

// Hears of hidraw nodes that come, go or change their access under /dev (a desk plugged in,
// pulled out, or given to the user by the udev rule), and of the service's stop.
class NodeWatch {
 public:
  explicit NodeWatch(const std::stop_token& stop)
      : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        notify_fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (notify_fd_ >= 0)
      watching_ = inotify_add_watch(notify_fd_, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB) >= 0;
    // Registered once the descriptors exist, because a stop already requested runs the callback
    // right here. The eventfd is never read, so after a stop every later poll returns at once.
    on_stop_.emplace(stop, [this] {
      if (stop_fd_ >= 0) (void)eventfd_write(stop_fd_, 1);
    });
  }
  ~NodeWatch() {
    on_stop_.reset();  // before the descriptor it writes to goes
    if (notify_fd_ >= 0) close(notify_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  bool ok() const { return watching_ && stop_fd_ >= 0; }

  // Waits until `until`, a hidraw node's change or the stop; true on such a change.
  bool wait_until(Reader::Clock::time_point until) {
    // Rounding up keeps a wait of under a millisecond from becoming 0 and spinning. A past
    // deadline gives 0, and one beyond 60 seconds just ends early with false.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Reader::Clock::now());
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    // poll ignores negative descriptors, so without a watch this still waits for the stop or the
    // time-out.
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {watching_ ? notify_fd_ : -1, POLLIN, 0}};
    if (poll(fds, 2, timeout) <= 0 || (fds[1].revents & POLLIN) == 0) return false;
    bool hidraw = false;
    alignas(inotify_event) char buffer[4096];
    // Reads until the non-blocking descriptor is empty; leftover events would end the next wait at
    // once.
    for (;;) {
      const ssize_t n = read(notify_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && std::string_view(e->name).starts_with("hidraw")) hidraw = true;
        // Records vary in length: a fixed header, then len bytes of padded name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return hidraw;
  }

 private:
  int stop_fd_;
  int notify_fd_;
  bool watching_ = false;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace
#endif

common::Result<input_events::InputService, Error> spawn_input_thread() {
  return spawn_input_thread(make_hidapi_backend());
}

// Success means only that the thread started. The HID library is initialised on that thread, and
// if this fails, the thread logs it and ends.
common::Result<input_events::InputService, Error> spawn_input_thread(
    std::unique_ptr<HidBackend> backend) {
  auto [sender, receiver] = input_events::make_input_channel();
  auto devices = std::make_shared<input_events::DeviceList>();
  // The reader is built here and moved onto the thread, which then owns the HID context.
  auto reader = std::make_shared<Reader>(std::move(backend), std::move(sender), receiver, devices);
  auto thread = input_events::spawn_named_thread(
      "raildriver-input", [reader = std::move(reader)](std::stop_token stop) mutable {
        if (reader->start(Reader::Clock::now())) {
#if defined(__linux__)
          NodeWatch watch(stop);
          reader->set_nodes_watched(watch.ok());
          while (!stop.stop_requested()) {
            reader->pass(Reader::Clock::now());
            if (watch.wait_until(reader->next_wake(Reader::Clock::now())))
              reader->nodes_changed(Reader::Clock::now());
          }
#else
          // Waits end early when the service stops.
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (!stop.stop_requested()) {
            reader->pass(Reader::Clock::now());
            // The predicate is always false, so only the deadline or a stop request ends the wait.
            wake.wait_until(lock, stop, reader->next_wake(Reader::Clock::now()),
                            [] { return false; });
          }
#endif
        }
        reader.reset();  // drops the sending end: the channel disconnects once drained
      });
  if (!thread) return common::unexpected(Error{ErrorKind::SpawnFailed, thread.error()});
  return input_events::InputService(std::move(receiver), std::move(devices), std::move(*thread));
}

}  // namespace input_raildriver
