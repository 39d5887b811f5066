// The whole document of a stock profile, with the mapping blueprint that carries its game's
// catalog tabs and their keyboard keys; the rewriting of key hints for a German keyboard; and
// the conversion of a catalog tab into the mapping section of a stock game file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "profiles/game_file_json.hpp"
#include "profiles/profile.hpp"
#include "profiles/profile_error.hpp"
#include "profiles/stock_profiles.hpp"

namespace profiles::library {

// The hint as a keyboard of that language labels its keys: `En` unchanged; `De` rewrites each
// one-byte key token of each alternative ("Ctrl+Shift+[" becomes "Ctrl+Shift+Ü", "' / ;"
// becomes "Ä / Ö"). Letters and digits stay as they are.
std::string localize_key_hint(std::string_view hint, KeyHintLanguage language);

// The blueprint tab objects of the row's game from the given catalog, in catalog order, keys
// in the row's language. Stops at the first member that is missing or of the wrong type:
// SchemaValidation("control catalog <member> missing").
common::Result<std::vector<nlohmann::json>, ProfileError> stock_blueprint_tabs_from(
    const nlohmann::json& catalog, const StockProfileRow& row);

// stock_blueprint_tabs_from over the built-in catalog.
common::Result<std::vector<nlohmann::json>, ProfileError> stock_blueprint_tabs(
    const StockProfileRow& row);

// The mapping blueprint object of a row around its tabs: "basedOn", "id", "kind", "name",
// "readonly", "schemaVersion", "stockId", "stockVersion", "tabs".
nlohmann::json stock_mapping_blueprint(const StockProfileRow& row,
                                       std::vector<nlohmann::json> tabs);

// The stock profile document of a row: its texts, the stock controls of its game, and the
// mapping blueprint; everything else empty. Blueprint problems are SchemaValidation.
common::Result<Profile, ProfileError> build_stock_profile(const StockProfileRow& row);

}  // namespace profiles::library

namespace profiles::game {

// One catalog tab as a mapping section: its groups as categories, its controls as actions
// ("button" with `output`, or "button_pair" with `first` and `second` for a control split into
// at least two targets), key hints as written in the catalog. A missing member:
// SchemaValidation("control catalog <member> missing").
common::Result<MappingSection, ProfileError> mapping_section_from_catalog_tab(
    const nlohmann::json& tab);

}  // namespace profiles::game
