/*
 * Builds the engine handle from its parts, turns connection settings into a client configuration
 * and prepares calibration records for editing. For the key, api_key_of picks and reads the file
 * and marks its paths, read_api_key adds the logging, and tsw_config_from takes the result apart.
 * A failed key read travels as a value all the way, so it does not stop the configuration from
 * being built.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <limits>

#include "common/timestamp.hpp"
#include "engine/core/phone_text.hpp"
#include "engine/settings/data_folders.hpp"
#include "tsw_client/client.hpp"

namespace engine {
namespace {

constexpr const char* kTarget = "engine";

// The key file read and its folder, which its errors and the log name: texts that only the
// desktop is shown. An earlier one stays marked, for the answers still under way on the client
// that read it.
void mark_key_file(const std::filesystem::path& file) {
  // An empty path would give two empty texts to mark.
  if (file.empty()) return;
  core::add_marked_paths(
      core::MarkedPaths::KeyFile,
      {{file.string(), core::kKeyFileMark}, {file.parent_path().string(), core::kKeyFolderMark}});
}

}  // namespace

// shell_links is no argument here, so it starts default-constructed.
Engine::Engine(EngineBasics basics, TswLink link, Stores stores, InputRoad input,
               DeviceMonitor monitor, Telemetry telemetry, Sessions sessions, TaskSlots tasks)
    : basics(std::move(basics)),
      tsw_link(std::move(link)),
      stores(std::move(stores)),
      input(std::move(input)),
      device_monitor(std::move(monitor)),
      telemetry(std::move(telemetry)),
      sessions(std::move(sessions)),
      tasks(std::move(tasks)) {}

// A time-out of 5000000000 ms becomes 4294967295; the cast alone would wrap it to 705032704.
tsw_client::TswConfig tsw_config_from(const settings::Tsw6Config& tsw6,
                                      tsw_client::KeyFileRead api_key) {
  tsw_client::TswConfig config;
  config.host = tsw6.host;
  config.port = tsw6.port;
  // A larger time-out than the client can hold waits as long as it can, not a wrapped time.
  config.timeout_ms = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(tsw6.request_timeout_ms, std::numeric_limits<std::uint32_t>::max()));
  // One branch runs, so the config receives either the key or the error, not both.
  if (api_key.key) {
    config.api_key = std::move(api_key.key).value();
  } else {
    config.api_key_error = std::move(api_key.key).error();
  }
  // Set after a failed read too, so the config still names the file that was tried.
  config.api_key_file = std::move(api_key.file);
  return config;
}

tsw_client::KeyFileRead api_key_of(const settings::Tsw6Config& tsw6) {
  if (!tsw6.api_key_path_override) {
    auto read = settings::read_tsw6_api_key();
    mark_key_file(read.file);
    return read;
  }
  std::filesystem::path file(*tsw6.api_key_path_override);
  // Marked before the read, so the marks already stand when an error naming this path comes back.
  mark_key_file(file);
  // Read in its own statement because the braces below are evaluated left to right and would move
  // the path away first.
  auto key = tsw_client::read_api_key_file(file);
  return {std::move(file), std::move(key)};
}

tsw_client::KeyFileRead read_api_key(const settings::Tsw6Config& tsw6) {
  auto read = api_key_of(tsw6);
  if (read.key) return read;
  // The error names the file and why, never the key.
  const std::string error = read.key.error().message();
  // A missing file counts as an ordinary keyless setup and is logged as information; other
  // failures are warnings.
  if (read.key.error().kind() == tsw_client::TswErrorKind::ApiKeyMissing) {
    LOG_INFO(kTarget, "Train Sim World API key file not found; connecting without a key",
             {{"error", error}});
  } else {
    LOG_WARN(kTarget, "Train Sim World API key file could not be read; connecting without a key",
             {{"error", error}});
  }
  return read;
}

calibration::DeviceCalibration stamped_device_calibration(const Stores& stores,
                                                          const InputRoad& input,
                                                          std::string_view device_id) {
  std::optional<input_events::DeviceSummary> live;
  for (const auto& running : input.input_services) {
    // The inner break leaves only one service's list; this check ends the search, so the first
    // service with a match wins.
    if (live) break;
    for (auto& row : running.service->list_devices()) {
      if (row.id == device_id) {
        live = std::move(row);
        break;
      }
    }
  }
  std::optional<calibration::DeviceCalibration> stored = stores.calibrations->get(device_id);

  calibration::DeviceCalibration record;
  if (stored) {
    record = std::move(*stored);
  } else {
    record.schema_version = 1;
    record.guid = std::string(device_id);
    record.display_name = live ? live->display_name : "Unknown device";
    record.vendor_id = live ? live->vendor_id : 0;
    record.product_id = live ? live->product_id : 0;
  }
  record.calibrated_at = common::now_utc();
  // Live details replace stored ones, so a renamed device gets its current name; when it is not
  // connected, the stored name and ids stay. The record is only returned, not saved here.
  if (live) {
    record.display_name = live->display_name;
    record.vendor_id = live->vendor_id;
    record.product_id = live->product_id;
  }
  return record;
}

}  // namespace engine
