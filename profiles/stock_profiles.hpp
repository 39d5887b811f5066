// The thirteen stock controller profiles and their controls. A stock profile's controls are not
// kept in the program: they are made from the built-in control catalog, and an existing stock
// file is brought up to date with it. Everything here is a pure function over the parsed
// catalog and the caller's data; the callers decide when to write files.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "games/games.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_control.hpp"

namespace profiles::library {

// The keyboard that the key texts of a stock profile's mapping blueprint are written for: `En`
// keeps the catalog's hints, `De` rewrites them for a German keyboard.
enum class KeyHintLanguage : std::uint8_t { En, De };

// One row of the stock table. The texts are the program's own and live for the whole process.
struct StockProfileRow {
  std::string_view key;           // "tsw-en"
  std::string_view id;            // "11111111-1111-4111-8111-111111111111"
  std::string_view file;          // "tsw-en.yaml", inside the library's "user/" folder
  std::string_view display_name;  // "TSW - EN"
  std::string_view description;
  // The game, which chooses the catalog tabs.
  games::Game game = games::Game::Tsw6;
  KeyHintLanguage language = KeyHintLanguage::En;

  // The id parsed (the table's texts are all valid hyphenated UUIDs).
  common::Uuid uuid() const;
  // "user/" followed by the file name: the path of the stock file relative to the library.
  std::string relative_path() const;
};

// The thirteen rows in table order (the order in which opening processes them and in which a
// path is matched against them).
std::span<const StockProfileRow> stock_profile_rows();

// The row with that key ("tsw-de"), or nullptr.
const StockProfileRow* find_stock_row(std::string_view key);

// The built-in control catalog as a generic JSON value (object members sorted by key), parsed
// on first use and then only read; safe under concurrent first use. A catalog that is not JSON
// is a defective build and stops the process.
const nlohmann::json& control_catalog();

// Whether the catalog tab with this id belongs to the game (exact byte comparison).
bool catalog_tab_matches(games::Game game, std::string_view tab_id);

// The controls of a game from the given catalog, tabs in catalog order: each catalog control
// becomes one control with `key` or (an axis split into two targets) `keys`. Fails with
// "control catalog <member> missing" or "unsupported control catalog kind '<kind>'".
common::Result<std::vector<ProfileControl>, std::string> build_stock_controls_from(
    const nlohmann::json& catalog, games::Game game);

// build_stock_controls_from over the built-in catalog. The built-in catalog keeps the rules, so
// a failure is a defective build and stops the process.
std::vector<ProfileControl> build_stock_controls(games::Game game);

// The stock row of a library-relative file path ("user/tsw-de.yaml"; "\" is read as "/"), or
// nullptr when the path is not a stock file. Case-sensitive; only the "user/" folder counts.
const StockProfileRow* stock_controls_for(std::string_view path);

// Brings the profile's controls up to date with the stock controls of the game: a control with
// a stock id gets the stock `endpoint`, `keys` and `key` (its `name` and `type` stay); a stock
// control the profile lacks is appended. Other controls keep their place and values. Returns
// whether anything changed.
bool apply_stock_controls(Profile& profile, games::Game game);

}  // namespace profiles::library

namespace profiles::game {

// The game files' copy of the built-in control catalog; the same rules as the library's copy.
const nlohmann::json& control_catalog();

}  // namespace profiles::game
