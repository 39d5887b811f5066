#include "engine/commands/bindings/binding_edits.hpp"

#include <algorithm>

#include "calibration/calibration.hpp"
#include "codec/codec.hpp"
#include "engine/commands/bindings/canonical_controls.hpp"
#include "engine/commands/game/profiles.hpp"
#include "profiles/library.hpp"

namespace engine::commands::bindings {

namespace {

bool one_of(std::string_view mode, std::initializer_list<std::string_view> modes) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

std::string recommended_mode(std::string_view control_id) {
  for (const auto& row : canonical_control_catalog()) {
    if (row.id == control_id) return row.recommended_mode;
  }
  return "direct_absolute";
}

}  // namespace

runtime::Task<Answer> delete_binding(const Engine& e, common::Uuid profile_id,
                                     std::uint32_t binding_id) {
  {
    // The whole document is read, changed and written back.
    auto edit = co_await e.profile_edits->lock();
    auto profile = e.profile_library->load_profile(profile_id);
    if (!profile) co_return failure(profile.error().to_string());
    std::erase_if(profile->bindings,
                  [&](const profiles::Binding& b) { return b.id && *b.id == binding_id; });
    if (auto saved = e.profile_library->update_profile(profile_id, std::move(*profile)); !saved) {
      co_return failure(saved.error().to_string());
    }
  }
  if (e.profile_library->get_active_hardware_layout_id() != profile_id) co_return null_answer();
  co_return co_await game::refresh_after_layout_change(e);
}

nlohmann::json suggestion_parameters(std::string_view control_id, std::string_view mode) {
  using json = nlohmann::json;
  json p = json::object();
  if (mode == "rate_control") {
    p["clamp_max"] = 1.0;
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

runtime::Task<Answer> suggest_binding_mode(const Engine& e, std::string control_id,
                                           learn::DetectedInput source) {
  const std::string recommended = recommended_mode(control_id);
  std::string mode;
  std::string reason;
  if (std::holds_alternative<learn::detected::Button>(source)) {
    mode = recommended == "toggle" ? "toggle" : "momentary";
    reason = "button input detected";
  } else if (std::holds_alternative<learn::detected::Hat>(source)) {
    mode = one_of(recommended, {"toggle", "relative", "momentary", "incremental"}) ? recommended
                                                                                   : "momentary";
    reason = "hat input detected";
  } else {
    const auto& axis = std::get<learn::detected::Axis>(source);
    std::optional<calibration::AxisCalibration> calibrated;
    if (e.calibrations) {
      if (auto device = e.calibrations->get(axis.device)) {
        if (auto it = device->axes.find(calibration::axis_key(axis.index));
            it != device->axes.end()) {
          calibrated = it->second;
        }
      }
    }
    if (!calibrated) {
      mode = recommended;
      reason = "axis input detected \u2014 no calibration available";
    } else if (calibrated->sprung) {
      mode = one_of(recommended, {"spring_detent", "direct_bipolar", "snap_positions"})
                 ? recommended
                 : "rate_control";
      reason = "axis input detected \u2014 calibrated as sprung";
    } else {
      mode = one_of(recommended, {"relative", "incremental", "direct_bipolar", "snap_positions",
                                  "unipolar_from_bipolar"})
                 ? recommended
                 : "direct_absolute";
      reason = "axis input detected \u2014 calibrated as absolute";
    }
  }
  co_return "{\"mode\":" + json_string(mode) + ",\"reason\":" + json_string(reason) +
      ",\"parameters\":" + suggestion_parameters(control_id, mode).dump() + "}";
}

}  // namespace engine::commands::bindings
