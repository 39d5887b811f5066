/*
 * Turns the keyboard action map into sorted, labelled JSON rows and reports on the key sender in
 * use. The row list draws its names from the control catalog and its key labels from the layout in
 * the settings, read under their lock. The health answer first picks a sender from the dispatcher,
 * then works on a copy of it.
 */
#include "engine/commands/diagnostics/keyboard.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/settings/settings.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/key_codes.hpp"

namespace engine::commands::diagnostics {

namespace {

namespace am = input_keyboard::action_map;

std::string_view kind_name(input_keyboard::KeyboardButtonBehavior behavior) {
  switch (behavior) {
    case input_keyboard::KeyboardButtonBehavior::Tap:
      return "TapKey";
    case input_keyboard::KeyboardButtonBehavior::Hold:
      return "HoldKey";
    case input_keyboard::KeyboardButtonBehavior::Repeat:
      return "RepeatKey";
  }
  // A value matching none of the cases counts as a tap. With no default label, a compiler that
  // checks switches can point out an enumerator left unhandled.
  return "TapKey";
}

struct Row {
  std::string id;
  std::string display_name;
  // Borrowed from the action map, so a row must not outlive the map it was built from.
  const am::KeyAction* action = nullptr;
};

}  // namespace

// The first match in catalog order wins, and a control is compared before its own split targets.
// Only an id found nowhere in the catalog gets a name made from its words.
std::string action_display_name(const am::ControlCatalog& catalog, std::string_view id) {
  for (const auto& tab : catalog.tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) {
        if (control.id == id) return control.name;
        for (const auto& split : control.split_targets) {
          if (split.id == id) return split.name;
        }
      }
    }
  }
  std::string name;
  bool word_start = true;
  for (char c : id) {
    if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      word_start = true;
      continue;
    }
    // The space is added when the next word begins, not at the separator, so leading, trailing and
    // doubled separators leave no stray blanks: "_cab__light" gives "Cab Light". Letters after the
    // first keep their case.
    if (word_start && !name.empty()) name.push_back(' ');
    // toupper is undefined for negative values other than EOF, which a plain char can hold for a
    // non-ASCII byte, hence the unsigned cast.
    name.push_back(word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    word_start = false;
  }
  return name;
}

std::string keyboard_action_list_json(const am::KeyboardActionMap& map,
                                      const am::ControlCatalog& catalog, bool german_layout) {
  std::vector<Row> rows;
  for (const auto& [id, entry] : map) {
    const auto* key = std::get_if<am::KeyAction>(&entry);
    if (key == nullptr) continue;  // an axis pairs two actions listed on their own
    rows.push_back({id, action_display_name(catalog, id), key});
  }
  // One group for all, so the display name orders them.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.display_name < b.display_name; });
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    nlohmann::ordered_json modifiers = nlohmann::ordered_json::array();
    for (auto code : r.action->chord.modifiers) {
      modifiers.push_back(input_keyboard::key_display_name(code, german_layout));
    }
    out.push_back(
        {{"id", r.id},
         {"display_name", r.display_name},
         {"group", "Controls"},
         {"kind", kind_name(r.action->behavior)},
         {"primary_key", input_keyboard::key_display_name(r.action->chord.code, german_layout)},
         {"modifier_keys", std::move(modifiers)}});
  }
  // Compact output; the replace handler swaps invalid UTF-8 for U+FFFD, where the default handler
  // would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Answer> get_keyboard_action_list(DiagnosticsCommandParts e) {
  std::string layout;
  {
    // The layout is copied so that the read lock ends with this block and isn't held while the
    // rows are built.
    auto guard = co_await e.settings->lock.read();
    layout = e.settings->value.input.keyboard_layout;
  }
  const auto& catalog = am::control_catalog();
  co_return keyboard_action_list_json(am::action_map_global(catalog), catalog,
                                      input_keyboard::is_german_layout(layout));
}

std::optional<input_keyboard::sender::KeySender> keyboard_sender_in_force(
    const dispatcher::Dispatcher& d) {
  // Points at the dispatcher's own holder, which may be empty; that is why it is tested before the
  // second dereference.
  const auto* sender = &d.primary_sender();
  if (d.output_target() == dispatcher::OutputTarget::Tsw6SendInput && d.send_input_sender())
    sender = &d.send_input_sender();
  if (!*sender) return std::nullopt;
  return **sender;
}

runtime::Task<Answer> get_keyboard_output_health(DiagnosticsCommandParts e) {
  auto sender = keyboard_sender_in_force(*e.dispatcher);
  // A sender without an injector also answers null, as there is nothing whose health could be
  // asked.
  if (!sender || !sender->injector) co_return null_answer();
  const auto health = input_keyboard::sender::keyboard_output_health(*sender);
  co_return input_keyboard::sender::to_json(health).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
}

}  // namespace engine::commands::diagnostics
