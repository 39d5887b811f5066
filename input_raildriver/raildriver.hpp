// The RailDriver desk cab controller over USB HID: the reader thread "raildriver-input" finds
// desks by periodic enumeration, reads their input reports in turn and queues one input event
// per changed lever or button.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "input_events/input_service.hpp"
#include "input_raildriver/hid_device.hpp"

namespace input_raildriver {

inline constexpr std::uint16_t kVendorId = 0x05F3;
inline constexpr std::uint16_t kProductId = 0x00D2;
inline constexpr std::uint16_t kUsagePage = 0x000C;
inline constexpr std::string_view kBaseDeviceId = "raildriver:05f3:00d2";
inline constexpr std::string_view kDefaultDisplayName = "RailDriver Desktop Train Cab Controller";
inline constexpr std::size_t kLeverCount = 7;
inline constexpr std::size_t kButtonCount = 44;
inline constexpr std::size_t kMinReportSize = 13;
inline constexpr std::size_t kReadBufferSize = 64;
inline constexpr int kReadTimeoutMs = 10;
inline constexpr std::chrono::seconds kRefreshInterval{1};
// While the device folder is watched and nothing is open or failing, the refresh that catches
// what the watch missed.
inline constexpr std::chrono::seconds kWatchedRefreshInterval{30};
inline constexpr std::chrono::milliseconds kPassPause{2};
inline constexpr std::string_view kLogTarget = "input_raildriver";

enum class ErrorKind { SpawnFailed };

struct Error {
  ErrorKind kind = ErrorKind::SpawnFailed;
  std::string reason;  // the operating system's text
  // "failed to spawn RailDriver input thread: <reason>"
  std::string message() const;
};

// One decoded input report.
struct RailDriverState {
  std::array<std::uint8_t, kLeverCount> levers{};
  std::array<bool, kButtonCount> buttons{};
  friend bool operator==(const RailDriverState&, const RailDriverState&) = default;
};

// Decodes a report of 13 to 64 bytes, with or without a leading report-id byte; none when it is
// too short for its layout.
std::optional<RailDriverState> decode_report(std::span<const std::uint8_t> report);

// raw / 127.5 - 1, within -1..1.
float lever_value(std::uint8_t raw);

void push_input_event_drop_oldest(input_events::InputSender& sender,
                                  input_events::InputReceiver& own_receiver,
                                  input_events::InputEvent event);

// The reader's state and one pass of its loop, driven by the thread (and directly by tests).
class Reader {
 public:
  using Clock = std::chrono::steady_clock;

  Reader(std::unique_ptr<HidBackend> backend, input_events::InputSender sender,
         input_events::InputReceiver own_receiver,
         std::shared_ptr<input_events::DeviceList> devices);

  // Initialises the HID library; false (logged) when it cannot be, which ends the thread.
  bool start(Clock::time_point now);
  // Refreshes when due, reads every open desk once and closes the ones that failed.
  void pass(Clock::time_point now);

  std::size_t open_count() const { return open_.size(); }
  // When the thread should run its next pass: after the short pause while a desk is open, at
  // the next refresh while none is.
  Clock::time_point next_wake(Clock::time_point now) const;
  // Whether the thread hears of device nodes that come, go or change their access. Then a
  // reader with no desk open and no desk failing refreshes on such a notice, and otherwise
  // only every kWatchedRefreshInterval instead of every second.
  void set_nodes_watched(bool watched) { nodes_watched_ = watched; }
  // A device node came, went or changed: the next pass refreshes.
  void nodes_changed(Clock::time_point now) { next_refresh_ = std::min(next_refresh_, now); }

 private:
  struct OpenDevice {
    common::SharedText id;  // shared by every event of this desk
    std::unique_ptr<HidDevice> handle;
    std::optional<RailDriverState> last_state;
  };

  void refresh(Clock::time_point now);
  void open_device(const HidDeviceInfo& info);
  std::string choose_id();
  void read_device(const std::string& path, OpenDevice& device);
  void push_changes(const common::SharedText& id, const std::optional<RailDriverState>& last,
                    const RailDriverState& state);
  void close_failed();
  void push(input_events::InputEvent event);

  std::unique_ptr<HidBackend> backend_;
  input_events::InputSender sender_;
  input_events::InputReceiver own_receiver_;
  std::shared_ptr<input_events::DeviceList> devices_;
  std::map<std::string, OpenDevice> open_;  // keyed by HID path
  std::vector<std::string> to_close_;
  // Open failures already logged, as (path, reason): a desk that stays unreadable (no access
  // to its hidraw node) is logged once, not at every refresh.
  std::set<std::pair<std::string, std::string>> open_failures_;
  Clock::time_point next_refresh_{};
  bool nodes_watched_ = false;
  std::array<std::uint8_t, kReadBufferSize> buffer_{};
};

// Starts the service on the thread "raildriver-input" with the hidapi back end.
common::Result<input_events::InputService, Error> spawn_input_thread();
// The same with another HID back end.
common::Result<input_events::InputService, Error> spawn_input_thread(
    std::unique_ptr<HidBackend> backend);

}  // namespace input_raildriver
