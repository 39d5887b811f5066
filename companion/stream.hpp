// The companion event stream: per-stream pacing and traffic counters, the bounded frame
// writers and the stream task that follows the engine for one paired device.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "companion/http.hpp"
#include "companion/state.hpp"
#include "engine/core/events.hpp"

namespace companion {

enum class SsePacingLevel { Normal, Slow, VerySlow };

struct SseStreamStats {
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  std::uint64_t write_ms = 0;
  std::uint64_t max_write_ms = 0;
  std::uint64_t timeout_frames = 0;
  std::uint64_t failed_frames = 0;
};

struct FrameWritten {
  std::size_t bytes = 0;
  std::chrono::steady_clock::duration took{};
};
using WriteOutcome = common::Result<FrameWritten, std::error_code>;

bool is_timeout(const std::error_code& ec);

// Measures a stream's writes and stretches its frame intervals while the client reads slowly.
class SseStreamPacer {
 public:
  explicit SseStreamPacer(const common::Clock* clock = nullptr);

  // Counts the outcome under its kind; the outcome's error, or none on success.
  std::optional<std::error_code> record_write(std::string_view kind, const WriteOutcome& outcome);
  std::chrono::milliseconds dmi_frame_interval();
  std::chrono::milliseconds planning_frame_interval();
  std::chrono::milliseconds context_frame_interval();
  bool connection_frame_due();
  void mark_connection_frame();

  SsePacingLevel level() const { return level_; }
  const std::map<std::string, SseStreamStats, std::less<>>& traffic() const { return traffic_; }
  // The counters of every kind as compact JSON, kinds in byte order ("{}" when none).
  std::string traffic_text() const;
  common::MonoInstant started_at() const { return started_at_; }
  common::MonoInstant now() const;

 private:
  void recover();

  const common::Clock* clock_;
  common::MonoInstant started_at_;
  SsePacingLevel level_ = SsePacingLevel::Normal;
  std::optional<common::MonoInstant> slow_until_;
  std::optional<common::MonoInstant> last_connection_frame_at_;
  std::map<std::string, SseStreamStats, std::less<>> traffic_;
};

// The info record "companion event stream closed".
void log_stream_closed(const SseStreamPacer& pacer, std::string_view device_id,
                       std::string_view remote_addr, std::string_view reason);

// One frame within the deadline (the server's `sse_write_timeout`); a timed-out write is logged
// as a warning.
boost::asio::awaitable<WriteOutcome> companion_sse_write(tcp::socket& socket,
                                                         std::string_view event_kind,
                                                         std::string_view frame,
                                                         std::chrono::milliseconds timeout);
// "event: NAME\ndata: JSON\n\n" with the value's keys in byte order.
boost::asio::awaitable<WriteOutcome> write_sse_json_frame(tcp::socket& socket,
                                                          std::string_view event_name,
                                                          const nlohmann::json& value,
                                                          std::chrono::milliseconds timeout);
// The rest of a frame whose first `sent` bytes are out, counted as one write from `start`.
boost::asio::awaitable<WriteOutcome> finish_sse_write(tcp::socket& socket,
                                                      std::string_view event_kind,
                                                      std::string_view frame, std::size_t sent,
                                                      std::chrono::steady_clock::time_point start,
                                                      std::chrono::milliseconds timeout);
// As much of the frame and then `then` as the socket takes at once (all of it, or up to a full
// send buffer or an error); the bytes taken.
std::size_t write_without_waiting(tcp::socket& socket, std::string_view frame,
                                  boost::system::error_code& ec, std::string_view then = {});
bool would_block(const boost::system::error_code& ec);
// "event: engine_event\ndata: JSON\n\n"; throws when the event cannot be written.
std::string engine_event_frame(const engine::core::EngineEvent& event);
boost::asio::awaitable<WriteOutcome> write_engine_event_frame(
    tcp::socket& socket, const engine::core::EngineEvent& event, std::chrono::milliseconds timeout);

// Whether the stream forwards an engine event of this kind.
bool forwarded_to_companions(const engine::core::EngineEvent& event);

// The response head of an event stream.
inline constexpr std::string_view kSseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Connection: keep-alive\r\n\r\n";

// Sets the device's last_seen_at_ms in the client table when it has an entry.
void touch_device_last_seen(const CompanionServerContext& ctx, std::string_view device_id);

// The stream of one trusted device, until it is kicked, the bus closes or a write fails.
boost::asio::awaitable<void> companion_sse_stream(tcp::socket socket, std::string remote_addr,
                                                  CompanionServerContext ctx,
                                                  std::string device_id);

}  // namespace companion
