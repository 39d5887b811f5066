#include "calibration/session_calibration.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <span>

#include "calibration/json_tree.hpp"

namespace calibration {

using detail::DecodeError;
using detail::JsonValue;
using Kind = JsonValue::Kind;

namespace {

template <class T>
using Decoded = common::Result<T, DecodeError>;

constexpr std::string_view kAxisFields[] = {"index",  "min",         "max",
                                            "center", "noise_floor", "deadzone",
                                            "sprung", "inverted",    "user_reviewed"};
constexpr std::string_view kStepNames[] = {"capture_min", "capture_max", "capture_center"};

template <class T>
common::Result<void, DecodeError> assign(T& field, Decoded<T> value) {
  if (!value) return common::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

// An object (members by name; a parsed value holds each name once) or an array of the fields
// in declared order, of which those from `required` on may be left out.
template <class F>
common::Result<void, DecodeError> read_fields(const JsonValue& v,
                                              std::span<const std::string_view> names,
                                              std::size_t required, std::string_view struct_name,
                                              F&& read_field) {
  if (v.kind == Kind::Object) {
    std::vector<bool> seen(names.size(), false);
    for (const auto& [key, value] : v.members) {
      auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) continue;
      auto i = static_cast<std::size_t>(it - names.begin());
      seen[i] = true;
      if (auto r = read_field(i, value); !r) return r;
    }
    for (std::size_t i = 0; i < required; ++i) {
      if (!seen[i])
        return common::unexpected(DecodeError{"missing field `" + std::string(names[i]) + "`", 0});
    }
    return {};
  }
  if (v.kind == Kind::Array) {
    if (v.items.size() < required) {
      return common::unexpected(DecodeError{
          "invalid length " + std::to_string(v.items.size()) + ", expected struct " +
              std::string(struct_name) + " with " + std::to_string(names.size()) + " elements",
          0});
    }
    if (v.items.size() > names.size()) {
      return common::unexpected(DecodeError{
          "invalid length " + std::to_string(v.items.size()) + ", expected fewer elements in array",
          0});
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (auto r = read_field(i, v.items[i]); !r) return r;
    }
    return {};
  }
  return common::unexpected(detail::invalid_type(v, "struct " + std::string(struct_name)));
}

Decoded<SessionAxisCalibration> read_axis(const JsonValue& v) {
  SessionAxisCalibration a;
  auto r = read_fields(v, kAxisFields, 8, "AxisCalibration",
                       [&](std::size_t i, const JsonValue& f) -> common::Result<void, DecodeError> {
                         switch (i) {
                           case 0: {
                             auto n = detail::read_unsigned(f, 0xFFFF, "u16");
                             if (!n) return common::unexpected(std::move(n).error());
                             a.index = static_cast<std::uint16_t>(*n);
                             return {};
                           }
                           case 1:
                             return assign(a.min, detail::read_f32(f));
                           case 2:
                             return assign(a.max, detail::read_f32(f));
                           case 3:
                             return assign(a.center, detail::read_f32(f));
                           case 4:
                             return assign(a.noise_floor, detail::read_f32(f));
                           case 5:
                             return assign(a.deadzone, detail::read_f32(f));
                           case 6:
                             return assign(a.sprung, detail::read_bool(f));
                           case 7:
                             return assign(a.inverted, detail::read_bool(f));
                           default:
                             return assign(a.user_reviewed, detail::read_bool(f));
                         }
                       });
  if (!r) return common::unexpected(std::move(r).error());
  return a;
}

Decoded<std::vector<SessionAxisCalibration>> read_axes(const JsonValue& v) {
  if (v.kind != Kind::Array) return common::unexpected(detail::invalid_type(v, "a sequence"));
  std::vector<SessionAxisCalibration> axes;
  for (const auto& item : v.items) {
    auto axis = read_axis(item);
    if (!axis) return common::unexpected(std::move(axis).error());
    axes.push_back(*axis);
  }
  return axes;
}

Decoded<DeviceCalibrationEntry> read_entry(const JsonValue& v) {
  static constexpr std::string_view kNames[] = {"device_guid", "axes"};
  DeviceCalibrationEntry e;
  auto r = read_fields(v, kNames, 1, "DeviceCalibrationEntry",
                       [&](std::size_t i, const JsonValue& f) -> common::Result<void, DecodeError> {
                         if (i == 0) return assign(e.device_guid, detail::read_string(f));
                         return assign(e.axes, read_axes(f));
                       });
  if (!r) return common::unexpected(std::move(r).error());
  return e;
}

nlohmann::json f32_value(float v) {
  if (!std::isfinite(v)) return nullptr;
  return detail::f32_as_double(v);
}

std::string unknown_step(std::string_view name) {
  return "unknown variant `" + std::string(name) +
         "`, expected one of `capture_min`, `capture_max`, `capture_center`";
}

}  // namespace

common::Result<std::optional<std::vector<DeviceCalibrationEntry>>, std::string>
DeviceCalibrationEntry::deserialize(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::vector<DeviceCalibrationEntry>>();
  auto tree = detail::from_json_value(value);
  if (tree.kind != Kind::Array)
    return common::unexpected(detail::invalid_type(tree, "a sequence").message);
  std::vector<DeviceCalibrationEntry> entries;
  for (const auto& item : tree.items) {
    auto entry = read_entry(item);
    if (!entry) return common::unexpected(std::move(entry).error().message);
    entries.push_back(std::move(*entry));
  }
  return std::optional(std::move(entries));
}

std::string DeviceCalibrationEntry::serialize(const std::vector<DeviceCalibrationEntry>& entries) {
  detail::JsonWriter w(/*pretty=*/false);
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.key("device_guid");
    w.string(e.device_guid);
    w.key("axes");
    w.begin_array();
    for (const auto& a : e.axes) {
      w.begin_object();
      w.key("index");
      w.unsigned_number(a.index);
      w.key("min");
      w.f32(a.min);
      w.key("max");
      w.f32(a.max);
      w.key("center");
      w.f32(a.center);
      w.key("noise_floor");
      w.f32(a.noise_floor);
      w.key("deadzone");
      w.f32(a.deadzone);
      w.key("sprung");
      w.boolean(a.sprung);
      w.key("inverted");
      w.boolean(a.inverted);
      w.key("user_reviewed");
      w.boolean(a.user_reviewed);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

nlohmann::json DeviceCalibrationEntry::to_value(
    const std::vector<DeviceCalibrationEntry>& entries) {
  auto out = nlohmann::json::array();
  for (const auto& e : entries) {
    auto axes = nlohmann::json::array();
    for (const auto& a : e.axes) {
      axes.push_back({{"index", a.index},
                      {"min", f32_value(a.min)},
                      {"max", f32_value(a.max)},
                      {"center", f32_value(a.center)},
                      {"noise_floor", f32_value(a.noise_floor)},
                      {"deadzone", f32_value(a.deadzone)},
                      {"sprung", a.sprung},
                      {"inverted", a.inverted},
                      {"user_reviewed", a.user_reviewed}});
    }
    out.push_back({{"device_guid", e.device_guid}, {"axes", std::move(axes)}});
  }
  return out;
}

DeviceCalibration apply_session_entry(DeviceCalibration base, const DeviceCalibrationEntry& entry) {
  AxisMap axes;
  for (const auto& a : entry.axes) {
    axes.insert_or_assign(axis_key(a.index),
                          AxisCalibration{a.min, a.max, a.center, a.sprung, a.noise_floor,
                                          a.user_reviewed, a.inverted});
  }
  base.axes = std::move(axes);
  return base;
}

std::vector<DeviceCalibration> session_records(
    const std::vector<DeviceCalibrationEntry>& entries,
    const std::function<DeviceCalibration(const std::string& guid)>& stamped) {
  std::vector<DeviceCalibration> records;
  records.reserve(entries.size());
  for (const auto& entry : entries) {
    records.push_back(apply_session_entry(stamped(entry.device_guid), entry));
  }
  return records;
}

common::Result<CalibrationStep, std::string> CalibrationStep::from_name(std::string_view name) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (kStepNames[i] == name) return CalibrationStep{static_cast<Value>(i)};
  }
  return common::unexpected(unknown_step(name));
}

common::Result<CalibrationStep, std::string> CalibrationStep::from_json(
    const nlohmann::json& value) {
  if (value.is_string()) return from_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1)
      return common::unexpected(std::string("invalid value: map, expected map with a single key"));
    auto it = value.begin();
    auto step = from_name(it.key());
    if (!step) return step;
    if (!it.value().is_null()) {
      return common::unexpected(
          "invalid type: " + detail::describe(detail::from_json_value(it.value())) +
          ", expected unit");
    }
    return step;
  }
  return common::unexpected("invalid type: " + detail::describe(detail::from_json_value(value)) +
                            ", expected string or map");
}

std::string_view CalibrationStep::name() const { return kStepNames[value]; }

void capture_axis(DeviceCalibration& record, std::uint16_t axis, CalibrationStep step, float raw) {
  auto [it, added] = record.axes.try_emplace(axis_key(axis));
  auto& a = it->second;
  if (added) a = AxisCalibration{-1.0f, 1.0f, 0.0f, true, 0.005f, false, false};
  switch (step.value) {
    case CalibrationStep::CaptureMin:
      a.min = raw;
      break;
    case CalibrationStep::CaptureMax:
      a.max = raw;
      break;
    case CalibrationStep::CaptureCenter:
      a.center = raw;
      a.sprung = std::fabs(raw) <= 0.05f;
      break;
  }
  a.user_reviewed = true;
}

}  // namespace calibration
