/*
 * Flattens the catalog's tree of tabs, groups, controls and split targets into one map from id to
 * a key entry or an axis entry. action_map_global walks the tree and insert_control descends
 * through split targets, while key_action_from_control turns a hint into a chord and
 * choose_behavior decides how it is pressed. An id met again replaces its earlier entry. The
 * lookup functions only read a finished map, and the shared map is built once from the built-in
 * catalog.
 */
#include "input_keyboard/action_map.hpp"

#include <array>

#include "common/unicode.hpp"
#include "logging/logging.hpp"

namespace input_keyboard::action_map {
namespace {

constexpr std::string_view kTarget = "input_keyboard";

// Controls pressed for as long as their output is on, whatever their name or hint says.
constexpr std::array<std::string_view, 22> kHeldIds = {
    "run",
    "horn",
    "horn_2",
    "dv_horn",
    "horn_low",
    "tsc_horn",
    "walk_back",
    "walk_left",
    "run8_horn",
    "walk_right",
    "camera_left",
    "walk_forward",
    "camera_right",
    "camera_forward",
    "turntable_left",
    "camera_backward",
    "turntable_right",
    "tsc_sander_hold",
    "open_rails_horn",
    "simrail_horn_low",
    "simrail_horn_high",
    "running_train_whistle",
};

// Changes only A to Z, so the bytes of other UTF-8 characters stay intact and the locale plays no
// part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first matching rule wins. A split target repeats even if its name contains "horn", because
// its key pulses move an axis step by step; the name, hint and id rules apply to the other
// controls.
KeyboardButtonBehavior choose_behavior(const CatalogControl& control, bool split_target) {
  if (split_target) return KeyboardButtonBehavior::Repeat;
  const std::string name = ascii_lower(control.name);
  // Searches the whole hint, including alternatives after " / " that key_action_from_control does
  // not parse.
  if (ascii_lower(control.key_hint).find("hold") != std::string::npos ||
      name.find("horn") != std::string::npos || name.find("whistle") != std::string::npos) {
    return KeyboardButtonBehavior::Hold;
  }
  for (std::string_view id : kHeldIds) {
    if (control.id == id) return KeyboardButtonBehavior::Hold;
  }
  return KeyboardButtonBehavior::Tap;
}

std::optional<KeyAction> key_action_from_control(const CatalogControl& control, bool split_target) {
  std::string_view hint = control.key_hint;
  // Only the first alternative is used: "A / B" becomes "A". The separator includes its spaces, so
  // a slash without them stays part of the hint.
  if (const auto sep = hint.find(" / "); sep != std::string_view::npos) hint = hint.substr(0, sep);
  auto chord = parse_key_hint(common::trim_white_space(hint));
  if (!chord) return std::nullopt;
  // Waits 750 ms before repeating, then 8 times a second, one pulse every 125 ms. The values are
  // filled in for Tap and Hold as well.
  return KeyAction{*chord, 750, 8.0f, choose_behavior(control, split_target)};
}

void insert_control(KeyboardActionMap& map, const CatalogControl& control, bool split_target) {
  if (control.kind == "axis") {
    // Without two targets there is no pair of directions, so no axis entry is made; a single
    // target still gets its own entry.
    if (control.split_targets.size() < 2) {
      for (const auto& t : control.split_targets) insert_control(map, t, true);
      return;
    }
    // Position decides the direction: the first target increases, the second decreases. The
    // control's own increase_output and decrease_output are not read here.
    const CatalogControl& up = control.split_targets[0];
    const CatalogControl& down = control.split_targets[1];
    auto increase = key_action_from_control(up, true);
    if (!increase) {
      LOG_WARN(kTarget, "axis increase output has an invalid key hint",
               {{"control_id", up.id}, {"key_hint", up.key_hint}});
      return;
    }
    // Both hints are parsed before the first insertion, so an axis that is refused leaves no
    // partial entry behind.
    auto decrease = key_action_from_control(down, true);
    if (!decrease) {
      LOG_WARN(kTarget, "axis decrease output has an invalid key hint",
               {{"control_id", down.id}, {"key_hint", down.key_hint}});
      return;
    }
    // The defaults apply only when the catalog gives no value; an explicit 0 is kept.
    map.insert_or_assign(
        control.id, AxisAction{up.id, down.id, *increase, *decrease,
                               control.step_size.value_or(0.1f), control.deadzone.value_or(0.01f)});
    map.insert_or_assign(up.id, *increase);
    map.insert_or_assign(down.id, *decrease);
    // Also visits the first two targets again, which rewrites the same entry for a plain key. The
    // walk is needed for targets beyond the second and for nested ones.
    for (const auto& t : control.split_targets) insert_control(map, t, true);
    return;
  }
  // A control without a usable hint gets no entry and no warning, but its split targets are still
  // visited.
  if (auto action = key_action_from_control(control, split_target)) {
    map.insert_or_assign(control.id, *action);
  }
  for (const auto& t : control.split_targets) insert_control(map, t, true);
}

}  // namespace

KeyboardActionMap action_map_global(const ControlCatalog& catalog) {
  KeyboardActionMap map;
  for (const auto& tab : catalog.tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) insert_control(map, control, false);
    }
  }
  return map;
}

const std::shared_ptr<const KeyboardActionMap>& shared_catalog_action_map() {
  // The language runs this initialisation once even when several threads arrive together, and the
  // map is const from then on.
  static const std::shared_ptr<const KeyboardActionMap> map =
      std::make_shared<const KeyboardActionMap>(action_map_global(control_catalog()));
  return map;
}

KeyboardActionMap ensure_loaded() { return *shared_catalog_action_map(); }

std::optional<AxisActionInfo> lookup_action(const KeyboardActionMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  const auto* axis = std::get_if<AxisAction>(&it->second);
  if (!axis) return std::nullopt;
  // Delay and rate come from the increase side; insert_control builds both sides with the same 750
  // ms and 8 Hz.
  return AxisActionInfo{std::string(id),
                        axis->increase_output,
                        axis->decrease_output,
                        axis->increase.repeat_delay_ms,
                        axis->step_size,
                        axis->deadzone,
                        axis->increase.repeat_rate_hz};
}

// The pointer leads into the map's own entry. Inserting other ids does not move it, but erasing or
// replacing this entry ends its use.
const KeyAction* find_catalog_control(const KeyboardActionMap& map, std::string_view id) {
  auto it = map.find(id);
  if (it == map.end()) return nullptr;
  return std::get_if<KeyAction>(&it->second);
}

std::optional<std::string> resolve_action_id(const KeyboardActionMap& map, std::string_view id) {
  if (map.find(id) == map.end()) return std::nullopt;
  return std::string(id);
}

}  // namespace input_keyboard::action_map
