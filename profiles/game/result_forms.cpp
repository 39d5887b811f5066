/*
 * Turns summaries, stored records and import results into the JSON that the commands return. Each
 * codec_describe overload builds one static record description, and the answer_text and
 * companion_answer overloads send their values through these descriptions to get text or a value
 * tree. Summaries carry a file path, so their overloads first check it for UTF-8 and return a
 * Result. The overloads for stored records and import results have no such check and return the
 * value directly.
 */
#include "profiles/game/result_forms.hpp"

#include <filesystem>

#include "common/timestamp.hpp"
#include "common/unicode.hpp"

namespace profiles::game {

namespace fs = std::filesystem;

namespace {

// Reads the member as a plain string first; when that fails, `out` stays untouched and the codec's
// own error is passed on.
codec::Status decode_path(const codec::Value& v, codec::Ctx& ctx, fs::path& out) {
  std::string text;
  if (auto s = codec::decode(v, ctx, text); !s) return s;
  out = fs::path(text);
  return {};
}
// Returns nothing, so it cannot refuse a path that is not UTF-8; the answer functions check the
// path before they encode. The text has the platform's own form, so on Windows a path built from
// components shows backslashes.
void encode_path(codec::Sink& s, const fs::path& p) { s.text(p.string()); }

// An empty list passes, and the first bad path settles the answer for the whole list.
template <class Summary>
bool paths_valid(const std::vector<Summary>& list) {
  for (const Summary& s : list) {
    if (!common::is_valid_utf8(s.file_path.string())) return false;
  }
  return true;
}

// For a list, overload resolution prefers this template to the single-record one below because it
// is the more specialized, so T is the element type here.
template <class T>
common::Result<std::string, std::string> checked_text(const std::vector<T>& list) {
  // One bad path refuses the complete list; the entry is not dropped, so the caller gets all the
  // summaries or none.
  if (!paths_valid(list)) return common::unexpected(std::string(kInvalidPathText));
  return codec::to_json_text(list);
}

// Works only for a T with a file_path member, which is why the stored records and the import
// result do not come through here.
template <class T>
common::Result<std::string, std::string> checked_text(const T& one) {
  if (!common::is_valid_utf8(one.file_path.string())) {
    return common::unexpected(std::string(kInvalidPathText));
  }
  return codec::to_json_text(one);
}

}  // namespace

// The order of the field calls is the order of the members in desktop text, so moving a call
// changes the output.
const codec::Record<GameDefinitionSummary>& codec_describe(const GameDefinitionSummary*) {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls cost nothing.
  static const auto r =
      codec::Record<GameDefinitionSummary>("GameDefinitionSummary")
          .field("id", &GameDefinitionSummary::id)
          .field("name", &GameDefinitionSummary::name)
          .field("description", &GameDefinitionSummary::description, codec::defaulted)
          .field("source", &GameDefinitionSummary::source)
          .field("stock_id", &GameDefinitionSummary::stock_id, codec::defaulted)
          .field_with("file_path", &GameDefinitionSummary::file_path, codec::required, decode_path,
                      encode_path)
          .field_with("modified_at", &GameDefinitionSummary::modified_at, codec::required,
                      decode_game_time, encode_game_time);
  return r;
}

const codec::Record<MappingProfileSummary>& codec_describe(const MappingProfileSummary*) {
  static const auto r = codec::Record<MappingProfileSummary>("MappingProfileSummary")
                            .field("id", &MappingProfileSummary::id)
                            .field("name", &MappingProfileSummary::name)
                            .field("game_definition_id", &MappingProfileSummary::game_definition_id)
                            .field("keyboard_preset", &MappingProfileSummary::keyboard_preset)
                            .field("source", &MappingProfileSummary::source)
                            .field("stock_id", &MappingProfileSummary::stock_id, codec::defaulted)
                            .field("can_delete", &MappingProfileSummary::can_delete)
                            .field_with("file_path", &MappingProfileSummary::file_path,
                                        codec::required, decode_path, encode_path)
                            .field_with("modified_at", &MappingProfileSummary::modified_at,
                                        codec::required, decode_game_time, encode_game_time);
  return r;
}

// The member "can_reset" is filled from is_stock. With the values that summary_of in the store
// sets, it is the exact opposite of "can_delete": a stock profile goes out with can_reset true and
// can_delete false.
const codec::Record<GameProfileSummary>& codec_describe(const GameProfileSummary*) {
  static const auto r =
      codec::Record<GameProfileSummary>("GameProfileSummary")
          .field("id", &GameProfileSummary::id)
          .field("name", &GameProfileSummary::name)
          .field("description", &GameProfileSummary::description, codec::defaulted)
          .field("game_definition_id", &GameProfileSummary::game_definition_id)
          .field("controller_profile_id", &GameProfileSummary::controller_profile_id)
          .field("mapping_profile_id", &GameProfileSummary::mapping_profile_id)
          .field("source", &GameProfileSummary::source)
          .field("stock_id", &GameProfileSummary::stock_id, codec::defaulted)
          .field("can_reset", &GameProfileSummary::is_stock)
          .field("can_delete", &GameProfileSummary::can_delete)
          .field_with("file_path", &GameProfileSummary::file_path, codec::required, decode_path,
                      encode_path)
          .field_with("modified_at", &GameProfileSummary::modified_at, codec::required,
                      decode_game_time, encode_game_time);
  return r;
}

// The record's name differs from the C++ type's name. None of the four members is marked required,
// so a caller may name just the options it wants to change.
const codec::Record<GameProfileImportArgument>& codec_describe(const GameProfileImportArgument*) {
  static const auto r =
      codec::Record<GameProfileImportArgument>("GameProfileImportOptions")
          .field("import_control_profile", &GameProfileImportArgument::import_control_profile,
                 codec::defaulted)
          .field("import_mapping_profile", &GameProfileImportArgument::import_mapping_profile,
                 codec::defaulted)
          .field("target_profile_id", &GameProfileImportArgument::target_profile_id,
                 codec::optional)
          .field("clear_unsupported_endpoints",
                 &GameProfileImportArgument::clear_unsupported_endpoints, codec::defaulted);
  return r;
}

common::Result<std::string, std::string> answer_text(
    const std::vector<GameDefinitionSummary>& list) {
  return checked_text(list);
}
common::Result<std::string, std::string> answer_text(
    const std::vector<MappingProfileSummary>& list) {
  return checked_text(list);
}
common::Result<std::string, std::string> answer_text(const MappingProfileSummary& summary) {
  return checked_text(summary);
}
common::Result<std::string, std::string> answer_text(const GameProfileSummary& summary) {
  return checked_text(summary);
}
// The record holds no file path, so there is no failure to report and the text needs no Result.
std::string answer_text(const std::optional<GameDefinition>& definition) {
  return codec::to_json_text(definition);
}
std::string answer_text(const std::optional<MappingProfile>& profile) {
  return codec::to_json_text(profile);
}
std::string answer_text(const BlueprintImportResult& result) { return codec::to_json_text(result); }

// Uses the same record description as the text form; the member order differs only because
// nlohmann::json sorts object keys.
nlohmann::json companion_answer(const std::optional<GameDefinition>& definition) {
  return codec::to_json_value(definition);
}
nlohmann::json companion_answer(const std::optional<MappingProfile>& profile) {
  return codec::to_json_value(profile);
}
common::Result<nlohmann::json, std::string> companion_answer(
    const std::vector<MappingProfileSummary>& list) {
  // The check has to come before the tree is built: nlohmann::json stores a string with broken
  // UTF-8 without complaint and by default throws only when the tree is dumped.
  if (!paths_valid(list)) return common::unexpected(std::string(kInvalidPathText));
  return codec::to_json_value(list);
}

}  // namespace profiles::game
