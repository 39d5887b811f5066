// Atomic file writes: the contents go to a sibling temporary file, which is flushed, synced and
// renamed over the target. A failure at any step leaves the old file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace common {

struct IoError {
  std::error_code code;
  // "failed to write <path>: <reason>"
  std::string message;
};

Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                        std::string_view contents);

// Reads a whole file.
Result<std::string, IoError> read_file(const std::filesystem::path& path);

}  // namespace common
