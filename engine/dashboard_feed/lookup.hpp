// The values of one read and how readers find them: the endpoint value map, indexed once per
// read, the lookup of a path under its dotted and slashed forms (regrouping fresh child keys
// into one object), the rules that read an answer as a number, flag or text, the typed-value
// builders that read one endpoint each, and the name rules over endpoint keys.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dashboard_feed/freshness.hpp"
#include "engine/dashboard_feed/typed.hpp"

namespace engine::dashboard_feed {

// The latest JSON value of every subscribed key and, apart, its observation time. Built once
// per read; its keys are kept in byte order beside their compact forms, so that a lookup is a
// binary search, a node's children are one range, and a key scan visits the keys in a fixed
// order and forms no compact key of its own.
class EndpointValueMap {
 public:
  struct Entry {
    std::string_view key;
    std::string_view compact;  // engine::bridge_tasks::lowercase_key of the key
    const nlohmann::json* value = nullptr;
    std::optional<std::uint64_t> observed_at_ms;
  };

  EndpointValueMap() = default;
  EndpointValueMap(std::unordered_map<std::string, nlohmann::json> values,
                   std::unordered_map<std::string, std::uint64_t> observed);
  EndpointValueMap(EndpointValueMap&&) noexcept = default;
  EndpointValueMap& operator=(EndpointValueMap&&) noexcept = default;
  EndpointValueMap(const EndpointValueMap&) = delete;
  EndpointValueMap& operator=(const EndpointValueMap&) = delete;

  // Every key in byte order.
  std::span<const Entry> entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  const Entry* find(std::string_view key) const;
  // The keys that begin with `prefix`, in byte order.
  std::span<const Entry> with_prefix(std::string_view prefix) const;

 private:
  void index();

  std::unordered_map<std::string, nlohmann::json> values_;
  std::unordered_map<std::string, std::uint64_t> observed_;
  std::vector<char> compact_;  // a vector keeps its buffer when the map is moved
  std::vector<Entry> entries_;
};

// One read's inputs, the same for every lookup of the read.
struct ReadContext {
  const EndpointValueMap& map;
  std::uint64_t now_ms = 0;
  bool connected = false;
};

// The dotted form first, then the slashed one, for functions of the driven and formation
// vehicles; every other path alone.
std::vector<std::string> endpoint_path_variants(std::string_view path);

std::optional<FeedValue> lookup_endpoint_value(std::string_view path, const ReadContext& ctx);

std::optional<bool> json_value_as_bool(const nlohmann::json& value);
std::optional<std::string> json_value_as_text(const nlohmann::json& value);
std::optional<double> json_value_as_f64(const nlohmann::json& value);
// A finite JSON number as a double.
std::optional<double> json_number(const nlohmann::json& value);
std::optional<double> json_number_by_keys(const nlohmann::json& value,
                                          std::initializer_list<std::string_view> keys);
std::optional<std::string> json_text_by_keys(const nlohmann::json& value,
                                             std::initializer_list<std::string_view> keys);
// The first of the keys whose member is a text that is not blank, without its surrounding
// white space.
std::optional<std::string> trimmed_text_by_keys(const nlohmann::json& value,
                                                std::initializer_list<std::string_view> keys);

// Nearest whole number, halves away from zero, saturated to 32 bits (NaN gives 0).
std::int32_t round_to_i32(double v);
std::int32_t saturate_to_i32(double v);

TypedValue<HandleValue> read_handle_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::string> read_text_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::int32_t> read_notch_value(std::string_view path, const ReadContext& ctx);
TypedValue<std::string> read_player_profile_name(const ReadContext& ctx);

// The vehicle index that a "CurrentFormation/<n>..." key names, if any.
std::optional<std::uint8_t> current_formation_key(std::string_view key);
// The vehicles present in the map, ascending, without repeats.
std::vector<std::uint8_t> formation_vehicle_indices(const EndpointValueMap& map);

// The first control output (GetCurrentOutputValue, then CalcTargetOutputValue of each control)
// that reads as a finite number and whose state passes the test; the number rides along.
struct ControlOutput {
  FeedValue feed;
  double number = 0.0;
};
std::optional<ControlOutput> first_control_output_fresh(std::span<const std::string> controls,
                                                        const ReadContext& ctx);
std::optional<ControlOutput> first_control_output_not_stale(
    std::span<const std::string> controls, const ReadContext& ctx);

// A path read as a number, also where the value sits under a child key ("X.Prop.Prop").
std::optional<FeedValue> lookup_numeric_endpoint_value(std::string_view path,
                                                       const ReadContext& ctx);

// Flags read from a well-known endpoint and every key the test accepts (the raw key and its
// compact form are handed in).
using KeyTest = bool (*)(std::string_view key, std::string_view compact);
std::optional<FeedValue> read_flag_candidates(std::string_view well_known, const ReadContext& ctx,
                                              KeyTest test);
bool is_wheel_slip_key(std::string_view key, std::string_view compact);
bool is_traction_lock_key(std::string_view key, std::string_view compact);
bool is_driver_input_power_handle(std::string_view path, std::string_view suffix);

inline bool is_fresh(const Freshness& f) { return f.state == FreshnessState::Fresh; }
inline bool is_stale(const Freshness& f) { return f.state == FreshnessState::Stale; }
inline bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace engine::dashboard_feed
