// The stock mapping blueprint's sections, made from the embedded control catalog: the tabs of
// a game, their groups and controls, each control a keyboard "button" or, when the catalog
// splits it into two targets, a "button_pair". The German variants of the stock profiles first
// rewrite the catalog's key hints with German key labels.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "game_sessions/error.hpp"
#include "game_sessions/key_chord.hpp"
#include "game_sessions/records.hpp"

namespace game_sessions {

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

// tsw6 takes every tab that belongs to none of the other games.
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
}  // namespace game_sessions
