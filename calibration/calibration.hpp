// Device calibrations: one record per input device with the raw values of each calibrated axis,
// kept in one JSON file per device in the calibrations folder and in the in-memory store that
// turns raw axis values into values between -1 and 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"

namespace calibration {

inline constexpr std::string_view kLogTarget = "calibration";
// A larger calibration file is refused as unreadable; a real one is well under a KiB an axis.
inline constexpr std::size_t kCalibrationFileMaxBytes = 1u << 20;

// One axis, in the raw units of the input events.
struct AxisCalibration {
  float min = 0.0f;
  float max = 0.0f;
  float center = 0.0f;
  bool sprung = false;
  float noise_floor = 0.0f;
  bool user_reviewed = false;
  bool inverted = false;
  friend bool operator==(const AxisCalibration&, const AxisCalibration&) = default;
};

// Axis index in decimal without leading zeros ("0" ... "65535") to its calibration. Other keys
// are kept and written back, but never match an index.
using AxisMap = std::map<std::string, AxisCalibration, std::less<>>;

struct DeviceCalibration {
  std::uint32_t schema_version = 1;
  std::string guid;  // the device id of the input events
  std::string display_name;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  common::UtcTime calibrated_at{};
  AxisMap axes;

  // The compact JSON form for command results.
  std::string serialize() const;
  friend bool operator==(const DeviceCalibration&, const DeviceCalibration&) = default;
};

// The key of an axis index: its decimal text.
std::string axis_key(std::uint16_t index);

enum class ErrorKind { Io, Parse };

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::filesystem::path path;  // the folder or file concerned
  std::string source;          // the operating system's or the reader's message
  // "IO error reading calibration file <path>: <source>" or
  // "Failed to parse calibration file <path>: <source>"
  std::string message() const;
  // Io { path: "...", source: "..." }
  std::string debug() const;
};

// The stored file form: two spaces of indentation, no new line after the final "}". A value
// that is not finite is written as null (save_calibration refuses such a record).
std::string to_stored_text(const DeviceCalibration& record);
// Reads one record from a file's text; the message ends with the line and column.
common::Result<DeviceCalibration, std::string> parse_stored_text(std::string_view text);

// The guid with every character other than an ASCII letter, digit, "-" or "_" replaced by "_".
std::string file_stem(std::string_view guid);

// The in-memory calibrations, guarded by one reader-writer lock; every read hands out copies.
class CalibrationStore {
 public:
  // An empty store whose saves go into folder.
  explicit CalibrationStore(std::filesystem::path folder);
  // Only before the store is shared (loading hands it over this way).
  CalibrationStore(CalibrationStore&& other) noexcept;
  CalibrationStore(const CalibrationStore&) = delete;
  CalibrationStore& operator=(const CalibrationStore&) = delete;
  CalibrationStore& operator=(CalibrationStore&&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  std::optional<DeviceCalibration> get(std::string_view guid) const;
  std::vector<DeviceCalibration> list() const;
  // The whole set becomes exactly these records (a later one wins for a guid); no file changes.
  void replace_all(std::vector<DeviceCalibration> records);
  // The calibrated value of one axis, or the raw value when the device or axis has none.
  float normalise(std::string_view guid, std::uint16_t index, float raw) const;

 private:
  friend common::Result<CalibrationStore, Error> load_calibrations(
      const std::filesystem::path& folder);
  friend common::Result<void, Error> save_calibration(CalibrationStore& store,
                                                      const DeviceCalibration& record);

  std::filesystem::path folder_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, DeviceCalibration, std::less<>> records_;
};

// Normalisation of one raw value by one axis calibration: each half of the travel is scaled on
// its own around center, within -1..1, negated when inverted.
float normalise_axis(const AxisCalibration& axis, float raw);

// Builds the store from the folder's ".json" files; a missing folder gives an empty store. A
// file that does not load is logged and left out while the others load: one whose content can
// never load (no regular file, larger than kCalibrationFileMaxBytes, not UTF-8, not a record)
// is first set aside as "<file>.bak" (common::set_aside). Io only when the folder cannot be
// listed.
common::Result<CalibrationStore, Error> load_calibrations(const std::filesystem::path& folder);

// Writes the record's file (through a temporary file and a rename), then puts a copy into the
// store. On failure neither the store nor the previous file changes.
common::Result<void, Error> save_calibration(CalibrationStore& store,
                                             const DeviceCalibration& record);

}  // namespace calibration
