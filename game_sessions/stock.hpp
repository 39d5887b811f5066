// The stock mapping blueprint's sections, made from the embedded control catalog: the tabs of
// a game, their groups and controls, each control a keyboard "button" or, when the catalog
// splits it into two targets, a "button_pair". The German variants of the stock profiles first
// rewrite the catalog's key hints with German key labels.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/key_chord.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

// ---- Stock tables ------------------------------------------------------------------------------

enum class KeyHintLanguage : std::uint8_t { English, German };

struct StockProfileRecord {
  std::string_view stock_id;
  std::string_view id;
  std::string_view file_name;  // inside the session's "profiles" folder
  std::string_view display_name;
  GameSessionKind game;
  KeyHintLanguage language;
};

struct StockSessionRecord {
  std::string_view stock_id;
  std::string_view folder;  // under the sessions root
  std::string_view id;
  std::string_view display_name;
  std::optional<std::string_view> window_title;
  GameSessionKind kind;
  DashboardProvider dashboard_provider;
  OutputBackend output_backend;
  GameCapabilities capabilities;
  std::vector<StockProfileRecord> profiles;
};

// The version a stock blueprint carries as "stockVersion".
inline constexpr std::string_view kStockBlueprintVersion = "1.0.0";

// The seven stock sessions in their order, each with its stock profiles.
const std::vector<StockSessionRecord>& stock_sessions();
// By stock id; the session table and the profile table are looked up apart.
const StockSessionRecord* find_stock_session(std::string_view stock_id);
const StockProfileRecord* find_stock_profile(std::string_view stock_id);

// A UUID text; InvalidData with the parser's message.
common::Result<common::Uuid, Error> parse_uuid(std::string_view text);

// The session a row describes, created and modified at `now`.
common::Result<GameSession, Error> stock_session_from_record(const StockSessionRecord& record,
                                                             common::UtcTime now);
common::Result<GameSession, Error> stock_session_from_record(const StockSessionRecord& record);

// ---- Control catalog and blueprints ------------------------------------------------------------

// The embedded control catalog as a JSON value, parsed on first use and shared read-only.
const nlohmann::json& control_catalog();

// The German label of a one-character key hint alternative ("'" is "Ä", "]" is "+"); any other
// text comes back trimmed and otherwise unchanged.
std::string german_key_label(std::string_view alternative);
// With the flag set, every " / " alternative of the hint through german_key_label.
std::string localize_key_hint(std::string_view hint, bool german_layout);
// The chord of the hint's first alternative; InvalidData "invalid keyboard chord '{}': {}".
common::Result<KeyChord, Error> key_chord_from_hint(std::string_view hint);

namespace stock {

// tsw6, and any kind without tabs of its own, takes every tab that belongs to no other game.
bool tab_belongs_to_game(GameSessionKind kind, std::string_view tab_id);

// Each step fails with InvalidData "control catalog {member} missing" or the chord's message.
common::Result<nlohmann::json, Error> blueprint_control_from_catalog(const nlohmann::json& control,
                                                                     bool german_layout);
common::Result<nlohmann::json, Error> blueprint_group_from_catalog(const nlohmann::json& group,
                                                                   bool german_layout);
common::Result<nlohmann::json, Error> blueprint_section_from_catalog(const nlohmann::json& tab,
                                                                     bool german_layout);
// The sections of the game's tabs, in catalog order; the first failure ends the walk.
common::Result<nlohmann::json, Error> blueprint_sections_from_catalog(const nlohmann::json& tabs,
                                                                      GameSessionKind kind,
                                                                      bool german_layout);

}  // namespace stock

// A stock profile of a session: one profile control per catalog control of the game's tabs,
// empty bindings and the stock blueprint, created and modified at `now`. Touches no file.
common::Result<GameProfile, Error> build_stock_profile(const StockProfileRecord& record,
                                                       const common::Uuid& session_id,
                                                       common::UtcTime now);
common::Result<GameProfile, Error> build_stock_profile(const StockProfileRecord& record,
                                                       const common::Uuid& session_id);

// build_stock_profile in two steps, for seeding, which needs the stock blueprint only when it
// writes: the profile without a mapping blueprint, then the stock blueprint set on a profile.
common::Result<GameProfile, Error> build_stock_profile_without_blueprint(
    const StockProfileRecord& record, const common::Uuid& session_id, common::UtcTime now);
common::Result<void, Error> add_stock_blueprint(const StockProfileRecord& record,
                                                GameProfile& profile);

}  // namespace game_sessions
