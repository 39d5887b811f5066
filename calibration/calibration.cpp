#include "calibration/calibration.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include "codec/codec.hpp"
#include "common/atomic_file.hpp"
#include "common/set_aside.hpp"
#include "common/unicode.hpp"
#include "logging/logging.hpp"

namespace calibration {

// The stored forms, members in written order; "inverted" may be left out and reads as false.
const codec::Record<AxisCalibration>& codec_describe(const AxisCalibration*) {
  static const auto r = codec::Record<AxisCalibration>("AxisCalibration")
                            .field("min", &AxisCalibration::min)
                            .field("max", &AxisCalibration::max)
                            .field("center", &AxisCalibration::center)
                            .field("sprung", &AxisCalibration::sprung)
                            .field("noise_floor", &AxisCalibration::noise_floor)
                            .field("user_reviewed", &AxisCalibration::user_reviewed)
                            .field("inverted", &AxisCalibration::inverted, codec::defaulted);
  return r;
}

const codec::Record<DeviceCalibration>& codec_describe(const DeviceCalibration*) {
  static const auto r =
      codec::Record<DeviceCalibration>("DeviceCalibration")
          .field("schema_version", &DeviceCalibration::schema_version)
          .field("guid", &DeviceCalibration::guid)
          .field("display_name", &DeviceCalibration::display_name)
          .field("vendor_id", &DeviceCalibration::vendor_id)
          .field("product_id", &DeviceCalibration::product_id)
          .field_with(
              "calibrated_at", &DeviceCalibration::calibrated_at, codec::required,
              [](const codec::Value& v, codec::Ctx& ctx, common::UtcTime& out) {
                return codec::decode_timestamp(v, ctx, out);
              },
              [](codec::Sink& s, const common::UtcTime& t) { s.text(common::format_rfc3339(t)); })
          .field("axes", &DeviceCalibration::axes);
  return r;
}

namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23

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

}  // namespace

std::string axis_key(std::uint16_t index) { return std::to_string(index); }

std::string DeviceCalibration::serialize() const { return codec::to_json_text(*this); }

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
  return codec::to_json_text(record, codec::JsonLayout::Indented);
}

common::Result<DeviceCalibration, std::string> parse_stored_text(std::string_view text) {
  auto record = codec::from_json_text<DeviceCalibration>(text);
  if (!record) return common::unexpected(record.error().to_string());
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

namespace {

// One file's record, or why it does not load; `damaged` when its content can never load (no
// regular file, too large, not UTF-8, not a record), as against a read that failed.
struct FileRead {
  std::optional<DeviceCalibration> record;
  Error error;
  bool damaged = false;
};

FileRead read_calibration_file(const std::filesystem::path& path) {
  auto text = common::read_file(path, kCalibrationFileMaxBytes);
  if (!text) {
    const std::error_code code = text.error().code;
    return {std::nullopt, Error{ErrorKind::Io, path, text.error().reason},
            code == std::errc::invalid_argument || code == std::errc::file_too_large};
  }
  // A file is text before it is JSON: bytes that are not UTF-8 fail the read, not the parse.
  if (!common::is_valid_utf8(*text)) {
    return {std::nullopt, Error{ErrorKind::Io, path, "stream did not contain valid UTF-8"}, true};
  }
  auto record = parse_stored_text(*text);
  if (!record) return {std::nullopt, Error{ErrorKind::Parse, path, record.error()}, true};
  return {std::move(*record), {}, false};
}

// A damaged file goes aside, so that the next save of its device starts a clean file and the
// user keeps the old bytes; a file that merely could not be read stays where it is.
void skip_file(const FileRead& failed) {
  const std::filesystem::path& path = failed.error.path;
  if (!failed.damaged) {
    LOG_WARN(kLogTarget, "calibration file could not be read; skipping it",
             {{"path", path.string()}, {"error", failed.error.message()}});
    return;
  }
  auto aside = common::set_aside(path, common::AsideBy::Move);
  if (!aside) {
    LOG_WARN(kLogTarget, "calibration file does not load and could not be set aside; skipping it",
             {{"path", path.string()},
              {"error", failed.error.message()},
              {"aside_error", aside.error().message}});
    return;
  }
  LOG_WARN(kLogTarget, "calibration file does not load; set it aside",
           {{"path", path.string()},
            {"error", failed.error.message()},
            {"kept_as", aside->path.string()}});
}

}  // namespace

common::Result<CalibrationStore, Error> load_calibrations(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return CalibrationStore(folder);

  fs::directory_iterator it(folder, ec);
  if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});

  // The listing first: setting a file aside while iterating would change what it yields.
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    files.push_back(path);
  }
  if (ec) return common::unexpected(Error{ErrorKind::Io, folder, ec.message()});

  CalibrationStore store(folder);
  for (const fs::path& path : files) {
    FileRead read = read_calibration_file(path);
    if (!read.record) {
      skip_file(read);
      continue;
    }
    auto guid = read.record->guid;
    store.records_.insert_or_assign(std::move(guid), std::move(*read.record));
  }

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
    return common::unexpected(Error{ErrorKind::Io, file, written.error().reason});
  }
  {
    std::unique_lock lock(store.mutex_);
    store.records_.insert_or_assign(record.guid, record);
  }
  LOG_INFO(kLogTarget, "saved calibration", {{"guid", record.guid}, {"path", file.string()}});
  return {};
}

}  // namespace calibration
