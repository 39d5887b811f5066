// The console layer: one line per record on standard error, coloured unless NO_COLOR is set
// and not empty.
#pragma once

#include <cstdio>
#include <mutex>

#include "logging/logging.hpp"

namespace logging {

class ConsoleLayer final : public Layer {
 public:
  explicit ConsoleLayer(std::FILE* out = stderr);
  void on_record(const Record& record) override;
  bool colours() const { return colours_; }

  // "message field=value field2=value2"; texts without quotes, floats in shortest form.
  static std::string compose(const Record& record);

 private:
  std::FILE* out_;
  bool colours_;
  std::mutex mutex_;
};

// True unless NO_COLOR is set to a non-empty value.
bool colours_enabled_by_env();

}  // namespace logging
