// The file paths that the user chooses in the desktop window's dialogs and that commands read
// or write. Only the desktop names such paths: the companion command path refuses every
// command listed here.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/atomic_file.hpp"
#include "common/result.hpp"

namespace engine::commands {

// The commands that take a `filePath` argument.
inline constexpr std::array<std::string_view, 10> kDesktopOnlyCommands = {
    "import_profile",
    "export_profile",
    "save_game_profile_export",
    "export_game_blueprint",
    "import_game_blueprint",
    "export_ready_game_profile",
    "import_ready_game_profile",
    "export_mapping_profile",
    "import_mapping_profile",
    "export_logs",
};

bool desktop_only(std::string_view command);

inline constexpr std::string_view kNotAbsoluteText = "file path must be absolute";
inline constexpr std::string_view kNulInPathText = "file path must not contain a NUL character";

// The path of a `filePath` argument. A dialog always gives an absolute path; a relative one
// would resolve against whatever folder the process runs in, so it is refused (EINVAL,
// reason "file path must be absolute"). A NUL would end the name the system opens early, so
// it is refused too (EINVAL, "file path must not contain a NUL character").
common::Result<std::filesystem::path, common::IoError> user_file_path(std::string_view text);

// The same for a file to be written, which must also be a regular file or a new name
// (common::check_write_target): a FIFO or a device would hold the command for ever.
common::Result<std::filesystem::path, common::IoError> user_write_path(std::string_view text);

}  // namespace engine::commands
