// Sockets of the runtime opened close-on-exec. Asio opens and accepts without the flag, so a
// process the program starts (a restart after an update, the file manager, the web view's
// helpers) would inherit every listener and connection; these open and accept with it.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cerrno>

namespace runtime {

// Opens `socket` for `protocol` with SOCK_CLOEXEC; the socket must be closed.
template <class Socket, class Protocol>
boost::system::error_code open_cloexec(Socket& socket, const Protocol& protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

// One waiting connection of `acceptor`, accepted close-on-exec into `socket` (which must be
// closed). The acceptor is expected in non-blocking mode: with nothing waiting the answer is
// try_again, and the caller waits for readiness again.
template <class Acceptor, class Socket>
boost::system::error_code accept_cloexec(Acceptor& acceptor, Socket& socket) {
  int fd = -1;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno == EWOULDBLOCK ? EAGAIN : errno;
    return {error, boost::system::system_category()};
  }
  boost::system::error_code ec;
  const auto local = acceptor.local_endpoint(ec);
  if (!ec) socket.assign(local.protocol(), fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace runtime
