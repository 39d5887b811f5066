// Argument records that commands of several modules share.
#pragma once

#include <string>
#include <tuple>

#include "companion/commands/command_args.hpp"

namespace app::commands {

struct FilePathArgs {
  std::string file_path;
};
constexpr auto command_args(const FilePathArgs*) {
  return std::tuple{companion::commands::arg("filePath", &FilePathArgs::file_path)};
}

}  // namespace app::commands
