/*
 * Starts and stops what carries a game session's output and telemetry. `prepare_output_backend`
 * opens the links that can refuse a start, and `start_output_backend` takes them over, clears the
 * previous run, installs the new link in the dispatcher and stores the active status. Train Sim
 * World has a longer start and reset of its own, with several tasks. The other linked games use
 * one telemetry task in a shared slot, which `detach_output_backends` empties before it removes
 * the links. The telemetry tasks at the end turn game readings into bus events.
 */
#include "engine/session_runtime/backends.hpp"

#include <array>
#include <boost/asio/this_coro.hpp>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher/dispatcher.hpp"
#include "dispatcher/links.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/bridge_tasks/session.hpp"
#include "engine/dashboard_feed/spawn.hpp"
#include "engine/dmi/runtime_slot.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/session_runtime/client_swap.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/session_runtime/game_output.hpp"
#include "engine/session_runtime/live_weather_reset.hpp"
#include "engine/settings/settings.hpp"
#include "game_sessions/store.hpp"
#include "logging/logging.hpp"
#include "run8_client/sender.hpp"
#include "runtime/timer.hpp"
#include "tsc_client/lib.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::session_runtime {

using session_status::game_id_of;
using session_status::GameSessionManager;
using session_status::GameSessionState;
using session_status::GameSessionStatus;
using session_status::SessionWindowStatus;

namespace {

using game_sessions::GameSessionKind;
using OutputTarget = dispatcher::OutputTarget;

// The group number goes out with every telemetry event of its link, and the three differ so that
// listeners can tell the links apart.
constexpr std::uint32_t kTscTelemetryGroup = 32;
constexpr std::uint32_t kRun8TelemetryGroup = 30;
constexpr std::uint32_t kOpenRailsTelemetryGroup = 31;

core::Error runtime_error(std::string text) {
  return core::Error::runtime_session(std::move(text));
}

nlohmann::json finite_or_null(std::optional<float> reading) {
  if (!reading || !std::isfinite(*reading)) return nullptr;
  return static_cast<double>(*reading);
}

void publish_telemetry(const core::EventBus& bus, std::uint32_t group, std::string endpoint,
                       nlohmann::json value) {
  (void)bus.send(core::events::TelemetryChanged{group, std::move(endpoint), std::move(value)});
}

void notify_warning(const core::EventBus& bus, std::string title, std::string message) {
  (void)bus.send(core::events::Notification{
      core::NotificationKind::Warning, std::move(title), std::move(message), std::nullopt, {}, {}});
}

// Waits until the task is aborted.
runtime::Task<void> idle_forever() {
  for (;;) co_await runtime::sleep(std::chrono::hours(24));
}

// With a ticket of its own, so that a rebuild of the ended run never puts its map back.
runtime::Task<void> empty_direct_input_map(const BackendContext& ctx) {
  co_await bridge_tasks::clear_direct_input_map(ctx.direct_input_map,
                                                *ctx.direct_input_map_generations);
}

// The record is stored first and the lock released before the event goes out, so a listener that
// reacts by reading the connection finds the new value and does not wait on this guard.
runtime::Task<void> publish_connection(const BackendContext& ctx, core::ConnectionInfo info) {
  {
    auto guard = co_await ctx.connection->mutex.lock();
    ctx.connection->value = info;
  }
  (void)ctx.event_tx.send(core::events::Connection{std::move(info)});
}

// Copies the shared pointer out under the read lock. The caller's client then stays alive without
// the lock, even if another client is put in its place meanwhile.
runtime::Task<std::shared_ptr<tsw_client::TswClient>> current_client(const BackendContext& ctx) {
  auto guard = co_await ctx.tsw_client->lock.read();
  co_return ctx.tsw_client->value;
}

// The link of a Train Simulator Classic session: the plug-in connector and its telemetry, or
// the text of why the plug-in could not be loaded.
runtime::Task<std::optional<std::string>> start_tsc_link(const BackendContext& ctx) {
  auto client = tsc_client::connect(std::nullopt);
  if (!client) {
    const std::string reason = client.error().message();
    LOG_WARN("tsc_client", "TSC RailDriver DLL connector unavailable; using keyboard fallback",
             {{"error", reason}});
    // A missing plug-in does not fail the session. The dispatcher gets no connector, and the
    // caller turns this text into the window message and a warning.
    co_return reason;
  }
  ctx.dispatcher->set_tsc_connector(dispatcher::tsc_connector(*client));
  auto [channel, events, poll_task] =
      tsc_client::poller::spawn_poller(*ctx.runtime, *client, ctx.links.tsc_poll_period_ms);
  // The poller task is owned by the handle that moves into the bridge, so ending the bridge ends
  // the poller too, and one slot is enough for both.
  TscPollerHandle poller{std::move(channel), OwnedTask(std::move(poll_task))};
  auto bridge =
      ctx.runtime->spawn(tsc_telemetry_bridge(std::move(poller), std::move(events), ctx.event_tx));
  co_await store_task(ctx.link_telemetry_task, std::move(bridge));
  co_return std::nullopt;
}

// A failure carries two things: the error text for the caller and a refusal with the kind, host
// and port, so that the reason need not be parsed out of the text.
common::Result<std::shared_ptr<const run8_client::Run8Sender>, StartFailure> open_run8_sender(
    const BackendContext& ctx) {
  auto sender = run8_client::Run8Sender::connect(ctx.runtime->executor(),
                                                 {ctx.links.run8_host, ctx.links.run8_port, true});
  if (!sender) {
    return common::unexpected(StartFailure(
        runtime_error(sender.error().message()),
        {LinkRefusal::Kind::LinkUnavailable, ctx.links.run8_host, ctx.links.run8_port}));
  }
  return std::move(*sender);
}

// The client once the game has answered it: it must answer once before the session counts as
// connected to it.
runtime::Task<
    common::Result<std::shared_ptr<const open_rails_client::OpenRailsClient>, StartFailure>>
open_open_rails_client(const BackendContext& ctx) {
  const auto& links = ctx.links;
  auto client = open_rails_client::OpenRailsClient::create(
      ctx.runtime->executor(),
      {links.open_rails_host, links.open_rails_port, links.open_rails_timeout_ms});
  // Failing here means that the client could not be made; no request has been sent to the game
  // yet.
  if (!client) {
    co_return common::unexpected(StartFailure(
        runtime_error(client.error().message()),
        {LinkRefusal::Kind::LinkUnavailable, links.open_rails_host, links.open_rails_port}));
  }
  auto probe = co_await (*client)->cab_controls();
  if (!probe) {
    const open_rails_client::OpenRailsError& e = probe.error();
    // Status 0 stands for no HTTP answer at all. Any other status came from the game's own server,
    // so it is reported as an error answer instead.
    if (e.status == 0) {
      co_return common::unexpected(StartFailure(
          runtime_error(e.message()),
          {LinkRefusal::Kind::GameNotAnswering, links.open_rails_host, links.open_rails_port}));
    }
    // The game is there and said no: not the same as silence.
    const std::string where = "the game's web interface at " + links.open_rails_host + ":" +
                              std::to_string(links.open_rails_port) +
                              (e.status == 503 ? " is not ready (" : " answered with an error (") +
                              e.message() + ")";
    // With status 503 the text says that the interface "is not ready"; with 500, for example, it
    // says that it "answered with an error". The refusal carries the status as a number as well.
    co_return common::unexpected(StartFailure(
        runtime_error(where), {LinkRefusal::Kind::GameAnsweredError, links.open_rails_host,
                               links.open_rails_port, e.status}));
  }
  co_return std::move(*client);
}

// Uses the sender opened by `prepare_output_backend` when there is one and opens its own
// otherwise. Only the error of a failed opening is passed on, as this result has no place for the
// refusal.
runtime::Task<common::Result<void, core::Error>> start_run8_link(
    const BackendContext& ctx, std::shared_ptr<const run8_client::Run8Sender> prepared) {
  auto sender = std::move(prepared);
  if (!sender) {
    auto opened = open_run8_sender(ctx);
    if (!opened) co_return common::unexpected(std::move(opened.error().error));
    sender = std::move(*opened);
  }
  ctx.dispatcher->set_run8_sender(dispatcher::run8_link(sender));
  // Never the game's own port: a session started before the game would keep it from binding.
  std::uint16_t receive_port = 0;
  {
    // The guard lives only in this block: the port is copied out and the settings are free again
    // before the receiver starts. A later change of the setting does not reach a receiver already
    // running.
    auto guard = co_await ctx.settings->lock.read();
    receive_port = ctx.settings->value.run8.receive_port;
  }
  auto task = ctx.runtime->spawn(run8_receiver_task(*ctx.runtime, ctx.event_tx, ctx.links.run8_host,
                                                    receive_port, sender->local_endpoint()));
  co_await store_task(ctx.link_telemetry_task, std::move(task));
  co_return common::Result<void, core::Error>();
}

// A prepared client has already been answered by the game, so it is used as it is. Without one,
// opening it here repeats the same probe, and a silent game fails the start.
runtime::Task<common::Result<void, core::Error>> start_open_rails_link(
    const BackendContext& ctx, std::shared_ptr<const open_rails_client::OpenRailsClient> prepared) {
  auto client = std::move(prepared);
  if (!client) {
    auto opened = co_await open_open_rails_client(ctx);
    if (!opened) co_return common::unexpected(std::move(opened.error().error));
    client = std::move(*opened);
  }
  // The dispatcher and the poll task share this one client; each holds its own reference.
  ctx.dispatcher->set_open_rails_client(client);
  auto task = ctx.runtime->spawn(
      open_rails_poll_task(client, ctx.event_tx, ctx.links.open_rails_poll_period));
  co_await store_task(ctx.link_telemetry_task, std::move(task));
  co_return common::Result<void, core::Error>();
}

// The feed starts from an empty store, so that nothing of the previous run is shown as current.
runtime::Task<void> start_dashboard_feed(const BackendContext& ctx) {
  co_await dashboard_feed::clear_feed_state(*ctx.dashboard_feed);
  co_await dmi::reset_tracker(ctx.dmi_runtime);
  dashboard_feed::FeedHandles handles(ctx.event_tx);
  handles.store = ctx.dashboard_feed;
  handles.discovery = ctx.discovery;
  handles.subscriptions = ctx.subscriptions;
  handles.connection = ctx.connection;
  handles.weather = ctx.live_weather;
  handles.settings = ctx.settings;
  handles.controls = ctx.direct_input_map;
  // The handles are moved into the feed, which works on the same shared stores as this context, so
  // what `reset_tsw_runtime` clears later is what the feed filled.
  auto feed = dashboard_feed::spawn_dashboard_feed(*ctx.runtime, std::move(handles));
  co_await store_task(ctx.dashboard_feed_task, std::move(feed));
}

// Live weather's poller for this run; it reports through the status, which was just reset.
runtime::Task<void> start_weather_poller(const BackendContext& ctx) {
  // A copy, because the spawn call consumes its options; those in the poller state stay whole for
  // the next run.
  auto options = ctx.weather_poller_state->options;
  auto poller = live_weather::spawn(*ctx.runtime, ctx.tsw_client, ctx.settings, ctx.event_tx,
                                    ctx.live_weather, ctx.weather_poller_state, std::move(options));
  co_await store_task(ctx.weather_poller_task, std::move(poller));
}

// For sessions without the Train Sim World tasks: ends those a previous run may have left, then
// removes the old links. The tasks go first, so none of them is still at work while the links
// change.
runtime::Task<void> clear_link_side(const BackendContext& ctx) {
  co_await abort_session_tasks(ctx.tsw_tasks());
  co_await detach_output_backends(ctx);
}

}  // namespace

// Builds the context from the command's handles and adds two callbacks. Each callback captures
// copies of the handles it needs and not the context, so it can outlive both the context and `e`.
BackendContext BackendContext::from(const EngineCommandContext& e) {
  BackendContext c(e);
  c.refresh_bindings = [mapper = e.mapper,
                        dispatcher = e.dispatcher](const game_sessions::GameProfile& profile) {
    return bridge_tasks::refresh_mapper_for_profile(mapper, dispatcher, profile);
  };
  // Looks the profile up at the time of the call, so edits saved after the context was made are
  // seen. Empty when the store has no such session or profile.
  c.stored_profile = [store = e.game_session_library](const common::Uuid& session_id,
                                                      const common::Uuid& profile_id) {
    std::optional<game_sessions::GameProfile> out;
    if (auto found = game_sessions::get_profile(*store, session_id, profile_id)) {
      out = std::move(found->profile);
    }
    return out;
  };
  return c;
}

// Only Train Sim World looks at the session's chosen backend: `SendInput` gives `Tsw6SendInput`,
// and every other choice gives `Tsw6PostMessage`. For the other kinds the kind alone decides.
OutputTarget output_target_for(const game_sessions::GameSession& session) {
  switch (session.kind) {
    case GameSessionKind::Tsw6:
      return session.output_backend == game_sessions::OutputBackend::SendInput
                 ? OutputTarget::Tsw6SendInput
                 : OutputTarget::Tsw6PostMessage;
    case GameSessionKind::RunningTrain:
      return OutputTarget::RunningTrain;
    case GameSessionKind::SimRail:
      return OutputTarget::SimRail;
    case GameSessionKind::DerailValley:
      return OutputTarget::DerailValley;
    case GameSessionKind::TrainSimulatorClassic:
      return OutputTarget::TscRailDriverDll;
    case GameSessionKind::Run8:
      return OutputTarget::Run8Udp;
    case GameSessionKind::OpenRails:
      return OutputTarget::OpenRailsHttp;
    case GameSessionKind::Custom:
      return OutputTarget::CustomSendInput;
  }
  // Reached only by a value outside the enumerators listed above.
  return OutputTarget::None;
}

// Only Run 8 and Open Rails have something to open ahead; every other kind succeeds with an empty
// link. The classic simulator's plug-in is left out because failing to load it does not refuse the
// session. Nothing is installed in the dispatcher here, so a failure leaves the running output as
// it was.
runtime::Task<common::Result<PreparedLink, StartFailure>> prepare_output_backend(
    game_sessions::GameSessionKind kind, BackendContext ctx) {
  PreparedLink link;
  if (kind == GameSessionKind::Run8) {
    auto sender = open_run8_sender(ctx);
    if (!sender) co_return common::unexpected(std::move(sender.error()));
    link.run8 = std::move(*sender);
  } else if (kind == GameSessionKind::OpenRails) {
    auto client = co_await open_open_rails_client(ctx);
    if (!client) co_return common::unexpected(std::move(client.error()));
    link.open_rails = std::move(*client);
  }
  co_return link;
}

// The parameters are taken by value because the coroutine suspends several times and must not
// depend on the caller's objects. The order matters: bindings, link, output target, status, event.
runtime::Task<common::Result<GameSessionStatus, core::Error>> start_output_backend(
    game_sessions::GameSession session, game_sessions::GameProfile profile, BackendContext ctx,
    PreparedLink prepared) {
  // Done first, so that a profile whose bindings cannot be applied is refused before any task or
  // link of the previous run is touched.
  if (ctx.refresh_bindings) {
    auto refreshed = co_await ctx.refresh_bindings(profile);
    if (!refreshed) co_return common::unexpected(runtime_error(refreshed.error()));
  }

  std::optional<std::string> window_message;
  switch (session.kind) {
    case GameSessionKind::Tsw6:
      // Not `clear_link_side`: the start below aborts the old tasks itself, and aborting them
      // after it would end the ones it has just stored.
      co_await start_tsw_runtime(ctx);
      co_await detach_output_backends(ctx);
      break;
    case GameSessionKind::RunningTrain:
    case GameSessionKind::SimRail:
    case GameSessionKind::DerailValley:
    case GameSessionKind::Custom:
      co_await clear_link_side(ctx);
      break;
    case GameSessionKind::TrainSimulatorClassic: {
      co_await clear_link_side(ctx);
      // Called between the removal of the old link and the installation of the new one, so this
      // release cannot go out over the link about to be set. The two cases below keep the same
      // order.
      ctx.dispatcher->release_outputs();
      if (auto reason = co_await start_tsc_link(ctx)) {
        window_message = "Train Simulator Classic plug-in not loaded (" + *reason +
                         "); sending keys to the game window instead";
        notify_warning(ctx.event_tx, "Train Simulator Classic", *window_message);
      }
      break;
    }
    case GameSessionKind::Run8: {
      co_await clear_link_side(ctx);
      ctx.dispatcher->release_outputs();
      auto started = co_await start_run8_link(ctx, std::move(prepared.run8));
      // Leaves before the output target and the stored status change, so a failed link is not
      // reported as an active session.
      if (!started) co_return common::unexpected(std::move(started).error());
      break;
    }
    case GameSessionKind::OpenRails: {
      co_await clear_link_side(ctx);
      ctx.dispatcher->release_outputs();
      auto started = co_await start_open_rails_link(ctx, std::move(prepared.open_rails));
      if (!started) co_return common::unexpected(std::move(started).error());
      break;
    }
  }

  // Set once the link is in place, so that output is not directed to a backend whose sender or
  // client is still missing.
  ctx.dispatcher->set_output_target(output_target_for(session));

  // Built before `session` is moved into the status below, since it still reads the kind.
  SessionWindowStatus window{detected_game_matches(session.kind),
                             std::string(game_id_of(session.kind)), std::move(window_message)};
  const auto& clock = ctx.session_manager->clock();
  auto active =
      GameSessionStatus::create(GameSessionState::Active, std::move(session), std::move(profile),
                                std::move(window), clock(), std::nullopt, clock);
  // The event is made from the status that the manager returns, not from the one built here, so
  // listeners get the same status as the caller.
  auto stored = co_await ctx.session_manager->replace_status(std::move(active));
  (void)ctx.event_tx.send(core::events::GameSessionActive{core::JsonText{stored.to_json_text()}});
  co_return stored;
}

// The Train Sim World reset comes before the links are removed. The other kinds have no run state
// here beyond their link and its telemetry task.
runtime::Task<void> stop_output_backend(game_sessions::GameSessionKind kind, BackendContext ctx) {
  if (kind == GameSessionKind::Tsw6) {
    co_await reset_tsw_runtime(ctx);
  }
  co_await detach_output_backends(ctx);
}

// The telemetry task is ended first, since it works with the link that is about to go. The three
// links are then cleared without asking which one was set, so one function serves every kind of
// session.
runtime::Task<void> detach_output_backends(const BackendContext& ctx) {
  co_await empty_task_slot(ctx.link_telemetry_task);
  ctx.dispatcher->set_run8_sender(nullptr);
  ctx.dispatcher->set_open_rails_client(nullptr);
  ctx.dispatcher->set_tsc_connector(nullptr);
}

// Gives the profile to use when the current train changes, or nothing unless a Train Sim World
// session is starting, active or waiting for its window and has a profile.
runtime::Task<std::optional<game_sessions::GameProfile>> profile_for_loco_change(
    std::shared_ptr<GameSessionManager> manager, StoredProfile stored) {
  const GameSessionStatus status = co_await manager->status();
  using State = GameSessionState;
  const bool running = status.state == State::Starting || status.state == State::Active ||
                       status.state == State::WaitingForWindow;
  if (!running || !status.session || status.session->kind != GameSessionKind::Tsw6 ||
      !status.profile) {
    co_return std::nullopt;
  }
  // The stored copy is preferred, as it may have been edited since the session began. Without a
  // lookup function, or when the profile is no longer in the store, the copy in the status is
  // used.
  if (stored) {
    if (auto current = stored(status.profile->session_id, status.profile->id)) co_return current;
  }
  co_return status.profile;
}

runtime::Task<void> start_tsw_runtime(const BackendContext& ctx) {
  // The previous run's tasks end before anything is reset, so that none of them can write old data
  // into the new run's state.
  co_await abort_session_tasks(ctx.tsw_tasks());
  ctx.subscriptions->stop_all();
  // The output that the run's writes belong to; the one before it has ended.
  ctx.direct_input->open_output();
  co_await adopt_api_key_at_start(ctx);
  // Read after the key step, so that the tasks and the refresh hook get the client that is in
  // place once that step has finished.
  auto client = co_await current_client(ctx);
  std::shared_ptr<tsw_client::watchdog::Watchdog> watchdog;
  {
    auto guard = co_await ctx.watchdog->lock.read();
    watchdog = ctx.watchdog->value;
  }
  // Watchdog and rates are copied out under short read locks, so that neither lock is held while
  // the tasks are started.
  settings::SubscriptionRates rates;
  {
    auto guard = co_await ctx.settings->lock.read();
    rates = ctx.settings->value.performance.subscription_rates;
  }
  // Forgets the groups, values, current train and direct input map of the previous run, marks
  // the connection connecting and starts the tasks.
  bridge_tasks::TswSessionHandles handles{
      ctx.runtime,
      watchdog,
      ctx.discovery,
      ctx.profile_library,
      ctx.mapper,
      ctx.dispatcher,
      ctx.event_tx,
      client,
      ctx.subscriptions,
      ctx.direct_input_map,
      ctx.direct_input,
      ctx.virtual_accumulators,
      ctx.connection,
      nullptr,
      nullptr,
      [manager = ctx.session_manager, stored = ctx.stored_profile] {
        return profile_for_loco_change(manager, stored);
      },
      ctx.direct_input_map_generations};
  auto tasks = co_await bridge_tasks::start_tsw_session_tasks(std::move(handles), rates,
                                                              api_key_refresh_hook(ctx, client));
  // Tasks not yet in their slots are stopped should this start be aborted while storing.
  std::array<std::pair<const core::TaskSlot*, OwnedTask>, 4> pending{{
      {&ctx.connection_bridge_task, OwnedTask(std::move(tasks.connection_bridge))},
      {&ctx.rediscovery_task, OwnedTask(std::move(tasks.rediscovery))},
      {&ctx.dashboard_subscriptions_task, OwnedTask(std::move(tasks.dashboard_subscriptions))},
      {&ctx.watchdog_task, OwnedTask(std::move(tasks.watchdog))},
  }};
  // Each task leaves its owner only when its turn comes. If the second store is cut short, the
  // third and fourth tasks still belong to `pending` and are stopped with it.
  for (auto& [slot, task] : pending) {
    auto handle = task.release();
    co_await store_task(*slot, std::move(handle));
  }
  // The status is reset before the feed and the poller start; a reset after them could wipe out
  // the poller's first report.
  co_await reset_live_weather_status(ctx.settings, ctx.live_weather, false);
  co_await start_dashboard_feed(ctx);
  co_await start_weather_poller(ctx);
}

// Undoes `start_tsw_runtime`: ends the game output within a time limit, then empties the
// accumulators, current train, control map, feed, DMI tracker and weather status, and reports the
// disconnection last.
runtime::Task<void> reset_tsw_runtime(const BackendContext& ctx) {
  // Under the sequence lock: a game that does not answer must not hold up whoever waits for it
  // for as long as its requests may take.
  const auto deadline = std::chrono::steady_clock::now() + kGameCleanupLimit;
  ctx.dispatcher->release_outputs();
  // Held for the whole reset, so the game is cleaned up through the same client whose host and
  // port the disconnected record names at the end.
  auto client = co_await current_client(ctx);
  {
    // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
    const GameOutputParts parts(ctx);
    const TswRunEnd run{ctx.tsw_tasks(), client};
    co_await end_game_output(parts, deadline, run);
  }
  {
    auto guard = co_await ctx.virtual_accumulators->mutex.lock();
    ctx.virtual_accumulators->value.entries.clear();
  }
  ctx.discovery->clear_current();
  co_await empty_direct_input_map(ctx);
  co_await dashboard_feed::clear_feed_state(*ctx.dashboard_feed);
  co_await dmi::reset_tracker(ctx.dmi_runtime);
  co_await reset_live_weather_status(ctx.settings, ctx.live_weather, true);
  const auto& config = client->config();
  // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
  core::ConnectionInfo disconnected{core::ConnectionStatus::Disconnected, config.host, config.port,
                                    core::Error::no_active_tsw_session().text()};
  // Sent after the state above has been cleared, so a listener that reacts to the disconnection
  // does not find the ended run's values there.
  co_await publish_connection(ctx, std::move(disconnected));
}

// Three results: true, false, or empty when the request failed or the value is not a boolean. A
// number such as 1 also gives empty and is not converted. The client is held by the coroutine for
// the length of the request.
runtime::Task<std::optional<bool>> fetch_current_loco(
    std::shared_ptr<const tsw_client::TswClient> client, std::string path) {
  tsw_client::EndpointPath endpoint(std::move(path));
  auto value = co_await client->get(std::move(endpoint));
  if (!value || !value->is_boolean()) co_return std::nullopt;
  co_return value->get<bool>();
}

// Every key is present in every event; a reading that is missing or not finite shows as null
// instead of dropping out, so the shape stays the same for readers.
nlohmann::json tsc_telemetry_value(const tsc_client::TscTelemetry& t) {
  return nlohmann::json{{"latitude", finite_or_null(t.latitude)},
                        {"longitude", finite_or_null(t.longitude)},
                        {"fuel_level", finite_or_null(t.fuel_level)},
                        {"gradient", finite_or_null(t.gradient)},
                        {"heading", finite_or_null(t.heading)},
                        {"time_hours", finite_or_null(t.time_hours)},
                        {"time_minutes", finite_or_null(t.time_minutes)},
                        {"time_seconds", finite_or_null(t.time_seconds)},
                        {"tunnel", t.tunnel}};
}

nlohmann::json run8_datagram_value(const run8_client::Run8Datagram& datagram) {
  std::string hex = datagram.raw_hex;
  // The cast to `unsigned char` is needed because `toupper` is undefined for negative values other
  // than EOF. Digits pass unchanged: "0a1f" becomes "0A1F".
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // `decoded` is null when the datagram has no decoded form; the source and the hex text are still
  // sent.
  return nlohmann::json{{"source", datagram.source},
                        {"raw_hex", std::move(hex)},
                        {"decoded", datagram.decoded ? *datagram.decoded : nlohmann::json()}};
}

nlohmann::json open_rails_cab_controls_value(
    const std::vector<open_rails_client::CabControl>& controls) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& control : controls) {
    nlohmann::json object = open_rails_client::to_json(control);
    // Replaces only the value of the control and keeps the entry, so a control without a usable
    // number still appears in the list.
    if (!std::isfinite(control.value)) object["Value"] = nullptr;
    out.push_back(std::move(object));
  }
  return out;
}

// Takes over the poller and forwards its events until the channel closes: readings become
// telemetry, and a change of locomotive becomes its own event with the names of its controls.
runtime::Task<void> tsc_telemetry_bridge(
    TscPollerHandle poller, runtime::broadcast::Receiver<tsc_client::poller::TscPollEvent> events,
    core::EventBus bus) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Falling behind loses the overwritten events but not the subscription, so the loop goes on
      // with the next one. Any other error ends it.
      if (next.error().kind == runtime::ErrorKind::Lagged) continue;
      break;
    }
    if (const auto* reading = std::get_if<tsc_client::TscTelemetry>(&*next)) {
      publish_telemetry(bus, kTscTelemetryGroup, "tsc/raildriver_telemetry",
                        tsc_telemetry_value(*reading));
    } else if (const auto* loco = std::get_if<tsc_client::poller::LocoChanged>(&*next)) {
      core::events::LocoChanged changed{loco->name, loco->name, false, {}, {}};
      changed.resolved_controls.reserve(loco->controls.size());
      for (const auto& control : loco->controls) changed.resolved_controls.push_back(control.name);
      (void)bus.send(std::move(changed));
    }
  }
  // The poller goes first, then the receiver and the bus sender.
  { const TscPollerHandle released = std::move(poller); }
}

// Runs apart from the session start, so a port that cannot be bound costs only the telemetry: the
// user gets a warning and the session goes on sending.
runtime::Task<void> run8_receiver_task(runtime::Runtime& rt, core::EventBus bus, std::string host,
                                       std::uint16_t port,
                                       std::optional<boost::asio::ip::udp::endpoint> own_sender) {
  auto receiver = co_await run8_client::Run8Receiver::spawn(rt, host, port, own_sender);
  if (!receiver) {
    // The receiver has logged the address and the reason; the user hears of it too.
    notify_warning(bus, "Run 8 telemetry unavailable",
                   "Could not listen on " + host + ":" + std::to_string(port) + ": " +
                       receiver.error().message());
    // After the warning the task stays in its slot without work until the session's stop or the
    // next start aborts it.
    co_await idle_forever();
    co_return;
  }
  // The receiver is a local of this coroutine, so it lives as long as the loop reads from it and
  // is released when the task ends.
  auto records = (*receiver)->subscribe();
  for (;;) {
    auto next = co_await records.recv();
    if (!next) {
      if (next.error().kind == runtime::ErrorKind::Lagged) continue;
      break;
    }
    publish_telemetry(bus, kRun8TelemetryGroup, "run8/udp_state", run8_datagram_value(*next));
  }
}

// Asks for controls, map position and time one after another on each tick. A failed request
// publishes nothing and does not hold back the other two; it is tried again on the next tick.
runtime::Task<void> open_rails_poll_task(
    std::shared_ptr<const open_rails_client::OpenRailsClient> client, core::EventBus bus,
    std::chrono::milliseconds period) {
  auto interval = runtime::Interval::create(co_await boost::asio::this_coro::executor, period,
                                            runtime::MissedTickBehavior::Burst);
  // A period that the interval does not accept ends the task before its first request, so no
  // telemetry is sent for this session.
  if (!interval) co_return;
  for (;;) {
    co_await interval->tick();
    if (auto controls = co_await client->cab_controls()) {
      publish_telemetry(bus, kOpenRailsTelemetryGroup, "open_rails/cab_controls",
                        open_rails_cab_controls_value(*controls));
    }
    if (auto map = co_await client->map_position()) {
      publish_telemetry(bus, kOpenRailsTelemetryGroup, "open_rails/map", std::move(*map));
    }
    // A failed request sends nothing, but a time that arrives and is not finite is sent as null,
    // so listeners can tell an unusable time from no news.
    if (auto time = co_await client->time()) {
      publish_telemetry(bus, kOpenRailsTelemetryGroup, "open_rails/time",
                        std::isfinite(*time) ? nlohmann::json(*time) : nlohmann::json());
    }
  }
}

}  // namespace engine::session_runtime
