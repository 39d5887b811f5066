// The output back ends of a running game session: the activation that turns a prepared session
// into an active one (bindings, the game's link and its telemetry task, the dispatcher's
// target, the active status), the Train Sim World runtime start and reset, and the telemetry
// tasks of the Train Simulator Classic, Run 8 and Open Rails links.
//
// An activation can be cut short at any wait by an abort of the task that runs it (a stop
// while the session waits for its window). Every task it spawned is then either in its slot or
// aborted, and stop_output_backend undoes whatever it had begun, so the stop sequence calls it
// for every session that may have reached the activation.
#pragma once

#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "dispatcher/direct_input.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/core/error.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/engine.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "engine/session_status/status.hpp"
#include "game_sessions/records.hpp"
#include "open_rails_client/client.hpp"
#include "run8_client/receiver.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "tsc_client/poller.hpp"

namespace engine::session_runtime {

// Where the links reach their games. The defaults are the games' own addresses; tests point
// them at fakes on ephemeral ports. The Run 8 receiver listens on the port of the run8 settings.
struct LinkAddresses {
  std::string run8_host = "127.0.0.1";
  std::uint16_t run8_port = 18888;
  std::string open_rails_host = "127.0.0.1";
  std::uint16_t open_rails_port = 2150;
  std::uint64_t open_rails_timeout_ms = 750;
  std::uint64_t tsc_poll_period_ms = 250;
  std::chrono::milliseconds open_rails_poll_period{250};
};

// Rebuilds the mapper's bindings from the session game profile; the failure's text otherwise.
// Absent: the bindings stay as they are.
using BindingsRefresh = std::function<runtime::Task<common::Result<void, std::string>>(
    const game_sessions::GameProfile&)>;

// A stored session game profile by session id and profile id, as the store holds it now.
using StoredProfile = std::function<std::optional<game_sessions::GameProfile>(
    const common::Uuid& session_id, const common::Uuid& profile_id)>;

// The parts of the engine handle that the back ends use, whole, sharing their locks with it.
// Cheap to copy; a window wait task keeps one.
struct BackendContext
    : PartsOf<EngineBasics, TswLink, Stores, InputRoad, Telemetry, Sessions, TaskSlots> {
  template <class Source>
  explicit BackendContext(const Source& engine) : PartsOf(engine) {}
  // The parts, with the bindings refresh and the stored profiles read through them.
  static BackendContext from(const EngineCommandContext& engine);

  BindingsRefresh refresh_bindings;
  StoredProfile stored_profile;  // absent: the status's own copy
  // The task slots of a Train Sim World session, the handle's own.
  SessionTaskSlots tsw_tasks() const {
    return {connection_bridge_task,       watchdog_task,       rediscovery_task,
            dashboard_subscriptions_task, weather_poller_task, dashboard_feed_task};
  }
  LinkAddresses links;
};

// The dispatcher's target for a session: by kind, Train Sim World by its back end.
dispatcher::OutputTarget output_target_for(const game_sessions::GameSession& session);

// What an activation of a session of this kind can open before the running session is
// stopped: Run 8's sender, and the Open Rails client once the game has answered its probe;
// nothing for the other games. A refusal is RuntimeSession, with the link's address.
runtime::Task<common::Result<PreparedLink, StartFailure>> prepare_output_backend(
    game_sessions::GameSessionKind kind, BackendContext ctx);

// The activation: rebuilds the bindings, starts the back end of the session's kind (on the
// prepared link where there is one, else on a link it opens), points the dispatcher at the
// game, stores the active status and publishes game_session_active. On a failure the status is
// left as it was; the error is RuntimeSession.
runtime::Task<common::Result<session_status::GameSessionStatus, core::Error>> start_output_backend(
    game_sessions::GameSession session, game_sessions::GameProfile profile, BackendContext ctx,
    PreparedLink prepared);

// Undoes what an activation of a session of this kind started, completely or part-way: for
// Train Sim World the runtime reset (tasks, groups in the game, the connection record), for the
// other games the link and its telemetry task. Safe to call when nothing was started.
runtime::Task<void> stop_output_backend(game_sessions::GameSessionKind kind, BackendContext ctx);

// Empties the link's telemetry slot and removes the three link connectors from the dispatcher.
runtime::Task<void> detach_output_backends(const BackendContext& ctx);

// The game profile a change of train rebuilds the mapper from: that of a Train Sim World session
// that is starting, waiting for its window (its activation is what runs the Train Sim World
// tasks then) or active, as stored now, so that edits made while it runs stay; the status's
// copy when the store no longer holds it. None in any other status.
runtime::Task<std::optional<game_sessions::GameProfile>> profile_for_loco_change(
    std::shared_ptr<session_status::GameSessionManager> manager, StoredProfile stored);

// Restarts every Train Sim World task of a session against the current client and watchdog.
runtime::Task<void> start_tsw_runtime(const BackendContext& ctx);
// Ends the session's output to the game with its Train Sim World tasks and groups there
// (end_game_output), forgets what the run learnt of the game and marks the connection
// disconnected. The game is waited for kGameCleanupLimit at most.
runtime::Task<void> reset_tsw_runtime(const BackendContext& ctx);

// The endpoint read of the current-locomotive probe: the value when it is a boolean.
runtime::Task<std::optional<bool>> fetch_current_loco(
    std::shared_ptr<const tsw_client::TswClient> client, std::string path);

// The plug-in poller of one connection: its channel and its poll task, which ends with it.
struct TscPollerHandle {
  runtime::broadcast::Sender<tsc_client::poller::TscPollEvent> events;
  OwnedTask task;
  runtime::broadcast::Receiver<tsc_client::poller::TscPollEvent> subscribe() const {
    return events.subscribe();
  }
};

// The telemetry tasks. Each runs until aborted and owns its link's poller or receiver.
runtime::Task<void> tsc_telemetry_bridge(
    TscPollerHandle poller, runtime::broadcast::Receiver<tsc_client::poller::TscPollEvent> events,
    core::EventBus bus);

// Opens the receiver on host:port itself. A port that cannot be bound is logged and notified,
// and the task then idles until aborted.
runtime::Task<void> run8_receiver_task(runtime::Runtime& rt, core::EventBus bus, std::string host,
                                       std::uint16_t port,
                                       std::optional<boost::asio::ip::udp::endpoint> own_sender);

runtime::Task<void> open_rails_poll_task(
    std::shared_ptr<const open_rails_client::OpenRailsClient> client, core::EventBus bus,
    std::chrono::milliseconds period = std::chrono::milliseconds(250));

// The values the telemetry tasks publish, by their event's `value`.
nlohmann::json tsc_telemetry_value(const tsc_client::TscTelemetry& telemetry);
nlohmann::json run8_datagram_value(const run8_client::Run8Datagram& datagram);
nlohmann::json open_rails_cab_controls_value(
    const std::vector<open_rails_client::CabControl>& controls);

}  // namespace engine::session_runtime
