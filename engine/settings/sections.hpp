// The plain sections of settings.json: the Train Sim World connection, the companion display,
// logging, keyboard input, live weather, the subscription rates and the Run 8 link. Reading
// checks only each value's JSON type and integer range; the users of a value limit it where they
// use it.
//
// Each section is a codec record (codec_describe) whose fields may all be left out: read from
// an object by exact snake_case key (unknown keys skipped, absent fields left at their
// defaults) or from an array of the fields in declaration order (a shorter one leaves the rest
// at their defaults, a longer one fails); anything else fails with "invalid type: {}, expected
// struct <Name>". Each record has the same operations:
//   read(value, ctx, out)  the section reader, composable;
//   deserialize(json)      the same on a JSON value, giving the record or the failure text;
//   write(sink)            the section's object, members in declaration order;
//   write_json(sink)       the member "<key>": object, for a JSON object being written;
//   to_value(object)       inserts the member into a JSON object value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/decode.hpp"
#include "codec/record.hpp"
#include "codec/write.hpp"
#include "common/result.hpp"

namespace engine::settings {

struct Tsw6Config {
  static constexpr std::string_view kKey = "tsw6";
  enum class Field : std::uint8_t {
    Host,
    Port,
    ApiKeyPathOverride,
    RequestTimeoutMs,
    AutoReconnect
  };

  std::string host = "127.0.0.1";
  std::uint16_t port = 31270;
  std::optional<std::string> api_key_path_override;
  std::uint64_t request_timeout_ms = 250;
  bool auto_reconnect = true;

  // The field a member key names, or none (exact, snake_case only).
  static std::optional<Field> field_from_name(std::string_view key);
  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, Tsw6Config& out);
  static common::Result<Tsw6Config, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const Tsw6Config&, const Tsw6Config&) = default;
};

struct CompanionDisplayConfig {
  static constexpr std::string_view kKey = "companion_display";

  std::uint16_t port = 51160;  // 0 stands for 51160 when the server starts
  bool auto_start = false;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, CompanionDisplayConfig& out);
  static common::Result<CompanionDisplayConfig, std::string> deserialize(
      const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const CompanionDisplayConfig&, const CompanionDisplayConfig&) = default;
};

struct LoggingConfig {
  static constexpr std::string_view kKey = "logging";
  enum class Field : std::uint8_t { Level, RequestTracing, RetentionDays };

  std::string level = "info";  // directive syntax of the logging filter
  bool request_tracing = false;
  std::uint32_t retention_days = 14;

  static std::optional<Field> field_from_name(std::string_view key);
  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, LoggingConfig& out);
  static common::Result<LoggingConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

struct InputConfig {
  static constexpr std::string_view kKey = "input";
  static constexpr std::uint32_t kMinAxisPulseHoldMs = 10;
  static constexpr std::uint32_t kMaxAxisPulseHoldMs = 250;

  std::string injection_mode = "post_message";  // forced to "post_message" wherever it is used
  std::uint32_t axis_pulse_hold_ms = 75;
  std::string keyboard_layout = "en";

  // The hold time handed to the dispatcher: the stored value clamped to 10..250 ms.
  std::uint32_t effective_axis_pulse_hold_ms() const;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, InputConfig& out);
  static common::Result<InputConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

struct LiveWeatherConfig {
  static constexpr std::string_view kKey = "live_weather";

  bool enabled = false;
  std::uint32_t poll_interval_secs = 600;
  std::uint32_t transition_secs = 60;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, LiveWeatherConfig& out);
  static common::Result<LiveWeatherConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const LiveWeatherConfig&, const LiveWeatherConfig&) = default;
};

// The Run 8 link. The game itself listens on 127.0.0.1:18888 for the program's datagrams; the
// program listens for what comes back on a port of its own, so that it never holds the game's.
struct Run8Config {
  static constexpr std::string_view kKey = "run8";
  static constexpr std::uint16_t kDefaultReceivePort = 18889;

  std::uint16_t receive_port = kDefaultReceivePort;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, Run8Config& out);
  static common::Result<Run8Config, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const Run8Config&, const Run8Config&) = default;
};

struct SubscriptionRates {
  std::uint32_t core_telemetry_hz = 20;
  std::uint32_t mapping_feedback_hz = 10;
  std::uint32_t diagnostics_hz = 1;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, SubscriptionRates& out);
  static common::Result<SubscriptionRates, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  friend bool operator==(const SubscriptionRates&, const SubscriptionRates&) = default;
};

struct PerformanceConfig {
  static constexpr std::string_view kKey = "performance";

  SubscriptionRates subscription_rates;

  static codec::Status read(const codec::Value& v, codec::Ctx& ctx, PerformanceConfig& out);
  static common::Result<PerformanceConfig, std::string> deserialize(const nlohmann::json& value);
  void write(codec::Sink& out) const;
  void write_json(codec::Sink& out) const;
  void to_value(nlohmann::json& object) const;
  friend bool operator==(const PerformanceConfig&, const PerformanceConfig&) = default;
};

const codec::Record<Tsw6Config>& codec_describe(const Tsw6Config*);
const codec::Record<CompanionDisplayConfig>& codec_describe(const CompanionDisplayConfig*);
const codec::Record<LoggingConfig>& codec_describe(const LoggingConfig*);
const codec::Record<InputConfig>& codec_describe(const InputConfig*);
const codec::Record<LiveWeatherConfig>& codec_describe(const LiveWeatherConfig*);
const codec::Record<Run8Config>& codec_describe(const Run8Config*);
const codec::Record<SubscriptionRates>& codec_describe(const SubscriptionRates*);
const codec::Record<PerformanceConfig>& codec_describe(const PerformanceConfig*);

// Reads a record of type T from a JSON value on the settings road; the failure's text.
template <class T>
common::Result<T, std::string> deserialize_section(const nlohmann::json& value) {
  codec::Ctx ctx(codec::Options{codec::Road::JsonValue, {}});
  T out{};
  const auto v = codec::from_json_value(value);
  if (!v) return common::unexpected(v.error().to_string());
  if (auto s = T::read(*v, ctx, out); !s) return common::unexpected(s.error().to_string());
  return out;
}

// The member "<key>": object written by the record's `write`.
template <class T>
void write_member(codec::Sink& out, std::string_view key, const T& record) {
  out.key(key);
  record.write(out);
}

// Inserts "<key>": object into a JSON object value.
template <class T>
void insert_value(nlohmann::json& object, std::string_view key, const T& record) {
  codec::JsonValueBuilder b;
  record.write(b);
  object[std::string(key)] = b.take();
}

}  // namespace engine::settings
