/*
 * Turns the active layout of the profile library into what the mapper and the dispatcher run on. A
 * refresh loads the profile, builds an index from control and alias names to action names,
 * converts the bindings, compiles them against that index and swaps the result into the mapper
 * under its mutex. The index is filled in layers, catalog first, then the locomotive's override,
 * then the profile's aliases, and a later layer replaces an equal name. The end of the file picks
 * a layout for startup, using whether a profile loads and has bindings as the test.
 */
#include "engine/commands/output.hpp"

#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "dispatcher/dispatcher.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "logging/logging.hpp"
#include "profiles/library.hpp"

namespace engine::commands::output {

namespace {

namespace am = input_keyboard::action_map;

bool has_slash(std::string_view text) { return text.find('/') != std::string_view::npos; }

// Maps a control's id to itself, but only if the action map knows that id. The split targets are
// visited even when the parent was left out, so a control without an action of its own can still
// contribute its parts.
void add_catalog_control(TargetIndex& index, const am::CatalogControl& control,
                         const KeyboardActionMap& actions) {
  if (actions.contains(control.id)) index.insert_or_assign(control.id, control.id);
  for (const auto& split : control.split_targets) add_catalog_control(index, split, actions);
}

// Held with no other lock; the dispatcher takes its own inside.
runtime::Task<void> hot_swap(const engine::AsyncMutex<mapper::Mapper>& mapper,
                             mapper::profile::CompiledBindingSet set) {
  // Without a mapper the compiled set is simply dropped and the refresh carries on.
  if (!mapper) co_return;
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

// Matches a substring, so text around the class name does not matter. This has to run after the
// catalog layer, because it replaces the "power" entry there: a binding to "power" then resolves
// to "tap_changer" on this locomotive.
void add_loco_specific_targets(TargetIndex& index, const std::optional<std::string>& object_class) {
  if (object_class && object_class->find("RVM_MITT_OBB_1020") != std::string::npos) {
    index.insert_or_assign("power", "tap_changer");
  }
}

// Reduces each alias to one action name. Text with a slash is never used as an action name; such
// an alias survives only if its own name is an action, and then maps to itself. For example,
// "horn" = "bell" gives horn -> bell, while "horn" = "a/b" gives horn -> horn if "horn" is an
// action and no entry otherwise.
AliasMap profile_alias_map(const profiles::Profile& profile, const KeyboardActionMap& actions) {
  AliasMap out;
  for (const auto& [name, value] : profile.aliases) {
    const bool named_action = actions.contains(name);
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (!has_slash(*text)) {
        out.insert_or_assign(name, *text);
      } else if (named_action) {
        out.insert_or_assign(name, name);
      }
      continue;
    }
    // std::get throws for another alternative, so a new kind of alias value needs its own branch
    // before this line.
    const auto& full = std::get<profiles::alias_value::Full>(value);
    // The order decides: an explicit action wins, then the alias's own name if it is an action,
    // and the fallback comes last and only without a slash. An alias that meets none of these is
    // left out.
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
  // Only spring mode is given a key pair, taken from the increase and decrease outputs of the
  // target's action. If the target is not in the action map, keys stays empty and compile_mode
  // receives it that way.
  if (std::holds_alternative<profiles::binding_mode::SpringMode>(binding.mode)) {
    if (auto axis = am::lookup_action(actions, binding.target)) {
      keys =
          mapper::mode::KeyPair{std::move(axis->increase_output), std::move(axis->decrease_output)};
    }
  }
  return mapper::mode::compile_mode(binding, keys);
}

std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile,
                                                    const KeyboardActionMap& actions) {
  // A later control with the same id replaces an earlier one.
  std::unordered_map<std::string_view, const profiles::ProfileControl*> controls;
  // The map borrows both the id text and the control from the profile, so the profile must not
  // change while the bindings are being converted.
  for (const auto& control : profile.controls) controls.insert_or_assign(control.id, &control);

  std::vector<MapperBinding> out;
  out.reserve(profile.bindings.size());
  std::uint32_t position = 0;
  for (const auto& binding : profile.bindings) {
    // Counts each binding, including those that bring their own id, so a default id is the
    // binding's place in the list starting at 1. Three bindings with ids none, 7, none get 1, 7
    // and 3.
    ++position;
    MapperBinding def;
    def.source = binding.source;
    // A binding without a control name uses its target as the name, and the endpoint lookup below
    // goes by the result. If no control has that name, the endpoint keeps its default.
    def.canonical = binding.control.value_or(binding.target);
    def.modified = binding.modified;
    if (auto found = controls.find(def.canonical); found != controls.end()) {
      def.endpoint = found->second->endpoint;
    }
    def.mode = convert_binding_mode(binding, actions);
    def.id = binding.id.value_or(position);
    def.sensitivity = binding.sensitivity;
    def.accumulation_rate = binding.accumulation_rate;
    def.priority = binding.priority;
    def.output_mode = binding.output_mode;
    out.push_back(std::move(def));
  }
  return out;
}

std::vector<MapperBinding> convert_profile_bindings(const profiles::Profile& profile) {
  return convert_profile_bindings(profile, *am::shared_catalog_action_map());
}

runtime::Task<common::Result<void, engine::Error>> refresh_mapper_for_active_layout(
    std::optional<std::string> object_class,
    std::optional<tsw_discovery::service::DiscoveryResult> snapshot,
    std::shared_ptr<profiles::library::ProfileLibrary> library,
    engine::AsyncMutex<mapper::Mapper> mapper, std::shared_ptr<dispatcher::Dispatcher> dispatcher) {
  const std::optional<common::Uuid> layout_id =
      library ? library->get_active_hardware_layout_id() : std::nullopt;

  // No library and no active layout are treated alike, and both count as success. The empty set
  // takes the place of the previous layout's bindings, which would otherwise stay in force.
  if (!layout_id) {
    co_await hot_swap(mapper, mapper::profile::CompiledBindingSet{});
    install_keyboard_map(dispatcher, am::shared_catalog_action_map());
    co_return common::Result<void, engine::Error>{};
  }

  auto loaded = library->load_profile(*layout_id);
  // Returning here, before either install step, leaves the mapper and the dispatcher with what
  // they had.
  if (!loaded) {
    const auto& e = loaded.error();
    co_return common::unexpected(engine::Error::profile({e.to_string(), e.debug()}));
  }
  const profiles::Profile& profile = *loaded;

  // A class given by the caller wins; the snapshot only fills the gap.
  if (!object_class && snapshot) object_class = snapshot->object_class;
  snapshot.reset();  // a whole node tree; not needed past this point

  // The catalog's one map serves the index, the aliases, the spring keys and the dispatcher.
  const auto& actions = am::shared_catalog_action_map();
  TargetIndex index = catalog_target_index(*actions);
  add_loco_specific_targets(index, object_class);
  // Aliases go in last so that the profile has the final word: an alias named "power" replaces
  // both the catalog entry and the locomotive's override.
  for (auto& [name, action] : profile_alias_map(profile, *actions)) {
    index.insert_or_assign(name, std::move(action));
  }

  const bool single_release_brake = profile.feature_flags.single_release_brake;
  const auto definitions = convert_profile_bindings(profile, *actions);
  auto compiled = mapper::profile::compile_bindings(definitions, index, single_release_brake);

  const std::size_t layout_count = definitions.size();
  const std::size_t resolved_count = compiled.bindings.size();
  // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. With 10
  // definitions and 8 compiled bindings this gives 2; with more compiled than defined it gives 0.
  const std::size_t dropped_count =
      layout_count > resolved_count ? layout_count - resolved_count : 0;
  const std::string layout_text = layout_id->to_string();

  LOG_INFO(kLogTarget, "refreshed mapper for active layout",
           {{"layout_id", layout_text},
            {"layout_name", profile.name},
            {"object_class", object_class.value_or(std::string())},
            {"alias_count", index.size()},
            {"layout_binding_count", layout_count},
            {"resolved_binding_count", resolved_count},
            {"dropped_binding_count", dropped_count},
            {"single_release_brake", single_release_brake}});
  if (dropped_count > 0) {
    LOG_WARN(kLogTarget, "some bindings were not resolved for the active layout",
             {{"layout_id", layout_text}, {"dropped_binding_count", dropped_count}});
  }

  // This moves compiled away, which is why the counts were taken earlier. The mapper's lock is
  // released when hot_swap returns, before the dispatcher gets its map.
  co_await hot_swap(mapper, std::move(compiled));
  install_keyboard_map(dispatcher, actions);
  co_return common::Result<void, engine::Error>{};
}

}  // namespace engine::commands::output

namespace engine {

// A profile that fails to load counts as unusable, just like one with no bindings; the load error
// is not passed on.
bool usable_layout(const profiles::library::ProfileLibrary& library, const common::Uuid& id) {
  auto profile = library.load_profile(id);
  return profile && !profile->bindings.empty();
}

std::optional<common::Uuid> pick_startup_layout(const profiles::library::ProfileLibrary& library) {
  std::vector<LayoutCandidate> entries;
  for (const auto& entry : library.list_profiles())
    entries.push_back({entry.id, entry.modified_at});
  // The candidates carry only id and modification time. The predicate loads a profile when the
  // overload asks about it, and it borrows library only for the length of this call.
  return pick_startup_layout(
      entries, [&](const common::Uuid& id) { return usable_layout(library, id); });
}

}  // namespace engine
