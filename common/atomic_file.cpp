#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "common/uuid.hpp"

namespace common {
namespace {

IoError io_error(const std::filesystem::path& path, std::string_view what, int err,
                 std::string reason = {}) {
  std::error_code code(err, std::generic_category());
  if (reason.empty()) reason = code.message();
  return IoError{code, std::string(what) + " " + path.string() + ": " + reason, reason};
}

// The file a save of `target` replaces: the end of its chain of symbolic links, or itself.
std::filesystem::path save_target(const std::filesystem::path& target) {
  std::filesystem::path at = target;
  // A loop of links ends the walk; the rename then replaces the first link.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(at, ec)) return at;
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) return at;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return target;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_parent(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

IoError not_regular(const std::filesystem::path& path, std::string_view what) {
  return io_error(path, what, EINVAL, "not a regular file");
}

}  // namespace

Result<void, IoError> check_write_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Nothing there yet: the write creates it. Any other failure shows when it is opened.
    return {};
  }
  if (!S_ISREG(st.st_mode)) return unexpected(not_regular(path, "failed to write"));
  return {};
}

Result<void, IoError> write_file_replacing(const std::filesystem::path& path,
                                           std::string_view contents) {
  if (auto checked = check_write_target(path); !checked) return checked;
  // Non-blocking, so that a FIFO put there after the check fails the open (no reader) or the
  // check below instead of waiting; O_TRUNC only once the file is known to be regular.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (errno == ENXIO) return unexpected(not_regular(path, "failed to write"));
    return unexpected(io_error(path, "failed to write", errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(not_regular(path, "failed to write"));
  }
  bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, contents);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return unexpected(io_error(path, "failed to write", err));
  return {};
}

namespace {

constexpr std::string_view kTempMark = ".tmp-";

// A unique sibling name, so that two writers never share a temporary file.
std::filesystem::path unique_temp_name(const std::filesystem::path& target) {
  auto tmp = target;
  tmp += std::string(kTempMark) +
         Uuid::new_v4().to_string().substr(0, kUniqueTempSuffixSize - kTempMark.size());
  return tmp;
}

// Writes, flushes and syncs the contents into `tmp`; a failure leaves no file there.
Result<void, IoError> write_temp(const std::filesystem::path& tmp,
                                 const std::filesystem::path& requested, std::string_view contents,
                                 int exclusive, mode_t mode, bool owner_only) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | exclusive | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return unexpected(io_error(requested, "failed to write", errno));
  // A temporary file left by an earlier run keeps its mode through O_TRUNC.
  bool ok = (!owner_only || ::fchmod(fd, 0600) == 0) && write_all(fd, contents) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return unexpected(io_error(requested, "failed to write", err));
  }
  return {};
}

Result<void, IoError> write_atomic(const std::filesystem::path& requested,
                                   std::string_view contents, std::string_view temp_suffix,
                                   bool owner_only) {
  const std::filesystem::path target = save_target(requested);
  std::filesystem::path tmp = target;
  if (temp_suffix.empty()) {
    tmp = unique_temp_name(target);
  } else {
    tmp += std::string(temp_suffix);
  }

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    // A device or FIFO behind a link is nothing a store may replace.
    if (!S_ISREG(st.st_mode)) return unexpected(not_regular(requested, "failed to write"));
    mode = st.st_mode & 07777;
    // The rename would replace it all the same: a file its owner made read-only is reported.
    if ((mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
      return unexpected(io_error(requested, "failed to write", EACCES, "file is read-only"));
    }
  }

  if (owner_only) mode = 0600;
  const int exclusive = temp_suffix.empty() ? O_EXCL : O_TRUNC;
  if (auto written = write_temp(tmp, requested, contents, exclusive, mode, owner_only); !written) {
    return written;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(io_error(requested, "failed to replace", err));
  }
  sync_parent(target);
  return {};
}
}  // namespace

Result<void, IoError> write_file_atomic(const std::filesystem::path& target,
                                        std::string_view contents, std::string_view temp_suffix) {
  return write_atomic(target, contents, temp_suffix, false);
}

Result<void, IoError> write_private_file_atomic(const std::filesystem::path& target,
                                                std::string_view contents) {
  return write_atomic(target, contents, {}, true);
}

Result<void, IoError> write_new_file_atomic(const std::filesystem::path& target,
                                            std::string_view contents) {
  const std::filesystem::path tmp = unique_temp_name(target);
  if (auto written = write_temp(tmp, target, contents, O_EXCL, 0644, false); !written) {
    return written;
  }
  // Unlike rename(), link() never replaces what stands at the name: the file appears whole
  // under it, or the name stays as it was.
  const bool linked = ::link(tmp.c_str(), target.c_str()) == 0;
  const int err = errno;
  ::unlink(tmp.c_str());
  if (!linked) return unexpected(io_error(target, "failed to create", err));
  sync_parent(target);
  return {};
}

Result<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Checked before opening: opening a FIFO waits for a writer, and opening a device may act.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(io_error(path, "failed to read", errno));
  if (!S_ISREG(st.st_mode)) return unexpected(not_regular(path, "failed to read"));
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return unexpected(io_error(path, "failed to read", EFBIG, too_large));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(io_error(path, "failed to read", errno));
  // The file may have been swapped between the two looks.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(not_regular(path, "failed to read"));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return unexpected(io_error(path, "failed to read", err));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return unexpected(io_error(path, "failed to read", EFBIG, too_large));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace common
