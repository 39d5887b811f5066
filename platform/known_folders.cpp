/*
 * Works out the user's folders from the environment, and the account's names from the system. HOME
 * is read first because the other folders fall back to places below it; the configuration folder
 * comes next because user-dirs.dirs is looked up there. A folder with neither a usable variable
 * nor a home stays empty. The Documents folder is reported through found_path on each call,
 * whether or not it exists on disk.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/atomic_file.hpp"
#include "platform/found_paths.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are invalid by the XDG rules and are ignored.
  if (v == nullptr || *v != '/') return std::nullopt;
  return fs::path(v);
}

// Reads XDG_DOCUMENTS_DIR="$HOME/Documents" style lines.
std::optional<fs::path> documents_from_user_dirs(const fs::path& config, const fs::path* home) {
  auto text = common::read_file(config / "user-dirs.dirs", 1u << 20);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    auto start = line.find_first_not_of(" \t");
    // Leading blanks are skipped and the key must follow directly, so commented lines do not
    // match. The first line that matches decides: if its value is unusable the answer is none, and
    // later lines are not tried.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    // Trailing blanks and a carriage return would otherwise hide the closing quote from the next
    // check.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      if (home == nullptr) return std::nullopt;
      std::string rest = value.substr(5);
      // "$HOMEX/Docs" leaves "X/Docs", which names another variable and is refused.
      if (!rest.empty() && rest.front() != '/') return std::nullopt;
      // With home /home/a, "$HOME/Documents" leaves "/Documents" and gives /home/a/Documents. The
      // slash is cut because joining an absolute path would replace home.
      return rest.empty() ? *home : *home / rest.substr(1);
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

KnownFolders known_folders() {
  KnownFolders k;
  k.user_profile = absolute_env("HOME");
  const fs::path* home = k.user_profile ? &*k.user_profile : nullptr;
  k.roaming_app_data = absolute_env("XDG_CONFIG_HOME");
  if (!k.roaming_app_data && home) k.roaming_app_data = *home / ".config";
  k.local_app_data = absolute_env("XDG_DATA_HOME");
  if (!k.local_app_data && home) k.local_app_data = *home / ".local/share";
  if (k.roaming_app_data) k.documents = documents_from_user_dirs(*k.roaming_app_data, home);
  if (!k.documents && home) k.documents = *home / "Documents";
  if (k.documents) found_path(FoundPath::Documents, *k.documents);
  return k;
}

std::vector<std::string> login_names() {
  std::vector<std::string> names;
  const auto add = [&](const char* name) {
    if (name && *name && std::find(names.begin(), names.end(), name) == names.end())
      names.emplace_back(name);
  };
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings live in this buffer, so it must outlast the use of pw_name; add() copies
  // the name.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    add(found->pw_name);
  char login[256];
  if (::getlogin_r(login, sizeof login) == 0) add(login);
  add(std::getenv("USER"));
  return names;
}

}  // namespace platform
