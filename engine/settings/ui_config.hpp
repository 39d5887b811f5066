// The interface preferences: the ui section of settings.json. The engine reads, defaults,
// upgrades and writes it; only the interface acts on it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode.hpp"
#include "codec/record.hpp"
#include "codec/write.hpp"
#include "common/result.hpp"

namespace engine::settings {

struct CustomDashboardButton {
  std::string id;
  std::string control_id;
  std::string action;
  std::string label;
  std::string variant = "button";
  std::uint32_t column = 1;
  std::uint32_t row = 1;
  std::uint32_t width = 3;
  std::uint32_t height = 1;
  std::optional<std::string> title;     // written only when present
  std::optional<std::string> subtitle;  // written only when present
  std::optional<std::string> color;     // written only when present
  // The caption's size in pixels chosen in the arrange panel; kept so a reload keeps it.
  std::optional<std::uint32_t> font_size;  // written only when present

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, CustomDashboardButton& out);
  void write(codec::Sink& out) const;
  friend bool operator==(const CustomDashboardButton&, const CustomDashboardButton&) = default;
};

struct CustomDashboardConfig {
  std::uint32_t columns = 0;
  std::vector<CustomDashboardButton> controls;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, CustomDashboardConfig& out);
  void write(codec::Sink& out) const;
  friend bool operator==(const CustomDashboardConfig&, const CustomDashboardConfig&) = default;
};

struct UiConfig {
  static constexpr std::string_view kKey = "ui";

  std::string theme = "system";
  std::string speed_units = "metric";
  std::string distance_units = "metric";
  bool route_canvas_auto_scale = false;
  std::string route_canvas_area_d_mode = "auto";
  std::string area_e_display_mode = "auto";
  std::string protection_mode_preference = "auto";
  std::string supplementary_left_mode = "throttle";
  std::string supplementary_right_mode = "brakes";
  bool accelerometer_panel = true;
  std::uint32_t force_gauge_max_traction_kn = 80;
  std::uint32_t force_gauge_max_brake_kn = 80;
  std::string force_gauge_display_unit = "kN";
  std::string dashboard_update_rate = "high";
  std::map<std::string, CustomDashboardConfig> custom_dashboards;  // ascending byte order
  bool etcs_intervention_enabled = false;
  bool always_on_top = true;
  std::uint8_t window_opacity_percent = 100;
  std::uint32_t onboarding_version = 0;
  std::uint32_t game_session_onboarding_version = 0;
  std::uint32_t tsw_onboarding_version = 0;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, UiConfig& out);
  static common::Result<UiConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

const codec::Record<CustomDashboardButton>& codec_describe(const CustomDashboardButton*);
const codec::Record<CustomDashboardConfig>& codec_describe(const CustomDashboardConfig*);
const codec::Record<UiConfig>& codec_describe(const UiConfig*);

}  // namespace engine::settings
