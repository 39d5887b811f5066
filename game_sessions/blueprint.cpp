/*
 * Keeps a game profile's control list and its optional JSON blueprint in step. The blueprint nests
 * "tabs", "groups" and "controls", and its entries are matched to profile controls by id. Edits in
 * blueprint_edit locate a section, group or entry through the shared lookup functions and write it
 * in place, while sync_blueprint_with_controls carries a whole control list over. The lookups hand
 * out pointers into the JSON tree, which hold only until the array around them grows or is
 * replaced. Refusals come back as invalid-data errors.
 */
#include "game_sessions/blueprint.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/file_names.hpp"
#include "common/unicode.hpp"
#include "game_sessions/endpoints.hpp"
#include "game_sessions/validation.hpp"

namespace game_sessions {

namespace {

using json = nlohmann::json;

Error refusal(std::string message) { return Error::invalid_data(std::move(message)); }

bool blank_text(std::string_view text) { return common::trim_white_space(text).empty(); }

std::string quoted(std::string_view what, std::string_view id, std::string_view tail) {
  return std::string(what) + " '" + std::string(id) + "' " + std::string(tail);
}

// Whether the element is an object whose "id" is exactly this text.
bool has_id(const json& element, std::string_view id) {
  if (!element.is_object()) return false;
  auto it = element.find("id");
  // Only a text id matches: the number 7 is not "7". get_ref compares without copying the string.
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// With duplicate ids the first one wins; null when there is none. The pointer is lost once the
// array grows.
json* first_with_id(json& array, std::string_view id) {
  for (auto& element : array) {
    if (has_id(element, id)) return &element;
  }
  return nullptr;
}

// A section that cannot hold controls: not an object, or its "groups" is no array. Walks over
// every section pass it by and leave it as it is, so one broken section stops no edit.
bool skipped_section(const json& section) {
  if (!section.is_object()) return true;
  auto groups = section.find("groups");
  return groups != section.end() && !groups->is_array();
}

// The object under `key`, created when absent or null.
common::Result<json*, Error> child_object(json& parent, const char* key) {
  // operator[] adds a null for an absent key, so absent and null take the same path. The parent
  // must be an object or null, since operator[] with a key throws on other kinds.
  json& child = parent[key];
  if (child.is_null()) child = json::object();
  if (!child.is_object()) {
    return common::unexpected(
        refusal("blueprint control " + std::string(key) + " must be an object"));
  }
  return &child;
}

json chord_or_null(const std::optional<KeyChord>& chord) {
  return chord ? write_key_chord(*chord) : json(nullptr);
}

// The pointer goes into the profile's vector and must not be kept across an insertion or removal
// there.
GameProfileControl* find_profile_control(GameProfile& profile, std::string_view id) {
  for (auto& control : profile.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

Error control_not_found(std::string_view id) {
  return refusal(quoted("blueprint control", id, "not found"));
}

Error section_not_found(std::string_view id) {
  return refusal(quoted("blueprint section", id, "not found"));
}

// The texts of the "id"s of the blueprint controls listed in the section, read without
// creating anything.
common::Result<std::vector<std::string>, Error> section_control_ids(const json& section) {
  // Stricter than the walks that use skipped_section: a missing "groups" or "controls" array is an
  // error here, because the caller decides from this list which profile controls to delete. Groups
  // and controls that are no objects are still passed over.
  std::vector<std::string> ids;
  auto groups = section.find("groups");
  if (groups == section.end() || !groups->is_array()) {
    return common::unexpected(refusal("control catalog groups missing"));
  }
  for (const auto& group : *groups) {
    if (!group.is_object()) continue;
    auto controls = group.find("controls");
    if (controls == group.end() || !controls->is_array()) {
      return common::unexpected(refusal("control catalog controls missing"));
    }
    for (const auto& control : *controls) {
      if (!control.is_object()) continue;
      auto id = control.find("id");
      if (id != control.end() && id->is_string()) ids.push_back(id->get<std::string>());
    }
  }
  return ids;
}

json new_blueprint_control(const GameProfileControl& control) {
  // Builds the entry for a control that has passed validate_profile_control. An axis becomes a
  // "button_pair" whose "first" is the increase key and "second" the decrease key, each with its
  // own target; a button gets one "output" whose target is the control's id.
  // write_blueprint_control_keys relies on the same layout.
  json out = {{"id", control.id},
              {"name", control.name},
              {"endpoint", control.endpoint ? json(*control.endpoint) : json(nullptr)}};
  auto keyboard = [](json key, const std::string& target) {
    return json{{"kind", "keyboard"}, {"key", std::move(key)}, {"target", target}};
  };
  if (control.control_type == GameProfileControlType::Axis) {
    out["type"] = "button_pair";
    // A validated axis control always has its keys.
    const AxisKeys& keys = control.keys.value();
    out["first"] = keyboard(write_key_chord(keys.increase), keys.increase_target);
    out["second"] = keyboard(write_key_chord(keys.decrease), keys.decrease_target);
  } else {
    out["type"] = "button";
    out["output"] = keyboard(chord_or_null(control.key), control.id);
  }
  return out;
}

}  // namespace

std::string slug_name(std::string_view name) {
  // The first pass maps each character to one output character, the second squeezes the
  // underscores. "Café 9F!" becomes "caf__9f_" and then "caf_9f": the é counts once, through its
  // lead byte, and hyphens stay.
  std::string mapped;
  mapped.reserve(name.size());
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte: its character is mapped
    if (byte >= 'A' && byte <= 'Z') {
      mapped += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-') {
      mapped += ch;
    } else {
      mapped += '_';
    }
  }
  std::string slug;
  std::size_t at = 0;
  while (at < mapped.size()) {
    // Without a further underscore, find gives npos and min turns it into the end of the text, so
    // the last piece is taken and the loop ends.
    const std::size_t end = std::min(mapped.find('_', at), mapped.size());
    // An empty piece comes from a leading, trailing or repeated underscore and adds nothing.
    if (end > at) {
      if (!slug.empty()) slug += '_';
      slug.append(mapped, at, end - at);
    }
    at = end + 1;
  }
  // A name such as "!!!" leaves nothing, and the result must never be empty.
  return slug.empty() ? std::string("game_session") : slug;
}

std::string slug_name(std::string_view name, std::size_t most) {
  // The limit counts characters of the finished slug, not of the name, so squeezed underscores do
  // not use it up.
  return std::string(common::cut_slug(slug_name(name), most));
}

std::string new_blueprint_item_id(std::string_view prefix, std::string_view name,
                                  const common::Clock& clock) {
  const std::string time = std::to_string(clock.now_ms());
  // The 2 stands for the two underscores of the last line. With the prefix "section" and a
  // 13-digit time, 7 + 2 + 13 = 22 characters are taken and the slug gets the rest of
  // kMaxNameCharacters.
  const std::size_t fixed = prefix.size() + 2 + time.size();
  // The sizes are unsigned, so a plain subtraction would wrap to a huge limit when the fixed part
  // is too long; zero is used instead.
  const std::size_t most = kMaxNameCharacters > fixed ? kMaxNameCharacters - fixed : 0;
  // The same prefix and name within one millisecond give the same id, so add_section and
  // add_control still check for an existing one.
  return std::string(prefix) + "_" + slug_name(name, most) + "_" + time;
}

common::Result<json*, Error> blueprint_array(json& object, std::string_view key) {
  const std::string k(key);
  // Null counts as an empty object and an absent key gets an empty array, so this lookup can
  // change the blueprint. A null stored under the key is not absent and is refused.
  if (object.is_null()) object = json::object();
  if (!object.is_object()) {
    return common::unexpected(refusal("blueprint " + k + " must sit in an object"));
  }
  auto it = object.find(k);
  if (it == object.end()) it = object.emplace(k, json::array()).first;
  if (!it->is_array()) return common::unexpected(refusal("blueprint " + k + " must be an array"));
  return &*it;
}

common::Result<json*, Error> find_or_create_group(json& blueprint, std::string_view section_id,
                                                  std::string_view group_id) {
  auto tabs = blueprint_array(blueprint, "tabs");
  if (!tabs) return tabs;
  // Sections are never created here: an unknown section id is an error, while an unknown group id
  // in a known section makes a new group.
  json* section = first_with_id(**tabs, section_id);
  if (!section) return common::unexpected(section_not_found(section_id));
  auto groups = blueprint_array(*section, "groups");
  if (!groups) return groups;
  if (json* group = first_with_id(**groups, group_id)) return group;
  (*groups)->push_back({{"id", group_id},
                        {"name", group_id == "main" ? std::string_view("Main") : group_id},
                        {"controls", json::array()}});
  // Taken after the push_back, which may have moved the other groups of this section.
  return &(*groups)->back();
}

// Has three outcomes: an error for a malformed array on the way, a null pointer when no entry has
// the id, or the first matching entry. Missing "groups" and "controls" arrays are added as it
// walks, so it is not a pure read.
common::Result<json*, Error> find_blueprint_control(json& blueprint, std::string_view control_id) {
  auto tabs = blueprint_array(blueprint, "tabs");
  if (!tabs) return tabs;
  for (auto& section : **tabs) {
    if (skipped_section(section)) continue;
    auto groups = blueprint_array(section, "groups");
    if (!groups) return groups;
    for (auto& group : **groups) {
      if (!group.is_object()) continue;
      auto controls = blueprint_array(group, "controls");
      if (!controls) return controls;
      // Stops at the first match, so whatever is malformed after it is not noticed.
      if (json* found = first_with_id(**controls, control_id)) return found;
    }
  }
  // Spelled out as a json pointer so that the result is a success holding null, which callers must
  // tell apart from an error.
  return static_cast<json*>(nullptr);
}

void write_blueprint_control_endpoint(json& blueprint_control,
                                      const std::optional<std::string>& endpoint) {
  if (endpoint) {
    blueprint_control["endpoint"] = *endpoint;
  } else if (blueprint_control.is_object()) {
    blueprint_control.erase("endpoint");
  }
}

// Touches only the key, and for an axis the targets. Other members of the entry, such as "kind" or
// a button's target, keep what they had.
common::Result<void, Error> write_blueprint_control_keys(json& blueprint_control,
                                                         const GameProfileControl& control) {
  if (control.control_type == GameProfileControlType::Button) {
    auto output = child_object(blueprint_control, "output");
    if (!output) return common::unexpected(std::move(output).error());
    (**output)["key"] = chord_or_null(control.key);
    return {};
  }
  auto first = child_object(blueprint_control, "first");
  if (!first) return common::unexpected(std::move(first).error());
  // The second child is fetched before any key is written, so a wrong kind there is refused first.
  // Adding it leaves the pointer to the first one valid, because nlohmann's json keeps object
  // members in a std::map.
  auto second = child_object(blueprint_control, "second");
  if (!second) return common::unexpected(std::move(second).error());
  const auto& keys = control.keys;
  (**first)["key"] = keys ? write_key_chord(keys->increase) : json(nullptr);
  (**second)["key"] = keys ? write_key_chord(keys->decrease) : json(nullptr);
  // Without keys both chords become null, but the targets already in the blueprint stay.
  if (keys) {
    (**first)["target"] = keys->increase_target;
    (**second)["target"] = keys->decrease_target;
  }
  return {};
}

// The rules depend on the type: a button needs its key, an axis its key pair with two non-blank
// targets. What the other type would use is not looked at, and neither is the endpoint.
// new_blueprint_control depends on the axis rule when it takes the keys.
common::Result<void, Error> validate_profile_control(const GameProfileControl& control) {
  if (blank_text(control.id))
    return common::unexpected(refusal("GameProfileControl id must not be empty"));
  if (blank_text(control.name)) {
    return common::unexpected(refusal("GameProfileControl name must not be empty"));
  }
  if (control.control_type == GameProfileControlType::Button) {
    if (!control.key) {
      return common::unexpected(refusal(quoted("button control", control.id, "must include key")));
    }
    return {};
  }
  if (!control.keys) {
    return common::unexpected(refusal(quoted("axis control", control.id, "must include keys")));
  }
  if (blank_text(control.keys->increase_target)) {
    return common::unexpected(refusal("axis increase target must not be empty"));
  }
  if (blank_text(control.keys->decrease_target)) {
    return common::unexpected(refusal("axis decrease target must not be empty"));
  }
  return {};
}

common::Result<void, Error> reorder_by_ids(json& array, const std::vector<std::string>& ids,
                                           std::string_view kind_word) {
  // The positions of each id, first to last, so that a long list is not searched once per id.
  std::unordered_map<std::string_view, std::vector<std::size_t>> positions;
  // The map's keys are views of the strings inside the array, so nothing may be moved out of it
  // until the last id has been looked up.
  for (std::size_t i = 0; i < array.size(); ++i) {
    const json& element = array[i];
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id != element.end() && id->is_string()) {
      positions[id->get_ref<const std::string&>()].push_back(i);
    }
  }
  // Counts how many elements of each id are already placed, so an id listed twice takes its first
  // and then its second element; listing it more often than it occurs is refused.
  std::unordered_map<std::string_view, std::size_t> used;
  std::vector<bool> moved(array.size(), false);
  std::vector<std::size_t> order;
  order.reserve(array.size());
  for (const auto& id : ids) {
    auto it = positions.find(id);
    std::size_t& next = used[id];
    if (it == positions.end() || next >= it->second.size()) {
      return common::unexpected(refusal(quoted(kind_word, id, "not found")));
    }
    order.push_back(it->second[next]);
    moved[it->second[next]] = true;
    ++next;
  }
  // Elements that were not listed, including those without a text id, follow in their old order:
  // a, b, c with the ids c, a becomes c, a, b.
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!moved[i]) order.push_back(i);
  }
  // Moving starts only after every id was found, so a refusal above leaves the array as it was.
  json result = json::array();
  for (std::size_t i : order) result.push_back(std::move(array[i]));
  array = std::move(result);
  return {};
}

// Creates the blueprint only when there is none; an existing one is returned untouched, even if
// the profile's name has changed since. A profile with a stock id gets a read-only "built_in" one,
// others an editable "user" one.
json& ensure_mapping_blueprint(GameProfile& profile) {
  if (!profile.mapping_blueprint) {
    const bool stock = profile.stock_id.has_value();
    profile.mapping_blueprint = json{{"schemaVersion", 1},   {"id", profile.id.to_string()},
                                     {"name", profile.name}, {"kind", stock ? "built_in" : "user"},
                                     {"readonly", stock},    {"tabs", json::array()}};
  }
  return *profile.mapping_blueprint;
}

common::Result<void, Error> check_endpoint_supported(EndpointCatalogKind catalog,
                                                     const std::optional<std::string>& endpoint) {
  // Having no endpoint is allowed. Below, a lookup that fails is passed on as its own error, apart
  // from a plain "not supported".
  if (!endpoint) return {};
  auto supported = endpoint_supported(catalog, *endpoint);
  if (!supported) return common::unexpected(std::move(supported).error());
  if (!*supported) {
    return common::unexpected(
        refusal(quoted("endpoint", *endpoint, "is not supported by this Game")));
  }
  return {};
}

namespace {

using ControlIndex = std::unordered_map<std::string_view, json*>;

// The blueprint controls by id, the first of each id in the order find_blueprint_control takes
// them, when that lookup could neither fail nor add anything on the way: "tabs" is an array and
// every section and group that is an object holds its "groups" or "controls" array. Writing a
// control's endpoint and keys changes neither the ids nor these arrays, so the index holds for
// a whole sync. Nothing when the lookup has to be asked.
std::optional<ControlIndex> index_blueprint_controls(json& blueprint) {
  if (!blueprint.is_object()) return std::nullopt;
  auto tabs = blueprint.find("tabs");
  if (tabs == blueprint.end() || !tabs->is_array()) return std::nullopt;
  ControlIndex index;
  for (auto& section : *tabs) {
    if (skipped_section(section)) continue;
    auto groups = section.find("groups");
    // find_blueprint_control would add the missing array here, so the index gives up and leaves
    // the work to it.
    if (groups == section.end()) return std::nullopt;
    for (auto& group : *groups) {
      if (!group.is_object()) continue;
      auto controls = group.find("controls");
      if (controls == group.end() || !controls->is_array()) return std::nullopt;
      for (auto& control : *controls) {
        if (!control.is_object()) continue;
        auto id = control.find("id");
        if (id != control.end() && id->is_string()) {
          // emplace keeps the entry already there, so the first of several equal ids wins, as in
          // first_with_id.
          index.emplace(id->get_ref<const std::string&>(), &control);
        }
      }
    }
  }
  return index;
}

}  // namespace

// Writes each control's endpoint and keys into its entry and tells whether the blueprint differed.
// A control without an entry also counts as a difference, but no entry is made for it here.
common::Result<bool, Error> sync_blueprint_with_controls(
    json& blueprint, const std::vector<GameProfileControl>& controls) {
  bool changed = false;
  // One pass over the blueprint instead of one per control.
  const std::optional<ControlIndex> index =
      controls.empty() ? std::nullopt : index_blueprint_controls(blueprint);
  for (const auto& control : controls) {
    json* found = nullptr;
    if (index) {
      auto it = index->find(control.id);
      if (it != index->end()) found = it->second;
    } else {
      // The slow path, taken when the index could not be built: one walk per control, with the
      // errors of that walk.
      auto looked_up = find_blueprint_control(blueprint, control.id);
      if (!looked_up) return common::unexpected(std::move(looked_up).error());
      found = *looked_up;
    }
    if (!found) {
      changed = true;
      continue;
    }
    json& entry = *found;
    // The writes below happen regardless of need, so only a comparison with a copy shows whether
    // they altered anything.
    const json before = entry;
    write_blueprint_control_endpoint(entry, control.endpoint);
    if (auto written = write_blueprint_control_keys(entry, control); !written) {
      return common::unexpected(std::move(written).error());
    }
    if (entry != before) changed = true;
  }
  return changed;
}

namespace blueprint_edit {

common::Result<void, Error> add_section(GameProfile& profile, const BlueprintSectionDraft& draft,
                                        const common::Clock& clock) {
  // An id given in the draft is used as it stands; otherwise one is made from the name and the
  // time.
  const std::string id = draft.id ? *draft.id : new_blueprint_item_id("section", draft.name, clock);
  const std::string_view name = common::trim_white_space(draft.name);
  if (name.empty()) return common::unexpected(refusal("Blueprint section name must not be empty"));
  // The blueprint is created only after the name has been accepted, so a blank name does not leave
  // a new one behind.
  auto tabs = blueprint_array(ensure_mapping_blueprint(profile), "tabs");
  if (!tabs) return common::unexpected(std::move(tabs).error());
  if (first_with_id(**tabs, id)) {
    return common::unexpected(refusal(quoted("blueprint section", id, "already exists")));
  }
  (*tabs)->push_back(
      {{"id", id},
       {"name", name},
       {"groups", json::array({{{"id", "main"}, {"name", "Main"}, {"controls", json::array()}}})}});
  return {};
}

common::Result<void, Error> remove_section(GameProfile& profile, std::string_view section_id) {
  if (profile.mapping_blueprint) {
    auto tabs = blueprint_array(*profile.mapping_blueprint, "tabs");
    if (!tabs) return common::unexpected(std::move(tabs).error());
    if (const json* section = first_with_id(**tabs, section_id)) {
      // The ids have to be read while the section is still in the blueprint. The profile's
      // controls listed in it are deleted along with it, so none stays behind without its entry.
      auto ids = section_control_ids(*section);
      if (!ids) return common::unexpected(std::move(ids).error());
      std::erase_if(profile.controls, [&](const GameProfileControl& control) {
        return std::find(ids->begin(), ids->end(), control.id) != ids->end();
      });
    }
  }
  auto tabs = blueprint_array(ensure_mapping_blueprint(profile), "tabs");
  if (!tabs) return common::unexpected(std::move(tabs).error());
  const std::size_t before = (*tabs)->size();
  json kept = json::array();
  for (auto& section : **tabs) {
    if (!has_id(section, section_id)) kept.push_back(std::move(section));
  }
  if (kept.size() == before) return common::unexpected(section_not_found(section_id));
  **tabs = std::move(kept);
  return {};
}

common::Result<void, Error> reorder_sections(GameProfile& profile,
                                             const std::vector<std::string>& ids) {
  auto tabs = blueprint_array(ensure_mapping_blueprint(profile), "tabs");
  if (!tabs) return common::unexpected(std::move(tabs).error());
  // The list may be partial: sections it leaves out follow the listed ones.
  return reorder_by_ids(**tabs, ids, "section");
}

common::Result<void, Error> add_control(GameProfile& profile, std::string_view section_id,
                                        const std::optional<std::string>& group_id,
                                        const BlueprintControlDraft& draft,
                                        const common::Clock& clock) {
  const std::string id = draft.id ? *draft.id : new_blueprint_item_id("control", draft.name, clock);
  // Uniqueness is checked against the profile's controls, which are what the other edits look ids
  // up in.
  if (find_profile_control(profile, id)) {
    return common::unexpected(refusal(quoted("blueprint control", id, "already exists")));
  }
  GameProfileControl control;
  control.id = id;
  control.name = std::string(common::trim_white_space(draft.name));
  control.control_type = draft.control_type;
  control.endpoint = draft.endpoint;
  control.key = draft.key;
  control.keys = draft.keys;
  control.behavior = draft.behavior;
  // Runs before the blueprint is touched, and guarantees the keys that new_blueprint_control takes
  // from an axis control.
  if (auto valid = validate_profile_control(control); !valid) return valid;
  // A group id not yet in the section creates that group; an unknown section is refused.
  auto group = find_or_create_group(ensure_mapping_blueprint(profile), section_id,
                                    group_id ? std::string_view(*group_id) : "main");
  if (!group) return common::unexpected(std::move(group).error());
  auto controls = blueprint_array(**group, "controls");
  if (!controls) return common::unexpected(std::move(controls).error());
  (*controls)->push_back(new_blueprint_control(control));
  // Comes last: an unknown section is refused before the profile gains a control, and the move
  // empties the object the blueprint entry was built from.
  profile.controls.push_back(std::move(control));
  return {};
}

common::Result<void, Error> remove_control(GameProfile& profile, std::string_view control_id) {
  // The profile's list decides whether the control exists; an entry found only in the blueprint
  // does not count.
  if (std::erase_if(profile.controls, [&](const auto& c) { return c.id == control_id; }) == 0) {
    return common::unexpected(control_not_found(control_id));
  }
  // Without a blueprint there is nothing more to clear, and none is created for a removal.
  if (!profile.mapping_blueprint) return {};
  auto tabs = blueprint_array(*profile.mapping_blueprint, "tabs");
  if (!tabs) return common::unexpected(std::move(tabs).error());
  for (auto& section : **tabs) {
    if (skipped_section(section)) continue;
    auto groups = blueprint_array(section, "groups");
    if (!groups) return common::unexpected(std::move(groups).error());
    for (auto& group : **groups) {
      if (!group.is_object()) continue;
      auto controls = blueprint_array(group, "controls");
      if (!controls) return common::unexpected(std::move(controls).error());
      // Unlike the lookups, which stop at the first match, this walks every group, so repeated
      // entries of the id all go. The array is rebuilt because removing while iterating would
      // disturb the loop.
      json kept = json::array();
      for (auto& entry : **controls) {
        if (!has_id(entry, control_id)) kept.push_back(std::move(entry));
      }
      **controls = std::move(kept);
    }
  }
  return {};
}

common::Result<void, Error> reorder_controls(GameProfile& profile, std::string_view section_id,
                                             const std::optional<std::string>& group_id,
                                             const std::vector<std::string>& ids) {
  // Ordering works within one group only. A group that did not exist is created empty, so any id
  // listed for it is then refused as not found.
  auto group = find_or_create_group(ensure_mapping_blueprint(profile), section_id,
                                    group_id ? std::string_view(*group_id) : "main");
  if (!group) return common::unexpected(std::move(group).error());
  auto controls = blueprint_array(**group, "controls");
  if (!controls) return common::unexpected(std::move(controls).error());
  return reorder_by_ids(**controls, ids, "control");
}

common::Result<void, Error> set_endpoint(GameProfile& profile, std::string_view control_id,
                                         const std::optional<std::string>& endpoint) {
  GameProfileControl* control = find_profile_control(profile, control_id);
  if (!control) return common::unexpected(control_not_found(control_id));
  // An empty value clears the endpoint here and erases it from the blueprint entry below. Whether
  // the game supports the endpoint is not asked; check_endpoint_supported is the separate step for
  // that.
  control->endpoint = endpoint;
  if (!profile.mapping_blueprint) return {};
  auto entry = find_blueprint_control(*profile.mapping_blueprint, control_id);
  if (!entry) return common::unexpected(std::move(entry).error());
  // A null entry means the control is not laid out in the blueprint, which is no error.
  if (*entry) write_blueprint_control_endpoint(**entry, endpoint);
  return {};
}

common::Result<void, Error> set_key_assignment(
    GameProfile& profile, std::string_view control_id, const std::optional<KeyChord>& key,
    const std::optional<KeyboardButtonBehavior>& behavior, const std::optional<AxisKeys>& keys) {
  GameProfileControl* control = find_profile_control(profile, control_id);
  if (!control) return common::unexpected(control_not_found(control_id));
  // All three are replaced together, so a caller who wants to keep one has to pass its current
  // value again.
  control->key = key;
  control->behavior = behavior;
  control->keys = keys;
  if (auto valid = validate_profile_control(*control); !valid) return valid;
  if (!profile.mapping_blueprint) return {};
  auto entry = find_blueprint_control(*profile.mapping_blueprint, control_id);
  if (!entry) return common::unexpected(std::move(entry).error());
  // The control's type picks the members that are written: "output" for a button, "first" and
  // "second" for an axis. The behavior stays in the profile only.
  if (*entry) return write_blueprint_control_keys(**entry, *control);
  return {};
}

}  // namespace blueprint_edit
}  // namespace game_sessions
