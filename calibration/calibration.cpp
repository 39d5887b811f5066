#include "calibration/calibration.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <span>
#include <system_error>

#include "calibration/json_tree.hpp"
#include "common/atomic_file.hpp"
#include "logging/logging.hpp"

namespace calibration {

using detail::DecodeError;
using detail::JsonValue;
using Kind = JsonValue::Kind;

namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

template <class T>
using Decoded = common::Result<T, DecodeError>;

DecodeError missing(std::string_view field, const JsonValue& where) {
  return {"missing field `" + std::string(field) + "`", where.end};
}
DecodeError duplicate(std::string_view field, const JsonValue& where) {
  return {"duplicate field `" + std::string(field) + "`", where.end};
}
DecodeError too_few(std::size_t n, std::string_view what, const JsonValue& where) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(what), where.end};
}

// Reads a record given as an object (members by name, each at most once) or as an array of its
// fields in declared order. read_field(i, value) reads field i; fields from `required` on may be
// left out and keep their defaults.
template <class F>
common::Result<void, DecodeError> read_fields(const JsonValue& v,
                                              std::span<const std::string_view> names,
                                              std::size_t required, std::string_view struct_name,
                                              F&& read_field) {
  if (v.kind == Kind::Object) {
    std::vector<bool> seen(names.size(), false);
    for (const auto& [key, value] : v.members) {
      auto it = std::find(names.begin(), names.end(), key);
      if (it == names.end()) continue;  // unknown members are dropped
      auto i = static_cast<std::size_t>(it - names.begin());
      if (seen[i]) return common::unexpected(duplicate(key, value));
      seen[i] = true;
      if (auto r = read_field(i, value); !r) return r;
    }
    for (std::size_t i = 0; i < required; ++i) {
      if (!seen[i]) return common::unexpected(missing(names[i], v));
    }
    return {};
  }
  if (v.kind == Kind::Array) {
    const std::string expected = "struct " + std::string(struct_name) + " with " +
                                 std::to_string(names.size()) + " elements";
    if (v.items.size() < required) return common::unexpected(too_few(v.items.size(), expected, v));
    if (v.items.size() > names.size()) {
      return common::unexpected(DecodeError{"trailing characters", v.end});
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (auto r = read_field(i, v.items[i]); !r) return r;
    }
    return {};
  }
  return common::unexpected(detail::invalid_type(v, "struct " + std::string(struct_name)));
}

template <class T>
common::Result<void, DecodeError> assign(T& field, Decoded<T> value) {
  if (!value) return common::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

Decoded<AxisCalibration> read_axis(const JsonValue& v) {
  static constexpr std::string_view kNames[] = {"min",         "max",           "center",  "sprung",
                                                "noise_floor", "user_reviewed", "inverted"};
  AxisCalibration a;
  auto r = read_fields(v, kNames, 6, "AxisCalibration",
                       [&](std::size_t i, const JsonValue& f) -> common::Result<void, DecodeError> {
                         switch (i) {
                           case 0:
                             return assign(a.min, detail::read_f32(f));
                           case 1:
                             return assign(a.max, detail::read_f32(f));
                           case 2:
                             return assign(a.center, detail::read_f32(f));
                           case 3:
                             return assign(a.sprung, detail::read_bool(f));
                           case 4:
                             return assign(a.noise_floor, detail::read_f32(f));
                           case 5:
                             return assign(a.user_reviewed, detail::read_bool(f));
                           default:
                             return assign(a.inverted, detail::read_bool(f));
                         }
                       });
  if (!r) return common::unexpected(std::move(r).error());
  return a;
}

Decoded<AxisMap> read_axes(const JsonValue& v) {
  if (v.kind != Kind::Object) return common::unexpected(detail::invalid_type(v, "a map"));
  AxisMap axes;
  for (const auto& [key, value] : v.members) {
    auto axis = read_axis(value);
    if (!axis) return common::unexpected(std::move(axis).error());
    axes.insert_or_assign(key, *axis);  // a key given twice keeps the later value
  }
  return axes;
}

template <class T>
Decoded<T> narrow(Decoded<std::uint64_t> n) {
  if (!n) return common::unexpected(std::move(n).error());
  return static_cast<T>(*n);
}

Decoded<DeviceCalibration> read_record(const JsonValue& v) {
  static constexpr std::string_view kNames[] = {
      "schema_version", "guid", "display_name", "vendor_id", "product_id", "calibrated_at", "axes"};
  DeviceCalibration d;
  auto r = read_fields(
      v, kNames, 7, "DeviceCalibration",
      [&](std::size_t i, const JsonValue& f) -> common::Result<void, DecodeError> {
        switch (i) {
          case 0:
            return assign(d.schema_version,
                          narrow<std::uint32_t>(detail::read_unsigned(f, 0xFFFFFFFFu, "u32")));
          case 1:
            return assign(d.guid, detail::read_string(f));
          case 2:
            return assign(d.display_name, detail::read_string(f));
          case 3:
            return assign(d.vendor_id,
                          narrow<std::uint16_t>(detail::read_unsigned(f, 0xFFFF, "u16")));
          case 4:
            return assign(d.product_id,
                          narrow<std::uint16_t>(detail::read_unsigned(f, 0xFFFF, "u16")));
          case 5:
            return assign(d.calibrated_at, detail::read_timestamp(f));
          default:
            return assign(d.axes, read_axes(f));
        }
      });
  if (!r) return common::unexpected(std::move(r).error());
  return d;
}

void write_record(detail::JsonWriter& w, const DeviceCalibration& d) {
  w.begin_object();
  w.key("schema_version");
  w.unsigned_number(d.schema_version);
  w.key("guid");
  w.string(d.guid);
  w.key("display_name");
  w.string(d.display_name);
  w.key("vendor_id");
  w.unsigned_number(d.vendor_id);
  w.key("product_id");
  w.unsigned_number(d.product_id);
  w.key("calibrated_at");
  w.string(common::format_rfc3339(d.calibrated_at));
  w.key("axes");
  w.begin_object();
  for (const auto& [key, a] : d.axes) {
    w.key(key);
    w.begin_object();
    w.key("min");
    w.f32(a.min);
    w.key("max");
    w.f32(a.max);
    w.key("center");
    w.f32(a.center);
    w.key("sprung");
    w.boolean(a.sprung);
    w.key("noise_floor");
    w.f32(a.noise_floor);
    w.key("user_reviewed");
    w.boolean(a.user_reviewed);
    w.key("inverted");
    w.boolean(a.inverted);
    w.end_object();
  }
  w.end_object();
  w.end_object();
}

// The first value that a file could not hold, named for the error.
std::optional<std::string> first_non_finite(const DeviceCalibration& d) {
  for (const auto& [key, a] : d.axes) {
    const std::pair<const char*, float> fields[] = {
        {"min", a.min}, {"max", a.max}, {"center", a.center}, {"noise_floor", a.noise_floor}};
    for (auto [name, value] : fields) {
      if (!std::isfinite(value)) return "axis " + key + " " + name;
    }
  }
  return std::nullopt;
}

std::string os_text(const std::error_code& code, const std::string& fallback) {
  return code ? code.message() : fallback;
}

}  // namespace

std::string axis_key(std::uint16_t index) { return std::to_string(index); }

std::string DeviceCalibration::serialize() const {
  detail::JsonWriter w(/*pretty=*/false);
  write_record(w, *this);
  return w.take();
}

std::string Error::message() const {
  return std::string(kind == ErrorKind::Io ? "IO error reading calibration file "
                                           : "Failed to parse calibration file ") +
         path.string() + ": " + source;
}

std::string Error::debug() const {
  return std::string(kind == ErrorKind::Io ? "Io" : "Parse") + " { path: \"" + path.string() +
         "\", source: \"" + source + "\" }";
}

std::string to_stored_text(const DeviceCalibration& record) {
  detail::JsonWriter w(/*pretty=*/true);
  write_record(w, record);
  return w.take();
}

common::Result<DeviceCalibration, std::string> parse_stored_text(std::string_view text) {
  auto tree = detail::parse_json_text(text);
  if (!tree) return common::unexpected(std::move(tree).error());
  auto record = read_record(*tree);
  if (!record) {
    return common::unexpected(record.error().message +
                              detail::position_suffix(text, record.error().offset));
  }
  return std::move(*record);
}

std::string file_stem(std::string_view guid) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(guid.data());
  const auto* end = p + guid.size();
  while (p < end) {
    unsigned char c = *p;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '_');
    // A character outside ASCII counts once, however many bytes it takes.
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 1;
    p += std::min<std::size_t>(len, static_cast<std::size_t>(end - p));
  }
  return out;
}

CalibrationStore::CalibrationStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

CalibrationStore::CalibrationStore(CalibrationStore&& other) noexcept
    : folder_(std::move(other.folder_)) {
  std::unique_lock lock(other.mutex_);
  records_ = std::move(other.records_);
}

std::optional<DeviceCalibration> CalibrationStore::get(std::string_view guid) const {
  std::shared_lock lock(mutex_);
  auto it = records_.find(guid);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::vector<DeviceCalibration> CalibrationStore::list() const {
  std::shared_lock lock(mutex_);
  std::vector<DeviceCalibration> out;
  out.reserve(records_.size());
  for (const auto& [guid, record] : records_) out.push_back(record);
  return out;
}

void CalibrationStore::replace_all(std::vector<DeviceCalibration> records) {
  std::map<std::string, DeviceCalibration, std::less<>> next;
  for (auto& r : records) {
    auto guid = r.guid;
    next.insert_or_assign(std::move(guid), std::move(r));
  }
  // Readers see the old set or the new one; the old one is freed after the lock is released.
  std::unique_lock lock(mutex_);
  records_.swap(next);
}

float normalise_axis(const AxisCalibration& axis, float raw) {
  float span;
  float limit;
  if (raw >= axis.center) {
    span = axis.max - axis.center;
    limit = 1.0f;
  } else {  // also a raw value that is not a number
    span = axis.center - axis.min;
    limit = -1.0f;
  }
  float result;
  if (std::fabs(span) < kEpsilon) {
    result = limit;
  } else {
    result = (raw - axis.center) / span;
    if (result < -1.0f) {
      result = -1.0f;
    } else if (result > 1.0f) {
      result = 1.0f;
    }
  }
  return axis.inverted ? -result : result;
}

float CalibrationStore::normalise(std::string_view guid, std::uint16_t index, float raw) const {
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof buf, index).ptr;
  std::string_view key(buf, static_cast<std::size_t>(end - buf));
  std::shared_lock lock(mutex_);
  auto device = records_.find(guid);
  if (device == records_.end()) return raw;
  auto axis = device->second.axes.find(key);
  if (axis == device->second.axes.end()) return raw;
  return normalise_axis(axis->second, raw);
}

common::Result<CalibrationStore, Error> load_calibrations(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return CalibrationStore(folder);

  fs::directory_iterator it(folder, ec);
  if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});

  CalibrationStore store(folder);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;

    auto text = common::read_file(path);
    if (!text) {
      return common::unexpected(
          Error{ErrorKind::Io, path, os_text(text.error().code, text.error().message)});
    }
    if (!detail::is_valid_utf8(*text)) {
      return common::unexpected(Error{ErrorKind::Io, path, "stream did not contain valid UTF-8"});
    }
    auto record = parse_stored_text(*text);
    if (!record) return common::unexpected(Error{ErrorKind::Parse, path, record.error()});
    auto guid = record->guid;
    store.records_.insert_or_assign(std::move(guid), std::move(*record));
  }
  if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});

  LOG_INFO(kLogTarget, "calibrations loaded",
           {{"count", store.records_.size()}, {"path", folder.string()}});
  return store;
}

common::Result<void, Error> save_calibration(CalibrationStore& store,
                                             const DeviceCalibration& record) {
  namespace fs = std::filesystem;
  const fs::path file = store.folder_ / (file_stem(record.guid) + ".json");
  // A value that is not finite has no JSON form that reads back; such a record is refused
  // rather than written as a file that would break the next start.
  if (auto bad = first_non_finite(record)) {
    return common::unexpected(
        Error{ErrorKind::Io, file, "invalid data: " + *bad + " is not a finite number"});
  }
  std::error_code ec;
  fs::create_directories(store.folder_, ec);
  if (ec) return common::unexpected(Error{ErrorKind::Io, store.folder_, ec.message()});

  if (auto written = common::write_file_atomic(file, to_stored_text(record)); !written) {
    return common::unexpected(
        Error{ErrorKind::Io, file, os_text(written.error().code, written.error().message)});
  }
  {
    std::unique_lock lock(store.mutex_);
    store.records_.insert_or_assign(record.guid, record);
  }
  LOG_INFO(kLogTarget, "saved calibration", {{"guid", record.guid}, {"path", file.string()}});
  return {};
}

}  // namespace calibration
