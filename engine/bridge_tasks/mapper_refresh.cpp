/*
 * Turns stored bindings into compiled mapper sets and installs them together with the dispatcher's
 * keyboard map. Two refresh paths share the same steps: convert the bindings, build the index of
 * names they may resolve to, compile, hot-swap the mapper, then hand over the keyboard map. One
 * path starts from a session game profile and its own keys, the other from the active hardware
 * layout and the catalog's keys. Steps that return an error run before the swap, so a failure
 * leaves the old state in place. The remaining functions pick a start-up layout and make action
 * ids readable.
 */
#include "engine/bridge_tasks/mapper_refresh.hpp"

#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "codec/codec.hpp"
#include "common/unicode.hpp"
#include "dispatcher/dispatcher.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "logging/logging.hpp"
#include "profiles/library.hpp"

namespace engine::bridge_tasks {

namespace {

namespace am = input_keyboard::action_map;

// A slash marks an alias text as an endpoint path rather than an action name.
bool has_slash(std::string_view text) { return text.find('/') != std::string_view::npos; }

// Walks the split targets even when the control itself is not in the action map, so a split target
// can be indexed without its parent.
void add_catalog_control(TargetIndex& index, const am::CatalogControl& control,
                         const KeyboardActionMap& actions) {
  if (actions.contains(control.id)) index.insert_or_assign(control.id, control.id);
  for (const auto& split : control.split_targets) add_catalog_control(index, split, actions);
}

// Held with no other lock; the dispatcher takes its own inside.
runtime::Task<void> hot_swap(const engine::core::AsyncMutex<mapper::Mapper>& mapper,
                             mapper::profile::CompiledBindingSet set) {
  // An empty mapper handle makes the swap a no-op, and the refresh still goes on to the
  // dispatcher.
  if (!mapper) co_return;
  // The guard lives until the coroutine ends, so the set is replaced entirely under the lock and
  // the lock is free again when the caller resumes.
  auto guard = co_await mapper->mutex.lock();
  mapper->value.hot_swap(std::move(set));
}

void install_keyboard_map(const std::shared_ptr<dispatcher::Dispatcher>& dispatcher,
                          std::shared_ptr<const KeyboardActionMap> actions) {
  if (dispatcher) dispatcher->set_keyboard_output_map(std::move(actions));
}

}  // namespace

TargetIndex catalog_target_index(const KeyboardActionMap& actions) {
  TargetIndex index;
  for (const auto& tab : am::control_catalog().tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) add_catalog_control(index, control, actions);
    }
  }
  return index;
}

TargetIndex catalog_target_index() {
  return catalog_target_index(*am::shared_catalog_action_map());
}

void add_loco_specific_targets(TargetIndex& index, const std::optional<std::string>& object_class) {
  if (object_class && object_class->find("RVM_MITT_OBB_1020") != std::string::npos) {
    // Overwrites the catalog's "power" -> "power", so this has to run after the catalog names are
    // in the index.
    index.insert_or_assign("power", "tap_changer");
  }
}

// A plain text alias and a full alias follow separate rules, and an alias that fits none of them
// is left out of the result, so it cannot hide a catalog entry of the same name.
AliasMap profile_alias_map(const profiles::Profile& profile, const KeyboardActionMap& actions) {
  AliasMap out;
  for (const auto& [name, value] : profile.aliases) {
    const bool named_action = actions.contains(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      // With the alias "horn", the text "horn_low" gives "horn" -> "horn_low". A text such as
      // "Horn/Low" gives "horn" -> "horn" if that action exists, and otherwise no entry.
      if (!has_slash(*text)) {
        out.insert_or_assign(name, *text);
      } else if (named_action) {
        out.insert_or_assign(name, name);
      }
      continue;
    }
    const auto& full = std::get<profiles::alias_value::Full>(value);
    // An explicit action wins over both the alias's own name and the fallback, and is taken as it
    // stands, without the slash test.
    if (full.action) {
      out.insert_or_assign(name, *full.action);
    } else if (named_action) {
      out.insert_or_assign(name, name);
    } else if (full.fallback && !has_slash(*full.fallback)) {
      out.insert_or_assign(name, *full.fallback);
    }
  }
  return out;
}

AliasMap profile_alias_map(const profiles::Profile& profile) {
  return profile_alias_map(profile, *am::shared_catalog_action_map());
}

mapper::mode::CompiledMode convert_binding_mode(const profiles::Binding& binding,
                                                const KeyboardActionMap& actions) {
  std::optional<mapper::mode::KeyPair> keys;
  // Only spring mode looks up keys. When the target has no axis entry, keys stays empty and
  // compile_mode has to settle them from the binding.
  if (std::holds_alternative<profiles::binding_mode::SpringMode>(binding.mode)) {
    if (auto axis = am::lookup_action(actions, binding.target)) {
      keys =
          mapper::mode::KeyPair{std::move(axis->increase_output), std::move(axis->decrease_output)};
    }
  }
  return mapper::mode::compile_mode(binding, keys);
}

namespace {

// One stored binding as the mapper takes it; `position` is its 1-based place in the list.
template <class Control>
MapperBinding to_definition(const profiles::Binding& binding, std::uint32_t position,
                            const std::unordered_map<std::string_view, const Control*>& controls,
                            const KeyboardActionMap& actions) {
  MapperBinding def;
  def.source = binding.source;
  // This name is used twice: to find the profile control below and, later, to resolve the binding
  // against the target index.
  def.canonical = binding.control.value_or(binding.target);
  def.modified = binding.modified;
  // A binding whose control is not listed in the profile is still converted, only without an
  // endpoint from here.
  if (auto found = controls.find(def.canonical); found != controls.end()) {
    def.endpoint = found->second->endpoint;
  }
  def.mode = convert_binding_mode(binding, actions);
  // The position counts all bindings, also those with an id of their own: the third binding
  // without a stored id gets 3 whatever the first two carry.
  def.id = binding.id.value_or(position);
  def.sensitivity = binding.sensitivity;
  def.accumulation_rate = binding.accumulation_rate;
  def.priority = binding.priority;
  def.output_mode = binding.output_mode;
  return def;
}

// A later control with the same id replaces an earlier one.
template <class Control>
std::unordered_map<std::string_view, const Control*> controls_by_id(
    const std::vector<Control>& list) {
  // Keys are views of the control ids and values point into the list, so the list must outlive the
  // map and must not be changed or moved while the map is in use.
  std::unordered_map<std::string_view, const Control*> controls;
  for (const auto& control : list) controls.insert_or_assign(control.id, &control);
  return controls;
}

am::KeyAction key_output(const game_sessions::KeyChord& chord,
                         input_keyboard::KeyboardButtonBehavior behavior) {
  am::KeyAction out;
  for (auto code : chord.modifiers) out.chord.modifiers.push_back(code);
  out.chord.code = chord.code;
  // The repeat timing is filled in for every behavior, Tap included: the delay is 750 ms, and 8 Hz
  // means one repeat each 125 ms.
  out.repeat_delay_ms = 750;
  out.repeat_rate_hz = 8.0f;
  out.behavior = behavior;
  return out;
}

}  // namespace

std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile,
                                                    const KeyboardActionMap& actions) {
  const auto controls = controls_by_id(profile.controls);
  std::vector<MapperBinding> out;
  out.reserve(profile.bindings.size());
  std::uint32_t position = 0;
  for (const auto& binding : profile.bindings) {
    out.push_back(to_definition(binding, ++position, controls, actions));
  }
  return out;
}

common::Result<std::vector<MapperBinding>, std::string> convert_game_profile_bindings(
    const game_sessions::GameProfile& profile, const KeyboardActionMap& actions) {
  std::vector<profiles::Binding> stored;
  // Stays null when the value is neither an array nor an object with a "bindings" member; the
  // function then succeeds with an empty list.
  const nlohmann::json* list = nullptr;
  if (profile.bindings.is_array()) {
    list = &profile.bindings;
  } else if (profile.bindings.is_object()) {
    if (auto member = profile.bindings.find("bindings"); member != profile.bindings.end()) {
      list = &*member;
    }
  }
  if (list) {
    auto read = codec::from_json<std::vector<profiles::Binding>>(*list);
    // A decoding error ends the whole conversion, so the caller gets no partly read list.
    if (!read) return common::unexpected(read.error().to_string());
    stored = std::move(*read);
  }

  const auto controls = controls_by_id(profile.controls);
  std::vector<MapperBinding> out;
  out.reserve(stored.size());
  std::uint32_t position = 0;
  for (const auto& binding : stored) {
    MapperBinding def = to_definition(binding, ++position, controls, actions);
    auto found = controls.find(def.canonical);
    auto* spring = std::get_if<mapper::mode::compiled::SpringMode>(&def.mode);
    // to_definition has filled the spring keys from the action map it was given. A session control
    // brings its own targets, which replace them; a control without keys, or a binding that
    // matches no control, keeps what it had.
    if (spring && found != controls.end() && found->second->keys) {
      spring->increase_key = found->second->keys->increase_target;
      spring->decrease_key = found->second->keys->decrease_target;
    }
    out.push_back(std::move(def));
  }
  return out;
}

// Maps names to names only; the chords behind them come from game_profile_keyboard_outputs, which
// stores its entries under the same control ids and target names.
TargetIndex build_target_index(const game_sessions::GameProfile& profile) {
  TargetIndex index;
  for (const auto& control : profile.controls) {
    index.insert_or_assign(control.id, control.id);
    if (!control.keys) continue;
    const auto& keys = *control.keys;
    index.insert_or_assign(keys.increase_target, keys.increase_target);
    index.insert_or_assign(keys.decrease_target, keys.decrease_target);
    // For a control "throttle" with the targets "thr_up" and "thr_dn", the index now holds
    // "throttle", "thr_up" and "thr_dn" naming themselves, and gains "throttle_increase" ->
    // "thr_up" and "throttle_decrease" -> "thr_dn". On a name clash the later insertion wins.
    index.insert_or_assign(control.id + "_increase", keys.increase_target);
    index.insert_or_assign(control.id + "_decrease", keys.decrease_target);
  }
  return index;
}

common::Result<KeyboardActionMap, std::string> game_profile_keyboard_outputs(
    const game_sessions::GameProfile& profile) {
  using input_keyboard::KeyboardButtonBehavior;
  KeyboardActionMap map;
  for (const auto& control : profile.controls) {
    // Anything that is not a button is handled as an axis below and therefore needs a pair of
    // chords.
    if (control.control_type == game_sessions::GameProfileControlType::Button) {
      if (!control.key) {
        return common::unexpected("button control '" + control.id + "' has no keyboard chord");
      }
      // A button without a stored behavior is tapped.
      map.insert_or_assign(
          control.id,
          key_output(*control.key, control.behavior.value_or(KeyboardButtonBehavior::Tap)));
      continue;
    }
    if (!control.keys) {
      return common::unexpected("axis control '" + control.id + "' has no keyboard chords");
    }
    const auto& keys = *control.keys;
    am::AxisAction axis;
    axis.increase_output = keys.increase_target;
    axis.decrease_output = keys.decrease_target;
    axis.increase = key_output(keys.increase, KeyboardButtonBehavior::Repeat);
    axis.decrease = key_output(keys.decrease, KeyboardButtonBehavior::Repeat);
    axis.step_size = keys.step_size;
    axis.deadzone = keys.deadzone;
    // The axis is copied, not moved, because the next two lines still read its key actions. The
    // control id leads to the whole axis and each target name to a single key action, so a binding
    // can address either one.
    map.insert_or_assign(control.id, axis);
    map.insert_or_assign(keys.increase_target, axis.increase);
    map.insert_or_assign(keys.decrease_target, axis.decrease);
  }
  return map;
}

TargetIndex layout_target_index(const profiles::Profile& profile, const KeyboardActionMap& actions,
                                const std::optional<std::string>& object_class) {
  TargetIndex index = catalog_target_index(actions);
  add_loco_specific_targets(index, object_class);
  // The alias map is a temporary that lives as long as the loop, so its action names can be moved
  // out; the alias names are const map keys and are copied. Coming last, an alias replaces a
  // catalog or train-specific entry of the same name.
  for (auto& [name, action] : profile_alias_map(profile, actions)) {
    index.insert_or_assign(name, std::move(action));
  }
  return index;
}

EmergencyBrakeTarget emergency_brake_target() {
  return {"emergency_brake", "EmergencyBrake", false};
}

runtime::Task<common::Result<void, std::string>> refresh_mapper_for_profile(
    engine::core::AsyncMutex<mapper::Mapper> mapper,
    std::shared_ptr<dispatcher::Dispatcher> dispatcher, game_sessions::GameProfile profile) {
  auto definitions = convert_game_profile_bindings(profile, *am::shared_catalog_action_map());
  if (!definitions) co_return common::unexpected(std::move(definitions.error()));
  const TargetIndex index = build_target_index(profile);
  // A session game profile is compiled with the single release brake off; only a hardware layout
  // passes its own feature flag.
  auto compiled = mapper::profile::compile_bindings(*definitions, index, false);
  // Built before the swap, so that a control without keys leaves mapper and dispatcher on the
  // same old set.
  auto outputs = game_profile_keyboard_outputs(profile);
  if (!outputs) co_return common::unexpected(std::move(outputs.error()));
  // From here on nothing returns an error. The mapper's lock is released before the dispatcher
  // gets its map.
  co_await hot_swap(mapper, std::move(compiled));
  install_keyboard_map(dispatcher, std::make_shared<const KeyboardActionMap>(std::move(*outputs)));
  co_return common::Result<void, std::string>{};
}

std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile) {
  return convert_profile_bindings(profile, *am::shared_catalog_action_map());
}

// GCC 12 takes Asio's aligned frame allocator, once inlined into this coroutine, for a
// mismatched new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
runtime::Task<common::Result<void, engine::core::Error>> refresh_mapper_for_active_layout(
    std::optional<std::string> object_class,
    std::optional<tsw_discovery::service::DiscoveryResult> snapshot,
    std::shared_ptr<profiles::library::ProfileLibrary> library,
    engine::core::AsyncMutex<mapper::Mapper> mapper,
    std::shared_ptr<dispatcher::Dispatcher> dispatcher) {
  // A null library counts as having no active layout, so the library pointer is known to be set
  // past the next check.
  const std::optional<common::Uuid> layout_id =
      library ? library->get_active_hardware_layout_id() : std::nullopt;

  // Having no layout is a success: the empty set clears bindings left from an earlier layout, and
  // the dispatcher returns to the catalog's keys, which also replaces a session profile's map.
  if (!layout_id) {
    co_await hot_swap(mapper, mapper::profile::CompiledBindingSet{});
    install_keyboard_map(dispatcher, am::shared_catalog_action_map());
    co_return common::Result<void, engine::core::Error>{};
  }

  auto loaded = library->load_profile(*layout_id);
  if (!loaded) {
    const auto& e = loaded.error();
    co_return common::unexpected(engine::core::Error::profile({e.to_string(), e.debug()}));
  }
  const profiles::Profile& profile = *loaded;

  // The snapshot only fills in a missing object class. If both are absent, the index gets no
  // train-specific entry.
  if (!object_class && snapshot) object_class = snapshot->object_class;
  snapshot.reset();  // a whole node tree; not needed past this point

  // The catalog's one map serves the index, the aliases, the spring keys and the dispatcher.
  const auto& actions = am::shared_catalog_action_map();
  const TargetIndex index = layout_target_index(profile, *actions, object_class);

  const bool single_release_brake = profile.feature_flags.single_release_brake;
  const auto definitions = convert_profile_bindings(profile, *actions);
  auto compiled = mapper::profile::compile_bindings(definitions, index, single_release_brake);

  // The counts are taken before the compiled set is moved into the swap.
  const std::size_t layout_count = definitions.size();
  const std::size_t resolved_count = compiled.bindings.size();
  // The sizes are unsigned, so the comparison keeps the difference from wrapping: 12 bindings with
  // 10 compiled give 2 dropped, while 10 with 12 compiled give 0.
  const std::size_t dropped_count =
      layout_count > resolved_count ? layout_count - resolved_count : 0;
  const std::string layout_text = layout_id->to_string();

  // The alias_count field is the size of the whole target index, so it includes the catalog names
  // as well as the profile's aliases.
  LOG_INFO(kLogTarget, "refreshed mapper for active layout",
           {{"layout_id", layout_text},
            {"layout_name", profile.name},
            {"object_class", object_class.value_or(std::string())},
            {"alias_count", index.size()},
            {"layout_binding_count", layout_count},
            {"resolved_binding_count", resolved_count},
            {"dropped_binding_count", dropped_count},
            {"single_release_brake", single_release_brake}});
  // Unresolved bindings are only reported; the ones that did resolve are still installed.
  if (dropped_count > 0) {
    LOG_WARN(kLogTarget, "some bindings were not resolved for the active layout",
             {{"layout_id", layout_text}, {"dropped_binding_count", dropped_count}});
  }

  co_await hot_swap(mapper, std::move(compiled));
  install_keyboard_map(dispatcher, actions);
  co_return common::Result<void, engine::core::Error>{};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes pass as single units.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller must pass an index inside the text. The return value is at least 1, which keeps a
  // scanning loop moving.
  auto c = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length. A stray continuation byte or an invalid lead
  // byte falls through to 1.
  std::size_t len = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 1;
  // A sequence cut off by the end of the text is read as a single byte, so the loop below never
  // reads past the end.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For C3 A9 that gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Drops the bits gathered so far and consumes only the lead byte, so the byte that broke the
      // sequence is decoded afresh on the next call.
      cp = c;
      return 1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

}  // namespace

std::optional<common::Uuid> pick_startup_layout(
    const std::vector<LayoutCandidate>& entries,
    const std::function<bool(const common::Uuid&)>& usable) {
  const LayoutCandidate* best = nullptr;
  for (const auto& e : entries) {
    // Filtering comes before the time comparison, so a newer entry that does not qualify cannot
    // hide an older one that does.
    if (!usable(e.id)) continue;
    // ">=" so that on equal times the later entry in the index wins.
    if (best == nullptr || e.modified_at >= best->modified_at) best = &e;
  }
  if (best == nullptr) return std::nullopt;
  return best->id;
}

std::string humanize_action_id(std::string_view action_id) {
  std::string spaced(action_id);
  for (char& c : spaced)
    if (c == '_') c = ' ';

  std::string out;
  std::string_view s = spaced;
  std::size_t i = 0;
  // A space is written only when a further word begins, so leading, doubled and trailing
  // underscores leave no trace: "_horn__low_" becomes "Horn Low".
  bool in_word = false;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = next_code_point(s, i, cp);
    if (common::is_white_space(cp)) {
      in_word = false;
    } else {
      if (!in_word) {
        if (!out.empty()) out.push_back(' ');
        // The whole byte sequence is upper-cased, not just its first byte, and the result may
        // differ in length. The rest of the word is copied unchanged, so capitals inside it stay.
        out += common::to_upper(s.substr(i, len));
        in_word = true;
      } else {
        out.append(s.substr(i, len));
      }
    }
    i += len;
  }
  return out;
}

bool usable_layout(const profiles::library::ProfileLibrary& library, const common::Uuid& id) {
  auto profile = library.load_profile(id);
  // The failed load is tested first, since the bindings can only be read from a loaded profile.
  return profile && !profile->bindings.empty();
}

std::optional<common::Uuid> pick_startup_layout(const profiles::library::ProfileLibrary& library) {
  std::vector<LayoutCandidate> entries;
  for (const auto& entry : library.list_profiles())
    entries.push_back({entry.id, entry.modified_at});
  // The check runs for every listed entry, so one pick loads each listed profile once.
  return pick_startup_layout(entries,
                             [&](const common::Uuid& id) { return usable_layout(library, id); });
}

}  // namespace engine::bridge_tasks
