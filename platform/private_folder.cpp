/*
 * Finds or makes a folder that only the effective user can enter. The foreseeable name is tried
 * first and kept only if why_not_private() has no objection, even when mkdir has just made it.
 * Otherwise the reason goes to refused and mkdtemp makes a fresh name; if that fails too, path
 * stays empty.
 */
#include "platform/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Why `folder` is no private folder of this user, or nothing when it is one.
std::optional<std::string> why_not_private(const fs::path& folder) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and the next test could not see it.
  if (::lstat(folder.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return std::string("a symbolic link");
  if (!S_ISDIR(st.st_mode)) return std::string("not a folder");
  if (st.st_uid != ::geteuid()) return "owned by user " + std::to_string(st.st_uid);
  // Any group or other bit refuses the folder: 0750 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return std::string("open to other users");
  return std::nullopt;
}

}  // namespace

PrivateFolder private_folder(const fs::path& parent, std::string_view name) {
  PrivateFolder out;
  const std::string stem = std::string(name) + "-" + std::to_string(::geteuid());
  const fs::path fixed = parent / stem;
  // An existing entry is no failure yet; the check below judges it.
  if (::mkdir(fixed.c_str(), 0700) != 0 && errno != EEXIST) {
    out.refused.push_back(fixed.string() + ": " + std::strerror(errno));
  } else if (auto why = why_not_private(fixed)) {
    out.refused.push_back(fixed.string() + ": " + *why);
  } else {
    out.path = fixed;
    return out;
  }
  std::string pattern = (parent / (stem + "-XXXXXX")).string();
  // mkdtemp fills in the X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) != nullptr) {
    out.path = fs::path(pattern);
  } else {
    out.refused.push_back(pattern + ": " + std::strerror(errno));
  }
  return out;
}

fs::path private_folder_parent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/' && !why_not_private(runtime)) return fs::path(runtime);
  std::error_code ec;
  auto tmp = fs::temp_directory_path(ec);
  // A relative TMPDIR would name the working folder.
  return ec || !tmp.is_absolute() ? fs::path("/tmp") : tmp;
}

}  // namespace platform
