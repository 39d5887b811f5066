#include "testing/temp_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "testing/scratch_cleanup.hpp"

namespace testing_support {
namespace {

// Where the temporary folders go, as a failure names it.
std::string tmpdir_named() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr ? "TMPDIR=" + std::string(tmpdir) : std::string("TMPDIR unset");
}

}  // namespace

TempDir::TempDir() {
  std::error_code ec;
  const auto parent = std::filesystem::temp_directory_path(ec);
  if (ec)
    throw std::runtime_error("no folder for temporary folders (" + tmpdir_named() +
                             "): " + ec.message());
  std::string pattern = (parent / "kestrelink-test-XXXXXX").string();
  struct stat made {};
  if (::mkdtemp(pattern.data()) == nullptr || ::lstat(pattern.c_str(), &made) != 0)
    throw std::runtime_error("cannot make a temporary folder in " + parent.string() + " (" +
                             tmpdir_named() + "): " + std::strerror(errno));
  // A relative TMPDIR names a folder of the working folder, which a test may leave.
  path_ = std::filesystem::absolute(pattern, ec);
  if (ec) path_ = pattern;
  device_ = made.st_dev;
  inode_ = made.st_ino;
  slot_ = remove_on_signal(path_.string());
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  if (path_.empty()) return;
  // Removed before it leaves the list: a signal meanwhile finishes the removal. A folder that
  // is no longer the one made here (a link or another folder in its place) is left alone.
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && now.st_dev == device_ &&
      now.st_ino == inode_) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec) std::fprintf(stderr, "left %s: %s\n", path_.c_str(), ec.message().c_str());
  }
  forget_folder_on_signal(slot_);
  slot_ = -1;
  path_.clear();
}

std::filesystem::path TempDir::keep() {
  forget_folder_on_signal(slot_);
  slot_ = -1;
  return std::exchange(path_, {});
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view contents) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testing_support
