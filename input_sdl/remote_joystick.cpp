/*
 * Takes text requests from a local socket and turns them into calls on one SDL virtual joystick.
 * listen() prepares the socket and the stop eventfd and only then starts the thread, which runs
 * serve(), then serve_client() for the accepted client, then answer() for each line received. The
 * public answer() enters at that last step from the caller's thread, so a mutex covers the
 * joystick state. Destruction signals the eventfd, which both poll loops watch, and joins the
 * thread before releasing what it used.
 */
#include "input_sdl/remote_joystick.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>

#include "input_sdl/sdl_input.hpp"
#include "input_sdl/sdl_library.hpp"
#include "logging/logging.hpp"

namespace input_sdl {

namespace {

// Reads errno, so it has to run before another call can change it.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The words of a request line.
std::vector<std::string_view> words(std::string_view line) {
  // The views point into the line and are valid only as long as its text is.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    // Trailing spaces leave start at the end of the line, and no empty word is added.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <class T>
bool number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole word must be consumed: "12x" parses as 12 but stops at the x and is refused, as is a
  // value too large for T.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// listen() may drop this half built on an early return, so the initial values (-1, empty, null)
// tell the destructor what there is to release.
struct RemoteJoystick::Impl {
  int listen_fd = -1;
  int stop_fd = -1;
  // Set only once bind has succeeded, so a failed listen() does not delete a file it did not
  // create.
  std::filesystem::path path;
  // Guards joystick and device_id.
  std::mutex mutex;
  SDL_Joystick* joystick = nullptr;
  std::string device_id;
  std::jthread thread;

  ~Impl() {
    // The polls have no timeout, so this write is what ends them. Nobody reads the counter, so it
    // stays readable for serve() too after serve_client() has seen it.
    if (stop_fd >= 0) (void)eventfd_write(stop_fd, 1);
    if (thread.joinable()) thread.join();
    if (listen_fd >= 0) close(listen_fd);
    if (stop_fd >= 0) close(stop_fd);
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
    if (joystick != nullptr) {
      // Taken before the close, which ends the handle's use. Detaching needs a device index, and
      // indices shift as devices come and go, so the current one is looked up by instance id.
      const SDL_JoystickID instance = sdl().SDL_JoystickInstanceID(joystick);
      sdl().SDL_JoystickClose(joystick);
      for (int i = 0; i < sdl().SDL_NumJoysticks(); ++i)
        if (sdl().SDL_JoystickGetDeviceInstanceID(i) == instance)
          sdl().SDL_JoystickDetachVirtual(i);
    }
  }

  // Called with the mutex held. A repeated attach gives the same answer and adds no second device.
  std::string attach() {
    if (joystick != nullptr) return "attached " + device_id;
    // The program's SDL thread initialises SDL; the hook only uses it.
    if (sdl().SDL_WasInit(SDL_INIT_JOYSTICK) == 0)
      return "error SDL's joysticks are not started yet";
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 1;
    desc.nbuttons = 1;
    desc.name = "Kestrelink Test Stick";
    const int index = sdl().SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return std::string("error ") + sdl().SDL_GetError();
    joystick = sdl().SDL_JoystickOpen(index);
    if (joystick == nullptr) {
      // Copied first, because the detach may replace SDL's error text.
      const std::string why = sdl().SDL_GetError();
      sdl().SDL_JoystickDetachVirtual(index);
      return "error " + why;
    }
    // 32 hex digits and the terminating zero.
    char guid[33] = {};
    sdl().SDL_JoystickGetGUIDString(sdl().SDL_JoystickGetGUID(joystick), guid, sizeof guid);
    device_id = std::string("sdl:") + guid;
    LOG_INFO(kLogTarget, "the test joystick is attached", {{"device", device_id}});
    return "attached " + device_id;
  }

  std::string answer(std::string_view line) {
    const auto w = words(line);
    std::lock_guard lock(mutex);
    if (std::string why; sdl_library(&why) == nullptr) return "error " + why;
    if (w.size() == 1 && w[0] == "attach") return attach();
    if (w.size() == 3 && (w[0] == "axis" || w[0] == "button")) {
      if (joystick == nullptr) return "error the joystick is not attached";
      int control = 0, value = 0;
      // The stick has a single axis and a single button, so 0 is the only valid index.
      if (!number(w[1], control) || !number(w[2], value) || control != 0)
        return "error bad request \"" + std::string(line) + "\"";
      int done = -1;
      // The range is checked before the cast: 40000 would otherwise become -25536.
      if (w[0] == "axis" && value >= SDL_JOYSTICK_AXIS_MIN && value <= SDL_JOYSTICK_AXIS_MAX)
        done = sdl().SDL_JoystickSetVirtualAxis(joystick, control, static_cast<Sint16>(value));
      else if (w[0] == "button" && (value == 0 || value == 1))
        done = sdl().SDL_JoystickSetVirtualButton(joystick, control,
                                                  value ? SDL_PRESSED : SDL_RELEASED);
      else
        return "error bad request \"" + std::string(line) + "\"";
      return done == 0 ? "ok" : std::string("error ") + sdl().SDL_GetError();
    }
    return "error bad request \"" + std::string(line) + "\"";
  }

  // One client at a time, one line per request; ends when the object goes.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) return;
      const int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const bool stopped = serve_client(client);
      close(client);
      if (stopped) return;
    }
  }

  // Returns true when the stop signal ended it, false when only this client is finished and
  // serve() may accept the next.
  bool serve_client(int client) {
    // Holds bytes not yet answered: a read may bring part of a line, or several lines that each
    // get their own reply.
    std::string buffer;
    char chunk[256];
    for (;;) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[0].revents & POLLIN) return true;
      const ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (buffer.size() > 4096) return false;  // no line is this long
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        // The reply is built before the erase, since the request is a view into buffer.
        std::string reply = answer(std::string_view(buffer).substr(0, end)) + "\n";
        buffer.erase(0, end + 1);
        // Without MSG_NOSIGNAL, a client that has already closed its end would raise SIGPIPE,
        // which by default ends the process.
        if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(reply.size()))
          return false;
      }
    }
  }
};

RemoteJoystick::RemoteJoystick(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
RemoteJoystick::~RemoteJoystick() = default;

std::string RemoteJoystick::answer(std::string_view request) { return impl_->answer(request); }

common::Result<std::unique_ptr<RemoteJoystick>, std::string> RemoteJoystick::listen(
    const std::filesystem::path& socket_path) {
  auto impl = std::make_unique<Impl>();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // The comparison keeps room for the terminating zero that the copy below includes.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return common::unexpected("the socket path \"" + path + "\" does not fit a local socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  impl->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return common::unexpected(system_error("socket"));
  // A socket left by an earlier run is replaced; any other file is not.
  std::error_code ec;
  if (std::filesystem::is_socket(socket_path, ec)) std::filesystem::remove(socket_path, ec);
  if (bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return common::unexpected(system_error(("bind " + path).c_str()));
  impl->path = socket_path;
  // Only this user may move the joystick.
  std::filesystem::permissions(
      socket_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  if (::listen(impl->listen_fd, 1) != 0) return common::unexpected(system_error("listen"));
  impl->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return common::unexpected(system_error("eventfd"));
  // The Impl stays at the same address when its unique_ptr moves into the RemoteJoystick, so the
  // thread's pointer remains valid until the destructor joins it.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] {
    pthread_setname_np(pthread_self(), "test-joystick");
    raw->serve();
  });
  LOG_WARN(kLogTarget, "the test joystick hook is listening", {{"socket", path}});
  return std::unique_ptr<RemoteJoystick>(new RemoteJoystick(std::move(impl)));
}

}  // namespace input_sdl
