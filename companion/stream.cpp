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
#include "companion/records.hpp"
#include "companion/stream_ticker.hpp"
#include "engine/core/companion_ui_state.hpp"
#include "engine/core/phone_text.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/sound_intent_carry.hpp"
#include "engine/event_json/event_json.hpp"
#include "engine/live_devices/device_owners.hpp"
#include "engine/settings/settings.hpp"
#include "logging/logging.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace companion {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kStreamTarget = "companion_display";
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
  LOG_INFO(kStreamTarget, "companion event stream closed",
           {{"device_id", std::string(device_id)},
            {"remote_addr", std::string(remote_addr)},
            {"reason", std::string(reason)},
            {"duration_ms", whole_ms(pacer.now() - pacer.started_at())},
            {"traffic", pacer.traffic_text()}});
}

// ---- Frame writers -----------------------------------------------------------------------------

std::size_t write_without_waiting(tcp::socket& socket, std::string_view frame,
                                  boost::system::error_code& ec, std::string_view then) {
  const std::size_t total = frame.size() + then.size();
  std::size_t sent = 0;
  while (sent < total) {
    const std::array<asio::const_buffer, 2> rest =
        sent < frame.size()
            ? std::array{asio::buffer(frame.substr(sent)), asio::buffer(then)}
            : std::array{asio::buffer(then.substr(sent - frame.size())), asio::const_buffer()};
    const std::size_t n = socket.write_some(rest, ec);
    if (ec || n == 0) break;
    sent += n;
  }
  return sent;
}

bool would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

asio::awaitable<WriteOutcome> finish_sse_write(tcp::socket& socket, std::string_view event_kind,
                                               std::string_view frame, std::size_t sent,
                                               std::chrono::steady_clock::time_point start,
                                               std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  // A connection that takes the frame at once needs no deadline, nor a wait: only a full send
  // buffer leaves the rest to the bounded write.
  if (socket.non_blocking()) {
    boost::system::error_code ec;
    sent += write_without_waiting(socket, frame.substr(sent), ec);
    if (sent == frame.size())
      co_return FrameWritten{sent, std::chrono::steady_clock::now() - start};
    if (ec && !would_block(ec)) {
      co_return common::unexpected(std::error_code(ec.value(), std::system_category()));
    }
  }
  const std::string_view rest = frame.substr(sent);
  asio::steady_timer timer(socket.get_executor(), timeout);
  auto outcome =
      co_await (asio::async_write(socket, asio::buffer(rest.data(), rest.size()), kTuple) ||
                timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    LOG_WARN(kStreamTarget, "companion SSE write timed out",
             {{"event_kind", std::string(event_kind)},
              {"bytes", static_cast<std::uint64_t>(frame.size())},
              {"timeout_ms", static_cast<std::uint64_t>(timeout.count())}});
    co_return common::unexpected(std::make_error_code(std::errc::timed_out));
  }
  auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return common::unexpected(std::error_code(ec.value(), std::system_category()));
  if (n != rest.size()) co_return common::unexpected(std::make_error_code(std::errc::broken_pipe));
  co_return FrameWritten{frame.size(), std::chrono::steady_clock::now() - start};
}

asio::awaitable<WriteOutcome> companion_sse_write(tcp::socket& socket, std::string_view event_kind,
                                                  std::string_view frame,
                                                  std::chrono::milliseconds timeout) {
  return finish_sse_write(socket, event_kind, frame, 0, std::chrono::steady_clock::now(), timeout);
}

asio::awaitable<WriteOutcome> write_sse_json_frame(tcp::socket& socket, std::string_view event_name,
                                                   const json& value,
                                                   std::chrono::milliseconds timeout) {
  std::string frame;
  frame.reserve(128);
  frame += "event: ";
  frame += event_name;
  frame += "\ndata: ";
  try {
    frame += engine::core::json_text_for_phone(
        value.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception&) {
    co_return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  frame += "\n\n";
  co_return co_await companion_sse_write(socket, event_name, frame, timeout);
}

namespace {

// A phone reads no file paths: the simulator key file's and the imported sounds' are left out of
// the settings it is sent, as they are of its settings command's answer, and the key file's out
// of the connection record, alone or in a DMI snapshot.
std::string phone_event_json(const engine::core::EngineEvent& event) {
  if (const auto* connection = std::get_if<engine::core::events::Connection>(&event)) {
    return engine::event_json::serialize_engine_event(
        engine::core::events::Connection{connection_for_companion(connection->info)});
  }
  if (const auto* dmi = std::get_if<engine::core::events::DmiSnapshot>(&event);
      dmi && dmi->snapshot &&
      (dmi->snapshot->connection.error || dmi->snapshot->connection.key_file)) {
    auto shown = std::make_shared<DmiSnapshot>(*dmi->snapshot);
    shown->connection = connection_for_companion(std::move(shown->connection));
    return engine::event_json::serialize_engine_event(
        engine::core::events::DmiSnapshot{std::move(shown)});
  }
  const auto* changed = std::get_if<engine::core::events::SettingsChanged>(&event);
  if (changed == nullptr || !changed->settings) {
    return engine::event_json::serialize_engine_event(event);
  }
  auto settings = std::make_shared<engine::settings::Settings>(*changed->settings);
  settings->tsw6.api_key_path_override.reset();
  for (auto& sound : settings->audio.custom_sounds) sound.stored_path.clear();
  return engine::event_json::serialize_engine_event(
      engine::core::events::SettingsChanged{std::move(settings)});
}

}  // namespace

std::string engine_event_frame(const engine::core::EngineEvent& event) {
  std::string frame = "event: engine_event\ndata: ";
  // Notifications, the session's window messages and every other text with the user's paths
  // marked.
  frame += engine::core::json_text_for_phone(phone_event_json(event));
  frame += "\n\n";
  return frame;
}

asio::awaitable<WriteOutcome> write_engine_event_frame(tcp::socket& socket,
                                                       const engine::core::EngineEvent& event,
                                                       std::chrono::milliseconds timeout) {
  std::string frame;
  try {
    frame = engine_event_frame(event);
  } catch (const std::exception&) {
    co_return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  co_return co_await companion_sse_write(socket, engine::core::event_type_name(event), frame,
                                         timeout);
}

bool forwarded_to_companions(const engine::core::EngineEvent& event) {
  namespace ev = engine::core::events;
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

asio::awaitable<std::shared_ptr<const DmiSnapshot>> latest(const CompanionServerContext& ctx) {
  co_return co_await engine::dashboard_feed::latest_dmi_snapshot(*ctx->engine.dashboard_feed);
}

bool gap_passed(const std::optional<common::MonoInstant>& last, std::chrono::milliseconds gap,
                common::MonoInstant now) {
  return !last || now - *last >= gap;
}

// Whether a check that runs every `period` from its first schedule is due at the shared tick
// `at`; a check that missed its instants runs once and keeps to its schedule.
bool check_due(common::MonoInstant& next, runtime::Duration period, common::MonoInstant at) {
  if (at < next) return false;
  next = runtime::next_tick_deadline(next, period, at, runtime::MissedTickBehavior::Skip);
  return true;
}

asio::awaitable<engine::core::ConnectionInfo> connection_copy(const CompanionServerContext& ctx) {
  const auto& conn = ctx->engine.connection;
  auto guard = co_await conn->mutex.lock();
  co_return conn->value;
}

// The engine's connection status as a "connection" frame (the heartbeat and the resync).
asio::awaitable<std::optional<std::error_code>> write_connection_frame(
    tcp::socket& socket, const CompanionServerContext& ctx, SseStreamPacer& pacer) {
  auto info = co_await connection_copy(ctx);
  const engine::core::EngineEvent event = engine::core::events::Connection{std::move(info)};
  auto written = co_await write_engine_event_frame(socket, event, ctx->sse_write_timeout);
  co_return pacer.record_write("connection", written);
}

constexpr runtime::Duration kContextCheckPeriod = 10s;
constexpr runtime::Duration kHeartbeatCheckPeriod = 1s;

enum class TickStage { Dmi, Planning, Context, Heartbeat, Done };

// One frame of a tick and what its going out changes in the stream.
struct TickFrame {
  TickStage stage = TickStage::Dmi;
  std::string_view kind;   // its traffic counter
  std::string_view event;  // named when its write times out
  std::string_view shared;
  std::optional<std::string> own;  // in place of `shared`: the stream's own frame
  // The connection status, which the timer reads for every stream at once.
  bool connection = false;
  bool full_initial = false;
  bool planning_full = false;
  std::uint64_t sequence = 0;
  std::string planning_shape;
  std::string context_signature;

  static TickFrame named(TickStage stage, std::string_view kind, std::string_view event) {
    TickFrame f;
    f.stage = stage;
    f.kind = kind;
    f.event = event;
    return f;
  }
  std::string_view text() const { return own ? std::string_view(*own) : shared; }
};

class SseStreamSlot;

// The frames of one tick for one stream, in order, each decided once the one before it went
// out: a write's outcome can change the pace of the next.
class TickRun {
 public:
  explicit TickRun(StreamTick tick, TickStage last = TickStage::Heartbeat)
      : tick_(std::move(tick)), last_(last) {}

  // The next frame due, or none when the tick is done.
  std::optional<TickFrame> next(SseStreamSlot& s);
  // The planning frame when the planning comes next, so that it can share the DMI frame's write.
  std::optional<TickFrame> next_planning(SseStreamSlot& s) {
    if (stage_ != TickStage::Planning || stage_ > last_) return std::nullopt;
    stage_ = TickStage::Context;
    return planning_frame(s);
  }
  // Deciding the planning frame changes nothing, so it can be decided again later.
  void back_to_planning() { stage_ = TickStage::Planning; }
  void sent(SseStreamSlot& s, const TickFrame& frame);

 private:
  std::optional<TickFrame> dmi_frame(SseStreamSlot& s);
  std::optional<TickFrame> planning_frame(SseStreamSlot& s);
  std::optional<TickFrame> context_frame(SseStreamSlot& s);

  StreamTick tick_;
  TickStage last_;
  TickStage stage_ = TickStage::Dmi;
  bool wrote_ = false;
};

// A tick's frame that the timer could not finish without waiting, for the stream's own task.
struct HandedTick {
  TickRun run;
  TickFrame frame;
  // The frame's text when part of it is out; none when none of it is.
  std::optional<std::string> text;
  std::size_t sent = 0;
  std::chrono::steady_clock::time_point started;
};

// One stream as the timer sees it. Whoever has the turn owns the socket and the stream's state:
// the timer while `busy` is false (under `mu`), the stream's own task while it is true. The timer
// writes what the socket takes at once and hands the stream's task anything that must wait.
class SseStreamSlot final : public TickedStream {
 public:
  SseStreamSlot(tcp::socket& socket, CompanionServerContext ctx, std::string device_id,
                runtime::mpsc::Sender<std::monostate> wake)
      : pacer(ctx->clock.get()),
        ctx(std::move(ctx)),
        device_id(std::move(device_id)),
        socket_(&socket),
        wake_(std::move(wake)) {}

  bool wants_connection_frame(common::MonoInstant at) override {
    std::lock_guard lock(mu_);
    return socket_ && !busy_ && !failed_ && at >= next_heartbeat_check &&
           pacer.connection_frame_due();
  }

  void on_tick(const StreamTick& tick, const std::string* connection_frame) override {
    std::lock_guard lock(mu_);
    if (!socket_ || failed_) return;
    if (busy_) {
      missed_ = tick;
      return;
    }
    try {
      TickRun run(tick);
      while (auto frame = run.next(*this)) {
        if (frame->connection) {
          if (!connection_frame) {
            hand_over(HandedTick{std::move(run), std::move(*frame), std::nullopt, 0, {}});
            return;
          }
          frame->shared = *connection_frame;
        }
        const std::string_view text = frame->text();
        if (text.empty()) {
          fail(*pacer.record_write(frame->kind, unwritable()));
          return;
        }
        // The planning frame that follows a DMI frame goes out in the same write; one that could
        // not be built is left to fail on its own.
        TickFrame then;
        bool paired = false;
        if (frame->stage == TickStage::Dmi) {
          if (auto planning = run.next_planning(*this); planning && !planning->text().empty()) {
            then = std::move(*planning);
            paired = true;
          } else {
            run.back_to_planning();
          }
        }
        const std::string_view then_text = paired ? then.text() : std::string_view();
        const auto started = std::chrono::steady_clock::now();
        boost::system::error_code ec;
        const std::size_t sent = write_without_waiting(*socket_, text, ec, then_text);
        const auto took = std::chrono::steady_clock::now() - started;
        if (sent >= text.size()) {
          (void)pacer.record_write(frame->kind, FrameWritten{text.size(), took});
          run.sent(*this, *frame);
          if (!paired) continue;
          if (sent == text.size() + then_text.size()) {
            (void)pacer.record_write(then.kind, FrameWritten{then_text.size(), took});
            run.sent(*this, then);
            continue;
          }
        } else if (paired) {
          paired = false;
          run.back_to_planning();
        }
        // What stopped the write: the frame it was in.
        TickFrame& stopped = paired ? then : *frame;
        const std::string_view stopped_text = paired ? then_text : text;
        const std::size_t stopped_sent = paired ? sent - text.size() : sent;
        if (ec && !would_block(ec)) {
          fail(*pacer.record_write(stopped.kind, common::unexpected(std::error_code(
                                                     ec.value(), std::system_category()))));
          return;
        }
        std::string whole(stopped_text);
        hand_over(HandedTick{std::move(run), std::move(stopped), std::move(whole), stopped_sent,
                             started});
        return;
      }
    } catch (const std::exception&) {
      fail(std::make_error_code(std::errc::invalid_argument));
    }
  }

  // Takes the turn for the stream's own task; what the timer left for it, if anything.
  std::optional<HandedTick> take_turn() {
    std::lock_guard lock(mu_);
    busy_ = true;
    return std::exchange(handed_, std::nullopt);
  }
  // Gives the turn back, unless a tick came while the task had it: that tick, which the task
  // then sends itself.
  std::optional<StreamTick> give_turn_back() {
    std::lock_guard lock(mu_);
    if (missed_) return std::exchange(missed_, std::nullopt);
    busy_ = false;
    return std::nullopt;
  }
  std::optional<std::error_code> failure() {
    std::lock_guard lock(mu_);
    return failed_;
  }
  // The stream's task ends: the timer never touches its socket again.
  void detach() {
    std::lock_guard lock(mu_);
    socket_ = nullptr;
  }

  // Owned by whoever has the turn.
  SseStreamPacer pacer;
  DmiStreamState dmi;
  common::MonoInstant next_context_check{};
  common::MonoInstant next_heartbeat_check{};
  const CompanionServerContext ctx;
  const std::string device_id;

 private:
  static WriteOutcome unwritable() {
    return common::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Under mu_.
  void hand_over(HandedTick handed) {
    handed_.emplace(std::move(handed));
    busy_ = true;
    (void)wake_.try_send(std::monostate{});
  }
  void fail(const std::error_code& ec) {
    failed_ = ec;
    (void)wake_.try_send(std::monostate{});
  }

  std::mutex mu_;
  tcp::socket* socket_;  // null once the stream's task ended
  bool busy_ = false;
  std::optional<std::error_code> failed_;
  std::optional<StreamTick> missed_;
  std::optional<HandedTick> handed_;
  runtime::mpsc::Sender<std::monostate> wake_;
};

std::optional<TickFrame> TickRun::next(SseStreamSlot& s) {
  for (;;) {
    if (stage_ > last_) return std::nullopt;
    switch (stage_) {
      case TickStage::Dmi:
        stage_ = TickStage::Planning;
        if (auto f = dmi_frame(s)) return f;
        break;
      case TickStage::Planning:
        stage_ = TickStage::Context;
        if (auto f = planning_frame(s)) return f;
        break;
      case TickStage::Context:
        stage_ = TickStage::Heartbeat;
        if (check_due(s.next_context_check, kContextCheckPeriod, tick_.at)) {
          if (auto f = context_frame(s)) return f;
        }
        break;
      case TickStage::Heartbeat:
        stage_ = TickStage::Done;
        if (wrote_) touch_device_last_seen(s.ctx, s.device_id);
        if (check_due(s.next_heartbeat_check, kHeartbeatCheckPeriod, tick_.at) &&
            s.pacer.connection_frame_due()) {
          TickFrame f = TickFrame::named(TickStage::Heartbeat, "connection", "connection");
          f.connection = true;
          return f;
        }
        break;
      case TickStage::Done:
        return std::nullopt;
    }
  }
}

std::optional<TickFrame> TickRun::dmi_frame(SseStreamSlot& s) {
  const DmiFrameSet* frames = tick_.frames.get();
  if (!frames) return std::nullopt;
  DmiStreamState& st = s.dmi;
  TickFrame f;
  f.stage = TickStage::Dmi;
  if (!st.full_sent) {
    auto copy = std::make_shared<DmiSnapshot>(*st.sounds.carry(frames->snapshot()));
    trim_planning_lists(copy->planning);
    f.full_initial = true;
    f.kind = "dmi_full_initial";
    f.context_signature = dmi_context_signature(*copy);
    f.planning_shape = planning_shape_signature(copy->planning);
    f.sequence = copy->sequence;
    const engine::core::EngineEvent event = engine::core::events::DmiSnapshot{std::move(copy)};
    f.event = engine::core::event_type_name(event);
    try {
      f.own = engine_event_frame(event);
    } catch (const std::exception&) {
      f.own.emplace();
    }
    return f;
  }
  f.sequence = frames->sequence();
  if (st.last_sequence == f.sequence) return std::nullopt;
  if (!gap_passed(st.last_delta_at, s.pacer.dmi_frame_interval(), tick_.at)) return std::nullopt;
  f.kind = "dmi_delta";
  f.event = "companion_dmi_delta";
  // Sounds of snapshots this stream skipped are its own; the rest of the frame is everyone's.
  if (!st.sounds.empty()) {
    f.own = frames->dmi_frame_with_sounds(st.sounds.carry(frames->snapshot())->sound_intents);
  } else {
    f.shared = frames->dmi_frame();
  }
  return f;
}

std::optional<TickFrame> TickRun::planning_frame(SseStreamSlot& s) {
  const DmiFrameSet* frames = tick_.frames.get();
  DmiStreamState& st = s.dmi;
  if (!st.full_sent || !frames) return std::nullopt;
  if (st.last_planning_sequence == frames->sequence()) return std::nullopt;
  if (!gap_passed(st.last_planning_at, s.pacer.planning_frame_interval(), tick_.at))
    return std::nullopt;
  const bool full = st.planning_signature != frames->planning_signature();
  TickFrame f = full ? TickFrame::named(TickStage::Planning, "dmi_planning_full",
                                        "companion_dmi_planning_full")
                     : TickFrame::named(TickStage::Planning, "dmi_planning_delta",
                                        "companion_dmi_planning_delta");
  f.planning_full = full;
  f.sequence = frames->sequence();
  f.shared = full ? frames->planning_full_frame() : frames->planning_delta_frame();
  return f;
}

std::optional<TickFrame> TickRun::context_frame(SseStreamSlot& s) {
  const DmiFrameSet* frames = tick_.frames.get();
  DmiStreamState& st = s.dmi;
  if (!st.full_sent || !frames) return std::nullopt;
  if (!gap_passed(st.last_context_at, s.pacer.context_frame_interval(), tick_.at))
    return std::nullopt;
  if (st.context_signature == frames->context_signature()) return std::nullopt;
  TickFrame f =
      TickFrame::named(TickStage::Context, "dmi_context_delta", "companion_dmi_context_delta");
  f.shared = frames->context_frame();
  return f;
}

void TickRun::sent(SseStreamSlot& s, const TickFrame& f) {
  DmiStreamState& st = s.dmi;
  const common::MonoInstant at = tick_.at;
  switch (f.stage) {
    case TickStage::Dmi:
      st.mark_sent(f.sequence);
      st.last_sequence = f.sequence;
      st.last_delta_at = at;
      if (f.full_initial) {
        st.full_sent = true;
        st.last_planning_sequence = f.sequence;
        st.last_planning_at = st.last_context_at = at;
        st.planning_signature = f.planning_shape;
        st.context_signature = f.context_signature;
      }
      break;
    case TickStage::Planning:
      if (f.planning_full) st.planning_signature = tick_.frames->planning_signature();
      st.last_planning_sequence = f.sequence;
      st.last_planning_at = at;
      break;
    case TickStage::Context:
      st.context_signature = tick_.frames->context_signature();
      st.last_context_at = at;
      break;
    case TickStage::Heartbeat:
      s.pacer.mark_connection_frame();
      return;
    case TickStage::Done:
      return;
  }
  wrote_ = true;
}

// One frame of a tick on the stream's own task.
asio::awaitable<std::optional<std::error_code>> write_tick_frame(tcp::socket& socket,
                                                                 SseStreamSlot& s,
                                                                 const TickFrame& frame) {
  if (frame.connection) co_return co_await write_connection_frame(socket, s.ctx, s.pacer);
  WriteOutcome written = common::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!frame.text().empty())
    written =
        co_await companion_sse_write(socket, frame.event, frame.text(), s.ctx->sse_write_timeout);
  co_return s.pacer.record_write(frame.kind, written);
}

// The rest of a tick on the stream's own task, from the frame the timer could not finish; the
// first failure ends it.
asio::awaitable<std::optional<std::error_code>> finish_tick(tcp::socket& socket, SseStreamSlot& s,
                                                            TickRun run,
                                                            std::optional<HandedTick> handed) {
  if (handed) {
    std::optional<std::error_code> err;
    if (handed->text) {
      auto written =
          co_await finish_sse_write(socket, handed->frame.event, *handed->text, handed->sent,
                                    handed->started, s.ctx->sse_write_timeout);
      err = s.pacer.record_write(handed->frame.kind, written);
    } else {
      err = co_await write_tick_frame(socket, s, handed->frame);
    }
    if (err) co_return err;
    run.sent(s, handed->frame);
  }
  while (auto frame = run.next(s)) {
    if (auto err = co_await write_tick_frame(socket, s, *frame)) co_return err;
    run.sent(s, *frame);
  }
  co_return std::nullopt;
}

StreamTicker::Membership serve_on_ticker(const CompanionServerContext& ctx,
                                         const asio::any_io_executor& stream_executor,
                                         std::shared_ptr<SseStreamSlot> slot) {
  std::shared_ptr<StreamTicker> ticker;
  {
    std::lock_guard lock(ctx->mu);
    if (!ctx->stream_ticker) {
      ctx->stream_ticker = StreamTicker::create(ctx->engine.dashboard_feed, kStreamTickPeriod,
                                                ctx->engine.connection);
    }
    ticker = ctx->stream_ticker;
  }
  // The timer runs on a strand of its own, not on the stream's that started it.
  if (ctx->runtime) return ticker->serve(ctx->runtime->executor(), std::move(slot));
  return ticker->serve(stream_executor, std::move(slot));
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
  if (!replaced) {
    ctx->engine.device_monitor_streaming->release(engine::live_devices::companion_owner(device_id));
  }
  // Nor does a key it pressed stay down once nobody can let it go.
  if (!replaced) ctx->held_outputs.release_all(device_id);
  if (removed) publish_status_soon(ctx);
  log_stream_closed(pacer, device_id, remote_addr, reason);
}

}  // namespace

// ---- The stream --------------------------------------------------------------------------------

asio::awaitable<void> companion_sse_stream(tcp::socket socket, std::string remote_addr,
                                           CompanionServerContext ctx, std::string device_id) {
  auto [wake_tx, wake_rx] = runtime::mpsc::channel<std::monostate>(1);
  const auto slot = std::make_shared<SseStreamSlot>(socket, ctx, device_id, std::move(wake_tx));
  // The timer may still be in a tick that reached the slot; it leaves the socket alone once the
  // slot is detached, before the socket goes.
  struct Detach {
    SseStreamSlot& slot;
    ~Detach() { slot.detach(); }
  } detach{*slot};
  SseStreamPacer& pacer = slot->pacer;
  auto [kick_tx, kick_rx] = runtime::oneshot::channel<StreamEnd>();
  std::string stream_id = common::Uuid::new_v4().to_string();
  std::erase(stream_id, '-');
  const std::uint64_t connected_at = ctx->now_ms();
  // Listening before the stream is listed: the status that lists it reaches it too, and what
  // happens while the opening frames go out follows them instead of being lost.
  auto events = ctx->engine.event_tx.subscribe();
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
      if (old->second.kick) (void)std::move(*old->second.kick).send(StreamEnd::Replaced);
      clients.erase(old);
    }
    clients.emplace(device_id,
                    CompanionClient{device_id, remote_addr, std::move(name), connected_at,
                                    connected_at, stream_id, std::move(kick_tx)});
  }
  publish_status_soon(ctx);

  auto close = [&](std::string_view reason) {
    close_sse_stream(ctx, device_id, stream_id, remote_addr, pacer, reason);
  };

  if (auto ec = co_await write_all(socket, kSseHead, ctx->sse_write_timeout)) {
    close("header_write_failed");
    co_return;
  }
  auto fail = [&](const std::error_code& ec) { close(reason_for(ec)); };
  {
    // Frames are tried without waiting first (see companion_sse_write).
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
  }
  auto written =
      co_await companion_sse_write(socket, "sse_retry", "retry: 1000\n\n", ctx->sse_write_timeout);
  if (auto err = pacer.record_write("sse_retry", written)) {
    fail(*err);
    co_return;
  }
  {
    std::shared_ptr<const engine::settings::Settings> settings;
    {
      const auto& lock = ctx->engine.settings;
      auto guard = co_await lock->lock.read();
      settings = std::make_shared<const engine::settings::Settings>(lock->value);
    }
    const engine::core::EngineEvent event =
        engine::core::events::SettingsChanged{std::move(settings)};
    auto written = co_await write_engine_event_frame(socket, event, ctx->sse_write_timeout);
    if (auto err = pacer.record_write("settings_changed", written)) {
      fail(*err);
      co_return;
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
    std::optional<engine::core::JsonText> ui;
    {
      const auto& slot = ctx->engine.companion_ui_state;
      auto guard = co_await slot->lock.read();
      ui = slot->value.payload;
    }
    if (ui) {
      const engine::core::EngineEvent event =
          engine::core::events::CompanionUiStateChanged{std::move(*ui)};
      auto written = co_await write_engine_event_frame(socket, event, ctx->sse_write_timeout);
      if (auto err = pacer.record_write("companion_ui_state_changed", written)) {
        fail(*err);
        co_return;
      }
    }
  }
  {
    auto snapshot = co_await latest(ctx);
    if (snapshot) {
      TickRun opening(StreamTick{pacer.now(), std::make_shared<const DmiFrameSet>(snapshot)},
                      TickStage::Dmi);
      if (auto err = co_await finish_tick(socket, *slot, std::move(opening), std::nullopt)) {
        fail(*err);
        co_return;
      }
    }
  }

  const auto ex = co_await asio::this_coro::executor;
  // Every stream of the server follows one timer, which writes each tick's frames itself; the
  // context and heartbeat checks keep their own schedules, which start here and are met at the
  // first shared tick at or after each.
  const common::MonoInstant schedule_start = std::chrono::steady_clock::now();
  slot->next_context_check = schedule_start;
  slot->next_heartbeat_check = schedule_start;
  const StreamTicker::Membership ticker = serve_on_ticker(ctx, ex, slot);
  std::uint64_t status_sent = 0;  // the sequence of the last status frame written

  for (;;) {
    auto ready = co_await runtime::select(runtime::SelectOrder::Random, kick_rx, wake_rx, events);
    // From here until the turn goes back the timer leaves this stream to its task.
    std::optional<HandedTick> handed = slot->take_turn();
    if (auto err = slot->failure()) {
      fail(*err);
      co_return;
    }
    if (handed) {
      TickRun run = std::move(handed->run);
      if (auto err = co_await finish_tick(socket, *slot, std::move(run), std::move(handed))) {
        fail(*err);
        co_return;
      }
    }
    switch (ready.index()) {
      case 0: {
        // A record dropped without a word ends the stream as a kick does.
        const auto& end = std::get<0>(ready);
        const std::string frame = "event: stopped\ndata: \"" +
                                  std::string(stream_end_name(end ? *end : StreamEnd::Kicked)) +
                                  "\"\n\n";
        (void)co_await companion_sse_write(socket, "stopped", frame, ctx->sse_write_timeout);
        close("kicked");
        co_return;
      }
      case 1:
        break;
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
        const engine::core::EngineEvent& event = *received;
        if (const auto* shown = std::get_if<engine::core::events::DmiSnapshot>(&event);
            shown && shown->snapshot) {
          slot->dmi.saw(*shown->snapshot);
        }
        if (!forwarded_to_companions(event)) break;
        touch_device_last_seen(ctx, device_id);
        if (const auto* changed =
                std::get_if<engine::core::events::CompanionDisplayStatusChanged>(&event)) {
          // The latest status, in the frame built once for every stream; statuses that came
          // while the stream wrote are behind it already.
          const auto frame = latest_status_frame(ctx);
          if (frame && frame->sequence <= status_sent) break;
          WriteOutcome written = common::unexpected(std::error_code());
          if (frame) {
            status_sent = frame->sequence;
            written = co_await companion_sse_write(socket, engine::core::event_type_name(event),
                                                   frame->text, ctx->sse_write_timeout);
          } else {
            // Companion clients never see the token or the codes waiting for the desktop.
            const engine::core::EngineEvent shown =
                engine::core::events::CompanionDisplayStatusChanged{changed->companion_view,
                                                                    changed->companion_view};
            written = co_await write_engine_event_frame(socket, shown, ctx->sse_write_timeout);
          }
          if (auto err = pacer.record_write(engine::core::event_type_name(event), written)) {
            fail(*err);
            co_return;
          }
          break;
        }
        auto written = co_await write_engine_event_frame(socket, event, ctx->sse_write_timeout);
        if (auto err = pacer.record_write(engine::core::event_type_name(event), written)) {
          fail(*err);
          co_return;
        }
        break;
      }
      default:
        break;
    }
    // A tick that came while the task had the turn goes out late rather than not at all.
    while (auto missed = slot->give_turn_back()) {
      if (auto err =
              co_await finish_tick(socket, *slot, TickRun(std::move(*missed)), std::nullopt)) {
        fail(*err);
        co_return;
      }
    }
  }
}

}  // namespace companion
