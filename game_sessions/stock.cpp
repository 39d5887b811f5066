#include "game_sessions/stock.hpp"

#include <array>
#include <utility>

#include "common/unicode.hpp"
#include "input_keyboard/control_catalog.hpp"

namespace game_sessions {

const nlohmann::json& control_catalog() {
  static const nlohmann::json catalog =
      nlohmann::json::parse(input_keyboard::action_map::control_catalog_text());
  return catalog;
}

std::string german_key_label(std::string_view alternative) {
  static constexpr std::array<std::pair<char, std::string_view>, 8> kLabels = {{
      {'\'', "\u00C4"},
      {'-', "\u00DF"},
      {';', "\u00D6"},
      {'=', "\u00B4"},
      {'[', "\u00DC"},
      {'\\', "#"},
      {']', "+"},
      {'`', "^"},
  }};
  const std::string_view t = common::trim_white_space(alternative);
  if (t.size() == 1) {
    for (const auto& [us, de] : kLabels) {
      if (t.front() == us) return std::string(de);
    }
  }
  return std::string(t);
}

namespace {
constexpr std::string_view kAlternatives = " / ";
}  // namespace

std::string localize_key_hint(std::string_view hint, bool german_layout) {
  if (!german_layout) return std::string(hint);
  std::string out;
  for (;;) {
    const std::size_t at = hint.find(kAlternatives);
    out += german_key_label(hint.substr(0, at));
    if (at == std::string_view::npos) break;
    out += kAlternatives;
    hint.remove_prefix(at + kAlternatives.size());
  }
  return out;
}

common::Result<KeyChord, Error> key_chord_from_hint(std::string_view hint) {
  const std::string_view first = common::trim_white_space(hint.substr(0, hint.find(kAlternatives)));
  auto chord = input_keyboard::parse_key_hint(first);
  if (!chord) {
    return common::unexpected(Error::invalid_data("invalid keyboard chord '" + std::string(first) +
                                                  "': " + chord.error().message()));
  }
  return KeyChord::from_keyboard(*chord);
}

namespace stock {

namespace {

Error missing(std::string_view member) {
  return Error::invalid_data("control catalog " + std::string(member) + " missing");
}

// The member when it is a text.
const std::string* text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const nlohmann::json* array_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return nullptr;
  return &*it;
}

common::Result<KeyChord, Error> hint_chord(const nlohmann::json& record, bool german_layout) {
  const std::string* hint = text_member(record, "key_hint");
  if (!hint) return common::unexpected(missing("key_hint"));
  return key_chord_from_hint(localize_key_hint(*hint, german_layout));
}

nlohmann::json keyboard_output(const KeyChord& chord, const std::string& target) {
  return nlohmann::json{{"kind", "keyboard"}, {"key", write_key_chord(chord)}, {"target", target}};
}

common::Result<nlohmann::json, Error> split_output(const nlohmann::json& entry,
                                                   bool german_layout) {
  auto chord = hint_chord(entry, german_layout);
  if (!chord) return common::unexpected(std::move(chord).error());
  const std::string* id = text_member(entry, "id");
  if (!id) return common::unexpected(missing("id"));
  return keyboard_output(*chord, *id);
}

// Walks `member` of `record` with `step`, then takes the record's id and name.
template <class Step>
common::Result<nlohmann::json, Error> walk(const nlohmann::json& record, const char* member,
                                           Step step) {
  const nlohmann::json* items = array_member(record, member);
  if (!items) return common::unexpected(missing(member));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : *items) {
    auto value = step(item);
    if (!value) return value;
    out.push_back(std::move(*value));
  }
  const std::string* id = text_member(record, "id");
  if (!id) return common::unexpected(missing("id"));
  const std::string* name = text_member(record, "name");
  if (!name) return common::unexpected(missing("name"));
  return nlohmann::json{{"id", *id}, {"name", *name}, {member, std::move(out)}};
}

}  // namespace

bool tab_belongs_to_game(GameSessionKind kind, std::string_view tab_id) {
  static constexpr std::array<std::pair<GameSessionKind, std::string_view>, 6> kTabs = {{
      {GameSessionKind::RunningTrain, "running_train"},
      {GameSessionKind::SimRail, "simrail"},
      {GameSessionKind::DerailValley, "derail_valley"},
      {GameSessionKind::TrainSimulatorClassic, "train_simulator_classic"},
      {GameSessionKind::Run8, "run8"},
      {GameSessionKind::OpenRails, "open_rails"},
  }};
  if (kind == GameSessionKind::Tsw6) {
    for (const auto& [game, id] : kTabs) {
      if (id == tab_id) return false;
    }
    return true;
  }
  for (const auto& [game, id] : kTabs) {
    if (game == kind) return id == tab_id;
  }
  return false;
}

common::Result<nlohmann::json, Error> blueprint_control_from_catalog(const nlohmann::json& control,
                                                                     bool german_layout) {
  const std::string* id = text_member(control, "id");
  if (!id) return common::unexpected(missing("id"));
  const std::string* name = text_member(control, "name");
  if (!name) return common::unexpected(missing("name"));
  // The control's own hint must read even when its split targets carry the keys.
  auto own = hint_chord(control, german_layout);
  if (!own) return common::unexpected(std::move(own).error());
  const nlohmann::json* split = array_member(control, "split_targets");
  if (!split || split->size() < 2) {
    return nlohmann::json{
        {"id", *id}, {"type", "button"}, {"name", *name}, {"output", keyboard_output(*own, *id)}};
  }
  auto first = split_output((*split)[0], german_layout);
  if (!first) return first;
  auto second = split_output((*split)[1], german_layout);
  if (!second) return second;
  return nlohmann::json{{"id", *id},
                        {"type", "button_pair"},
                        {"name", *name},
                        {"first", std::move(*first)},
                        {"second", std::move(*second)}};
}

common::Result<nlohmann::json, Error> blueprint_group_from_catalog(const nlohmann::json& group,
                                                                   bool german_layout) {
  return walk(group, "controls", [german_layout](const nlohmann::json& control) {
    return blueprint_control_from_catalog(control, german_layout);
  });
}

common::Result<nlohmann::json, Error> blueprint_section_from_catalog(const nlohmann::json& tab,
                                                                     bool german_layout) {
  return walk(tab, "groups", [german_layout](const nlohmann::json& group) {
    return blueprint_group_from_catalog(group, german_layout);
  });
}

common::Result<nlohmann::json, Error> blueprint_sections_from_catalog(const nlohmann::json& tabs,
                                                                      GameSessionKind kind,
                                                                      bool german_layout) {
  nlohmann::json sections = nlohmann::json::array();
  if (!tabs.is_array()) return sections;
  for (const auto& tab : tabs) {
    const std::string* id = text_member(tab, "id");
    if (!tab_belongs_to_game(kind, id ? std::string_view(*id) : std::string_view())) continue;
    auto section = blueprint_section_from_catalog(tab, german_layout);
    if (!section) return section;
    sections.push_back(std::move(*section));
  }
  return sections;
}

}  // namespace stock
}  // namespace game_sessions
