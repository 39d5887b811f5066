#include "engine/settings/sections.hpp"

#include <algorithm>

#include "engine/settings/section_reader.hpp"

namespace engine::settings {

// ---- tsw6 -----------------------------------------------------------------------------------

std::optional<Tsw6Config::Field> Tsw6Config::field_from_name(std::string_view key) {
  if (key == "host") return Field::Host;
  if (key == "port") return Field::Port;
  if (key == "api_key_path_override") return Field::ApiKeyPathOverride;
  if (key == "request_timeout_ms") return Field::RequestTimeoutMs;
  if (key == "auto_reconnect") return Field::AutoReconnect;
  return std::nullopt;
}

codec::Status Tsw6Config::read(const codec::Value& v, codec::Ctx& ctx, Tsw6Config& out) {
  using T = Tsw6Config;
  static const std::array<FieldSpec<T>, 5> fields = {{
      {"host", read_member<T, &T::host>},
      {"port", read_member<T, &T::port>},
      {"api_key_path_override", read_member<T, &T::api_key_path_override>},
      {"request_timeout_ms", read_member<T, &T::request_timeout_ms>},
      {"auto_reconnect", read_member<T, &T::auto_reconnect>},
  }};
  return read_section(v, ctx, "struct Tsw6Config", fields, out);
}

common::Result<Tsw6Config, std::string> Tsw6Config::deserialize(const nlohmann::json& value) {
  return deserialize_section<Tsw6Config>(value);
}

void Tsw6Config::write(codec::Sink& out) const {
  out.begin_map();
  out.key("host");
  out.text(host);
  out.key("port");
  out.uinteger(port);
  out.key("api_key_path_override");
  codec::encode(out, api_key_path_override);
  out.key("request_timeout_ms");
  out.uinteger(request_timeout_ms);
  out.key("auto_reconnect");
  out.boolean(auto_reconnect);
  out.end_map();
}

void Tsw6Config::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void Tsw6Config::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- companion_display ----------------------------------------------------------------------

codec::Status CompanionDisplayConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                           CompanionDisplayConfig& out) {
  using T = CompanionDisplayConfig;
  static const std::array<FieldSpec<T>, 2> fields = {{
      {"port", read_member<T, &T::port>},
      {"auto_start", read_member<T, &T::auto_start>},
  }};
  return read_section(v, ctx, "struct CompanionDisplayConfig", fields, out);
}

common::Result<CompanionDisplayConfig, std::string> CompanionDisplayConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<CompanionDisplayConfig>(value);
}

void CompanionDisplayConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("port");
  out.uinteger(port);
  out.key("auto_start");
  out.boolean(auto_start);
  out.end_map();
}

void CompanionDisplayConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void CompanionDisplayConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

// ---- logging --------------------------------------------------------------------------------

std::optional<LoggingConfig::Field> LoggingConfig::field_from_name(std::string_view key) {
  if (key == "level") return Field::Level;
  if (key == "request_tracing") return Field::RequestTracing;
  if (key == "retention_days") return Field::RetentionDays;
  return std::nullopt;
}

codec::Status LoggingConfig::read(const codec::Value& v, codec::Ctx& ctx, LoggingConfig& out) {
  using T = LoggingConfig;
  static const std::array<FieldSpec<T>, 3> fields = {{
      {"level", read_member<T, &T::level>},
      {"request_tracing", read_member<T, &T::request_tracing>},
      {"retention_days", read_member<T, &T::retention_days>},
  }};
  return read_section(v, ctx, "struct LoggingConfig", fields, out);
}

common::Result<LoggingConfig, std::string> LoggingConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<LoggingConfig>(value);
}

void LoggingConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("level");
  out.text(level);
  out.key("request_tracing");
  out.boolean(request_tracing);
  out.key("retention_days");
  out.uinteger(retention_days);
  out.end_map();
}

void LoggingConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void LoggingConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- input ----------------------------------------------------------------------------------

std::uint32_t InputConfig::effective_axis_pulse_hold_ms() const {
  return std::clamp(axis_pulse_hold_ms, kMinAxisPulseHoldMs, kMaxAxisPulseHoldMs);
}

codec::Status InputConfig::read(const codec::Value& v, codec::Ctx& ctx, InputConfig& out) {
  using T = InputConfig;
  static const std::array<FieldSpec<T>, 3> fields = {{
      {"injection_mode", read_member<T, &T::injection_mode>},
      {"axis_pulse_hold_ms", read_member<T, &T::axis_pulse_hold_ms>},
      {"keyboard_layout", read_member<T, &T::keyboard_layout>},
  }};
  return read_section(v, ctx, "struct InputConfig", fields, out);
}

common::Result<InputConfig, std::string> InputConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<InputConfig>(value);
}

void InputConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("injection_mode");
  out.text(injection_mode);
  out.key("axis_pulse_hold_ms");
  out.uinteger(axis_pulse_hold_ms);
  out.key("keyboard_layout");
  out.text(keyboard_layout);
  out.end_map();
}

void InputConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void InputConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- live_weather ---------------------------------------------------------------------------

codec::Status LiveWeatherConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      LiveWeatherConfig& out) {
  using T = LiveWeatherConfig;
  static const std::array<FieldSpec<T>, 3> fields = {{
      {"enabled", read_member<T, &T::enabled>},
      {"poll_interval_secs", read_member<T, &T::poll_interval_secs>},
      {"transition_secs", read_member<T, &T::transition_secs>},
  }};
  return read_section(v, ctx, "struct LiveWeatherConfig", fields, out);
}

common::Result<LiveWeatherConfig, std::string> LiveWeatherConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<LiveWeatherConfig>(value);
}

void LiveWeatherConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("enabled");
  out.boolean(enabled);
  out.key("poll_interval_secs");
  out.uinteger(poll_interval_secs);
  out.key("transition_secs");
  out.uinteger(transition_secs);
  out.end_map();
}

void LiveWeatherConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void LiveWeatherConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

// ---- performance ----------------------------------------------------------------------------

codec::Status SubscriptionRates::read(const codec::Value& v, codec::Ctx& ctx,
                                      SubscriptionRates& out) {
  using T = SubscriptionRates;
  static const std::array<FieldSpec<T>, 3> fields = {{
      {"core_telemetry_hz", read_member<T, &T::core_telemetry_hz>},
      {"mapping_feedback_hz", read_member<T, &T::mapping_feedback_hz>},
      {"diagnostics_hz", read_member<T, &T::diagnostics_hz>},
  }};
  return read_section(v, ctx, "struct SubscriptionRates", fields, out);
}

common::Result<SubscriptionRates, std::string> SubscriptionRates::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<SubscriptionRates>(value);
}

void SubscriptionRates::write(codec::Sink& out) const {
  out.begin_map();
  out.key("core_telemetry_hz");
  out.uinteger(core_telemetry_hz);
  out.key("mapping_feedback_hz");
  out.uinteger(mapping_feedback_hz);
  out.key("diagnostics_hz");
  out.uinteger(diagnostics_hz);
  out.end_map();
}

codec::Status PerformanceConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      PerformanceConfig& out) {
  using T = PerformanceConfig;
  static const std::array<FieldSpec<T>, 1> fields = {{
      {"subscription_rates",
       [](const codec::Value& val, codec::Ctx& c, T& o) {
         o.subscription_rates = SubscriptionRates{};
         return SubscriptionRates::read(val, c, o.subscription_rates);
       }},
  }};
  return read_section(v, ctx, "struct PerformanceConfig", fields, out);
}

common::Result<PerformanceConfig, std::string> PerformanceConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<PerformanceConfig>(value);
}

void PerformanceConfig::write(codec::Sink& out) const {
  out.begin_map();
  out.key("subscription_rates");
  subscription_rates.write(out);
  out.end_map();
}

void PerformanceConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void PerformanceConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

}  // namespace engine::settings
