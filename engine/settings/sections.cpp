/*
 * Ties each plain settings section to one codec record that serves both reading and writing. A
 * section's codec_describe lists its keys and members; read decodes through that record, write
 * encodes through it, and deserialize, write_json and to_value wrap those two for JSON values and
 * enclosing objects. Since both directions share the record, a key renamed there changes what is
 * accepted and what is saved at once. The records are built on first use and then shared by all
 * callers. Apart from the clamp for the axis pulse, the values pass through here as they are
 * stored.
 */
#include "engine/settings/sections.hpp"

#include <algorithm>

#include "codec/record.hpp"

namespace engine::settings {

// ---- tsw6 -----------------------------------------------------------------------------------

std::optional<Tsw6Config::Field> Tsw6Config::field_from_name(std::string_view key) {
  // The match is exact and case-sensitive, so "Host" or "apiKeyPathOverride" gives nullopt. These
  // names repeat the keys in the record below, and the two lists have to be changed together.
  if (key == "host") return Field::Host;
  if (key == "port") return Field::Port;
  if (key == "api_key_path_override") return Field::ApiKeyPathOverride;
  if (key == "request_timeout_ms") return Field::RequestTimeoutMs;
  if (key == "auto_reconnect") return Field::AutoReconnect;
  return std::nullopt;
}

// The pointer only selects the overload and is not dereferenced, so a caller may pass `this`, the
// address of an output object or a typed null pointer.
const codec::Record<Tsw6Config>& codec_describe(const Tsw6Config*) {
  using T = Tsw6Config;
  // A function-local static is initialised once, even when several threads arrive together, and
  // lives until the program ends. That is why a reference to it can be returned.
  static const auto r =
      codec::Record<T>("Tsw6Config")
          .field("host", &T::host, codec::defaulted)
          .field("port", &T::port, codec::defaulted)
          .field("api_key_path_override", &T::api_key_path_override, codec::defaulted)
          .field("request_timeout_ms", &T::request_timeout_ms, codec::defaulted)
          .field("auto_reconnect", &T::auto_reconnect, codec::defaulted);
  return r;
}

// Decodes straight into `out`, so after a failure its contents should not be relied on;
// deserialize avoids the question by returning either a whole record or a text.
codec::Status Tsw6Config::read(const codec::Value& v, codec::Ctx& ctx, Tsw6Config& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

// deserialize_section starts from a fresh Tsw6Config, converts the JSON into a codec value and
// then calls read. A failure in either stage comes back as its text.
common::Result<Tsw6Config, std::string> Tsw6Config::deserialize(const nlohmann::json& value) {
  return deserialize_section<Tsw6Config>(value);
}

void Tsw6Config::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

// Writes the key and then the object, so the sink must already be inside an open JSON object.
void Tsw6Config::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
// The member is assigned through operator[], so an existing "tsw6" entry is replaced as a whole,
// not merged. A null `object` becomes an object; any other JSON type that is not an object makes
// nlohmann::json throw.
void Tsw6Config::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- companion_display ----------------------------------------------------------------------

const codec::Record<CompanionDisplayConfig>& codec_describe(const CompanionDisplayConfig*) {
  using T = CompanionDisplayConfig;
  // The port is a 16-bit field, so 65535 is the largest value that can be read. A 0 is stored and
  // written back as 0, since its replacement happens outside this record.
  static const auto r = codec::Record<T>("CompanionDisplayConfig")
                            .field("port", &T::port, codec::defaulted)
                            .field("auto_start", &T::auto_start, codec::defaulted);
  return r;
}

codec::Status CompanionDisplayConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                           CompanionDisplayConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

// An empty JSON object is valid input here and gives port 51160 with auto_start off.
common::Result<CompanionDisplayConfig, std::string> CompanionDisplayConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<CompanionDisplayConfig>(value);
}

void CompanionDisplayConfig::write(codec::Sink& out) const {
  codec_describe(this).encode(out, *this);
}

void CompanionDisplayConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void CompanionDisplayConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

// ---- logging --------------------------------------------------------------------------------

std::optional<LoggingConfig::Field> LoggingConfig::field_from_name(std::string_view key) {
  // As with the tsw6 names, an unknown key is reported as nullopt and not as an error, which
  // leaves the decision to the caller.
  if (key == "level") return Field::Level;
  if (key == "request_tracing") return Field::RequestTracing;
  if (key == "retention_days") return Field::RetentionDays;
  return std::nullopt;
}

const codec::Record<LoggingConfig>& codec_describe(const LoggingConfig*) {
  using T = LoggingConfig;
  // The order of these calls should follow the struct, because the array form goes by position:
  // ["debug", true] sets level and request_tracing and leaves retention_days at 14.
  static const auto r = codec::Record<T>("LoggingConfig")
                            .field("level", &T::level, codec::defaulted)
                            .field("request_tracing", &T::request_tracing, codec::defaulted)
                            .field("retention_days", &T::retention_days, codec::defaulted);
  return r;
}

codec::Status LoggingConfig::read(const codec::Value& v, codec::Ctx& ctx, LoggingConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<LoggingConfig, std::string> LoggingConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<LoggingConfig>(value);
}

// Encodes the level text as it stands; its directive syntax is not checked on reading or on
// writing.
void LoggingConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

void LoggingConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void LoggingConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- input ----------------------------------------------------------------------------------

std::uint32_t InputConfig::effective_axis_pulse_hold_ms() const {
  // A stored 5 gives 10, 75 stays 75 and 400 gives 250. The member itself is not changed, so a
  // save writes back the number the user entered. std::clamp needs the lower bound not to exceed
  // the upper one, which the two constants must keep to.
  return std::clamp(axis_pulse_hold_ms, kMinAxisPulseHoldMs, kMaxAxisPulseHoldMs);
}

const codec::Record<InputConfig>& codec_describe(const InputConfig*) {
  using T = InputConfig;
  // Both texts are taken as found. load_settings later overwrites injection_mode, and the hold
  // time is stored unclamped, so code that needs the limits must call
  // effective_axis_pulse_hold_ms().
  static const auto r = codec::Record<T>("InputConfig")
                            .field("injection_mode", &T::injection_mode, codec::defaulted)
                            .field("axis_pulse_hold_ms", &T::axis_pulse_hold_ms, codec::defaulted)
                            .field("keyboard_layout", &T::keyboard_layout, codec::defaulted);
  return r;
}

codec::Status InputConfig::read(const codec::Value& v, codec::Ctx& ctx, InputConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<InputConfig, std::string> InputConfig::deserialize(const nlohmann::json& value) {
  return deserialize_section<InputConfig>(value);
}

void InputConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

void InputConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void InputConfig::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- live_weather ---------------------------------------------------------------------------

const codec::Record<LiveWeatherConfig>& codec_describe(const LiveWeatherConfig*) {
  using T = LiveWeatherConfig;
  // A transition_secs of 0 is accepted here. Settings::migrate turns it into 60 for documents that
  // pass through its version 9 step, but a 0 in a document already at version 10 or later is kept.
  static const auto r = codec::Record<T>("LiveWeatherConfig")
                            .field("enabled", &T::enabled, codec::defaulted)
                            .field("poll_interval_secs", &T::poll_interval_secs, codec::defaulted)
                            .field("transition_secs", &T::transition_secs, codec::defaulted);
  return r;
}

codec::Status LiveWeatherConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      LiveWeatherConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<LiveWeatherConfig, std::string> LiveWeatherConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<LiveWeatherConfig>(value);
}

// Writes the bare object without its "live_weather" key; write_json is the form that adds the key.
void LiveWeatherConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

void LiveWeatherConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void LiveWeatherConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

// ---- run8 ------------------------------------------------------------------------------------

const codec::Record<Run8Config>& codec_describe(const Run8Config*) {
  using T = Run8Config;
  // With a single field, the array form is either [] for the default port or one number, such as
  // [19000]; a second element is an error.
  static const auto r =
      codec::Record<T>("Run8Config").field("receive_port", &T::receive_port, codec::defaulted);
  return r;
}

codec::Status Run8Config::read(const codec::Value& v, codec::Ctx& ctx, Run8Config& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<Run8Config, std::string> Run8Config::deserialize(const nlohmann::json& value) {
  return deserialize_section<Run8Config>(value);
}

void Run8Config::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

void Run8Config::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
void Run8Config::to_value(nlohmann::json& object) const { insert_value(object, kKey, *this); }

// ---- performance ----------------------------------------------------------------------------

const codec::Record<SubscriptionRates>& codec_describe(const SubscriptionRates*) {
  using T = SubscriptionRates;
  // This record is nested inside PerformanceConfig, so it has no section key and no write_json or
  // to_value of its own. Changing the meaning of mapping_feedback_hz also touches
  // Settings::migrate, which rewrites a 2 to 10 in documents up to version 12.
  static const auto r = codec::Record<T>("SubscriptionRates")
                            .field("core_telemetry_hz", &T::core_telemetry_hz, codec::defaulted)
                            .field("mapping_feedback_hz", &T::mapping_feedback_hz, codec::defaulted)
                            .field("diagnostics_hz", &T::diagnostics_hz, codec::defaulted);
  return r;
}

codec::Status SubscriptionRates::read(const codec::Value& v, codec::Ctx& ctx,
                                      SubscriptionRates& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<SubscriptionRates, std::string> SubscriptionRates::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<SubscriptionRates>(value);
}

void SubscriptionRates::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

const codec::Record<PerformanceConfig>& codec_describe(const PerformanceConfig*) {
  // The only field is itself a record, so defaults apply at both levels: {"subscription_rates":
  // {"diagnostics_hz": 5}} changes that rate and leaves the others at 20 and 10, while {} leaves
  // all three at their defaults.
  static const auto r =
      codec::Record<PerformanceConfig>("PerformanceConfig")
          .field("subscription_rates", &PerformanceConfig::subscription_rates, codec::defaulted);
  return r;
}

codec::Status PerformanceConfig::read(const codec::Value& v, codec::Ctx& ctx,
                                      PerformanceConfig& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

common::Result<PerformanceConfig, std::string> PerformanceConfig::deserialize(
    const nlohmann::json& value) {
  return deserialize_section<PerformanceConfig>(value);
}

void PerformanceConfig::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

void PerformanceConfig::write_json(codec::Sink& out) const { write_member(out, kKey, *this); }
// The nested rates go in along with the section, so a previous "performance" member loses
// everything it held.
void PerformanceConfig::to_value(nlohmann::json& object) const {
  insert_value(object, kKey, *this);
}

}  // namespace engine::settings
