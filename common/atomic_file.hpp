// Atomic file writes: the contents go to a sibling temporary file, which is flushed, synced and
// renamed over the target. A failure at any step leaves the old file whole. A target that is a
// symbolic link is written through: the file it leads to is replaced and the link stays. And
// bounded reads of stored files: only a regular file, and only up to a size fitting its kind.
#pragma once

#include <cstddef>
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
  // The operating system's text, or what was wrong with the file ("not a regular file").
  std::string reason;
};

// A file with no write permission at all fails with EACCES ("file is read-only") and is left
// as it is. `temp_suffix` names the temporary file (target + suffix, an earlier one replaced);
// empty gives a unique name.
Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                        std::string_view contents,
                                        std::string_view temp_suffix = {});

// As write_file_atomic, for a file that must be new: the whole file appears under `target` only
// where nothing stands at that name (not even a link), and nothing there is ever replaced or
// written through. A name already taken fails with EEXIST, leaving everything as it was.
Result<void, IoError> write_new_file_atomic(const std::filesystem::path& target,
                                            std::string_view contents);

// The bytes the unique temporary name adds to the target's file name (".tmp-" and eight hex
// digits): a file is only written where its name with these still fits the file system.
inline constexpr std::size_t kUniqueTempSuffixSize = 13;

// As write_file_atomic, for files that hold secrets: the file ends with mode 0600 (owner read
// and write only), whatever mode an earlier file had, and is never readable by others on the way.
Result<void, IoError> write_private_file_atomic(const std::filesystem::path& target,
                                                std::string_view contents);

// Whether a command may write `path` at the user's request: a regular file (links followed) or
// a name where nothing exists yet. Anything else (a FIFO, a device, a folder, a socket) fails
// at once with EINVAL ("not a regular file"): writing to it would wait for a reader for ever or
// act on a device.
Result<void, IoError> check_write_target(const std::filesystem::path& path);

// Writes `contents` to `path` in place, creating the file or replacing its contents, for files
// the user names (exports). Refuses what check_write_target refuses, also a target swapped in
// between the check and the open, and never waits on one.
Result<void, IoError> write_file_replacing(const std::filesystem::path& path,
                                           std::string_view contents);

// The largest file read_file takes unless told otherwise.
inline constexpr std::size_t kDefaultReadLimit = 16u << 20;

// Reads a whole regular file of at most `max_bytes`. Anything else (a FIFO, a device, a folder,
// or a link to one) fails at once with EINVAL ("not a regular file"), never waiting for a
// writer; a larger file fails with EFBIG ("larger than N bytes"). The file is never changed.
Result<std::string, IoError> read_file(const std::filesystem::path& path,
                                       std::size_t max_bytes = kDefaultReadLimit);

}  // namespace common
