// A temporary folder for one test, removed with everything in it when the test ends, and also
// when the process is ended by SIGINT, SIGTERM or SIGHUP (Ctrl-C reaches every test process);
// only while it is still the folder made here. Made in TMPDIR (or /tmp): where that fails, the
// test fails at once with the reason and the TMPDIR it used.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now, for a process that ends without its destructors; the path is empty
  // afterwards.
  void remove();
  // Leaves the folder in place, no longer removed here or on a signal, for a look after the
  // process; returns its path, and the path held is empty afterwards.
  std::filesystem::path keep();
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file below the folder, creating parent folders.
  std::filesystem::path write(std::string_view relative, std::string_view contents) const;
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Its place among the folders removed on a signal; -1 when it has none.
  int slot_ = -1;
};

// A fixture whose tests each get a fresh temporary folder.
class TempDirTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

}  // namespace testing_support
