// The Train Simulator Classic link: the game's RailDriver plug-in library, a dynamic library
// with seven C entry points. connect finds it (search.hpp), loads it, resolves the entry
// points, announces the connection and reads the current locomotive's controller list.
// TscClient is a cloneable handle; all handles of one connection share its state under one
// lock, so at most one call into the library runs at a time. The last handle to go announces
// the disconnection and frees the library.
//
// The library is outside code: a call that throws poisons the lock, a range that is not finite
// is never scaled into, and an operation that finds the lock held past kCallDeadline gives up
// with Timeout, so a library call that never returns cannot stall control writes.
//
//   auto client = tsc_client::connect(std::nullopt);
//   if (client) client->set_control("Throttle", 0.5);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace tsc_client {

enum class TscErrorKind : std::uint8_t {
  NotFound,
  Load,
  MissingExport,
  ControlNotFound,
  LockPoisoned,
  Timeout,       // the library held its lock past kCallDeadline
  InvalidRange,  // the controller's minimum or maximum is not finite
};

// The plug-in's calls take microseconds; one that holds the lock this long is stuck.
inline constexpr std::chrono::milliseconds kCallDeadline{250};

struct TscError {
  TscErrorKind kind = TscErrorKind::NotFound;
  std::string subject = {};  // the path, the export name, the message or the controller
  std::string cause = {};    // the loader's error

  // "raildriver.dll not found", "failed to load raildriver.dll at {path}: {cause}", ...
  std::string message() const;
  friend bool operator==(const TscError&, const TscError&) = default;
};

struct TscController {
  std::int32_t index = 0;  // the id passed to the library: position among the kept names
  std::string name;        // as listed, trimmed
  float min = 0.0f;
  float max = 1.0f;
  std::optional<float> current;

  friend bool operator==(const TscController&, const TscController&) = default;
};

struct TscTelemetry {
  std::optional<float> latitude;      // id 400
  std::optional<float> longitude;     // 401
  std::optional<float> fuel_level;    // 402
  bool tunnel = false;                // 403 above 0.5
  std::optional<float> gradient;      // 404
  std::optional<float> heading;       // 405
  std::optional<float> time_hours;    // 406
  std::optional<float> time_minutes;  // 407
  std::optional<float> time_seconds;  // 408

  friend bool operator==(const TscTelemetry&, const TscTelemetry&) = default;
};

// Normalized controller name to its position in the list; a later name wins.
using NameIndex = std::unordered_map<std::string, std::size_t>;

class TscClient {
 public:
  struct State;
  explicit TscClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Announces the driver, then asks whether the locomotive changed.
  common::Result<bool, TscError> loco_changed() const;
  common::Result<std::string, TscError> loco_name() const;
  // Reads the list anew (names and each controller's value, minimum and maximum).
  common::Result<std::vector<TscController>, TscError> controller_list() const;
  common::Result<TscTelemetry, TscError> read_telemetry() const;
  // Writes the controller that the name finds, `value` (0 to 1) scaled into its range;
  // InvalidRange, and nothing written, when that range is not finite.
  common::Result<void, TscError> set_control(std::string_view name, double value) const;

  // For tests of the fault path: marks the lock poisoned, as an operation that failed half-way
  // inside the library does.
  void poison_for_test() const;

 private:
  std::shared_ptr<State> state_;
};

// Finds and loads the library: `path` directly when given (it must be absolute), else the
// override or the search. Blocks while it probes, reads and loads. Start-up calls that throw
// give Load.
common::Result<TscClient, TscError> connect(std::optional<std::filesystem::path> path);

// The names of a list text split at "::", trimmed, blank ones dropped, indexed from 0.
std::vector<TscController> parse_controller_list(std::string_view text);
NameIndex build_name_index(const std::vector<TscController>& controllers);

// The alias names tried after a requested name (normalized), or none.
const std::vector<std::string_view>& control_aliases(std::string_view normalized);

// The controller a write by name goes to: the normalized name exactly (the last of equals),
// else a controller whose name equals an alias (the first in list order), else among those
// whose name contains a candidate or is contained in one the longest name (the first of
// equals).
std::optional<std::size_t> match_controller(const std::vector<TscController>& controllers,
                                            const NameIndex& index, std::string_view name);

// (max - min) x value + min in float, the value clamped to 0..1.
float scaled_value(const TscController& controller, double value);

}  // namespace tsc_client
