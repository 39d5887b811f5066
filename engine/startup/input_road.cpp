/*
 * Builds the input side of the engine, from key injection through the dispatcher to the mapper,
 * and chooses the hardware layout the mapper starts with. Two settings are read first, then the
 * keyboard target, the dispatcher and the input services are set up, and the mapper is created
 * empty. The last two steps depend on each other: a layout is made active in the profile library,
 * and only then is the mapper refreshed from it.
 */
#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "engine/startup/builders.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "profiles/library.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::startup {

std::optional<common::Uuid> startup_layout_choice(
    const profiles::library::ProfileLibrary& library) {
  if (library.get_active_hardware_layout_id()) return std::nullopt;
  // An active profile without a usable layout does not end the search: it falls through to the
  // default profile, and from there to the general pick.
  if (auto active = library.get_active_profile_id();
      active && bridge_tasks::usable_layout(library, *active)) {
    return active;
  }
  if (auto fallback = library.get_default_profile_id();
      fallback && bridge_tasks::usable_layout(library, *fallback)) {
    return fallback;
  }
  return bridge_tasks::pick_startup_layout(library);
}

namespace {

constexpr const char* kInputRoadTarget = "engine";

// A refused choice is only logged, so start-up goes on with no layout made active here.
void restore_active_hardware_layout(profiles::library::ProfileLibrary& library) {
  const std::optional<common::Uuid> chosen = startup_layout_choice(library);
  if (!chosen) return;
  const std::string id = chosen->to_string();
  if (auto set = library.set_active_hardware_layout(*chosen)) {
    LOG_INFO("mapper", "restored active hardware layout at startup", {{"layout_id", id}});
  } else {
    LOG_WARN("mapper", "failed to restore active hardware layout at startup",
             {{"layout_id", id}, {"error", set.error().to_string()}});
  }
}

}  // namespace

runtime::Task<InputRoad> input_road(runtime::Runtime& rt, const EngineEnvironment& environment,
                                    const Stores& stores, const TswLink& link) {
  InputRoad road;
  road.windows = environment.windows;
  std::string injection_mode;
  std::uint32_t axis_pulse_hold_ms = 0;
  {
    // The block ends the read lock once both values are copied out, so it is not held while
    // injection starts or during the mapper refresh.
    auto guard = co_await stores.settings->lock.read();
    injection_mode = stores.settings->value.input.injection_mode;
    axis_pulse_hold_ms = stores.settings->value.input.effective_axis_pulse_hold_ms();
  }

  // Keyboard injection: always by messages posted to the game window, with the window tracker
  // running.
  std::optional<input_keyboard::sender::KeyInjection> keyboard_target;
  // With either service absent, keyboard_target stays empty and the dispatcher gets no key
  // senders; a failed start below ends the same way, with a warning.
  if (environment.key_injector && environment.windows) {
    auto injection = input_keyboard::sender::start_key_injection(
        injection_mode, environment.key_injector, environment.windows);
    if (injection) {
      // Read before the next line moves the injection's value out.
      road.keyboard_tracker = injection->tracked_window;
      keyboard_target = std::move(injection).value();
    } else {
      LOG_WARN(kInputRoadTarget, "keyboard injection could not start",
               {{"error", injection.error().message()}});
    }
  }

  // The dispatcher starts with the catalog's shared keyboard map, so without a target there is
  // nothing to attach.
  auto keyboard_map = input_keyboard::action_map::shared_catalog_action_map();
  LOG_INFO(kInputRoadTarget, "keyboard output map loaded from control catalog");
  road.dispatcher = dispatcher::Dispatcher::create(rt);
  road.dispatcher->set_axis_pulse_hold_ms(axis_pulse_hold_ms);
  if (keyboard_target) road.dispatcher->with_key_senders(keyboard_target->sender, keyboard_map);
  road.virtual_accumulators = core::make_async_mutex<live_devices::VirtualAccumulators>();

  road.input_services = InputServices::start_all(environment.input_backends);

  // No bindings until the mapper follows the active hardware layout.
  road.mapper = core::make_async_mutex<mapper::Mapper>(mapper::profile::CompiledBindingSet{},
                                                       stores.calibrations);
  road.input_rules = core::make_async_mutex<mapper::InputRuleEngine>();
  restore_active_hardware_layout(*stores.profile_library);
  // A failed refresh is logged and the road is still returned, so it does not stop start-up.
  if (auto refreshed = co_await bridge_tasks::refresh_mapper_for_active_layout(
          std::nullopt, link.discovery->snapshot(), stores.profile_library, road.mapper,
          road.dispatcher);
      !refreshed) {
    LOG_WARN("mapper", "failed to refresh mapper during startup",
             {{"error", refreshed.error().text()}});
  }
  co_return road;
}

}  // namespace engine::startup
