#include "common/set_aside.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <system_error>

namespace common {
namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name; a folder holding this many backups is left alone.
constexpr int kMaxBackups = 1000;

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec)) return false;
  const auto size = fs::file_size(a, ec);
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::array<char, 65536> bx{};
  std::array<char, 65536> by{};
  while (x && y) {
    x.read(bx.data(), bx.size());
    y.read(by.data(), by.size());
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
      return false;
  }
  return x.eof() && y.eof() && !x.bad() && !y.bad();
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
    if (fs::exists(fs::symlink_status(copy, ec))) {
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
