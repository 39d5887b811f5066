// The one record of the running game session and the manager that keeps it. The manager only
// stores the records that the start, wait, activation and stop steps build; it never decides a
// transition and never publishes an event.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "engine/core/error.hpp"
#include "game_sessions/records.hpp"
#include "runtime/sync.hpp"

namespace engine::session_status {

// Numbered 0 to 5 in this order.
enum class GameSessionState : std::uint8_t {
  NoSession,
  Starting,
  WaitingForWindow,
  Active,
  Stopping,
  Error,
};

// "no_session", "starting", "waiting_for_window", "active", "stopping", "error".
std::string_view state_name(GameSessionState state);
const codec::Enum<GameSessionState>& codec_describe(const GameSessionState*);

// The window tracker's name of a session kind: the stored name, but "simrail" for sim_rail.
std::string_view game_id_of(game_sessions::GameSessionKind kind);

struct SessionWindowStatus {
  bool detected = false;
  std::string game_id;
  std::optional<std::string> message;
  friend bool operator==(const SessionWindowStatus&, const SessionWindowStatus&) = default;
};
const codec::Record<SessionWindowStatus>& codec_describe(const SessionWindowStatus*);

// Where the status records take the current time from; nanosecond wall clock.
using UtcClock = std::function<common::UtcTime()>;

struct GameSessionStatus {
  GameSessionState state = GameSessionState::NoSession;
  std::optional<game_sessions::GameSession> session;
  std::optional<game_sessions::GameProfile> profile;
  // Present exactly when `session` is, copied from it.
  std::optional<game_sessions::GameCapabilities> capabilities;
  std::optional<game_sessions::DashboardProvider> dashboard_provider;
  std::optional<game_sessions::OutputBackend> output_backend;
  std::optional<SessionWindowStatus> window;
  std::optional<common::UtcTime> started_at;
  common::UtcTime state_changed_at{};
  std::optional<std::string> error;

  static GameSessionStatus create(GameSessionState state, game_sessions::GameSession session,
                                  game_sessions::GameProfile profile,
                                  std::optional<SessionWindowStatus> window,
                                  std::optional<common::UtcTime> started_at,
                                  std::optional<std::string> error,
                                  const UtcClock& clock = common::now_utc);
  static GameSessionStatus no_session(const UtcClock& clock = common::now_utc);

  // The object of the command results and session events: the ten keys in order, absent
  // values as null.
  nlohmann::ordered_json to_json() const;
  std::string to_json_text() const;

  friend bool operator==(const GameSessionStatus&, const GameSessionStatus&) = default;
};
// The form to_json writes, for the page's declarations; a test holds the two together.
const codec::Record<GameSessionStatus>& codec_describe(const GameSessionStatus*);

// One GameSessionStatus behind an asynchronous mutex. Every status handed out is a copy; the
// lock is held only while a record is copied in or out.
class GameSessionManager {
 public:
  explicit GameSessionManager(UtcClock clock = common::now_utc);
  GameSessionManager(const GameSessionManager&) = delete;
  GameSessionManager& operator=(const GameSessionManager&) = delete;

  boost::asio::awaitable<GameSessionStatus> status();
  boost::asio::awaitable<std::optional<common::Uuid>> current_session_id();
  // Active, holding a session of kind tsw6.
  boost::asio::awaitable<bool> is_tsw_session_active();
  // Waiting for the window of this very session; false for any other session id, so that a
  // wait task left over from an earlier start never acts on a newer one.
  boost::asio::awaitable<bool> is_waiting_for_window(common::Uuid session_id);

  boost::asio::awaitable<GameSessionStatus> replace_status(GameSessionStatus status);
  boost::asio::awaitable<GameSessionStatus> set_starting(game_sessions::GameSession session,
                                                         game_sessions::GameProfile profile);
  boost::asio::awaitable<GameSessionStatus> set_waiting_for_window(
      game_sessions::GameSession session, game_sessions::GameProfile profile, std::string message);
  // Keeps everything of the stored record but the state, the time and the error.
  boost::asio::awaitable<GameSessionStatus> set_stopping();
  boost::asio::awaitable<GameSessionStatus> set_error(game_sessions::GameSession session,
                                                      game_sessions::GameProfile profile,
                                                      std::string message);

  const UtcClock& clock() const { return clock_; }

 private:
  UtcClock clock_;
  runtime::Mutex mutex_;
  GameSessionStatus status_;
};

// Succeeds only while a Train Sim World session is active; otherwise fails with the engine
// error NoActiveTswSession.
boost::asio::awaitable<common::Result<void, core::Error>> require_active_tsw_session(
    GameSessionManager& manager);
// The same check with the failure as its text, "No active TSW session".
boost::asio::awaitable<common::Result<void, std::string>> require_active_tsw_session_message(
    GameSessionManager& manager);

}  // namespace engine::session_status
