/*
 * Builds ready-made documents from the control catalog's JSON. On the library side, a row selects
 * the game's tabs, turns their controls into a blueprint with key hints in the row's language, and
 * places it in a new Profile beside the game's stock controls. On the game side, one catalog tab
 * becomes a typed MappingSection with its key hints as written. Both walk tabs, groups and
 * controls in catalog order, share split_target for paired controls, and give up at the first
 * required member that is missing.
 */
#include "profiles/stock_documents.hpp"

#include <utility>

#include "profiles/catalog_members.hpp"

namespace profiles::library {

namespace {

using detail::array_member;
using detail::text_member;

ProfileError missing_member(std::string_view member) {
  return ProfileError::schema_validation("control catalog " + std::string(member) + " missing");
}

// The German label of a one-byte key token; nullptr for every key that keeps its label.
const char* german_label(char token) {
  switch (token) {
    case '\'':
      return "\xC3\x84";  // Ä
    case '-':
      return "\xC3\x9F";  // ß
    case '/':
      return "-";
    case ';':
      return "\xC3\x96";  // Ö
    case '=':
      return "\xC2\xB4";  // ´
    case '[':
      return "\xC3\x9C";  // Ü
    case '\\':
      return "#";
    case ']':
      return "+";
    case '`':
      return "^";
    default:
      return nullptr;
  }
}

// Splits on every occurrence of the separator; an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  // The pieces are views into text, so they must not outlive it. Splitting "a+" on "+" gives "a"
  // and an empty piece, so joining the pieces with the separator restores the text exactly. An
  // empty separator would be found at the same place forever.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The target is the id of the catalog control, or of the split target, that the key acts on.
nlohmann::json keyboard_output(std::string key, const std::string& target) {
  return nlohmann::json{{"key", std::move(key)}, {"kind", "keyboard"}, {"target", target}};
}

// The (key_hint, id) of one split target, key_hint checked first.
common::Result<std::pair<const std::string*, const std::string*>, ProfileError> split_target(
    const nlohmann::json& target) {
  // The returned pointers refer to strings inside target, so they are valid only while that JSON
  // value lives unchanged.
  const std::string* key = text_member(target, "key_hint");
  if (key == nullptr) return common::unexpected(missing_member("key_hint"));
  const std::string* id = text_member(target, "id");
  if (id == nullptr) return common::unexpected(missing_member("id"));
  return std::make_pair(key, id);
}

common::Result<nlohmann::json, ProfileError> blueprint_control(const nlohmann::json& control,
                                                               KeyHintLanguage language) {
  const std::string* id = text_member(control, "id");
  if (id == nullptr) return common::unexpected(missing_member("id"));
  const std::string* name = text_member(control, "name");
  if (name == nullptr) return common::unexpected(missing_member("name"));
  const std::string* key = text_member(control, "key_hint");
  // Required even when split targets supply the keys, so a paired control without its own key_hint
  // fails too.
  if (key == nullptr) return common::unexpected(missing_member("key_hint"));

  nlohmann::json out{{"id", *id}, {"name", *name}};
  const nlohmann::json* targets = array_member(control, "split_targets");
  // Fewer than two split targets make a plain button, and targets after the second are not read.
  if (targets != nullptr && targets->size() >= 2) {
    auto first = split_target((*targets)[0]);
    if (!first) return common::unexpected(first.error());
    auto second = split_target((*targets)[1]);
    if (!second) return common::unexpected(second.error());
    out["type"] = "button_pair";
    // In the pair from split_target, first is the key hint and second the id; the outer first and
    // second are the two halves of the button pair.
    out["first"] = keyboard_output(localize_key_hint(*first->first, language), *first->second);
    out["second"] = keyboard_output(localize_key_hint(*second->first, language), *second->second);
  } else {
    out["type"] = "button";
    // Without a pair, the control's own id is the target of its key.
    out["output"] = keyboard_output(localize_key_hint(*key, language), *id);
  }
  return out;
}

}  // namespace

// Alternatives are split off at " / " and their tokens at "+", then joined again with the same
// separators: "Ctrl+[ / ;" becomes "Ctrl+Ü / Ö" in German. Apply it once only, since a second pass
// would turn the "-" that came from "/" into "ß".
std::string localize_key_hint(std::string_view hint, KeyHintLanguage language) {
  if (language == KeyHintLanguage::En) return std::string(hint);
  std::string out;
  // The spare bytes leave room for labels such as "Ö", which take two bytes in place of one; a
  // longer result just makes the string grow.
  out.reserve(hint.size() + 8);
  bool first_alternative = true;
  for (std::string_view alternative : split(hint, " / ")) {
    if (!first_alternative) out += " / ";
    first_alternative = false;
    bool first_token = true;
    for (std::string_view token : split(alternative, "+")) {
      if (!first_token) out += '+';
      first_token = false;
      // Only one-byte tokens are looked up, so names such as "Ctrl" stay as they are. The size
      // test also keeps token[0] from being read on the empty tokens that "Ctrl++" produces.
      const char* label = token.size() == 1 ? german_label(token[0]) : nullptr;
      if (label != nullptr) {
        out += label;
      } else {
        out += token;
      }
    }
  }
  return out;
}

common::Result<std::vector<nlohmann::json>, ProfileError> stock_blueprint_tabs_from(
    const nlohmann::json& catalog, const StockProfileRow& row) {
  const nlohmann::json* tabs = array_member(catalog, "tabs");
  if (tabs == nullptr) return common::unexpected(missing_member("tabs"));
  std::vector<nlohmann::json> out;
  for (const nlohmann::json& tab : *tabs) {
    const std::string* tab_id = text_member(tab, "id");
    // A tab without an id is skipped like one of another game, while a missing member in a
    // matching tab is an error. Other games' tabs are not examined further, and when no tab
    // matches the result is an empty list, not a failure.
    if (tab_id == nullptr || !catalog_tab_matches(row.game, *tab_id)) continue;
    const std::string* tab_name = text_member(tab, "name");
    if (tab_name == nullptr) return common::unexpected(missing_member("name"));
    const nlohmann::json* groups = array_member(tab, "groups");
    if (groups == nullptr) return common::unexpected(missing_member("groups"));

    // Created as an array explicitly, because a default JSON value is null and a tab without
    // groups would then be written as null instead of [].
    nlohmann::json tab_groups = nlohmann::json::array();
    for (const nlohmann::json& group : *groups) {
      const std::string* group_id = text_member(group, "id");
      if (group_id == nullptr) return common::unexpected(missing_member("id"));
      const std::string* group_name = text_member(group, "name");
      if (group_name == nullptr) return common::unexpected(missing_member("name"));
      const nlohmann::json* controls = array_member(group, "controls");
      if (controls == nullptr) return common::unexpected(missing_member("controls"));

      nlohmann::json group_controls = nlohmann::json::array();
      for (const nlohmann::json& control : *controls) {
        auto built = blueprint_control(control, row.language);
        if (!built) return common::unexpected(built.error());
        group_controls.push_back(std::move(*built));
      }
      tab_groups.push_back(nlohmann::json{
          {"controls", std::move(group_controls)}, {"id", *group_id}, {"name", *group_name}});
    }
    out.push_back(
        nlohmann::json{{"groups", std::move(tab_groups)}, {"id", *tab_id}, {"name", *tab_name}});
  }
  return out;
}

common::Result<std::vector<nlohmann::json>, ProfileError> stock_blueprint_tabs(
    const StockProfileRow& row) {
  return stock_blueprint_tabs_from(control_catalog(), row);
}

// Takes the tabs by value so that each can be moved into the array. A row with key "k" gives
// basedOn "stock:k" and stockId "k", while id comes from the row's separate id field.
nlohmann::json stock_mapping_blueprint(const StockProfileRow& row,
                                       std::vector<nlohmann::json> tabs) {
  nlohmann::json tab_array = nlohmann::json::array();
  for (nlohmann::json& tab : tabs) tab_array.push_back(std::move(tab));
  return nlohmann::json{
      {"basedOn", "stock:" + std::string(row.key)},
      {"id", std::string(row.id)},
      {"kind", "user"},
      {"name", std::string(row.display_name)},
      {"readonly", false},
      {"schemaVersion", 1},
      {"stockId", std::string(row.key)},
      {"stockVersion", "1.0.0"},
      {"tabs", std::move(tab_array)},
  };
}

// Controls and blueprint come from separate sources, build_stock_controls and the catalog, both
// selected by row.game. A catalog error returns before a Profile is created.
common::Result<Profile, ProfileError> build_stock_profile(const StockProfileRow& row) {
  std::vector<ProfileControl> controls = build_stock_controls(row.game);
  auto tabs = stock_blueprint_tabs(row);
  if (!tabs) return common::unexpected(tabs.error());

  Profile profile = Profile::create(std::string(row.display_name));
  profile.schema_version = kCurrentSchemaVersion;
  profile.description = std::string(row.description);
  profile.author = "Kestrelink";
  // The same text as stockVersion in the blueprint, but a separate literal, so changing one does
  // not change the other.
  profile.version = "1.0.0";
  profile.controls = std::move(controls);
  profile.mapping_blueprint = stock_mapping_blueprint(row, std::move(*tabs));
  profile.feature_flags.single_release_brake = false;
  return profile;
}

}  // namespace profiles::library

namespace profiles::game {

namespace {

using library::array_member;
using library::missing_member;
using library::text_member;

}  // namespace

// Takes the tab as given, without matching it to a game. An error anywhere discards the partly
// filled section, so the caller gets a whole section or none.
common::Result<MappingSection, ProfileError> mapping_section_from_catalog_tab(
    const nlohmann::json& tab) {
  MappingSection section;
  const std::string* tab_id = text_member(tab, "id");
  if (tab_id == nullptr) return common::unexpected(missing_member("id"));
  const std::string* tab_name = text_member(tab, "name");
  if (tab_name == nullptr) return common::unexpected(missing_member("name"));
  const nlohmann::json* groups = array_member(tab, "groups");
  if (groups == nullptr) return common::unexpected(missing_member("groups"));
  section.id = *tab_id;
  section.name = *tab_name;

  for (const nlohmann::json& group : *groups) {
    MappingCategory category;
    const std::string* group_id = text_member(group, "id");
    if (group_id == nullptr) return common::unexpected(missing_member("id"));
    const std::string* group_name = text_member(group, "name");
    if (group_name == nullptr) return common::unexpected(missing_member("name"));
    const nlohmann::json* controls = array_member(group, "controls");
    if (controls == nullptr) return common::unexpected(missing_member("controls"));
    category.id = *group_id;
    category.name = *group_name;

    for (const nlohmann::json& control : *controls) {
      MappingActionBinding action;
      const std::string* id = text_member(control, "id");
      if (id == nullptr) return common::unexpected(missing_member("id"));
      const std::string* name = text_member(control, "name");
      if (name == nullptr) return common::unexpected(missing_member("name"));
      action.id = *id;
      action.name = *name;
      const nlohmann::json* targets = array_member(control, "split_targets");
      // The same threshold as in blueprint_control, so a control is a pair in both forms or in
      // neither.
      if (targets != nullptr && targets->size() >= 2) {
        auto first = library::split_target((*targets)[0]);
        if (!first) return common::unexpected(first.error());
        auto second = library::split_target((*targets)[1]);
        if (!second) return common::unexpected(second.error());
        action.type = MappingActionType::ButtonPair;
        action.first = MappingOutput{MappingOutputKind::Keyboard, *first->first, *first->second};
        action.second = MappingOutput{MappingOutputKind::Keyboard, *second->first, *second->second};
      } else {
        // key_hint is read only for a plain button; a paired control takes both keys from its
        // split targets and may lack its own.
        const std::string* key = text_member(control, "key_hint");
        if (key == nullptr) return common::unexpected(missing_member("key_hint"));
        action.type = MappingActionType::Button;
        // A control with id "horn" and key_hint "H" gives a keyboard output with key "H" and
        // target "horn".
        action.output = MappingOutput{MappingOutputKind::Keyboard, *key, *id};
      }
      category.actions.push_back(std::move(action));
    }
    section.categories.push_back(std::move(category));
  }
  return section;
}

}  // namespace profiles::game
