/*
 * Matches a reading of the window tracker against game sessions, and lists the visible top-level
 * windows with the processes that own them. Both the single-game match and the bit test for
 * several games go through the code that the game table holds for a session's kind. Custom
 * sessions take another path: their window rules go out carrying the session's id, and a session
 * counts as running when that id is among those found. Window titles and paths are repaired to
 * valid UTF-8 before they are stored in a row.
 */
#include "engine/session_runtime/detection.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "common/unicode.hpp"
#include "games/games.hpp"
#include "input_keyboard/window_tracker.hpp"

namespace engine::session_runtime {

using game_sessions::GameSessionKind;

std::uint8_t detected_counterpart(GameSessionKind kind) { return games::row(kind).detection_code; }

// With several games found this is true for every kind, even one whose game is not among them;
// detect_game_windows_state tests the found bits instead where it must tell them apart.
bool detected_game_matches(GameSessionKind kind, std::uint8_t detected) {
  return detected == static_cast<std::uint8_t>(games::Detected::Multiple) ||
         detected == detected_counterpart(kind);
}

bool detected_game_matches(GameSessionKind kind) {
  return detected_game_matches(kind, input_keyboard::sender::detected_game().load());
}

namespace {

// Invalid sequences become U+FFFD, one per byte that starts no valid character.
std::string replace_invalid_utf8(std::string_view bytes) {
  if (common::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte only proposes a length: 0xE2 is 1110 0010, so its top four bits are 0xE and
    // the length is 3. A continuation byte such as 0x82 fits no pattern and gets 0.
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 0;
    // The bounds test comes first because substr would silently shorten a character cut off at the
    // end. The validity check then refuses what the lead byte cannot show, such as wrong
    // continuation bytes.
    if (len != 0 && i + len <= bytes.size() && common::is_valid_utf8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Only one byte is skipped, so a good character right after a bad byte survives: E2 41
      // becomes U+FFFD and then "A", while a cut-off E2 82 becomes two U+FFFD.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json GameDetectionState::to_json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) {
    // An ordered object keeps the order of insertion, so the order of these assignments is the
    // order of the keys in the output.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["session_id"] = s.session_id.to_string();
    j["kind"] = game_sessions::name_of(s.kind);
    j["display_name"] = s.display_name;
    j["detected"] = s.detected;
    j["status"] = s.status;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["active_game"] = active_game;
  j["running_games"] = running_games;
  j["sessions"] = std::move(list);
  return j;
}

input_keyboard::sender::CustomWindowMatch custom_window_match_of(
    const game_sessions::GameSession& session) {
  input_keyboard::sender::CustomWindowMatch match;
  // Without a match the result keeps its session unset, which is how session_window_rules tells
  // that there is no rule to add.
  if (session.kind == GameSessionKind::Custom && session.window_match) {
    match.title = session.window_match->title_contains;
    match.executable = session.window_match->executable_name;
    match.session = session.id;
    match.name = session.display_name;
  }
  return match;
}

std::vector<input_keyboard::sender::CustomWindowMatch> session_window_rules(
    const game_sessions::GameSessionLibrary& library) {
  std::vector<input_keyboard::sender::CustomWindowMatch> rules;
  for (const auto& summary : library.sessions) {
    auto match = custom_window_match_of(summary.session);
    if (match.session) rules.push_back(std::move(match));
  }
  return rules;
}

GameDetectionState detect_game_windows_state(
    const std::vector<game_sessions::GameSession>& sessions, std::uint8_t detected,
    std::uint16_t found_games, const std::vector<common::Uuid>& found_sessions) {
  GameDetectionState state;
  state.active_game = std::string(input_keyboard::sender::detected_game_name(detected));
  const bool multiple = detected == static_cast<std::uint8_t>(games::Detected::Multiple);
  // Of several games, only those the tracker found run; when it did not say which, all do.
  auto runs = [&](GameSessionKind kind) {
    if (!multiple) return detected_game_matches(kind, detected);
    // The code serves as a bit position: for code 3, found games of 0b1010 give true and 0b0100
    // give false.
    return found_games == 0 || (found_games >> detected_counterpart(kind) & 1u) != 0;
  };
  if (multiple) {
    for (const games::GameRow& row : games::kGames) {
      const GameSessionKind kind = row.game;
      if (!runs(kind)) continue;
      state.running_games.emplace_back(
          input_keyboard::sender::detected_game_name(detected_counterpart(kind)));
    }
  } else if (state.active_game != "unknown" && state.active_game != "none") {
    // A single game is listed under the tracker's own name for it; "unknown" and "none" leave the
    // list empty.
    state.running_games.push_back(state.active_game);
  }
  for (const auto& session : sessions) {
    // A custom session is looked up by its own id, not by its kind, so one custom session's window
    // does not mark the others as running.
    const bool found = session.kind == GameSessionKind::Custom
                           ? std::find(found_sessions.begin(), found_sessions.end(), session.id) !=
                                 found_sessions.end()
                           : runs(session.kind);
    state.sessions.push_back({session.id, session.kind, session.display_name, found,
                              found ? "running_now" : "not_detected"});
  }
  return state;
}

GameDetectionState detect_game_windows_state(
    const std::vector<game_sessions::GameSession>& sessions) {
  auto& detection = input_keyboard::sender::game_detection();
  // The tracker writes what it found first, so this reading is never older than the game.
  const std::uint8_t detected = detection.detected_game.load();
  // These are read after the code above; in the other order, a fresh code could be paired with
  // finds from before it.
  return detect_game_windows_state(sessions, detected, detection.found_games.load(),
                                   detection.found_sessions());
}

nlohmann::ordered_json to_json(const std::vector<ActiveGameProcess>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["pid"] = row.pid;
    j["executable_name"] = text_or_null(row.executable_name);
    j["executable_path"] = text_or_null(row.executable_path);
    j["window_title"] = row.window_title;
    list.push_back(std::move(j));
  }
  return list;
}

void collect_top_level_window(platform::WindowSystem& windows, platform::WindowHandle window,
                              std::vector<ActiveGameProcess>& rows) {
  if (!windows.is_window_visible(window)) return;
  auto title =
      std::string(common::trim_white_space(replace_invalid_utf8(windows.window_title(window))));
  if (title.empty()) return;
  auto process = windows.window_process(window);
  // The row holds 32 bits, so a larger id must be refused before the cast: 4294967297 would
  // otherwise turn into 1, the id of another process.
  if (!process || process->pid <= 0 || process->pid > 0xFFFFFFFFll) return;
  // The program's own window is never the game to pick.
  if (process->pid == static_cast<std::int64_t>(::getpid())) return;
  ActiveGameProcess row;
  row.window_title = std::move(title);
  row.pid = static_cast<std::uint32_t>(process->pid);
  // Without a path both executable fields stay unset and the row is still added; to_json then
  // writes null for them.
  if (!process->executable_path.empty()) {
    const std::filesystem::path path(process->executable_path);
    row.executable_path = replace_invalid_utf8(path.string());
    // A path that ends in a separator has no file name, so the row then has a path but no name.
    if (path.has_filename()) row.executable_name = replace_invalid_utf8(path.filename().string());
  }
  rows.push_back(std::move(row));
}

std::vector<ActiveGameProcess> list_active_game_processes(platform::WindowSystem& windows) {
  std::vector<ActiveGameProcess> rows;
  for (auto window : windows.top_level_windows()) collect_top_level_window(windows, window, rows);
  // Rows equal in both name and title keep the order in which the window system gave them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // A missing name compares as an empty string, which puts those rows first. The views point
    // into the rows and are used only within this one comparison.
    auto an = a.executable_name ? std::string_view(*a.executable_name) : std::string_view();
    auto bn = b.executable_name ? std::string_view(*b.executable_name) : std::string_view();
    if (an != bn) return an < bn;
    return a.window_title < b.window_title;
  });
  return rows;
}

}  // namespace engine::session_runtime
