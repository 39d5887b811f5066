#include "companion/stream.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <limits>

#include "common/uuid.hpp"
#include "companion/dmi_frames.hpp"
#include "companion/stream_ticker.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/sound_intent_carry.hpp"
#include "engine/event_json/event_json.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "logging/logging.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "companion_display";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_timeout(const std::error_code& ec) { return ec == std::errc::timed_out; }

// ---- Pacer -------------------------------------------------------------------------------------

SseStreamPacer::SseStreamPacer(const common::Clock* clock) : clock_(clock), started_at_(now()) {}

common::MonoInstant SseStreamPacer::now() const {
  return clock_ ? clock_->now_mono() : std::chrono::steady_clock::now();
}

std::optional<std::error_code> SseStreamPacer::record_write(std::string_view kind,
                                                            const WriteOutcome& outcome) {
  auto it = traffic_.find(kind);
  if (it == traffic_.end()) it = traffic_.emplace(std::string(kind), SseStreamStats{}).first;
  SseStreamStats& stats = it->second;
  if (!outcome) {
    if (is_timeout(outcome.error())) {
      stats.timeout_frames = add_sat(stats.timeout_frames, 1);
      level_ = SsePacingLevel::VerySlow;
      slow_until_ = now() + 30s;
    } else {
      stats.failed_frames = add_sat(stats.failed_frames, 1);
    }
    return outcome.error();
  }
  const std::uint64_t ms = whole_ms(outcome->took);
  stats.frames = add_sat(stats.frames, 1);
  stats.bytes = add_sat(stats.bytes, outcome->bytes);
  stats.write_ms = add_sat(stats.write_ms, ms);
  stats.max_write_ms = std::max(stats.max_write_ms, ms);
  if (ms >= 750) {
    level_ = SsePacingLevel::VerySlow;
    slow_until_ = now() + 30s;
  } else if (ms >= 250) {
    if (level_ == SsePacingLevel::Normal) level_ = SsePacingLevel::Slow;
    slow_until_ = now() + 30s;
  }
  return std::nullopt;
}

void SseStreamPacer::recover() {
  if (slow_until_ && now() >= *slow_until_) {
    level_ = SsePacingLevel::Normal;
    slow_until_.reset();
  }
}

std::chrono::milliseconds SseStreamPacer::dmi_frame_interval() {
  recover();
  return level_ == SsePacingLevel::Normal ? 100ms : level_ == SsePacingLevel::Slow ? 500ms : 1000ms;
}
std::chrono::milliseconds SseStreamPacer::planning_frame_interval() {
  recover();
  return level_ == SsePacingLevel::Normal ? 100ms
         : level_ == SsePacingLevel::Slow ? 2000ms
                                          : 4000ms;
}
std::chrono::milliseconds SseStreamPacer::context_frame_interval() {
  recover();
  return level_ == SsePacingLevel::Normal ? 10s : level_ == SsePacingLevel::Slow ? 20s : 30s;
}
bool SseStreamPacer::connection_frame_due() {
  recover();
  if (!last_connection_frame_at_) return true;
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now() - *last_connection_frame_at_).count();
  const long threshold = level_ == SsePacingLevel::Normal ? 1
                         : level_ == SsePacingLevel::Slow ? 3
                                                          : 5;
  return secs >= threshold;
}
void SseStreamPacer::mark_connection_frame() { last_connection_frame_at_ = now(); }

std::string SseStreamPacer::traffic_text() const {
  try {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [kind, s] : traffic_) {
      nlohmann::ordered_json k;
      k["frames"] = s.frames;
      k["bytes"] = s.bytes;
      k["write_ms"] = s.write_ms;
      k["max_write_ms"] = s.max_write_ms;
      k["timeout_frames"] = s.timeout_frames;
      k["failed_frames"] = s.failed_frames;
      out[kind] = std::move(k);
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

void log_stream_closed(const SseStreamPacer& pacer, std::string_view device_id,
                       std::string_view remote_addr, std::string_view reason) {
  LOG_INFO(kTarget, "companion event stream closed",
           {{"device_id", std::string(device_id)},
            {"remote_addr", std::string(remote_addr)},
            {"reason", std::string(reason)},
            {"duration_ms", whole_ms(pacer.now() - pacer.started_at())},
            {"traffic", pacer.traffic_text()}});
}

// ---- Frame writers -----------------------------------------------------------------------------

asio::awaitable<WriteOutcome> companion_sse_write(tcp::socket& socket, std::string_view event_kind,
                                                  std::string_view frame) {
  using namespace asio::experimental::awaitable_operators;
  const auto start = std::chrono::steady_clock::now();
  // A connection that takes the frame at once needs no deadline, nor a wait: only a full send
  // buffer leaves the rest to the bounded write.
  std::size_t sent = 0;
  if (socket.non_blocking()) {
    boost::system::error_code ec;
    while (sent < frame.size()) {
      const std::size_t n = socket.write_some(asio::buffer(frame.substr(sent)), ec);
      if (ec || n == 0) break;
      sent += n;
    }
    if (sent == frame.size())
      co_return FrameWritten{sent, std::chrono::steady_clock::now() - start};
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return common::unexpected(std::error_code(ec.value(), std::system_category()));
    }
  }
  const std::string_view rest = frame.substr(sent);
  asio::steady_timer timer(socket.get_executor(), kSseWriteTimeout);
  auto outcome =
      co_await (asio::async_write(socket, asio::buffer(rest.data(), rest.size()), kTuple) ||
                timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    LOG_WARN(kTarget, "companion SSE write timed out",
             {{"event_kind", std::string(event_kind)},
              {"bytes", static_cast<std::uint64_t>(frame.size())},
              {"timeout_ms", std::uint64_t{5000}}});
    co_return common::unexpected(std::make_error_code(std::errc::timed_out));
  }
  auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return common::unexpected(std::error_code(ec.value(), std::system_category()));
  if (n != rest.size()) co_return common::unexpected(std::make_error_code(std::errc::broken_pipe));
  co_return FrameWritten{frame.size(), std::chrono::steady_clock::now() - start};
}

asio::awaitable<WriteOutcome> write_sse_json_frame(tcp::socket& socket, std::string_view event_name,
                                                   const json& value) {
  std::string frame;
  frame.reserve(128);
  frame += "event: ";
  frame += event_name;
  frame += "\ndata: ";
  try {
    frame += value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    co_return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  frame += "\n\n";
  co_return co_await companion_sse_write(socket, event_name, frame);
}

asio::awaitable<WriteOutcome> write_engine_event_frame(tcp::socket& socket,
                                                       const engine::EngineEvent& event) {
  std::string frame = "event: engine_event\ndata: ";
  try {
    frame += engine::event_json::serialize_engine_event(event);
  } catch (const std::exception&) {
    co_return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  frame += "\n\n";
  co_return co_await companion_sse_write(socket, engine::event_type_name(event), frame);
}

bool forwarded_to_companions(const engine::EngineEvent& event) {
  namespace ev = engine::events;
  return !(std::holds_alternative<ev::TelemetryChanged>(event) ||
           std::holds_alternative<ev::DeviceMonitorTick>(event) ||
           std::holds_alternative<ev::BindingTriggered>(event) ||
           std::holds_alternative<ev::KeyActionSent>(event) ||
           std::holds_alternative<ev::CalibrationStepUpdate>(event) ||
           std::holds_alternative<ev::DashboardSnapshot>(event) ||
           std::holds_alternative<ev::DmiSnapshot>(event));
}

void touch_device_last_seen(const CompanionServerContext& ctx, std::string_view device_id) {
  const auto now = ctx->now_ms();
  std::lock_guard lock(ctx->mu);
  if (!ctx->data.running) return;
  auto& clients = ctx->data.running->clients;
  if (auto it = clients.find(device_id); it != clients.end()) it->second.last_seen_at_ms = now;
}

// ---- DMI ticks ---------------------------------------------------------------------------------

namespace {

// Gaps count between the scheduled instants of the ticks that sent the frames, not from the end
// of a write: a write's own time would otherwise push every next frame a whole tick later and
// halve the rate. Slow writes stretch the gaps through the pacer's level instead.
struct DmiStreamState {
  bool full_sent = false;
  std::optional<std::uint64_t> last_sequence;
  std::optional<std::uint64_t> last_planning_sequence;
  std::optional<common::MonoInstant> last_delta_at;
  std::optional<common::MonoInstant> last_planning_at;
  std::optional<std::string> planning_signature;
  std::optional<common::MonoInstant> last_context_at;
  std::optional<std::string> context_signature;
  // Sound intents of snapshots that no frame carried, and the sequences of the last frames
  // sent: a snapshot event can be handled after a newer snapshot went out from the store.
  engine::dmi::SoundIntentCarry sounds;
  std::array<std::uint64_t, 8> sent_sequences{};
  std::size_t sent_count = 0;

  void mark_sent(std::uint64_t sequence) {
    sent_sequences[sent_count++ % sent_sequences.size()] = sequence;
  }
  bool was_sent(std::uint64_t sequence) const {
    const std::size_t n = std::min(sent_count, sent_sequences.size());
    return std::find(sent_sequences.begin(),
                     sent_sequences.begin() + static_cast<std::ptrdiff_t>(n),
                     sequence) != sent_sequences.begin() + static_cast<std::ptrdiff_t>(n);
  }
  // A snapshot the stream saw on the bus: its sounds wait for the next frame unless a frame
  // built from it went out already.
  void saw(const DmiSnapshot& snapshot) {
    if (!snapshot.sound_intents.empty() && !was_sent(snapshot.sequence)) sounds.keep(snapshot);
  }
};

// A frame was written (true), nothing was due (false), or the write failed.
using TickOutcome = common::Result<bool, std::error_code>;

asio::awaitable<std::shared_ptr<const DmiSnapshot>> latest(const CompanionServerContext& ctx) {
  if (!ctx->engine.dashboard_feed) co_return nullptr;
  co_return co_await engine::dashboard_feed::latest_dmi_snapshot(*ctx->engine.dashboard_feed);
}

bool gap_passed(const std::optional<common::MonoInstant>& last, std::chrono::milliseconds gap,
                common::MonoInstant now) {
  return !last || now - *last >= gap;
}

// A frame built for every stream; an empty one is a payload that could not be written.
asio::awaitable<WriteOutcome> write_built_frame(tcp::socket& socket, std::string_view event_name,
                                                std::string_view frame) {
  if (frame.empty())
    co_return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  co_return co_await companion_sse_write(socket, event_name, frame);
}

asio::awaitable<TickOutcome> send_dmi_frames(tcp::socket& socket, const DmiFrameSet* frames,
                                             DmiStreamState& st, SseStreamPacer& pacer,
                                             common::MonoInstant tick_at) {
  if (!frames) co_return false;
  if (!st.full_sent) {
    auto copy = std::make_shared<DmiSnapshot>(*st.sounds.carry(frames->snapshot()));
    trim_planning_lists(copy->planning);
    const std::string context = dmi_context_signature(*copy);
    const std::string shape = planning_shape_signature(copy->planning);
    const std::uint64_t sequence = copy->sequence;
    const engine::EngineEvent event = engine::events::DmiSnapshot{std::move(copy)};
    auto written = co_await write_engine_event_frame(socket, event);
    if (auto err = pacer.record_write("dmi_full_initial", written))
      co_return common::unexpected(*err);
    const auto now = tick_at;
    st.full_sent = true;
    st.mark_sent(sequence);
    st.last_sequence = st.last_planning_sequence = sequence;
    st.last_delta_at = st.last_planning_at = st.last_context_at = now;
    st.planning_signature = shape;
    st.context_signature = context;
    co_return true;
  }
  const std::uint64_t sequence = frames->sequence();
  if (st.last_sequence == sequence) co_return false;
  if (!gap_passed(st.last_delta_at, pacer.dmi_frame_interval(), tick_at)) co_return false;
  // Sounds of snapshots this stream skipped are its own; the rest of the frame is everyone's.
  std::string own;
  const bool carries = !st.sounds.empty();
  if (carries)
    own = frames->dmi_frame_with_sounds(st.sounds.carry(frames->snapshot())->sound_intents);
  auto written = co_await write_built_frame(socket, "companion_dmi_delta",
                                            carries ? std::string_view(own) : frames->dmi_frame());
  if (auto err = pacer.record_write("dmi_delta", written)) co_return common::unexpected(*err);
  st.mark_sent(sequence);
  st.last_sequence = sequence;
  st.last_delta_at = tick_at;
  co_return true;
}

asio::awaitable<TickOutcome> send_planning_frame(tcp::socket& socket, const DmiFrameSet* frames,
                                                 DmiStreamState& st, SseStreamPacer& pacer,
                                                 common::MonoInstant tick_at) {
  if (!st.full_sent || !frames) co_return false;
  if (st.last_planning_sequence == frames->sequence()) co_return false;
  if (!gap_passed(st.last_planning_at, pacer.planning_frame_interval(), tick_at)) co_return false;
  const std::string& shape = frames->planning_signature();
  const bool full = st.planning_signature != shape;
  auto written = full ? co_await write_built_frame(socket, "companion_dmi_planning_full",
                                                   frames->planning_full_frame())
                      : co_await write_built_frame(socket, "companion_dmi_planning_delta",
                                                   frames->planning_delta_frame());
  if (auto err = pacer.record_write(full ? "dmi_planning_full" : "dmi_planning_delta", written)) {
    co_return common::unexpected(*err);
  }
  if (full) st.planning_signature = shape;
  st.last_planning_sequence = frames->sequence();
  st.last_planning_at = tick_at;
  co_return true;
}

asio::awaitable<TickOutcome> send_context_frame(tcp::socket& socket, const DmiFrameSet* frames,
                                                DmiStreamState& st, SseStreamPacer& pacer,
                                                common::MonoInstant tick_at) {
  if (!st.full_sent || !frames) co_return false;
  if (!gap_passed(st.last_context_at, pacer.context_frame_interval(), tick_at)) co_return false;
  const std::string& signature = frames->context_signature();
  if (st.context_signature == signature) co_return false;
  auto written =
      co_await write_built_frame(socket, "companion_dmi_context_delta", frames->context_frame());
  if (auto err = pacer.record_write("dmi_context_delta", written))
    co_return common::unexpected(*err);
  st.context_signature = signature;
  st.last_context_at = tick_at;
  co_return true;
}

// Whether a check that runs every `period` from its first schedule is due at the shared tick
// `at`; a check that missed its instants runs once and keeps to its schedule.
bool check_due(common::MonoInstant& next, runtime::Duration period, common::MonoInstant at) {
  if (at < next) return false;
  next = runtime::next_tick_deadline(next, period, at, runtime::MissedTickBehavior::Skip);
  return true;
}

asio::awaitable<engine::ConnectionInfo> connection_copy(const CompanionServerContext& ctx) {
  const auto& conn = ctx->engine.connection;
  if (!conn) co_return engine::ConnectionInfo{};
  auto guard = co_await conn->mutex.lock();
  co_return conn->value;
}

// The engine's connection status as a "connection" frame (the heartbeat and the resync).
asio::awaitable<std::optional<std::error_code>> write_connection_frame(
    tcp::socket& socket, const CompanionServerContext& ctx, SseStreamPacer& pacer) {
  auto info = co_await connection_copy(ctx);
  const engine::EngineEvent event = engine::events::Connection{std::move(info)};
  auto written = co_await write_engine_event_frame(socket, event);
  co_return pacer.record_write("connection", written);
}

constexpr runtime::Duration kContextCheckPeriod = 10s;
constexpr runtime::Duration kHeartbeatCheckPeriod = 1s;

StreamTicker::Subscription join_ticker(const CompanionServerContext& ctx,
                                       const asio::any_io_executor& stream_executor) {
  std::shared_ptr<StreamTicker> ticker;
  {
    std::lock_guard lock(ctx->mu);
    if (!ctx->stream_ticker) ctx->stream_ticker = StreamTicker::create(ctx->engine.dashboard_feed);
    ticker = ctx->stream_ticker;
  }
  // The timer runs on a strand of its own, not on the stream's that started it.
  if (ctx->runtime) return ticker->join(ctx->runtime->executor());
  return ticker->join(stream_executor);
}

std::string reason_for(const std::error_code& ec) {
  return is_timeout(ec) ? "write_timeout" : "write_failed";
}

void close_sse_stream(const CompanionServerContext& ctx, const std::string& device_id,
                      const std::string& stream_id, const std::string& remote_addr,
                      const SseStreamPacer& pacer, std::string_view reason) {
  bool removed = false;
  bool replaced = false;
  {
    std::lock_guard lock(ctx->mu);
    if (ctx->data.running) {
      auto& clients = ctx->data.running->clients;
      if (auto it = clients.find(device_id); it != clients.end()) {
        if (it->second.stream_id == stream_id) {
          clients.erase(it);
          removed = true;
        } else {
          replaced = true;
        }
      }
    }
  }
  // The device's views stop streaming with its last stream, however that stream ended; a newer
  // stream of the same device carries them on.
  if (!replaced && ctx->engine.device_monitor_streaming) {
    ctx->engine.device_monitor_streaming->release(engine::live_devices::companion_owner(device_id));
  }
  // Nor does a key it pressed stay down once nobody can let it go.
  if (!replaced) ctx->held_outputs.release_all(device_id);
  if (removed) publish_status(ctx);
  log_stream_closed(pacer, device_id, remote_addr, reason);
}

}  // namespace

// ---- The stream --------------------------------------------------------------------------------

asio::awaitable<void> companion_sse_stream(tcp::socket socket, std::string remote_addr,
                                           CompanionServerContext ctx, std::string device_id) {
  SseStreamPacer pacer(ctx->clock.get());
  auto [kick_tx, kick_rx] = runtime::oneshot::channel<std::monostate>();
  std::string stream_id = common::Uuid::new_v4().to_string();
  std::erase(stream_id, '-');
  const std::uint64_t connected_at = ctx->now_ms();
  {
    std::lock_guard lock(ctx->mu);
    if (!ctx->data.running) co_return;
    std::optional<std::string> name;
    if (auto it = ctx->data.trusted_devices.find(device_id);
        it != ctx->data.trusted_devices.end()) {
      name = it->second.device_name;
    }
    auto& clients = ctx->data.running->clients;
    if (auto old = clients.find(device_id); old != clients.end()) {
      if (old->second.kick) (void)std::move(*old->second.kick).send(std::monostate{});
      clients.erase(old);
    }
    clients.emplace(device_id,
                    CompanionClient{device_id, remote_addr, std::move(name), connected_at,
                                    connected_at, stream_id, std::move(kick_tx)});
  }
  publish_status(ctx);

  auto close = [&](std::string_view reason) {
    close_sse_stream(ctx, device_id, stream_id, remote_addr, pacer, reason);
  };

  // Listening before the opening frames are written: what happens while they go out follows
  // them instead of being lost.
  auto events = ctx->engine.event_tx.subscribe();
  if (auto ec = co_await write_all(socket, kSseHead, kSseWriteTimeout)) {
    close("header_write_failed");
    co_return;
  }
  auto fail = [&](const std::error_code& ec) { close(reason_for(ec)); };
  {
    // Frames are tried without waiting first (see companion_sse_write).
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
  }
  auto written = co_await companion_sse_write(socket, "sse_retry", "retry: 1000\n\n");
  if (auto err = pacer.record_write("sse_retry", written)) {
    fail(*err);
    co_return;
  }
  {
    std::shared_ptr<const engine::settings::Settings> settings;
    if (const auto& lock = ctx->engine.settings) {
      auto guard = co_await lock->lock.read();
      settings = std::make_shared<const engine::settings::Settings>(lock->value);
    }
    if (settings) {
      const engine::EngineEvent event = engine::events::SettingsChanged{std::move(settings)};
      auto written = co_await write_engine_event_frame(socket, event);
      if (auto err = pacer.record_write("settings_changed", written)) {
        fail(*err);
        co_return;
      }
    }
  }
  {
    if (auto err = co_await write_connection_frame(socket, ctx, pacer)) {
      fail(*err);
      co_return;
    }
    pacer.mark_connection_frame();
  }
  {
    // Copied under the lock and written after it: a slow client never holds the slot.
    std::optional<engine::JsonText> ui;
    if (const auto& slot = ctx->engine.companion_ui_state) {
      auto guard = co_await slot->lock.read();
      ui = slot->value.payload;
    }
    if (ui) {
      const engine::EngineEvent event = engine::events::CompanionUiStateChanged{std::move(*ui)};
      auto written = co_await write_engine_event_frame(socket, event);
      if (auto err = pacer.record_write("companion_ui_state_changed", written)) {
        fail(*err);
        co_return;
      }
    }
  }
  DmiStreamState dmi;
  {
    auto snapshot = co_await latest(ctx);
    std::optional<DmiFrameSet> now_stored;
    if (snapshot) now_stored.emplace(std::move(snapshot));
    if (auto first = co_await send_dmi_frames(socket, now_stored ? &*now_stored : nullptr, dmi,
                                              pacer, pacer.now());
        !first) {
      fail(first.error());
      co_return;
    }
  }

  const auto ex = co_await asio::this_coro::executor;
  // Every stream of the server follows one timer; the context and heartbeat checks keep their
  // own schedules, which start here and are met at the first shared tick at or after each.
  StreamTicker::Subscription ticker = join_ticker(ctx, ex);
  const common::MonoInstant schedule_start = std::chrono::steady_clock::now();
  common::MonoInstant next_context_check = schedule_start;
  common::MonoInstant next_heartbeat_check = schedule_start;
  // Frames of one tick go out one after the other; the first failure ends the stream.
  auto run_tick = [&](const StreamTick& t) -> asio::awaitable<TickOutcome> {
    const DmiFrameSet* frames = t.frames.get();
    bool wrote = false;
    auto step = [&](TickOutcome outcome) {
      if (outcome && *outcome) wrote = true;
      return outcome;
    };
    if (auto r = step(co_await send_dmi_frames(socket, frames, dmi, pacer, t.at)); !r) co_return r;
    if (auto r = step(co_await send_planning_frame(socket, frames, dmi, pacer, t.at)); !r)
      co_return r;
    if (check_due(next_context_check, kContextCheckPeriod, t.at)) {
      if (auto r = step(co_await send_context_frame(socket, frames, dmi, pacer, t.at)); !r)
        co_return r;
    }
    if (wrote) touch_device_last_seen(ctx, device_id);
    if (check_due(next_heartbeat_check, kHeartbeatCheckPeriod, t.at) &&
        pacer.connection_frame_due()) {
      if (auto err = co_await write_connection_frame(socket, ctx, pacer))
        co_return common::unexpected(*err);
      pacer.mark_connection_frame();
    }
    co_return false;
  };

  for (;;) {
    auto ready =
        co_await runtime::select(runtime::SelectOrder::Random, kick_rx, ticker.ticks(), events);
    TickOutcome tick = false;
    switch (ready.index()) {
      case 0: {
        (void)co_await companion_sse_write(socket, "stopped",
                                           "event: stopped\ndata: \"kicked\"\n\n");
        close("kicked");
        co_return;
      }
      case 1: {
        // A tick missed while the stream was busy is dropped; the next one comes in its time.
        if (const auto& t = std::get<1>(ready)) tick = co_await run_tick(*t);
        break;
      }
      case 2: {
        auto& received = std::get<2>(ready);
        if (!received) {
          if (received.error().kind == runtime::ErrorKind::Closed) {
            close("event_bus_closed");
            co_return;
          }
          // Fell behind: the current connection status stands in for what was missed.
          if (auto err = co_await write_connection_frame(socket, ctx, pacer)) {
            fail(*err);
            co_return;
          }
          break;
        }
        const engine::EngineEvent& event = *received;
        if (const auto* shown = std::get_if<engine::events::DmiSnapshot>(&event);
            shown && shown->snapshot) {
          dmi.saw(*shown->snapshot);
        }
        if (!forwarded_to_companions(event)) break;
        touch_device_last_seen(ctx, device_id);
        if (const auto* changed =
                std::get_if<engine::events::CompanionDisplayStatusChanged>(&event)) {
          // Companion clients never see the token or the codes waiting for the desktop.
          const engine::EngineEvent shown = engine::events::CompanionDisplayStatusChanged{
              changed->companion_view, changed->companion_view};
          auto written = co_await write_engine_event_frame(socket, shown);
          if (auto err = pacer.record_write(engine::event_type_name(shown), written)) {
            fail(*err);
            co_return;
          }
          break;
        }
        auto written = co_await write_engine_event_frame(socket, event);
        if (auto err = pacer.record_write(engine::event_type_name(event), written)) {
          fail(*err);
          co_return;
        }
        break;
      }
      default:
        break;
    }
    if (!tick) {
      fail(tick.error());
      co_return;
    }
  }
}

}  // namespace companion
