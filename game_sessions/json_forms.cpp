/*
 * Turns session and profile summaries, the whole library and import issues into JSON, and reads
 * command arguments back from it. Each summary writer goes through text_of or tree_of, which first
 * ask paths_are_text whether every file_path is UTF-8 and answer kInvalidPathText when one is not.
 * The argument readers share read_argument, which turns a codec error into plain text. No state is
 * kept between calls.
 */
#include "game_sessions/json_forms.hpp"

#include "codec/codec.hpp"
#include "common/unicode.hpp"

namespace game_sessions {

namespace {

// Tests the raw bytes of the path, since a POSIX file name may hold bytes that are not UTF-8 and
// JSON text cannot carry them.
bool paths_are_text(const GameSessionSummary& s) {
  return common::is_valid_utf8(s.file_path.native());
}
bool paths_are_text(const GameProfileSummary& s) {
  return common::is_valid_utf8(s.file_path.native());
}
template <class T>
bool paths_are_text(const std::vector<T>& list) {
  // One bad path fails the whole list, so a caller never gets a shortened one. An empty list
  // passes.
  for (const auto& item : list) {
    if (!paths_are_text(item)) return false;
  }
  return true;
}

bool paths_are_text(const GameSessionLibrary& library) {
  return paths_are_text(library.sessions) && paths_are_text(library.profiles);
}

template <class T>
common::Result<std::string, std::string> text_of(const T& value) {
  if (!paths_are_text(value)) return common::unexpected(std::string(kInvalidPathText));
  return codec::to_json_text(value);
}

template <class T>
common::Result<nlohmann::json, std::string> tree_of(const T& value) {
  if (!paths_are_text(value)) return common::unexpected(std::string(kInvalidPathText));
  return codec::to_json_value(value);
}

template <class T>
common::Result<T, std::string> read_argument(const nlohmann::json& value) {
  auto r = codec::from_json<T>(value);
  if (!r) return common::unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace

common::Result<std::string, std::string> to_json_text(const GameSessionSummary& summary) {
  return text_of(summary);
}
common::Result<std::string, std::string> to_json_text(const std::vector<GameSessionSummary>& list) {
  return text_of(list);
}
common::Result<std::string, std::string> to_json_text(const GameProfileSummary& summary) {
  return text_of(summary);
}
common::Result<std::string, std::string> to_json_text(const std::vector<GameProfileSummary>& list) {
  return text_of(list);
}

common::Result<nlohmann::json, std::string> to_json_tree(const GameSessionSummary& summary) {
  return tree_of(summary);
}
common::Result<nlohmann::json, std::string> to_json_tree(
    const std::vector<GameSessionSummary>& list) {
  return tree_of(list);
}
common::Result<nlohmann::json, std::string> to_json_tree(const GameProfileSummary& summary) {
  return tree_of(summary);
}
common::Result<nlohmann::json, std::string> to_json_tree(
    const std::vector<GameProfileSummary>& list) {
  return tree_of(list);
}

common::Result<std::string, std::string> library_json_text(const GameSessionLibrary& library) {
  // The check is repeated here because text_of offers no way to ask for the indented layout.
  if (!paths_are_text(library)) return common::unexpected(std::string(kInvalidPathText));
  return codec::to_json_text(library, codec::JsonLayout::Indented);
}

std::string import_issue_json_text(const GameProfileImportIssue& issue) {
  // Indexed by the position of the alternative in GameProfileImportIssue, so both must keep the
  // same order: index 0 writes "game_kind_mismatch", index 2 "invalid".
  static constexpr const char* kNames[] = {"game_kind_mismatch", "unsupported_endpoints",
                                           "invalid"};
  codec::JsonTextWriter w;
  w.begin_map();
  w.key(kNames[issue.index()]);
  std::visit([&w](const auto& variant) { codec::encode(w, variant); }, issue);
  w.end_map();
  return w.take();
}

common::Result<std::optional<WindowMatchRule>, std::string> read_window_match_argument(
    const nlohmann::json& value) {
  // Reading into an optional gives two layers: a success holding nothing means no rule, which is
  // different from a failure.
  return read_argument<std::optional<WindowMatchRule>>(value);
}

common::Result<GameSessionPatch, std::string> read_session_patch_argument(
    const nlohmann::json& value) {
  return read_argument<GameSessionPatch>(value);
}

common::Result<GameProfile, std::string> read_game_profile_argument(const nlohmann::json& value) {
  return read_argument<GameProfile>(value);
}

}  // namespace game_sessions
