#include "engine/commands/user_paths.hpp"

#include <algorithm>

namespace engine::commands {

bool desktop_only(std::string_view command) {
  return std::find(kDesktopOnlyCommands.begin(), kDesktopOnlyCommands.end(), command) !=
         kDesktopOnlyCommands.end();
}

common::Result<std::filesystem::path, std::string> user_file_path(std::string_view text) {
  std::filesystem::path path{std::string(text)};
  if (text.empty() || !path.is_absolute()) {
    return common::unexpected("file path must be absolute: " + std::string(text));
  }
  return path;
}

}  // namespace engine::commands
