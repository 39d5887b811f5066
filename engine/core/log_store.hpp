// The in-memory log: the most recent log records of the whole process, kept for the log view,
// the log commands and export. No log files are written. LogLayer feeds the store from the
// logging stack; every record that passes the current level filter reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/core/error.hpp"
#include "logging/logging.hpp"

namespace engine::core::log_store {

struct LogEntry {
  std::string timestamp;  // UTC RFC 3339 with "+00:00"
  std::string level;      // "TRACE" ... "ERROR"
  std::string target;
  std::string message;
  // The message as a phone reads it, when it differs: without the field key_file, and with the
  // user's paths in force when the row was kept put as their marks (engine/core/phone_text.hpp).
  // The paths of a row cannot be told later, once others are in force.
  std::optional<std::string> phone_message = std::nullopt;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Who reads the rows: the desktop reads and searches each row's message, a phone its own form.
enum class LogReader : std::uint8_t { Desktop, Phone };

struct LogFilter {
  std::optional<std::string> level_min = std::nullopt;
  std::optional<std::string> target = std::nullopt;   // byte-wise prefix of the entry's target
  std::optional<std::string> search = std::nullopt;   // case-insensitive part of the message
  std::optional<std::uint64_t> limit = std::nullopt;  // the newest this many matches
};

// The filter_logs argument from a JSON value: an object by its snake_case keys (unknown keys
// ignored, missing or null members absent) or a list of exactly the four members in order; a
// negative or fractional limit is refused. The failure's text on error.
common::Result<LogFilter, std::string> log_filter_from_json(const nlohmann::json& value);

// The rank of a level text after upper-casing: TRACE 0 ... ERROR 4; anything else ranks 2.
int level_rank(std::string_view level);

// At most kCapacity entries, oldest dropped first. Every read copies under the lock.
class LogStore {
 public:
  static constexpr std::size_t kCapacity = 5000;
  // What one entry may hold: a longer message or target is cut, the message ending in "…", so
  // that a full store stays a few tens of megabytes whatever is logged.
  static constexpr std::size_t kMaxMessageBytes = 8u << 10;
  static constexpr std::size_t kMaxTargetBytes = 256;

  LogStore();
  LogStore(const LogStore&) = delete;
  LogStore& operator=(const LogStore&) = delete;

  // An entry without a phone form gets the message with the paths in force marked.
  void push(LogEntry entry);
  // The last n entries, oldest first, each in the reader's form (its phone form in `message` for
  // a phone, which reads no phone_message).
  std::vector<LogEntry> tail(std::size_t n, LogReader reader = LogReader::Desktop) const;
  // The search matches the form the reader reads.
  std::vector<LogEntry> filter(const LogFilter& filter,
                               LogReader reader = LogReader::Desktop) const;
  std::vector<LogEntry> snapshot() const;

 private:
  template <class F>
  void for_each_locked(F&& f) const;

  mutable std::mutex mutex_;
  std::vector<LogEntry> ring_;  // reserved once; grows to kCapacity, then wraps
  std::size_t head_ = 0;        // index of the oldest entry once the ring is full
};

// The logging layer that turns each record into an entry of the store.
class LogLayer final : public logging::Layer {
 public:
  explicit LogLayer(std::shared_ptr<LogStore> store) : store_(std::move(store)) {}
  void on_record(const logging::Record& record) override { on_event(record); }
  void on_event(const logging::Record& record);

  // The entry's message: the message text, " | ", then the other fields as name=value. A phone's
  // form leaves the field key_file out and marks the user's paths.
  static std::string compose_message(const logging::Record& record,
                                     LogReader reader = LogReader::Desktop);

 private:
  std::shared_ptr<LogStore> store_;
};

// A field value as the store writes it: texts bare, floats with six decimals.
std::string format_field_value(const logging::FieldValue& value);

// What one answer of get_log_tail or filter_logs may hold: the newest entries that fit.
inline constexpr std::size_t kMaxLogAnswerBytes = 4u << 20;

// The compact JSON list answered by get_log_tail and filter_logs: the newest entries whose list
// stays within kMaxLogAnswerBytes, oldest of them first.
std::string entries_to_json(const std::vector<LogEntry>& entries);
// The indented JSON list that export writes.
std::string entries_to_export_json(const std::vector<LogEntry>& entries);
// Writes the snapshot to the path, creating or replacing the file; Io on failure, also for a
// path that is neither a regular file nor a new one.
common::Result<void, Error> export_logs(const LogStore& store, const std::filesystem::path& path);

}  // namespace engine::core::log_store
