/*
 * Turns a fixed table of profile rows and the embedded control catalog into the controls that a
 * stock profile should carry. The catalog text is parsed once, the tabs matching a game are
 * flattened into a list of controls, and that list is cached per game; table, catalog and cache
 * are only read after first use. Lookups lead from a key or a library path to a row, and
 * apply_stock_controls merges a game's cached list into a profile. Problems in a catalog passed in
 * come back as results, while problems in the embedded one end the process.
 */
#include "profiles/stock_profiles.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "games/games.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "profiles/catalog_members.hpp"

namespace profiles::library {

namespace {

// Both lookups scan from the top and take the first match, so each key and each file name must
// occur once. The size is written out: a row too many does not compile, but raising the size
// without adding a row leaves one with empty texts, which an empty key would match.
constexpr std::array<StockProfileRow, 13> kRows{{
    {"tsw-en", "11111111-1111-4111-8111-111111111111", "tsw-en.yaml", "TSW - EN",
     "Stock Train Sim World keyboard layout using the EN/US key hints.", games::Game::Tsw6,
     KeyHintLanguage::En},
    {"tsw-de", "22222222-2222-4222-8222-222222222222", "tsw-de.yaml", "TSW - DE",
     "Stock Train Sim World keyboard layout using German keyboard key hints.", games::Game::Tsw6,
     KeyHintLanguage::De},
    {"running-train", "33333333-3333-4333-8333-333333333333", "running-train.yaml", "Running Train",
     "Stock Running Train keyboard-only layout.", games::Game::RunningTrain, KeyHintLanguage::En},
    {"tsc-en", "44444444-4444-4444-8444-444444444444", "tsc-en.yaml", "TSC - EN",
     "Stock Train Simulator Classic layout using EN/US key hints.",
     games::Game::TrainSimulatorClassic, KeyHintLanguage::En},
    {"tsc-de", "55555555-5555-4555-8555-555555555555", "tsc-de.yaml", "TSC - DE",
     "Stock Train Simulator Classic layout using German keyboard key hints.",
     games::Game::TrainSimulatorClassic, KeyHintLanguage::De},
    {"simrail-en", "66666666-6666-4666-8666-666666666666", "simrail-en.yaml", "SimRail - EN",
     "Stock SimRail layout using EN/US key hints.", games::Game::SimRail, KeyHintLanguage::En},
    {"simrail-de", "77777777-7777-4777-8777-777777777777", "simrail-de.yaml", "SimRail - DE",
     "Stock SimRail layout using German keyboard key hints.", games::Game::SimRail,
     KeyHintLanguage::De},
    {"run8-en", "88888888-8888-4888-8888-888888888888", "run8-en.yaml", "Run 8 - EN",
     "Stock Run 8 Train Simulator layout using EN/US key hints.", games::Game::Run8,
     KeyHintLanguage::En},
    {"run8-de", "99999999-9999-4999-8999-999999999999", "run8-de.yaml", "Run 8 - DE",
     "Stock Run 8 Train Simulator layout using German keyboard key hints.", games::Game::Run8,
     KeyHintLanguage::De},
    {"dv-en", "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "dv-en.yaml", "Derail Valley - EN",
     "Stock Derail Valley layout using EN/US key hints.", games::Game::DerailValley,
     KeyHintLanguage::En},
    {"dv-de", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "dv-de.yaml", "Derail Valley - DE",
     "Stock Derail Valley layout using German keyboard key hints.", games::Game::DerailValley,
     KeyHintLanguage::De},
    {"or-en", "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "or-en.yaml", "Open Rails - EN",
     "Stock Open Rails layout using EN/US key hints.", games::Game::OpenRails, KeyHintLanguage::En},
    {"or-de", "dddddddd-dddd-4ddd-8ddd-dddddddddddd", "or-de.yaml", "Open Rails - DE",
     "Stock Open Rails layout using German keyboard key hints.", games::Game::OpenRails,
     KeyHintLanguage::De},
}};

// Being noreturn, it lets parse_embedded_catalog end without a return after its catch, and lets
// built_in_stock_controls use its result right after the check.
[[noreturn]] void defective_build(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

nlohmann::json parse_embedded_catalog() {
  try {
    return nlohmann::json::parse(input_keyboard::action_map::control_catalog_text());
  } catch (const nlohmann::json::exception& e) {
    defective_build("embedded control catalog is valid JSON", e.what());
  }
}

using detail::array_member;
using detail::text_member;

std::string missing(std::string_view member) {
  return "control catalog " + std::string(member) + " missing";
}

}  // namespace

// An id that did not parse would give the nil UUID here instead of an error, so a new row needs a
// complete hyphenated id.
common::Uuid StockProfileRow::uuid() const {
  // The table's ids are fixed valid texts.
  return common::Uuid::parse_hyphenated(id).value_or(common::Uuid::nil());
}

// The inverse of stock_controls_for: "tsw-en.yaml" becomes "user/tsw-en.yaml", which that function
// maps back to the same row. The folder name must stay the same in both.
std::string StockProfileRow::relative_path() const { return "user/" + std::string(file); }

std::span<const StockProfileRow> stock_profile_rows() { return kRows; }

// The comparison is exact, case included. The pointer leads into the static table, so it stays
// valid for the whole process and is not the caller's to free.
const StockProfileRow* find_stock_row(std::string_view key) {
  for (const StockProfileRow& row : kRows) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

const nlohmann::json& control_catalog() {
  static const nlohmann::json catalog = parse_embedded_catalog();
  return catalog;
}

// A game takes its own tab, or the general tabs when it has none of its own.
bool catalog_tab_matches(games::Game game, std::string_view tab_id) {
  const games::GameRow& row = games::row(game);
  // A game with its own tab returns here on a mismatch too, so its general_tabs are not consulted
  // even if they are filled.
  if (!row.catalog_tab.empty()) return row.catalog_tab == tab_id;
  return std::find(row.general_tabs.begin(), row.general_tabs.end(), tab_id) !=
         row.general_tabs.end();
}

// Works all or nothing: the first problem returns an error and drops the controls gathered so far.
// A game that matches no tab gets an empty list, not an error, and repeated ids are not merged.
common::Result<std::vector<ProfileControl>, std::string> build_stock_controls_from(
    const nlohmann::json& catalog, games::Game game) {
  const nlohmann::json* tabs = array_member(catalog, "tabs");
  if (tabs == nullptr) return common::unexpected(missing("tabs"));
  std::vector<ProfileControl> out;
  for (const nlohmann::json& tab : *tabs) {
    const std::string* tab_id = text_member(tab, "id");
    // A tab without a text id is passed over silently. Tabs of other games are skipped before
    // their groups are looked at, so a gap inside them does not fail this game.
    if (tab_id == nullptr || !catalog_tab_matches(game, *tab_id)) continue;
    const nlohmann::json* groups = array_member(tab, "groups");
    if (groups == nullptr) return common::unexpected(missing("groups"));
    for (const nlohmann::json& group : *groups) {
      const nlohmann::json* controls = array_member(group, "controls");
      if (controls == nullptr) return common::unexpected(missing("controls"));
      for (const nlohmann::json& c : *controls) {
        ProfileControl control;
        const std::string* id = text_member(c, "id");
        if (id == nullptr) return common::unexpected(missing("id"));
        const std::string* name = text_member(c, "name");
        if (name == nullptr) return common::unexpected(missing("name"));
        control.id = *id;
        control.name = *name;
        // Unlike id, name and kind, this member may be absent; the endpoint then keeps its
        // default.
        if (const std::string* endpoint = text_member(c, "input_identifier")) {
          control.endpoint = *endpoint;
        }
        const std::string* kind = text_member(c, "kind");
        if (kind == nullptr) return common::unexpected(missing("kind"));
        if (*kind == "axis") {
          control.type = ProfileControlType::Axis;
        } else if (*kind == "button") {
          control.type = ProfileControlType::Button;
        } else {
          return common::unexpected("unsupported control catalog kind '" + *kind + "'");
        }
        // The first target is the increase key and the second the decrease key; a third would be
        // ignored. With one target or none the control's own key_hint is required instead. The
        // size is tested first because indexing a const JSON array past its end is undefined. The
        // kind plays no part in this choice.
        const nlohmann::json* split = array_member(c, "split_targets");
        if (split != nullptr && split->size() >= 2) {
          const std::string* increase = text_member((*split)[0], "key_hint");
          const std::string* decrease = text_member((*split)[1], "key_hint");
          if (increase == nullptr || decrease == nullptr) {
            return common::unexpected(missing("key_hint"));
          }
          control.keys = AxisKeys{*increase, *decrease};
        } else {
          const std::string* key = text_member(c, "key_hint");
          if (key == nullptr) return common::unexpected(missing("key_hint"));
          control.key = *key;
        }
        out.push_back(std::move(control));
      }
    }
  }
  return out;
}

namespace {

// The built-in catalog never changes, so each game's controls are built from it once; a start
// checks every stock file against them and again as each one loads.
const std::vector<ProfileControl>& built_in_stock_controls(games::Game game) {
  // A place for every value the enumeration can hold, so that a game added to it has one too.
  static constexpr std::size_t kGames =
      std::size_t{std::numeric_limits<std::underlying_type_t<games::Game>>::max()} + 1;
  // The flag and the list at one index belong together, so building one game's list does not hold
  // up calls for another. Static storage keeps the returned references valid.
  static std::array<std::once_flag, kGames> built;
  static std::array<std::vector<ProfileControl>, kGames> controls;
  const auto at = static_cast<std::size_t>(game);
  // Threads that ask for the same game at once wait here until its list is filled, and later calls
  // read it without a lock. This is the only place that writes to the list.
  std::call_once(built[at], [&] {
    auto made = build_stock_controls_from(control_catalog(), game);
    if (!made) defective_build("embedded stock controls are valid", made.error());
    controls[at] = std::move(*made);
  });
  return controls[at];
}

}  // namespace

// Hands out a copy, so a caller can change its list without touching the shared one.
std::vector<ProfileControl> build_stock_controls(games::Game game) {
  return built_in_stock_controls(game);
}

// Returns the table row, not controls. For example "user\tsw-de.yaml" becomes "user/tsw-de.yaml",
// the folder is cut off, and "tsw-de.yaml" finds its row; "user/old/tsw-de.yaml" leaves
// "old/tsw-de.yaml" and finds none.
const StockProfileRow* stock_controls_for(std::string_view path) {
  std::string normalised(path);
  for (char& c : normalised) {
    if (c == '\\') c = '/';
  }
  constexpr std::string_view kFolder = "user/";
  if (!normalised.starts_with(kFolder)) return nullptr;
  // The cut is made on a view because std::string::substr would return a temporary string and
  // leave `file` dangling.
  const std::string_view file = std::string_view(normalised).substr(kFolder.size());
  for (const StockProfileRow& row : kRows) {
    if (row.file == file) return &row;
  }
  return nullptr;
}

// If a profile holds the same id twice, only the first such control is updated.
bool apply_stock_controls(Profile& profile, games::Game game) {
  bool changed = false;
  for (const ProfileControl& stock : built_in_stock_controls(game)) {
    ProfileControl* existing = nullptr;
    for (ProfileControl& c : profile.controls) {
      if (c.id == stock.id) {
        existing = &c;
        break;
      }
    }
    if (existing == nullptr) {
      // Appending may move the vector's elements, which is harmless because `existing` is looked
      // up afresh for each stock control.
      profile.controls.push_back(stock);
      changed = true;
      continue;
    }
    // Comparing before assigning keeps `changed` false for a profile that is already up to date.
    auto replace = [&changed](auto& field, const auto& value) {
      if (field != value) {
        field = value;
        changed = true;
      }
    };
    // Both key fields are copied although a catalog control fills only one. A control that had a
    // single key and is now split thus gets its pair and loses the old single key.
    replace(existing->endpoint, stock.endpoint);
    replace(existing->keys, stock.keys);
    replace(existing->key, stock.key);
  }
  return changed;
}

}  // namespace profiles::library

namespace profiles::game {

// One parsed copy serves both sides; it is never changed.
const nlohmann::json& control_catalog() { return library::control_catalog(); }

}  // namespace profiles::game
