/*
 * Edits the bindings of a stored profile and suggests a mode for a control from the kind of input
 * that was detected. The add, update and delete commands each pass a small change to one shared
 * routine, which loads the profile, applies the change, saves it and refreshes the mapper if that
 * profile is the active hardware layout. Add and update check the binding's target before that, so
 * a refused target never takes the edit lock. The suggestion stores nothing: it starts from the
 * catalog's recommended mode and keeps it only where it suits the input.
 */
#include "engine/commands/bindings/binding_edits.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "calibration/calibration.hpp"
#include "codec/codec.hpp"
#include "common/unicode.hpp"
#include "engine/commands/bindings/canonical_controls.hpp"
#include "engine/commands/game/profiles.hpp"
#include "profiles/library.hpp"

namespace engine::commands::bindings {

namespace {

bool one_of(std::string_view mode, std::initializer_list<std::string_view> modes) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// An id the catalog does not hold gets direct_absolute, so the suggestion below has a mode to
// start from for any text.
std::string recommended_mode(std::string_view control_id) {
  for (const auto& row : canonical_control_catalog()) {
    if (row.id == control_id) return row.recommended_mode;
  }
  return "direct_absolute";
}

// Reads, changes and writes back the whole document under the profile edit lock, so that two
// edits at once never lose one; the active hardware layout's mapper is rebuilt before the
// answer. `change` gives the answer, or the failure that stops the edit before anything is
// written.
runtime::Task<Answer> edit_bindings(BindingCommandParts e, common::Uuid profile_id,
                                    std::function<Answer(profiles::Profile&)> change) {
  // Declared outside the block because the lock ends with the block, while the answer is still
  // needed after the refresh.
  Answer answer;
  {
    auto edit = co_await e.profile_edits->lock();
    auto profile = e.profile_library->load_profile(profile_id);
    if (!profile) co_return failure(profile.error().to_string());
    // The change works on the loaded profile in memory. When it fails, that profile is dropped
    // unsaved, so a half-made change never reaches the library.
    answer = change(*profile);
    if (!answer) co_return answer;
    if (auto saved = e.profile_library->update_profile(profile_id, std::move(*profile)); !saved) {
      co_return failure(saved.error().to_string());
    }
  }
  // With no active layout the empty optional equals no id, so the refresh is skipped as it is for
  // any other profile.
  if (e.profile_library->get_active_hardware_layout_id() != profile_id) co_return answer;
  // The edit is already saved here: a failed refresh answers its error but does not take the edit
  // back.
  if (auto refreshed = co_await game::refresh_after_layout_change(e); !refreshed) {
    co_return refreshed;
  }
  co_return answer;
}

}  // namespace

// Refuses a target with a slash anywhere, or one that starts with the legacy prefix once outer
// white space is trimmed. " VirtualRailDriver.Throttle" is refused despite its leading space,
// "throttle" passes, and so does an empty target. The message quotes the target untrimmed.
common::Result<void, std::string> check_binding_target(const profiles::Binding& binding) {
  constexpr std::string_view kLegacyPrefix = "VirtualRailDriver.";
  const std::string_view target = common::trim_white_space(binding.target);
  if (target.find('/') == std::string_view::npos && !target.starts_with(kLegacyPrefix)) return {};
  return common::unexpected("binding target '" + binding.target +
                            "' looks like a legacy HTTP endpoint; joystick bindings must target "
                            "standard Kestrelink controls or keyboard actions");
}

runtime::Task<Answer> add_binding(BindingCommandParts e, common::Uuid profile_id,
                                  profiles::Binding binding) {
  if (auto checked = check_binding_target(binding); !checked) co_return failure(checked.error());
  // Capturing by reference holds because the binding and the profile id live in this coroutine's
  // frame, which waits here until the edit has ended.
  co_return co_await edit_bindings(e, profile_id, [&](profiles::Profile& profile) -> Answer {
    // Bindings without an id are passed over. Ids 1 and 7 give 8, as gaps are not filled, and a
    // profile without ids starts at 1. If 7 is deleted first, the next id is 2, so the id of a
    // deleted binding can come back.
    std::optional<std::uint32_t> largest;
    for (const auto& b : profile.bindings) {
      if (b.id && (!largest || *b.id > *largest)) largest = b.id;
    }
    // One more than the largest would wrap to 0 and give two bindings one id.
    if (largest == std::numeric_limits<std::uint32_t>::max()) {
      return failure("no binding id is left in profile " + profile_id.to_string() +
                     ": the largest id present is 4294967295");
    }
    const std::uint32_t id = largest ? *largest + 1 : 1;
    // Overwrites whatever id the caller sent.
    binding.id = id;
    profile.bindings.push_back(std::move(binding));
    return std::to_string(id);
  });
}

runtime::Task<Answer> update_binding(BindingCommandParts e, common::Uuid profile_id,
                                     std::uint32_t binding_id, profiles::Binding binding) {
  if (auto checked = check_binding_target(binding); !checked) co_return failure(checked.error());
  co_return co_await edit_bindings(e, profile_id, [&](profiles::Profile& profile) -> Answer {
    // Replaces the first binding with this id as a whole, in its place in the list; nothing of the
    // old one is merged in. Bindings without an id never match.
    auto found = std::find_if(profile.bindings.begin(), profile.bindings.end(),
                              [&](const profiles::Binding& b) { return b.id == binding_id; });
    if (found == profile.bindings.end()) {
      return failure("binding " + std::to_string(binding_id) + " not found");
    }
    // The caller's binding may carry another id or none; without this line the replaced binding
    // could no longer be found under its id.
    binding.id = binding_id;
    *found = std::move(binding);
    return null_answer();
  });
}

runtime::Task<Answer> delete_binding(BindingCommandParts e, common::Uuid profile_id,
                                     std::uint32_t binding_id) {
  co_return co_await edit_bindings(e, profile_id, [&](profiles::Profile& profile) -> Answer {
    // Removes every binding that has this id. Unlike an update, an unknown id is no failure: the
    // profile is saved unchanged and the answer is null.
    std::erase_if(profile.bindings,
                  [&](const profiles::Binding& b) { return b.id && *b.id == binding_id; });
    return null_answer();
  });
}

// Starting values for a mode. A mode without a branch here, such as toggle or momentary, gets an
// empty object, and so does snap_positions for any control but the reverser.
nlohmann::json suggestion_parameters(std::string_view control_id, std::string_view mode) {
  using json = nlohmann::json;
  json p = json::object();
  if (mode == "rate_control") {
    p["clamp_max"] = 1.0;
    // The reverser runs through zero, from -1 to 1; other controls start at 0.
    p["clamp_min"] = control_id == "reverser" ? -1.0 : 0.0;
    p["curve"] = "linear";
    p["deadzone_center"] = 0.01;
    p["max_rate"] = 0.5;
    p["zero_snap_threshold"] = 0.02;
  } else if (mode == "relative") {
    p["clamp_max"] = 1.0;
    p["clamp_min"] = 0.0;
    p["step"] = 0.05;
  } else if (mode == "incremental") {
    p["direction"] = "increase";
    p["repeat_delay_ms"] = 400;
    p["repeat_rate_hz"] = 10;
    p["step"] = 0.1;
  } else if (mode == "snap_positions") {
    if (control_id == "reverser") p["positions"] = json::array({-1.0, 0.0, 1.0});
  } else if (mode == "unipolar_from_bipolar") {
    p["fold"] = "clamp_positive";
  }
  return p;
}

// The record is built once, at the first call, and the reference stays valid for the rest of the
// program.
const codec::Record<ModeSuggestionForm>& codec_describe(const ModeSuggestionForm*) {
  using T = ModeSuggestionForm;
  static const auto r = codec::Record<T>("ModeSuggestion")
                            .field("mode", &T::mode)
                            .field("reason", &T::reason)
                            .field("parameters", &T::parameters);
  return r;
}

runtime::Task<Answer> suggest_binding_mode(BindingCommandParts e, std::string control_id,
                                           live_devices::DetectedInput source) {
  const std::string recommended = recommended_mode(control_id);
  std::string mode;
  std::string reason;
  if (std::holds_alternative<live_devices::detected::Button>(source)) {
    // A button keeps only a toggle recommendation; a control recommended as direct_absolute gets
    // momentary.
    mode = recommended == "toggle" ? "toggle" : "momentary";
    reason = "button input detected";
  } else if (std::holds_alternative<live_devices::detected::Hat>(source)) {
    mode = one_of(recommended, {"toggle", "relative", "momentary", "incremental"}) ? recommended
                                                                                   : "momentary";
    reason = "hat input detected";
  } else {
    const auto& axis = std::get<live_devices::detected::Axis>(source);
    std::optional<calibration::AxisCalibration> calibrated;
    // Either the device or this one axis may lack a calibration; both cases leave the optional
    // empty.
    if (auto device = e.calibrations->get(axis.device)) {
      if (auto it = device->axes.find(calibration::axis_key(axis.index));
          it != device->axes.end()) {
        calibrated = it->second;
      }
    }
    // Without a calibration it is unknown whether the axis is sprung, so the catalog's
    // recommendation stands unfiltered.
    if (!calibrated) {
      mode = recommended;
      reason = "axis input detected \u2014 no calibration available";
    } else if (calibrated->sprung) {
      // A sprung axis never gets direct_absolute: that recommendation becomes rate_control, while
      // direct_bipolar is kept.
      mode = one_of(recommended, {"spring_detent", "direct_bipolar", "snap_positions"})
                 ? recommended
                 : "rate_control";
      reason = "axis input detected \u2014 calibrated as sprung";
    } else {
      // Here spring_detent is not accepted, so a control recommended for it gets direct_absolute.
      mode = one_of(recommended, {"relative", "incremental", "direct_bipolar", "snap_positions",
                                  "unipolar_from_bipolar"})
                 ? recommended
                 : "direct_absolute";
      reason = "axis input detected \u2014 calibrated as absolute";
    }
  }
  // Joined by hand to keep the order mode, reason, parameters; a plain nlohmann::json object would
  // sort its keys by name, as it does inside the parameters.
  co_return "{\"mode\":" + json_string(mode) + ",\"reason\":" + json_string(reason) +
      ",\"parameters\":" + suggestion_parameters(control_id, mode).dump() + "}";
}

}  // namespace engine::commands::bindings
