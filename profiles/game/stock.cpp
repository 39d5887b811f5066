/*
 * Writes the built-in games' files into a profile library folder. One table row per game holds the
 * fixed ids, texts and options, while the actions and the mapping sections come from the control
 * catalog tabs that the row's flag selects. The folders are created first; then each row gets its
 * definition, its mapping and last the game profile that names both. A builder runs only when its
 * file is missing and the first error ends the run, so a repeated call carries on with what is
 * still missing.
 */
#include "profiles/game/stock.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "profiles/catalog_members.hpp"
#include "profiles/stock_documents.hpp"
#include "profiles/stock_profiles.hpp"

namespace profiles::game {

namespace fs = std::filesystem;

namespace {

using library::detail::array_member;
using library::detail::text_member;

// The texts are views of string literals, so a row owns nothing and the builders copy each text
// into the record. Rows are filled by position: a field added or moved here must be added or moved
// in each row too, and neighbouring texts that are swapped still compile.
struct StockGameRow {
  std::string_view stock_id;
  // The id by which mappings and game profiles refer to the definition. It need not equal
  // stock_id: the second row has "running_train" here and "running-train" there.
  std::string_view definition_id;
  std::string_view game_profile_id;
  std::string_view mapping_profile_id;
  // Only written into the game profile; no controller profile is created here.
  // check_game_profile_references refuses the game profile unless the library has an entry with
  // this id.
  std::string_view controller_profile_id;
  std::string_view definition_file;
  std::string_view mapping_file;
  std::string_view game_profile_file;
  std::string_view display_name;
  std::string_view description;
  std::string_view title_contains;
  // Without a value the window rule names no executable and carries the title text alone.
  std::optional<std::string_view> executable_name;
  DashboardProvider dashboard_provider;
  OutputBackend output_backend;
  KeyboardPreset keyboard_preset;
  GameFileCapabilities capabilities;
  // Handed to ControlCatalog::select_tabs by both the definition and the mapping builder, so a
  // game's actions and its key sections come from the same tabs.
  bool running_train_tabs;
};

// Stamped into each record built here. Raising it does not touch files already on disk, since
// those are not written again.
constexpr std::string_view kStockVersion = "1.0.0";

// The array size is part of the type, so a further game needs the count changed in both places as
// well as a new row.
const std::array<StockGameRow, 2>& stock_rows() {
  static const std::array<StockGameRow, 2> rows{{
      {"tsw6", "tsw6", "44444444-4444-4444-8444-444444444444",
       "66666666-6666-4666-8666-666666666666", "11111111-1111-4111-8111-111111111111", "tsw6.json",
       "tsw6-default.json", "tsw6.json", "Train Sim World 6",
       "Stock Train Sim World 6 session profile.", "Train Sim World",
       "TS2Prototype-Win64-Shipping.exe", DashboardProvider::TswDmi, OutputBackend::PostMessage,
       KeyboardPreset::Tsw6DefaultEn,
       GameFileCapabilities{true, true, TelemetryMode::Api, EndpointMapping::KnownCatalog, true,
                            true},
       false},
      {"running-train", "running_train", "55555555-5555-4555-8555-555555555555",
       "77777777-7777-4777-8777-777777777777", "33333333-3333-4333-8333-333333333333",
       "running-train.json", "running-train-default.json", "running-train.json", "Running Train",
       "Stock Running Train keyboard-only session profile.", "RunningTrain", std::nullopt,
       DashboardProvider::ControlMonitor, OutputBackend::SendInput,
       KeyboardPreset::RunningTrainDefault,
       GameFileCapabilities{true, true, TelemetryMode::None, EndpointMapping::None, false, false},
       true},
  }};
  return rows;
}

// For example, missing("groups") gives "control catalog groups missing". The text names the member
// but not the tab, group or control that lacks it.
ProfileError missing(std::string_view member) {
  return ProfileError::schema_validation("control catalog " + std::string(member) + " missing");
}

// This metadata, like the Stock source set beside it, is enough on its own to make the store's
// summaries report a profile as not deletable.
StockMetadata stock_of(const StockGameRow& row) {
  return StockMetadata{std::string(row.stock_id), std::string(kStockVersion)};
}

// Serves both the definition's default rule and the game profile's own rule, so the two start out
// equal.
GameFileWindowMatchRule window_of(const StockGameRow& row) {
  GameFileWindowMatchRule rule;
  rule.title_contains = std::string(row.title_contains);
  if (row.executable_name) rule.executable_name = std::string(*row.executable_name);
  return rule;
}

// For members a control may lack: no text gives an empty value, where the required members of
// action_catalog end the build with an error.
std::optional<std::string> optional_text(const nlohmann::json& control, const char* member) {
  const std::string* text = text_member(control, member);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// Flattens tabs, groups and controls into one list in catalog order. A required member that is
// missing anywhere discards everything gathered so far, so a definition is never built from part
// of a catalog.
common::Result<std::vector<GameAction>, ProfileError> action_catalog(
    const std::vector<const nlohmann::json*>& tabs) {
  std::vector<GameAction> actions;
  for (const nlohmann::json* tab : tabs) {
    const std::string* tab_id = text_member(*tab, "id");
    if (tab_id == nullptr) return common::unexpected(missing("id"));
    const nlohmann::json* groups = array_member(*tab, "groups");
    if (groups == nullptr) return common::unexpected(missing("groups"));
    for (const nlohmann::json& group : *groups) {
      const std::string* group_id = text_member(group, "id");
      if (group_id == nullptr) return common::unexpected(missing("id"));
      const nlohmann::json* controls = array_member(group, "controls");
      if (controls == nullptr) return common::unexpected(missing("controls"));
      for (const nlohmann::json& control : *controls) {
        // The pointers lead into the catalog, so their texts are copied into the action. With
        // several members missing, the first one checked is reported: kind, then id, then name.
        const std::string* kind = text_member(control, "kind");
        if (kind == nullptr) return common::unexpected(missing("kind"));
        const std::string* id = text_member(control, "id");
        if (id == nullptr) return common::unexpected(missing("id"));
        const std::string* name = text_member(control, "name");
        if (name == nullptr) return common::unexpected(missing("name"));
        GameAction action;
        action.id = *id;
        action.name = *name;
        // Only the exact text "axis" makes an axis; any other kind, even an unfamiliar one,
        // becomes a button.
        action.kind = *kind == "axis" ? GameActionKind::Axis : GameActionKind::Button;
        // The tab and group ids survive the flattening only here: tab "cab" with group "brakes"
        // would give "cab/brakes".
        action.category = *tab_id + "/" + *group_id;
        action.key_hint = optional_text(control, "key_hint");
        action.input_identifier = optional_text(control, "input_identifier");
        action.increase_output = optional_text(control, "increase_output");
        action.decrease_output = optional_text(control, "decrease_output");
        actions.push_back(std::move(action));
      }
    }
  }
  return actions;
}

// The selected tabs are pointers, not copies, so `catalog` must stay alive and unchanged until the
// actions have been copied out. The schema version keeps the value the struct starts with.
common::Result<GameDefinition, ProfileError> build_definition(const StockGameRow& row,
                                                              const nlohmann::json& catalog) {
  auto tabs = ControlCatalog::select_tabs(catalog, row.running_train_tabs);
  if (!tabs) return common::unexpected(std::move(tabs).error());
  auto actions = action_catalog(*tabs);
  if (!actions) return common::unexpected(std::move(actions).error());
  GameDefinition d;
  d.id = std::string(row.definition_id);
  d.name = std::string(row.display_name);
  d.description = std::string(row.description);
  d.default_window_match = window_of(row);
  d.capabilities = row.capabilities;
  d.dashboard_provider = row.dashboard_provider;
  d.output_backend = row.output_backend;
  d.action_catalog = std::move(*actions);
  d.source = ProfileSource::Stock;
  d.stock = stock_of(row);
  return d;
}

// Makes one section per selected tab, in tab order. The id is parsed first, so a malformed id in
// the row is reported before the catalog is touched.
common::Result<MappingProfile, ProfileError> build_mapping(const StockGameRow& row,
                                                           const nlohmann::json& catalog) {
  auto id = parse_uuid(row.mapping_profile_id);
  if (!id) return common::unexpected(std::move(id).error());
  auto tabs = ControlCatalog::select_tabs(catalog, row.running_train_tabs);
  if (!tabs) return common::unexpected(std::move(tabs).error());
  MappingProfile p;
  p.id = *id;
  p.name = std::string(row.display_name) + " Default";
  p.game_definition_id = std::string(row.definition_id);
  p.keyboard_preset = row.keyboard_preset;
  for (const nlohmann::json* tab : *tabs) {
    auto section = mapping_section_from_catalog_tab(*tab);
    if (!section) return common::unexpected(std::move(section).error());
    p.sections.push_back(std::move(*section));
  }
  p.source = ProfileSource::Stock;
  p.stock = stock_of(row);
  return p;
}

// Needs no catalog. The links hold because this builder takes the definition and mapping ids from
// the same row fields as the other two builders; all three UUIDs must parse before the record is
// filled.
common::Result<GameFileProfile, ProfileError> build_game_profile(const StockGameRow& row) {
  auto id = parse_uuid(row.game_profile_id);
  if (!id) return common::unexpected(std::move(id).error());
  auto controller = parse_uuid(row.controller_profile_id);
  if (!controller) return common::unexpected(std::move(controller).error());
  auto mapping = parse_uuid(row.mapping_profile_id);
  if (!mapping) return common::unexpected(std::move(mapping).error());
  GameFileProfile p;
  p.id = *id;
  p.name = std::string(row.display_name);
  p.description = std::string(row.description);
  p.game_definition_id = std::string(row.definition_id);
  p.controller_profile_id = *controller;
  p.mapping_profile_id = *mapping;
  p.window_match = window_of(row);
  p.capabilities = row.capabilities;
  p.dashboard_provider = row.dashboard_provider;
  p.output_backend = row.output_backend;
  p.source = ProfileSource::Stock;
  p.stock = stock_of(row);
  return p;
}

// symlink_status looks at the link itself and does not follow it, so a link whose target is gone
// still counts as present and is left alone.
bool present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  return !ec && fs::exists(st);
}

// Builds and writes the file only when it is missing.
template <class Build, class Write>
common::Result<void, ProfileError> ensure(const fs::path& path, Build build, Write write) {
  // Returning before build() also means that a file already there needs nothing from the catalog:
  // a catalog with missing members causes no error once the definition and mapping files exist.
  if (present(path)) return {};
  auto record = build();
  if (!record) return common::unexpected(std::move(record).error());
  return write(path, *record);
}

}  // namespace

common::Result<GameFolders, ProfileError> install_stock_games_from(const fs::path& root,
                                                                   const nlohmann::json& catalog) {
  GameFolders folders = game_folders(root);
  // Folders that already exist are no error. The user definitions folder is created too, although
  // no stock file goes into it.
  for (const fs::path* folder : {&folders.root, &folders.game_profiles, &folders.mapping_profiles,
                                 &folders.game_definitions_stock, &folders.game_definitions_user}) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return common::unexpected(ProfileError::io(*folder, ec));
  }
  for (const StockGameRow& row : stock_rows()) {
    // The builder is passed as a lambda so that ensure decides whether it runs; it is called
    // before ensure returns, so capturing by reference is enough.
    if (auto r = ensure(
            folders.game_definitions_stock / row.definition_file,
            [&] { return build_definition(row, catalog); }, write_game_definition_file);
        !r) {
      return common::unexpected(std::move(r).error());
    }
    if (auto r = ensure(
            folders.mapping_profiles / row.mapping_file,
            [&] { return build_mapping(row, catalog); }, write_mapping_profile_file);
        !r) {
      return common::unexpected(std::move(r).error());
    }
    if (auto r = ensure(
            folders.game_profiles / row.game_profile_file, [&] { return build_game_profile(row); },
            write_game_profile_file);
        !r) {
      return common::unexpected(std::move(r).error());
    }
  }
  return folders;
}

common::Result<GameFolders, ProfileError> install_stock_games(const fs::path& root) {
  return install_stock_games_from(root, control_catalog());
}

}  // namespace profiles::game
