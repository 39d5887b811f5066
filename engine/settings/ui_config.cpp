#include "engine/settings/ui_config.hpp"

#include <array>

#include "engine/settings/section_reader.hpp"
#include "engine/settings/sections.hpp"

namespace engine::settings {

codec::Status CustomDashboardButton::read(const codec::Value& v, codec::Ctx& ctx,
                                          CustomDashboardButton& out) {
  using T = CustomDashboardButton;
  static const std::array<FieldSpec<T>, 12> fields = {{
      {"id", read_member<T, &T::id>},
      {"control_id", read_member<T, &T::control_id>},
      {"action", read_member<T, &T::action>},
      {"label", read_member<T, &T::label>},
      {"variant", read_member<T, &T::variant>},
      {"column", read_member<T, &T::column>},
      {"row", read_member<T, &T::row>},
      {"width", read_member<T, &T::width>},
      {"height", read_member<T, &T::height>},
      {"title", read_member<T, &T::title>},
      {"subtitle", read_member<T, &T::subtitle>},
      {"color", read_member<T, &T::color>},
  }};
  return read_section(v, ctx, "struct CustomDashboardButton", fields, out);
}

void CustomDashboardButton::write(codec::Sink& out) const {
  out.begin_map();
  for (auto [k, v] : {std::pair<std::string_view, const std::string*>{"id", &id},
                      {"control_id", &control_id},
                      {"action", &action},
                      {"label", &label},
                      {"variant", &variant}}) {
    out.key(k);
    out.text(*v);
  }
  for (auto [k, v] : {std::pair<std::string_view, std::uint32_t>{"column", column},
                      {"row", row},
                      {"width", width},
                      {"height", height}}) {
    out.key(k);
    out.uinteger(v);
  }
  for (auto [k, v] : {std::pair<std::string_view, const std::optional<std::string>*>{"title", &title},
                      {"subtitle", &subtitle},
                      {"color", &color}}) {
    if (!*v) continue;
    out.key(k);
    out.text(**v);
  }
  out.end_map();
}

codec::Status CustomDashboardConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                          CustomDashboardConfig& out) {
  using T = CustomDashboardConfig;
  static const std::array<FieldSpec<T>, 2> fields = {{
      {"columns", read_member<T, &T::columns>},
      {"controls",
       [](const codec::Value& val, codec::Ctx& c, T& o) -> codec::Status {
         o.controls.clear();
         if (!val.is_list()) return common::unexpected(c.invalid_type(val, "a sequence"));
         codec::Ctx::FrameScope frame(c, val);
         for (std::size_t i = 0; i < val.size(); ++i) {
           codec::Ctx::IndexScope scope(c, i);
           CustomDashboardButton b;
           if (auto s = CustomDashboardButton::read(val.item(i), c, b); !s) return s;
           o.controls.push_back(std::move(b));
         }
         return {};
       }},
  }};
  return read_section(v, ctx, "struct CustomDashboardConfig", fields, out);
}

void CustomDashboardConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("columns");
  out.uinteger(columns);
  out.key("controls");
  out.begin_list();
  for (const auto& b : controls) b.write(out);
  out.end_list();
  out.end_map();
}

namespace {

codec::Status read_dashboards(const codec::Value& v, codec::Ctx& ctx, UiConfig& out) {
  out.custom_dashboards.clear();
  if (!v.is_map()) return common::unexpected(ctx.invalid_type(v, "a map"));
  codec::Ctx::FrameScope frame(ctx, v);
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string key;
    if (auto s = codec::decode_text(v.key(i), ctx, key); !s) return s;
    codec::Ctx::KeyScope scope(ctx, v.key(i));
    CustomDashboardConfig d;
    if (auto s = CustomDashboardConfig::read(v.value(i), ctx, d); !s) return s;
    out.custom_dashboards.insert_or_assign(std::move(key), std::move(d));
  }
  return {};
}

}  // namespace

codec::Status UiConfig::read(const codec::Value& v, codec::Ctx& ctx, UiConfig& out) {
  using T = UiConfig;
  static const std::array<FieldSpec<T>, 21> fields = {{
      {"theme", read_member<T, &T::theme>},
      {"speed_units", read_member<T, &T::speed_units>},
      {"distance_units", read_member<T, &T::distance_units>},
      {"route_canvas_auto_scale", read_member<T, &T::route_canvas_auto_scale>},
      {"route_canvas_area_d_mode", read_member<T, &T::route_canvas_area_d_mode>},
      {"area_e_display_mode", read_member<T, &T::area_e_display_mode>},
      {"protection_mode_preference", read_member<T, &T::protection_mode_preference>},
      {"supplementary_left_mode", read_member<T, &T::supplementary_left_mode>},
      {"supplementary_right_mode", read_member<T, &T::supplementary_right_mode>},
      {"accelerometer_panel", read_member<T, &T::accelerometer_panel>},
      {"force_gauge_max_traction_kn", read_member<T, &T::force_gauge_max_traction_kn>},
      {"force_gauge_max_brake_kn", read_member<T, &T::force_gauge_max_brake_kn>},
      {"force_gauge_display_unit", read_member<T, &T::force_gauge_display_unit>},
      {"dashboard_update_rate", read_member<T, &T::dashboard_update_rate>},
      {"custom_dashboards", read_dashboards},
      {"etcs_intervention_enabled", read_member<T, &T::etcs_intervention_enabled>},
      {"always_on_top", read_member<T, &T::always_on_top>},
      {"window_opacity_percent", read_member<T, &T::window_opacity_percent>},
      {"onboarding_version", read_member<T, &T::onboarding_version>},
      {"game_session_onboarding_version", read_member<T, &T::game_session_onboarding_version>},
      {"tsw_onboarding_version", read_member<T, &T::tsw_onboarding_version>},
  }};
  return read_section(v, ctx, "struct UiConfig", fields, out);
}

common::Result<UiConfig, std::string> UiConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<UiConfig>(value);
}

void UiConfig::write(codec::Sink& out) const {
  auto text = [&](std::string_view k, const std::string& v) {
    out.key(k);
    out.text(v);
  };
  auto flag = [&](std::string_view k, bool v) {
    out.key(k);
    out.boolean(v);
  };
  auto number = [&](std::string_view k, std::uint64_t v) {
    out.key(k);
    out.uinteger(v);
  };
  out.begin_map();
  text("theme", theme);
  text("speed_units", speed_units);
  text("distance_units", distance_units);
  flag("route_canvas_auto_scale", route_canvas_auto_scale);
  text("route_canvas_area_d_mode", route_canvas_area_d_mode);
  text("area_e_display_mode", area_e_display_mode);
  text("protection_mode_preference", protection_mode_preference);
  text("supplementary_left_mode", supplementary_left_mode);
  text("supplementary_right_mode", supplementary_right_mode);
  flag("accelerometer_panel", accelerometer_panel);
  number("force_gauge_max_traction_kn", force_gauge_max_traction_kn);
  number("force_gauge_max_brake_kn", force_gauge_max_brake_kn);
  text("force_gauge_display_unit", force_gauge_display_unit);
  text("dashboard_update_rate", dashboard_update_rate);
  out.key("custom_dashboards");
  out.begin_map();
  for (const auto& [k, d] : custom_dashboards) {
    out.key(k);
    d.write(out);
  }
  out.end_map();
  flag("etcs_intervention_enabled", etcs_intervention_enabled);
  flag("always_on_top", always_on_top);
  number("window_opacity_percent", window_opacity_percent);
  number("onboarding_version", onboarding_version);
  number("game_session_onboarding_version", game_session_onboarding_version);
  number("tsw_onboarding_version", tsw_onboarding_version);
  out.end_map();
}

void UiConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void UiConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

}  // namespace engine::settings
