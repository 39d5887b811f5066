/*
 * Walks the backup names in order until one is free or already holds the file's bytes. A taken
 * name is compared through same_bytes, which reads both files block by block with read_full.
 * Errors come back as an IoError built by aside_error, and a name that is free is filled by a
 * rename or a copy.
 */
#include "common/set_aside.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace common {
namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name; a folder holding this many backups is left alone.
constexpr int kMaxBackups = 1000;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `size` bytes, fewer only at the end of the file; -1 on an error.
ssize_t read_full(int fd, char* out, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t n = ::read(fd, out + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(have);
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec)) return false;
  const auto size = fs::file_size(a, ec);
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the path since the
  // check above.
  const Fd x{::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  const Fd y{::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (x.fd < 0 || y.fd < 0) return false;
  std::array<char, 65536> bx{};
  std::array<char, 65536> by{};
  for (;;) {
    const ssize_t nx = read_full(x.fd, bx.data(), bx.size());
    const ssize_t ny = read_full(y.fd, by.data(), by.size());
    // read_full returns short counts only at the end of a file, so unequal counts mean unequal
    // lengths, not a read that happened to stop early.
    if (nx < 0 || ny < 0 || nx != ny) return false;
    if (nx == 0) return true;
    if (!std::equal(bx.begin(), bx.begin() + nx, by.begin())) return false;
  }
}

IoError aside_error(const fs::path& at, std::error_code code, std::string reason) {
  if (reason.empty()) reason = code.message();
  return IoError{code, "failed to set aside as " + at.string() + ": " + reason, reason};
}

}  // namespace

Result<SetAside, IoError> set_aside(const fs::path& file, AsideBy how) {
  std::error_code ec;
  for (int n = 0; n < kMaxBackups; ++n) {
    fs::path copy = file;
    copy += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (fs::exists(fs::symlink_status(copy, ec))) {
      // With Move too, a match leaves the file where it stands; the caller sees this as fresh ==
      // false.
      if (same_bytes(file, copy)) return SetAside{copy, false};
      continue;
    }
    if (how == AsideBy::Move) {
      fs::rename(file, copy, ec);
    } else {
      // copy_file refuses an existing target, so a backup made meanwhile is never replaced.
      fs::copy_file(file, copy, fs::copy_options::none, ec);
      if (ec == std::errc::file_exists) continue;
    }
    if (ec) return unexpected(aside_error(copy, ec, {}));
    return SetAside{copy, true};
  }
  return unexpected(
      aside_error(file, std::make_error_code(std::errc::file_exists), "no free backup name"));
}

}  // namespace common
