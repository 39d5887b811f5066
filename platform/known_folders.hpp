// The operating system's known folders that the data root is built from. On Linux: the XDG
// base directories and the Documents folder of user-dirs.dirs. Each may be absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct KnownFolders {
  // Roaming application data: XDG_CONFIG_HOME, else ~/.config.
  std::optional<std::filesystem::path> roaming_app_data;
  // Local application data: XDG_DATA_HOME, else ~/.local/share.
  std::optional<std::filesystem::path> local_app_data;
  // The user's profile folder: HOME.
  std::optional<std::filesystem::path> user_profile;
  // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
  std::optional<std::filesystem::path> documents;
};

// Resolved anew on each call from the environment and user-dirs.dirs. The Documents folder is
// a found path (platform/found_paths.hpp).
KnownFolders known_folders();

// The names of the account the program runs as, each once: of its passwd entry, of the login
// (getlogin) and USER; those not known are left out.
std::vector<std::string> login_names();

}  // namespace platform
