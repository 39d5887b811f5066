// A log layer that keeps every record while it lives, for asserting what was logged.
// It lowers the filter to TRACE for its lifetime and restores the previous filter after.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace testing_support {

struct CapturedRecord {
  logging::Level level;
  std::string target;
  std::string message;
  std::vector<logging::Field> fields;
  // The value of a field as the console shows it, or "" when absent.
  std::string field(std::string_view name) const;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // True when some record's message contains the text.
  bool contains(std::string_view text) const;
  std::size_t count(logging::Level level) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<logging::FilterSlot> slot_;
  std::shared_ptr<const logging::Filter> previous_;
};

}  // namespace testing_support
