// The built-in control catalog: the canonical train controls in eight tabs of groups, each
// with its id (the control's name throughout the system), display name, kind, default keys and,
// for axes, the two button outputs it splits into. The document is embedded at build time
// (control_catalog.json), parsed once on first use and never changed.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "input_keyboard/error.hpp"

namespace input_keyboard::action_map {

struct CatalogControl {
  std::string id;
  std::string name;
  // "axis" or "button", kept as written.
  std::string kind;
  std::string key_hint;
  std::optional<std::string> increase_output;
  std::optional<std::string> decrease_output;
  std::optional<float> step_size;
  std::optional<float> deadzone;
  std::vector<CatalogControl> split_targets;
  std::optional<std::string> input_identifier;
  std::optional<bool> active_value_is_max;
};

struct CatalogGroup {
  std::string id;
  std::string name;
  bool default_open = false;
  std::vector<CatalogControl> controls;
};

struct CatalogTab {
  std::string id;
  std::string name;
  std::vector<CatalogGroup> groups;
};

struct ControlCatalog {
  std::vector<CatalogTab> tabs;
};

// The built-in document's text, for readers of their own.
std::string_view control_catalog_text();

// Reads a catalog document. Unknown keys are skipped; a repeated key, a missing required key
// or a value of the wrong type refuses the document (kind InvalidCatalog).
common::Result<ControlCatalog, Error> parse_control_catalog(std::string_view text);

// The parsed built-in catalog, valid for the rest of the process. Safe to call from any thread;
// the first call parses.
const ControlCatalog& control_catalog();

// The catalog as the interface shows it: tabs, groups and controls with their id, name, kind,
// key hint, input identifier (or null) and split targets.
nlohmann::ordered_json catalog_view(const ControlCatalog& catalog);
// catalog_view of the built-in catalog, as compact JSON text.
std::string control_catalog_view_text();

}  // namespace input_keyboard::action_map
