// Starting and stopping a game session, waiting for its window, and replaying the releases of
// the input rules through the mapper.
//
// Start, stop and activation run one at a time under the engine's sequence lock, so two
// starts, or a start and a stop, arriving together (desktop and phone) never leave the status
// naming one session while the keyboard target, calibrations, rules or back end belong to
// another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "dispatcher/direct_writer.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/core/error.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/shared.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/parts.hpp"
#include "engine/sequence_lock.hpp"
#include "engine/session_runtime/calibrations.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "engine/session_status/status.hpp"
#include "game_sessions/records.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace open_rails_client {
class OpenRailsClient;
}
namespace run8_client {
class Run8Sender;
}

namespace engine::session_runtime {

// Where the sequences find stored sessions and their game profiles.
struct SessionLookup {
  std::function<std::optional<game_sessions::GameSession>(const common::Uuid&)> get_session;
  std::function<std::optional<game_sessions::GameProfile>(const common::Uuid& session_id,
                                                          const common::Uuid& profile_id)>
      get_profile;
  std::function<std::vector<game_sessions::GameProfile>(const common::Uuid& session_id)>
      list_profiles;
};

// A game link opened before the running session is stopped, for the activation to take: the
// Open Rails client whose probe the game answered, Run 8's sender. Empty: the activation opens
// its link itself.
struct PreparedLink {
  std::shared_ptr<const open_rails_client::OpenRailsClient> open_rails;
  std::shared_ptr<const run8_client::Run8Sender> run8;
};

// Where the game's link would not open: the game does not answer there (the Open Rails probe),
// it answers with an error status (503 while it is not ready), or the link cannot be opened at
// all (Run 8's sender, an Open Rails client that cannot be made).
struct LinkRefusal {
  enum class Kind : std::uint8_t { GameNotAnswering, GameAnsweredError, LinkUnavailable };
  Kind kind = Kind::GameNotAnswering;
  std::string host;
  std::uint16_t port = 0;
  // The status of GameAnsweredError.
  unsigned status = 0;
};

// A start that failed: the engine's error and, for a start refused before the running session
// was stopped because its game's link would not open, where that link goes.
struct StartFailure {
  // Implicit: any engine error can end a start.
  StartFailure(core::Error e) : error(std::move(e)) {}
  StartFailure(core::Error e, LinkRefusal refused)
      : error(std::move(e)), link(std::move(refused)) {}
  std::string text() const { return error.text(); }

  core::Error error;
  std::optional<LinkRefusal> link;
};

// Opens what the session's activation can open before the running session is stopped.
using LinkPreparation = std::function<runtime::Task<common::Result<PreparedLink, StartFailure>>(
    const game_sessions::GameSession&)>;
// The activation of a prepared session: the active status as stored, or the failure.
using Activation =
    std::function<runtime::Task<common::Result<session_status::GameSessionStatus, core::Error>>(
        game_sessions::GameSession, game_sessions::GameProfile, PreparedLink)>;
// Undoes what an activation of a session of this kind started, completely or part-way.
using BackendStop = std::function<runtime::Task<void>(game_sessions::GameSessionKind)>;

// The one-second beat of a window wait task; tests drive it by hand.
class WindowWaitTicker {
 public:
  virtual ~WindowWaitTicker() = default;
  // The first tick comes at once; a late tick moves the schedule, nothing is made up.
  virtual runtime::Task<void> tick() = 0;
};
using WindowWaitTickers = std::function<std::unique_ptr<WindowWaitTicker>()>;
// Ticks every `period` on the runtime's timers.
WindowWaitTickers interval_tickers(std::chrono::milliseconds period = std::chrono::seconds(1));

// The parts of the engine that the sequences use, whole, sharing their locks with it: the bus
// and the sequence lock come only with the parts. Cheap to copy; a window wait task keeps one.
struct SessionContext : PartsOf<EngineBasics, TswLink, Stores, InputRoad, Sessions, TaskSlots> {
  using PartsOf::PartsOf;

  input_keyboard::sender::GameDetection* detection = &input_keyboard::sender::game_detection();
  StampedCalibration stamped;
  SessionLookup sessions;
  LinkPreparation prepare_link;  // absent: nothing is opened before the stop
  Activation activate;
  BackendStop stop_backend;
  WindowWaitTickers tickers = interval_tickers();
};

// The start error of a session that has no game profile, naming the session by its name.
std::string no_game_profiles_message(std::string_view display_name);

// The profile to run: the given one of this session, else the session's first.
common::Result<game_sessions::GameProfile, core::Error> resolve_session_profile(
    const SessionLookup& sessions, const common::Uuid& session_id,
    const std::optional<common::Uuid>& profile_id);

// Points keyboard output at the session's game; a custom session also sets the custom window
// rule (its title text and executable).
void set_keyboard_target_for_session(input_keyboard::sender::GameDetection& detection,
                                     const game_sessions::GameSession& session);

// Installs the session's virtual inputs and input rules and replays the releases of the rules
// they replace.
runtime::Task<common::Result<void, core::Error>> apply_session_input_rules(
    const SessionContext& ctx, const game_sessions::GameSession& session);

// Runs the events through the mapper (locked once for all of them), then reports each action
// as binding_triggered and hands it to the dispatcher, in order.
runtime::Task<void> replay_input_events(const SessionContext& ctx,
                                        std::vector<mapper::MapperEvent> events);

// Finds the session and its profile, then stops what runs, prepares the session and activates
// it now or leaves it waiting for its window. A session or profile that cannot be found fails
// before anything is stopped, and so does a session to be activated now whose game's link will
// not open. A failure before the starting state puts back the keyboard target, calibrations and
// input rules found before.
runtime::Task<common::Result<session_status::GameSessionStatus, StartFailure>> start_game_session(
    SessionContext ctx, common::Uuid session_id, std::optional<common::Uuid> profile_id);

// Tears the session down to no_session; the current status when nothing runs. Never fails.
runtime::Task<session_status::GameSessionStatus> stop_game_session_inner(SessionContext ctx);

// The window wait task: a check at once and then every tick; activates when the session's
// game is seen, ends when the session no longer waits.
runtime::Task<void> wait_for_game_window(SessionContext ctx, game_sessions::GameSession session,
                                         game_sessions::GameProfile profile);

}  // namespace engine::session_runtime

namespace engine {
struct EngineCommandContext;
}

namespace engine::session_runtime {

// Rebuilds the mapper from `profile` when it is the profile of the session status (same id and
// session id, whatever the state); does nothing otherwise. A failed rebuild is RuntimeSession.
runtime::Task<common::Result<void, core::Error>> refresh_mapper_if_session_profile(
    EngineCommandContext engine, game_sessions::GameProfile profile);

}  // namespace engine::session_runtime

namespace game_sessions {
class GameSessionStore;
}

namespace engine::session_runtime {

// Publishes game_sessions_changed with every session of the store, in its order and in the form
// the session commands answer; a session whose form cannot be written is left out and logged.
void publish_session_list(const core::EventBus& bus, const game_sessions::GameSessionStore& store);

// The tail of every blueprint edit, after the changed profile is stored: a session running
// with this profile picks the change up at once, then the session list is published. Gives the
// profile back, or the text of the failed rebuild (the edit stays stored, nothing is
// published).
runtime::Task<common::Result<game_sessions::GameProfile, std::string>> after_blueprint_change(
    EngineCommandContext engine, game_sessions::GameProfile profile);

}  // namespace engine::session_runtime
