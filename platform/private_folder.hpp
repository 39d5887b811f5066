// A folder of this user alone, for the program's files when no home folder resolves. It never
// sits open in a shared folder: a name that others can foresee is taken only when it is a real
// folder of this user that no one else may enter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PrivateFolder {
  // None when not even a folder of a fresh name could be made.
  std::optional<std::filesystem::path> path;
  // Each folder passed over, with why: "<path>: <reason>".
  std::vector<std::string> refused;
};

// "<name>-<uid>" below `parent`, created with mode 0700 when missing and taken when it is a
// folder (not a link) owned by this user and closed to group and others. Anything else there is
// left as it is and a fresh folder "<name>-<uid>-XXXXXX" of mode 0700 is made instead.
PrivateFolder private_folder(const std::filesystem::path& parent, std::string_view name);

// XDG_RUNTIME_DIR when it names a private folder of this user, else the temporary folder.
std::filesystem::path private_folder_parent();

}  // namespace platform
