/*
 * Checks file paths given as text before commands use them. The write check builds on the general
 * one and adds a test of the target, and refusals made here share one error form.
 */
#include "engine/commands/user_paths.hpp"

#include <algorithm>
#include <system_error>

namespace engine::commands {

// Exact, case-sensitive match against the whole name.
bool desktop_only(std::string_view command) {
  return std::find(kDesktopOnlyCommands.begin(), kDesktopOnlyCommands.end(), command) !=
         kDesktopOnlyCommands.end();
}

namespace {

common::Result<std::filesystem::path, common::IoError> refuse(std::string_view text,
                                                              std::string_view reason) {
  common::IoError error;
  error.code = std::make_error_code(std::errc::invalid_argument);
  error.reason = std::string(reason);
  error.message = "failed to use " + std::string(text) + ": " + error.reason;
  return common::unexpected(std::move(error));
}

}  // namespace

common::Result<std::filesystem::path, common::IoError> user_file_path(std::string_view text) {
  // Tested on the text first, while its full length is still known.
  if (text.find('\0') != std::string_view::npos) return refuse(text, kNulInPathText);
  std::filesystem::path path{std::string(text)};
  if (path.is_absolute()) return path;
  return refuse(text, kNotAbsoluteText);
}

common::Result<std::filesystem::path, common::IoError> user_write_path(std::string_view text) {
  auto path = user_file_path(text);
  if (!path) return path;
  // Only the failure is taken from the target check; on success the caller gets the path exactly
  // as given.
  if (auto target = common::check_write_target(*path); !target) {
    return common::unexpected(std::move(target.error()));
  }
  return path;
}

}  // namespace engine::commands
