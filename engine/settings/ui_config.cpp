/*
 * Describes the UI section, its custom dashboards and their buttons as field tables, and uses
 * those tables for both reading and writing. Each codec_describe overload owns one table; read
 * passes the input to its decode and write passes the object to its encode. UiConfig adds the
 * entry points for a whole section, which go through the shared section helpers with its kKey.
 * Since one table serves both directions, a change to a field name or its order affects input and
 * output together.
 */
#include "engine/settings/ui_config.hpp"

#include "codec/record.hpp"
#include "engine/settings/sections.hpp"

namespace engine::settings {

// The pointer is unnamed and unread: its type alone selects the overload, so no valid object is
// needed behind it.
const codec::Record<CustomDashboardButton>& codec_describe(const CustomDashboardButton*) {
  using T = CustomDashboardButton;
  // Built once on the first call, so the returned reference stays valid afterwards. Field order
  // sets the written order and the array positions: ["y", "c"] fills id and then control_id. A
  // defaulted field may be missing from the input and is always written; an optional one is
  // written only when it has a value.
  static const auto r = codec::Record<T>("CustomDashboardButton")
                            .field("id", &T::id, codec::defaulted)
                            .field("control_id", &T::control_id, codec::defaulted)
                            .field("action", &T::action, codec::defaulted)
                            .field("label", &T::label, codec::defaulted)
                            .field("variant", &T::variant, codec::defaulted)
                            .field("column", &T::column, codec::defaulted)
                            .field("row", &T::row, codec::defaulted)
                            .field("width", &T::width, codec::defaulted)
                            .field("height", &T::height, codec::defaulted)
                            .field("title", &T::title, codec::optional)
                            .field("subtitle", &T::subtitle, codec::optional)
                            .field("color", &T::color, codec::optional)
                            .field("font_size", &T::font_size, codec::optional);
  return r;
}

// The address of out only picks the table.
codec::Status CustomDashboardButton::read(const codec::Value& v, codec::Ctx& ctx,
                                          CustomDashboardButton& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

void CustomDashboardButton::write(codec::Sink& out) const {
  codec_describe(this).encode(out, *this);
}

const codec::Record<CustomDashboardConfig>& codec_describe(const CustomDashboardConfig*) {
  using T = CustomDashboardConfig;
  // Columns comes first, so the array [2] means two columns and no given controls. A third element
  // is rejected as an invalid length.
  static const auto r = codec::Record<T>("CustomDashboardConfig")
                            .field("columns", &T::columns, codec::defaulted)
                            .field("controls", &T::controls, codec::defaulted);
  return r;
}

codec::Status CustomDashboardConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                          CustomDashboardConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

void CustomDashboardConfig::write(codec::Sink& out) const {
  codec_describe(this).encode(out, *this);
}

// Each field is defaulted, so an empty object reads as a UiConfig with its defaults.
const codec::Record<UiConfig>& codec_describe(const UiConfig*) {
  using T = UiConfig;
  // The strings are the JSON keys. Renaming one makes existing text with the old key fall back to
  // the default without an error, and inserting a field in the middle shifts the positions in
  // array input.
  static const auto r =
      codec::Record<T>("UiConfig")
          .field("theme", &T::theme, codec::defaulted)
          .field("speed_units", &T::speed_units, codec::defaulted)
          .field("distance_units", &T::distance_units, codec::defaulted)
          .field("route_canvas_auto_scale", &T::route_canvas_auto_scale, codec::defaulted)
          .field("route_canvas_area_d_mode", &T::route_canvas_area_d_mode, codec::defaulted)
          .field("area_e_display_mode", &T::area_e_display_mode, codec::defaulted)
          .field("protection_mode_preference", &T::protection_mode_preference, codec::defaulted)
          .field("supplementary_left_mode", &T::supplementary_left_mode, codec::defaulted)
          .field("supplementary_right_mode", &T::supplementary_right_mode, codec::defaulted)
          .field("accelerometer_panel", &T::accelerometer_panel, codec::defaulted)
          .field("force_gauge_max_traction_kn", &T::force_gauge_max_traction_kn, codec::defaulted)
          .field("force_gauge_max_brake_kn", &T::force_gauge_max_brake_kn, codec::defaulted)
          .field("force_gauge_display_unit", &T::force_gauge_display_unit, codec::defaulted)
          .field("dashboard_update_rate", &T::dashboard_update_rate, codec::defaulted)
          .field("custom_dashboards", &T::custom_dashboards, codec::defaulted)
          .field("etcs_intervention_enabled", &T::etcs_intervention_enabled, codec::defaulted)
          .field("always_on_top", &T::always_on_top, codec::defaulted)
          .field("window_opacity_percent", &T::window_opacity_percent, codec::defaulted)
          .field("onboarding_version", &T::onboarding_version, codec::defaulted)
          .field("game_session_onboarding_version", &T::game_session_onboarding_version,
                 codec::defaulted)
          .field("tsw_onboarding_version", &T::tsw_onboarding_version, codec::defaulted);
  return r;
}

codec::Status UiConfig::read(const codec::Value& v, codec::Ctx& ctx, UiConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

// A present but unfit member fails the whole read instead of taking its default: an opacity of 300
// returns an error because the field is a u8.
common::Result<UiConfig, std::string> UiConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<UiConfig>(value);
}

// Writes the bare object without a section key.
void UiConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

// Writes the key along with the object, so the sink must already be inside an open map.
void UiConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
// Puts the section into the given object under the same key, as a json value instead of text.
void UiConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

}  // namespace engine::settings
