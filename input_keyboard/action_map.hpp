// The keyboard action map: for every catalog control and split target with a usable key hint,
// the chord to press and how (a key entry); for every axis whose two split targets both have
// one, its increase and decrease outputs and its key-pulse emulation (an axis entry). Built
// anew on each call; a built map never changes and may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/key_hint.hpp"

namespace input_keyboard::action_map {

struct KeyAction {
  KeyChord chord;
  std::optional<std::uint32_t> repeat_delay_ms;
  float repeat_rate_hz = 8.0f;
  KeyboardButtonBehavior behavior = KeyboardButtonBehavior::Tap;

  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

struct AxisAction {
  std::string increase_output;
  std::string decrease_output;
  KeyAction increase;
  KeyAction decrease;
  float step_size = 0.1f;
  float deadzone = 0.01f;

  friend bool operator==(const AxisAction&, const AxisAction&) = default;
};

using KeyboardActionEntry = std::variant<KeyAction, AxisAction>;

// Lets the map be probed with a string_view, so a lookup allocates nothing.
struct ActionIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// Action id (compared exactly) to entry. Iteration order is unspecified.
using KeyboardActionMap =
    std::unordered_map<std::string, KeyboardActionEntry, ActionIdHash, std::equal_to<>>;

struct AxisActionInfo {
  std::string id;
  std::string increase_output;
  std::string decrease_output;
  std::optional<std::uint32_t> repeat_delay_ms;
  float step_size = 0.1f;
  float deadzone = 0.01f;
  float repeat_rate_hz = 8.0f;

  friend bool operator==(const AxisActionInfo&, const AxisActionInfo&) = default;
};

// Builds a map from every tab of the catalog. An axis whose split target hint does not parse
// is logged as a warning and left out.
KeyboardActionMap action_map_global(const ControlCatalog& catalog);

// action_map_global of the built-in catalog, built on first use and shared for the rest of the
// process. Safe to call from any thread.
const std::shared_ptr<const KeyboardActionMap>& shared_catalog_action_map();
// A copy of the shared map, for callers that change their own.
KeyboardActionMap ensure_loaded();

// The axis entry under `id`, copied; nothing for a key entry or an unknown id.
std::optional<AxisActionInfo> lookup_action(const KeyboardActionMap& map, std::string_view id);

// The key entry under `id`, valid while the map lives; null for an axis or an unknown id.
const KeyAction* find_catalog_control(const KeyboardActionMap& map, std::string_view id);

// A copy of `id` when the map has an entry of either kind under it.
std::optional<std::string> resolve_action_id(const KeyboardActionMap& map, std::string_view id);

}  // namespace input_keyboard::action_map
