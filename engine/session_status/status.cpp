/*
 * Builds the status record of a game session, writes it as JSON and keeps the current record
 * behind a mutex. Most setters build a fresh record with create and hand it to replace_status,
 * which swaps it in whole, so a reader holding the lock never meets a half-changed one;
 * set_stopping edits a copy of the stored record instead. The guards at the end turn the manager's
 * yes or no into a result. The codec descriptions and to_json list the same keys separately, so a
 * field added to one must be added to the other at the same place.
 */
#include "engine/session_status/status.hpp"

#include <utility>

#include "codec/codec.hpp"
#include "games/games.hpp"

namespace engine::session_status {

using game_sessions::GameSessionKind;

std::string_view state_name(GameSessionState state) {
  switch (state) {
    case GameSessionState::NoSession:
      return "no_session";
    case GameSessionState::Starting:
      return "starting";
    case GameSessionState::WaitingForWindow:
      return "waiting_for_window";
    case GameSessionState::Active:
      return "active";
    case GameSessionState::Stopping:
      return "stopping";
    case GameSessionState::Error:
      return "error";
  }
  // The switch has no default, so a value outside the enumerators, such as a cast 6, ends up here
  // and is named like NoSession.
  return "no_session";
}

// The names come from state_name, so the codec and to_json cannot spell a state differently. The
// pointer only selects the overload and is not read.
const codec::Enum<GameSessionState>& codec_describe(const GameSessionState*) {
  using S = GameSessionState;
  auto named = [](S state) { return std::pair{state_name(state), state}; };
  static const codec::Enum<GameSessionState> e(
      "SessionState", {named(S::NoSession), named(S::Starting), named(S::WaitingForWindow),
                       named(S::Active), named(S::Stopping), named(S::Error)});
  return e;
}

const codec::Record<SessionWindowStatus>& codec_describe(const SessionWindowStatus*) {
  using T = SessionWindowStatus;
  static const auto r = codec::Record<T>("SessionWindowStatus")
                            .field("detected", &T::detected)
                            .field("game_id", &T::game_id)
                            .field("message", &T::message);
  return r;
}

const codec::Record<GameSessionStatus>& codec_describe(const GameSessionStatus*) {
  using T = GameSessionStatus;
  // The order of these calls must stay that of the assignments in to_json, because the tests
  // compare the two texts character by character.
  static const auto r = codec::Record<T>("GameSessionStatus")
                            .field("state", &T::state)
                            .field("session", &T::session)
                            .field("profile", &T::profile)
                            .field("capabilities", &T::capabilities)
                            .field("dashboard_provider", &T::dashboard_provider)
                            .field("output_backend", &T::output_backend)
                            .field("window", &T::window)
                            .field("started_at", &T::started_at)
                            .field("state_changed_at", &T::state_changed_at)
                            .field("error", &T::error);
  return r;
}

std::string_view game_id_of(GameSessionKind kind) { return games::row(kind).key; }

// Copies the three session-derived fields itself, so a caller cannot store a session whose
// capabilities disagree with them. The time is read while the record is built, which in the
// setters is before the manager's lock is taken.
GameSessionStatus GameSessionStatus::create(
    GameSessionState state, game_sessions::GameSession session, game_sessions::GameProfile profile,
    std::optional<SessionWindowStatus> window, std::optional<common::UtcTime> started_at,
    std::optional<std::string> error, const UtcClock& clock) {
  GameSessionStatus s;
  s.state = state;
  // These three reads must come before session is moved from below.
  s.capabilities = session.capabilities;
  s.dashboard_provider = session.dashboard_provider;
  s.output_backend = session.output_backend;
  s.session = std::move(session);
  s.profile = std::move(profile);
  s.window = std::move(window);
  s.started_at = started_at;
  s.state_changed_at = clock();
  s.error = std::move(error);
  return s;
}

// Every optional stays empty and the state keeps its default, NoSession; only the time is set.
GameSessionStatus GameSessionStatus::no_session(const UtcClock& clock) {
  GameSessionStatus s;
  s.state_changed_at = clock();
  return s;
}

namespace {

// Goes through the codec's text and parses it back, so nested records keep the codec's key order
// inside the ordered object. An absent value becomes null, not a missing key.
template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return nlohmann::ordered_json::parse(codec::to_json_text(*value));
}

nlohmann::ordered_json time_or_null(const std::optional<common::UtcTime>& t) {
  if (!t) return nullptr;
  return common::format_rfc3339(*t);
}

}  // namespace

nlohmann::ordered_json GameSessionStatus::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = state_name(state);
  j["session"] = value_or_null(session);
  j["profile"] = value_or_null(profile);
  j["capabilities"] = value_or_null(capabilities);
  j["dashboard_provider"] = value_or_null(dashboard_provider);
  j["output_backend"] = value_or_null(output_backend);
  if (window) {
    nlohmann::ordered_json w = nlohmann::ordered_json::object();
    w["detected"] = window->detected;
    w["game_id"] = window->game_id;
    // The null pointer branch converts to a JSON null, so the key is written even without a
    // message.
    w["message"] = window->message ? nlohmann::ordered_json(*window->message) : nullptr;
    j["window"] = std::move(w);
  } else {
    j["window"] = nullptr;
  }
  j["started_at"] = time_or_null(started_at);
  j["state_changed_at"] = common::format_rfc3339(state_changed_at);
  j["error"] = error ? nlohmann::ordered_json(*error) : nullptr;
  return j;
}

// Error texts can hold bytes of a path or window title that are not UTF-8.
std::string GameSessionStatus::to_json_text() const {
  // The -1 gives one line without indentation, and false leaves non-ASCII characters unescaped.
  // With the default strict handler, dump would throw on invalid UTF-8; replace writes U+FFFD
  // instead.
  return to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first record is stamped through clock_, not the parameter, which has been moved from by
// then. This relies on clock_ being declared before status_ in the class.
GameSessionManager::GameSessionManager(UtcClock clock)
    : clock_(std::move(clock)), status_(GameSessionStatus::no_session(clock_)) {}

boost::asio::awaitable<GameSessionStatus> GameSessionManager::status() {
  auto guard = co_await mutex_.lock();
  // The guard lives until the copy for the caller has been made.
  co_return status_;
}

boost::asio::awaitable<std::optional<common::Uuid>> GameSessionManager::current_session_id() {
  auto guard = co_await mutex_.lock();
  if (!status_.session) co_return std::nullopt;
  co_return status_.session->id;
}

boost::asio::awaitable<bool> GameSessionManager::is_tsw_session_active() {
  auto guard = co_await mutex_.lock();
  // State and kind are read under one lock, so they belong to the same record. The test for a
  // session comes before the dereference.
  co_return status_.state == GameSessionState::Active&& status_.session&& status_.session->kind ==
      GameSessionKind::Tsw6;
}

boost::asio::awaitable<bool> GameSessionManager::is_waiting_for_window(common::Uuid session_id) {
  auto guard = co_await mutex_.lock();
  co_return status_.state ==
      GameSessionState::WaitingForWindow&& status_.session&& status_.session->id == session_id;
}

boost::asio::awaitable<GameSessionStatus> GameSessionManager::replace_status(
    GameSessionStatus status) {
  auto guard = co_await mutex_.lock();
  // Stores without looking at the old state, so any order of transitions is accepted. The returned
  // copy is taken under the same lock and is therefore exactly what was stored, even if another
  // task replaces it right after.
  status_ = std::move(status);
  co_return status_;
}

boost::asio::awaitable<GameSessionStatus> GameSessionManager::set_starting(
    game_sessions::GameSession session, game_sessions::GameProfile profile) {
  co_return co_await replace_status(
      GameSessionStatus::create(GameSessionState::Starting, std::move(session), std::move(profile),
                                std::nullopt, std::nullopt, std::nullopt, clock_));
}

boost::asio::awaitable<GameSessionStatus> GameSessionManager::set_waiting_for_window(
    game_sessions::GameSession session, game_sessions::GameProfile profile, std::string message) {
  // Built in its own statement because session is moved from in the next one, and its kind is
  // needed here.
  SessionWindowStatus window{false, std::string(game_id_of(session.kind)), std::move(message)};
  co_return co_await replace_status(GameSessionStatus::create(
      GameSessionState::WaitingForWindow, std::move(session), std::move(profile), std::move(window),
      std::nullopt, std::nullopt, clock_));
}

boost::asio::awaitable<GameSessionStatus> GameSessionManager::set_stopping() {
  // Two critical sections: the copy, then the store.
  GameSessionStatus next = co_await status();
  // Only the local copy changes here; readers see Stopping once replace_status has stored it.
  // Window and start time survive because they are not touched.
  next.state = GameSessionState::Stopping;
  next.state_changed_at = clock_();
  next.error.reset();
  co_return co_await replace_status(std::move(next));
}

// Starts from a fresh record, so the window and start time of an earlier state are dropped, while
// session and profile stay available for display or a later stop.
boost::asio::awaitable<GameSessionStatus> GameSessionManager::set_error(
    game_sessions::GameSession session, game_sessions::GameProfile profile, std::string message) {
  co_return co_await replace_status(
      GameSessionStatus::create(GameSessionState::Error, std::move(session), std::move(profile),
                                std::nullopt, std::nullopt, std::move(message), clock_));
}

boost::asio::awaitable<common::Result<void, core::Error>> require_active_tsw_session(
    GameSessionManager& manager) {
  const bool active = co_await manager.is_tsw_session_active();
  // A default result is a success, so only the failing case has to assign.
  common::Result<void, core::Error> answer;
  if (!active) answer = common::unexpected(core::Error::no_active_tsw_session());
  co_return answer;
}

boost::asio::awaitable<common::Result<void, std::string>> require_active_tsw_session_message(
    GameSessionManager& manager) {
  auto checked = co_await require_active_tsw_session(manager);
  common::Result<void, std::string> answer;
  if (!checked) answer = common::unexpected(checked.error().text());
  co_return answer;
}

}  // namespace engine::session_status
