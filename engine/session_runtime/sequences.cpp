#include "engine/session_runtime/sequences.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/core/events.hpp"
#include "engine/engine.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/session_runtime/game_output.hpp"
#include "game_sessions/json_forms.hpp"
#include "game_sessions/store.hpp"
#include "logging/logging.hpp"
#include "runtime/timer.hpp"

namespace engine::session_runtime {

using session_status::GameSessionState;
using session_status::GameSessionStatus;

namespace {

using game_sessions::GameProfile;
using game_sessions::GameSession;
using game_sessions::GameSessionKind;
using StatusResult = common::Result<GameSessionStatus, core::Error>;

class IntervalTicker final : public WindowWaitTicker {
 public:
  explicit IntervalTicker(std::chrono::milliseconds period) : period_(period) {}
  runtime::Task<void> tick() override {
    if (!interval_) {
      auto created = runtime::Interval::create(co_await boost::asio::this_coro::executor, period_,
                                               runtime::MissedTickBehavior::Delay);
      // The period is a positive constant, so creation cannot fail.
      if (created) interval_.emplace(std::move(*created));
    }
    if (interval_) (void)co_await interval_->tick();
  }

 private:
  std::chrono::milliseconds period_;
  std::optional<runtime::Interval> interval_;
};

template <class Event>
void publish(const SessionContext& ctx, const GameSessionStatus& status) {
  (void)ctx.event_tx.send(Event{core::JsonText{status.to_json_text()}});
}

runtime::Task<void> empty_accumulators(const SessionContext& ctx) {
  auto guard = co_await ctx.virtual_accumulators->mutex.lock();
  ctx.virtual_accumulators->value.entries.clear();
}

// Under the sequence lock, so a game that does not answer is waited for only so long.
runtime::Task<void> end_output(const SessionContext& ctx) {
  // Built apart: g++ 12 mishandles class temporaries inside a co_await's operands.
  const GameOutputParts parts(ctx);
  co_await end_game_output(parts, std::chrono::steady_clock::now() + kGameCleanupLimit);
}

// What a start changes before its session is in the starting state, to put back when the
// start fails there.
struct PreparedState {
  std::uint8_t target_game = 0;
  input_keyboard::sender::CustomWindowMatch custom_window;
  std::vector<calibration::DeviceCalibration> calibrations;
};

PreparedState capture(const SessionContext& ctx) {
  PreparedState state;
  state.target_game = ctx.detection->target_game.load();
  state.custom_window = ctx.detection->custom_window_match();
  state.calibrations = ctx.calibrations->list();
  return state;
}

void restore(const SessionContext& ctx, PreparedState state) {
  ctx.detection->target_game.store(state.target_game);
  ctx.detection->set_custom_window_matcher(state.custom_window);
  ctx.calibrations->replace_all(std::move(state.calibrations));
}

// The stop sequence; the caller holds the sequence lock.
// GCC 12 takes Asio's aligned frame allocator, once inlined into this coroutine, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<GameSessionStatus> stop_locked(const SessionContext& ctx) {
  GameSessionStatus before = co_await ctx.session_manager->status();
  if (before.state == GameSessionState::NoSession) co_return before;

  // Keys held for the game go up, and no more go, first: the steps below wait for tasks and for
  // the game.
  ctx.dispatcher->set_output_target(dispatcher::OutputTarget::None);
  co_await empty_task_slot(ctx.window_wait_task);
  (void)co_await ctx.session_manager->set_stopping();

  // An activation cut short by the abort above has left what it started; the back end's stop
  // undoes it for every kind, Train Sim World groups and connection record included.
  const bool begun = ctx.session_sequence->activation_begun.exchange(false);
  if (before.session && ctx.stop_backend && (begun || before.state == GameSessionState::Active)) {
    co_await ctx.stop_backend(before.session->kind);
  }
  ctx.dispatcher->release_outputs();
  co_await end_output(ctx);
  co_await empty_accumulators(ctx);
  ctx.dispatcher->set_output_target(dispatcher::OutputTarget::None);

  ctx.detection->target_game.store(0);
  ctx.detection->set_custom_window_matcher(std::nullopt);
  restore_file_calibrations(*ctx.calibrations);

  std::vector<mapper::MapperEvent> releases;
  {
    auto guard = co_await ctx.input_rules->mutex.lock();
    releases = ctx.input_rules->value.reset();
  }
  co_await replay_input_events(ctx, std::move(releases));
  {
    auto guard = co_await ctx.mapper->mutex.lock();
    ctx.mapper->value.hot_swap(mapper::profile::CompiledBindingSet{});
  }

  auto stored = co_await ctx.session_manager->replace_status(
      GameSessionStatus::no_session(ctx.session_manager->clock()));
  publish<core::events::GameSessionStopped>(ctx, stored);
  co_return stored;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The activation and the error state it may end in; the caller holds the sequence lock.
runtime::Task<StatusResult> activate_locked(const SessionContext& ctx, GameSession session,
                                            GameProfile profile, PreparedLink link) {
  ctx.session_sequence->activation_begun.store(true);
  StatusResult activated = common::unexpected(core::Error::runtime_session("no output back end"));
  if (ctx.activate) activated = co_await ctx.activate(session, profile, std::move(link));
  if (activated) co_return activated;
  auto stored = co_await ctx.session_manager->set_error(std::move(session), std::move(profile),
                                                        activated.error().text());
  publish<core::events::GameSessionError>(ctx, stored);
  co_return activated;
}

}  // namespace

WindowWaitTickers interval_tickers(std::chrono::milliseconds period) {
  return [period] { return std::make_unique<IntervalTicker>(period); };
}

std::string no_game_profiles_message(std::string_view display_name) {
  return "Game " + std::string(display_name) + " has no Game Profiles";
}

common::Result<GameProfile, core::Error> resolve_session_profile(
    const SessionLookup& sessions, const common::Uuid& session_id,
    const std::optional<common::Uuid>& profile_id) {
  if (profile_id) {
    auto found = sessions.get_profile(session_id, *profile_id);
    if (!found) {
      return common::unexpected(
          core::Error::runtime_session("Game Profile not found: " + profile_id->to_string()));
    }
    return std::move(*found);
  }
  auto all = sessions.list_profiles(session_id);
  if (all.empty()) {
    auto session = sessions.get_session(session_id);
    return common::unexpected(core::Error::runtime_session(
        no_game_profiles_message(session ? session->display_name : session_id.to_string())));
  }
  return std::move(all.front());
}

void set_keyboard_target_for_session(input_keyboard::sender::GameDetection& detection,
                                     const GameSession& session) {
  detection.target_game.store(detected_counterpart(session.kind));
  detection.set_custom_window_matcher(custom_window_match_of(session));
}

runtime::Task<common::Result<void, core::Error>> apply_session_input_rules(
    const SessionContext& ctx, const GameSession& session) {
  mapper::RuleInstallation installed;
  {
    auto guard = co_await ctx.input_rules->mutex.lock();
    installed = mapper::InputRuleEngine::create(ctx.input_rules->value, session.virtual_inputs,
                                                session.input_rules);
  }
  // What the old rules held is released either way.
  co_await replay_input_events(ctx, std::move(installed.events));
  if (!installed.status) {
    co_return common::unexpected(core::Error::runtime_session(installed.status.error().message()));
  }
  co_return common::Result<void, core::Error>{};
}

runtime::Task<void> replay_input_events(const SessionContext& ctx,
                                        std::vector<mapper::MapperEvent> events) {
  if (events.empty()) co_return;
  std::vector<mapper::OutputAction> actions;
  {
    auto guard = co_await ctx.mapper->mutex.lock();
    for (const auto& event : events) ctx.mapper->value.process_event(event, actions);
  }
  for (const auto& action : actions) {
    (void)ctx.event_tx.send(bridge_tasks::binding_triggered(action));
    ctx.dispatcher->dispatch_output(action);
  }
}

runtime::Task<common::Result<GameSessionStatus, StartFailure>> start_game_session(
    SessionContext ctx, common::Uuid session_id, std::optional<common::Uuid> profile_id) {
  auto serial = co_await ctx.session_sequence->mutex.lock();

  // What can refuse the start is looked up first: a start that cannot begin leaves the running
  // session running.
  auto found = ctx.sessions.get_session(session_id);
  if (!found) {
    co_return common::unexpected(
        core::Error::runtime_session("Game not found: " + session_id.to_string()));
  }
  GameSession session = std::move(*found);
  auto resolved = resolve_session_profile(ctx.sessions, session_id, profile_id);
  if (!resolved) co_return common::unexpected(std::move(resolved.error()));
  GameProfile profile = std::move(*resolved);

  // A session to be activated now opens its game's link while the running one still runs, so
  // that a game that does not answer leaves it running. One that waits for its window opens it
  // on activation: by then its game may answer.
  const bool waits = session.capabilities.window_detection && session.window_match.has_value();
  const bool seen =
      !waits || detected_game_matches(session.kind, ctx.detection->detected_game.load());
  PreparedLink link;
  if (seen && ctx.prepare_link) {
    auto prepared = co_await ctx.prepare_link(session);
    if (!prepared) co_return common::unexpected(std::move(prepared.error()));
    link = std::move(*prepared);
  }

  (void)co_await stop_locked(ctx);

  PreparedState before = capture(ctx);
  set_keyboard_target_for_session(*ctx.detection, session);
  ctx.dispatcher->set_output_target(dispatcher::OutputTarget::None);
  co_await end_output(ctx);
  co_await empty_accumulators(ctx);
  apply_session_device_calibrations(*ctx.calibrations, session, ctx.stamped);
  if (auto rules = co_await apply_session_input_rules(ctx, session); !rules) {
    restore(ctx, std::move(before));
    co_return common::unexpected(std::move(rules.error()));
  }

  auto starting = co_await ctx.session_manager->set_starting(session, profile);
  publish<core::events::GameSessionStarting>(ctx, starting);

  if (seen || detected_game_matches(session.kind, ctx.detection->detected_game.load())) {
    auto activated =
        co_await activate_locked(ctx, std::move(session), std::move(profile), std::move(link));
    if (!activated) co_return common::unexpected(std::move(activated.error()));
    co_return std::move(*activated);
  }

  auto waiting = co_await ctx.session_manager->set_waiting_for_window(
      session, profile, "Waiting for " + session.display_name + " window");
  publish<core::events::GameSessionWaitingForWindow>(ctx, waiting);
  co_await empty_task_slot(ctx.window_wait_task);
  auto task = ctx.runtime->spawn(wait_for_game_window(ctx, std::move(session), std::move(profile)));
  co_await store_task(ctx.window_wait_task, std::move(task));
  co_return waiting;
}

runtime::Task<GameSessionStatus> stop_game_session_inner(SessionContext ctx) {
  // A session's held keys go up at once, not behind a start or stop that holds the sequence
  // lock.
  const GameSessionStatus now = co_await ctx.session_manager->status();
  if (now.state != GameSessionState::NoSession) ctx.dispatcher->release_outputs();
  // The wait task may be inside an activation that holds the sequence lock; it is aborted
  // first so that the stop does not wait behind a game that may never answer.
  co_await empty_task_slot(ctx.window_wait_task);
  auto serial = co_await ctx.session_sequence->mutex.lock();
  co_return co_await stop_locked(ctx);
}

runtime::Task<void> wait_for_game_window(SessionContext ctx, GameSession session,
                                         GameProfile profile) {
  auto ticker = ctx.tickers();
  for (;;) {
    co_await ticker->tick();
    if (!co_await ctx.session_manager->is_waiting_for_window(session.id)) co_return;
    if (!detected_game_matches(session.kind, ctx.detection->detected_game.load())) continue;

    auto serial = co_await ctx.session_sequence->mutex.lock();
    // A stop or another start may have come between the check and the lock.
    if (!co_await ctx.session_manager->is_waiting_for_window(session.id)) co_return;
    // Its window has only now come: the activation opens the link itself.
    PreparedLink none;
    (void)co_await activate_locked(ctx, std::move(session), std::move(profile), std::move(none));
    co_return;
  }
}

runtime::Task<common::Result<void, core::Error>> refresh_mapper_if_session_profile(
    EngineCommandContext engine, game_sessions::GameProfile profile) {
  const auto status = co_await engine.session_manager->status();
  if (!status.profile || status.profile->id != profile.id ||
      status.profile->session_id != profile.session_id) {
    co_return common::Result<void, core::Error>{};
  }
  auto refreshed = co_await bridge_tasks::refresh_mapper_for_profile(
      engine.mapper, engine.dispatcher, std::move(profile));
  if (!refreshed) co_return common::unexpected(core::Error::runtime_session(refreshed.error()));
  co_return common::Result<void, core::Error>{};
}

void publish_session_list(const core::EventBus& bus, const game_sessions::GameSessionStore& store) {
  core::events::GameSessionsChanged changed;
  for (const auto& summary : game_sessions::list_sessions(store)) {
    auto text = game_sessions::to_json_text(summary);
    if (!text) {
      LOG_WARN("engine::commands::game", "game session left out of the session list",
               {{"session_id", summary.session.id.to_string()}, {"error", text.error()}});
      continue;
    }
    changed.sessions.push_back(core::JsonText{std::move(*text)});
  }
  (void)bus.send(std::move(changed));
}

runtime::Task<common::Result<game_sessions::GameProfile, std::string>> after_blueprint_change(
    EngineCommandContext engine, game_sessions::GameProfile profile) {
  auto refreshed = co_await refresh_mapper_if_session_profile(engine, profile);
  if (!refreshed) co_return common::unexpected(refreshed.error().text());
  publish_session_list(engine.event_tx, *engine.game_session_library);
  co_return profile;
}

}  // namespace engine::session_runtime
