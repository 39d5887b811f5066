#include "input_sdl/sdl_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "input_sdl/sdl_library.hpp"
#include "logging/logging.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace input_sdl {

using input_events::DeviceSummary;
using input_events::HatDirection;
using input_events::InputEvent;

std::string Error::message() const { return "Failed to spawn input thread: " + reason; }

HatDirection hat_direction_from_sdl(std::uint8_t sdl_hat) {
  switch (sdl_hat) {
    case SDL_HAT_CENTERED:
      return HatDirection::Center;
    case SDL_HAT_UP:
      return HatDirection::N;
    case SDL_HAT_RIGHTUP:
      return HatDirection::NE;
    case SDL_HAT_RIGHT:
      return HatDirection::E;
    case SDL_HAT_RIGHTDOWN:
      return HatDirection::SE;
    case SDL_HAT_DOWN:
      return HatDirection::S;
    case SDL_HAT_LEFTDOWN:
      return HatDirection::SW;
    case SDL_HAT_LEFT:
      return HatDirection::W;
    case SDL_HAT_LEFTUP:
      return HatDirection::NW;
    default:
      return HatDirection::N;
  }
}

float joystick_axis_value(std::int16_t raw) {
  float v = static_cast<float>(raw) / 32767.0f;
  return std::min(1.0f, std::max(-1.0f, v));
}

float controller_axis_value(std::uint8_t axis, std::int16_t raw) {
  float v = joystick_axis_value(raw);
  if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
    return std::min(1.0f, std::max(0.0f, v));
  }
  return v;
}

void register_device(input_events::DeviceList& devices, DeviceSummary& summary,
                     std::int32_t instance_id) {
  devices.with_rows([&](std::vector<DeviceSummary>& rows) {
    bool taken = std::any_of(rows.begin(), rows.end(),
                             [&](const DeviceSummary& r) { return r.id == summary.id; });
    if (taken) summary.id += ":" + std::to_string(instance_id);
    rows.push_back(summary);
  });
}

void push_input_event_drop_oldest(input_events::InputSender& sender,
                                  input_events::InputReceiver& own_receiver, InputEvent event) {
  input_events::push_drop_oldest(sender, own_receiver, std::move(event), kLogTarget);
}

bool raise_thread_priority() {
#ifdef _WIN32
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) return true;
  LOG_WARN(kLogTarget, "SDL input thread priority not raised: " + std::to_string(GetLastError()));
  return false;
#else
  if (sdl_library() == nullptr) return false;
  if (sdl().SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0) return true;
  LOG_WARN(kLogTarget,
           std::string("SDL input thread priority not raised: ") + sdl().SDL_GetError());
  return false;
#endif
}

namespace {

constexpr auto kIdleCadence = std::chrono::milliseconds(2);
// With no device open the thread waits for a change under /dev/input or a device that SDL adds
// without one (a virtual one), and looks anyway this often for what both might miss.
constexpr int kHotplugCheckMs = 10'000;
// After such a change SDL hears of the device from udev a moment later: poll at the cadence
// for this long.
constexpr auto kHotplugSettle = std::chrono::seconds(2);
// Open devices that have sent nothing for this long are waited for instead of polled.
constexpr auto kStillAfter = std::chrono::seconds(1);
// While waiting, devices that cannot be waited for (virtual ones, or those SDL reads through
// hidraw, whose drivers want regular updates) are still looked at this often.
constexpr int kStillCheckMs = 50;

enum class Woken { Timeout, NodeChanged, DeviceAdded, DeviceData, Stopped };

// The waits' first entries, before the open devices' nodes.
constexpr std::size_t kFixedFds = 3;

// Wakes the idle thread when a device node comes or goes, when SDL adds a device (on whichever
// thread adds it: a virtual one is added by its owner), when an open device's node has data, or
// when the service stops. Built once SDL's events run.
class HotplugWait {
 public:
  explicit HotplugWait(const std::stop_token& stop)
      : stop_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        notify_fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        added_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    on_stop_.emplace(stop, [this] {
      if (stop_fd_ >= 0) (void)eventfd_write(stop_fd_, 1);
    });
    // Without /dev/input (a container) only the slow check remains.
    if (notify_fd_ >= 0)
      inotify_add_watch(notify_fd_, "/dev/input", IN_CREATE | IN_DELETE | IN_ATTRIB);
    if (added_fd_ >= 0) sdl().SDL_AddEventWatch(on_event, this);
  }
  ~HotplugWait() {
    if (added_fd_ >= 0) sdl().SDL_DelEventWatch(on_event, this);
    on_stop_.reset();  // before the descriptor it writes to goes
    if (added_fd_ >= 0) close(added_fd_);
    if (notify_fd_ >= 0) close(notify_fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }
  HotplugWait(const HotplugWait&) = delete;
  HotplugWait& operator=(const HotplugWait&) = delete;

  // Waits at most `timeout_ms` for a change under /dev/input or for data on one of `devices`
  // (entries from the fourth on; the first three are filled in here). What a device node had is
  // read and dropped: SDL reads its own copy.
  Woken wait(std::vector<pollfd>& fds, int timeout_ms) {
    fds.resize(std::max(fds.size(), kFixedFds));
    fds[0] = pollfd{stop_fd_, POLLIN, 0};
    fds[1] = pollfd{notify_fd_, POLLIN, 0};
    fds[2] = pollfd{added_fd_, POLLIN, 0};
    if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return Woken::Timeout;
    if (fds[0].revents != 0) return Woken::Stopped;
    alignas(inotify_event) char drain[4096];
    if ((fds[1].revents & POLLIN) != 0) {
      while (read(notify_fd_, drain, sizeof drain) > 0) {
      }
      return Woken::NodeChanged;
    }
    if ((fds[2].revents & POLLIN) != 0) {
      eventfd_t count = 0;
      (void)eventfd_read(added_fd_, &count);
      return Woken::DeviceAdded;
    }
    for (std::size_t i = kFixedFds; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) {
        while (read(fds[i].fd, drain, sizeof drain) > 0) {
        }
      }
    }
    return Woken::DeviceData;
  }

 private:
  static int SDLCALL on_event(void* data, SDL_Event* event) {
    if (event->type == SDL_JOYDEVICEADDED || event->type == SDL_CONTROLLERDEVICEADDED)
      (void)eventfd_write(static_cast<HotplugWait*>(data)->added_fd_, 1);
    return 1;
  }

  int stop_fd_;
  int notify_fd_;
  int added_fd_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

std::uint16_t count_of(int n) { return static_cast<std::uint16_t>(std::clamp(n, 0, 65535)); }

std::string guid_id(SDL_JoystickGUID guid) {
  char text[33] = {};
  sdl().SDL_JoystickGetGUIDString(guid, text, sizeof text);
  return std::string("sdl:") + text;
}

bool guid_is_zero(const SDL_JoystickGUID& guid) {
  return std::all_of(std::begin(guid.data), std::end(guid.data), [](Uint8 b) { return b == 0; });
}

struct OpenSdlDevice {
  enum class Kind { Joystick, Controller };
  Kind kind = Kind::Joystick;
  SDL_Joystick* joystick = nullptr;  // for a controller, the one inside it
  SDL_GameController* controller = nullptr;
  DeviceSummary summary;
  common::SharedText event_id;  // summary.id, shared by every event of this device
  // The thread's own reading end of the device's node, to wait on while the device is still;
  // -1 when SDL names none that opens. `event_node`: an evdev or joydev node, which has data
  // only when a control changes.
  int node_fd = -1;
  bool event_node = false;
};

// Opens the node SDL reads the device from, when it names one under /dev.
void open_node(OpenSdlDevice& device) {
  const char* path = sdl().SDL_JoystickPath(device.joystick);
  if (path == nullptr || std::string_view(path).substr(0, 5) != "/dev/") return;
  device.node_fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  device.event_node = device.node_fd >= 0 && std::string_view(path).starts_with("/dev/input/");
}

void close_node(OpenSdlDevice& device) {
  if (device.node_fd >= 0) close(device.node_fd);
  device.node_fd = -1;
  device.event_node = false;
}

void close_device(OpenSdlDevice& device) {
  close_node(device);
  // A departed joystick is closed too: SDL keeps it (and its memory) until it is.
  if (device.controller != nullptr) {
    sdl().SDL_GameControllerClose(device.controller);
  } else if (device.joystick != nullptr) {
    sdl().SDL_JoystickClose(device.joystick);
  }
  device.controller = nullptr;
  device.joystick = nullptr;
}

class SdlReader {
 public:
  SdlReader(input_events::InputSender sender, input_events::InputReceiver own_receiver,
            std::shared_ptr<input_events::DeviceList> devices)
      : sender_(std::move(sender)),
        own_receiver_(std::move(own_receiver)),
        devices_(std::move(devices)) {}

  void run(std::stop_token stop) {
    std::string why;
    if (sdl_library(&why) == nullptr) {
      LOG_ERROR(kLogTarget, "SDL2 could not be loaded: " + why);
      return;
    }
    raise_thread_priority();
    if (init()) loop(stop);
    // SDL keeps per-thread data (its error text) that it frees by itself only on its own threads.
    sdl().SDL_TLSCleanup();
  }

 private:
  void loop(const std::stop_token& stop) {
    enumerate();
    HotplugWait hotplug(stop);
    auto deadline = std::chrono::steady_clock::now();
    auto settle_until = deadline;
    auto last_event = deadline;
    std::vector<pollfd> fds;
    SDL_Event event;
    while (!stop.stop_requested()) {
      if (sdl().SDL_PollEvent(&event) == 1) {
        if (handle(event)) last_event = std::chrono::steady_clock::now();
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (open_.empty() && now >= settle_until) {
        fds.clear();
        if (hotplug.wait(fds, kHotplugCheckMs) == Woken::NodeChanged)
          settle_until = std::chrono::steady_clock::now() + kHotplugSettle;
        deadline = std::chrono::steady_clock::now();
        continue;
      }
      if (now >= settle_until && now - last_event >= kStillAfter &&
          wait_while_still(hotplug, fds) == Woken::NodeChanged) {
        settle_until = std::chrono::steady_clock::now() + kHotplugSettle;
      }
      // About one poll every 2 ms while devices move or might; a burst is drained without sleeping.
      deadline += kIdleCadence;
      now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        deadline = now;
      } else {
        std::this_thread::sleep_until(deadline);
      }
    }
    shutdown();
  }

  // Open devices that have sent nothing for a while: waits for one of their nodes to have data,
  // for a node change or, while one of them cannot be waited for, for the next look.
  Woken wait_while_still(HotplugWait& hotplug, std::vector<pollfd>& fds) {
    fds.resize(kFixedFds);
    bool all_event_nodes = true;
    for (auto& [instance, device] : open_) {
      if (device.node_fd >= 0) fds.push_back(pollfd{device.node_fd, POLLIN, 0});
      all_event_nodes = all_event_nodes && device.event_node;
    }
    const Woken woken = hotplug.wait(fds, all_event_nodes ? kHotplugCheckMs : kStillCheckMs);
    // A node that fails (its device unplugged) is given up; SDL reports the departure.
    for (std::size_t i = kFixedFds; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
      for (auto& [instance, device] : open_) {
        if (device.node_fd == fds[i].fd) close_node(device);
      }
    }
    return woken;
  }

  bool init() {
    // SDL would otherwise take SIGINT and SIGTERM from the whole process.
    sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (sdl().SDL_Init(0) != 0) {
      LOG_ERROR(kLogTarget, std::string("SDL2 init failed: ") + sdl().SDL_GetError());
      return false;
    }
    if (sdl().SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
      LOG_ERROR(kLogTarget, std::string("SDL2 joystick subsystem failed: ") + sdl().SDL_GetError());
      shutdown();
      return false;
    }
    initialised_ |= SDL_INIT_JOYSTICK;
    sdl().SDL_JoystickEventState(SDL_ENABLE);
    if (sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
      initialised_ |= SDL_INIT_GAMECONTROLLER;
      sdl().SDL_GameControllerEventState(SDL_ENABLE);
    } else {
      LOG_WARN(kLogTarget, std::string("SDL2 game controller subsystem failed: ") +
                               sdl().SDL_GetError() + "; falling back to raw joystick events");
    }
    if (sdl().SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
      LOG_ERROR(kLogTarget, std::string("SDL2 event pump failed: ") + sdl().SDL_GetError());
      shutdown();
      return false;
    }
    initialised_ |= SDL_INIT_EVENTS;
    return true;
  }

  // Closes every device and gives back what this thread initialised; SDL itself goes when
  // nothing else in the process still uses it.
  void shutdown() {
    for (auto& [id, device] : open_) close_device(device);
    open_.clear();
    for (Uint32 flag : {SDL_INIT_EVENTS, SDL_INIT_GAMECONTROLLER, SDL_INIT_JOYSTICK}) {
      if (initialised_ & flag) sdl().SDL_QuitSubSystem(flag);
    }
    initialised_ = 0;
    if (sdl().SDL_WasInit(SDL_INIT_EVERYTHING) == 0) sdl().SDL_Quit();
  }

  bool controllers_up() const { return (initialised_ & SDL_INIT_GAMECONTROLLER) != 0; }

  void enumerate() {
    int count = sdl().SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      auto device = open_sdl_device(i);
      if (!device) continue;
      add(std::move(*device), "device added (startup enumeration): ");
    }
  }

  std::optional<OpenSdlDevice> open_sdl_device(int index) {
    if (index < 0) return std::nullopt;
    if (controllers_up() && sdl().SDL_IsGameController(index)) {
      SDL_JoystickGUID guid = sdl().SDL_JoystickGetDeviceGUID(index);
      if (!guid_is_zero(guid)) {
        if (SDL_GameController* controller = sdl().SDL_GameControllerOpen(index)) {
          const char* name = sdl().SDL_GameControllerName(controller);
          OpenSdlDevice device;
          device.kind = OpenSdlDevice::Kind::Controller;
          device.controller = controller;
          device.joystick = sdl().SDL_GameControllerGetJoystick(controller);
          device.summary = DeviceSummary{guid_id(guid),
                                         name ? name : "",
                                         sdl().SDL_GameControllerGetVendor(controller),
                                         sdl().SDL_GameControllerGetProduct(controller),
                                         kControllerAxes,
                                         kControllerButtons,
                                         0};
          return device;
        }
      }
    }
    SDL_Joystick* joystick = sdl().SDL_JoystickOpen(index);
    if (joystick == nullptr) return std::nullopt;
    const char* name = sdl().SDL_JoystickName(joystick);
    OpenSdlDevice device;
    device.kind = OpenSdlDevice::Kind::Joystick;
    device.joystick = joystick;
    device.summary = DeviceSummary{guid_id(sdl().SDL_JoystickGetGUID(joystick)),
                                   name ? name : "",
                                   0,
                                   0,
                                   count_of(sdl().SDL_JoystickNumAxes(joystick)),
                                   count_of(sdl().SDL_JoystickNumButtons(joystick)),
                                   count_of(sdl().SDL_JoystickNumHats(joystick))};
    return device;
  }

  void add(OpenSdlDevice device, std::string_view message) {
    SDL_JoystickID instance = sdl().SDL_JoystickInstanceID(device.joystick);
    open_node(device);
    register_device(*devices_, device.summary, instance);
    device.event_id = common::SharedText(device.summary.id);
    LOG_INFO(kLogTarget, std::string(message) + device.summary.display_name,
             {{"device_id", device.summary.id}});
    push(input_events::DeviceAdded{device.summary});
    open_.emplace(instance, std::move(device));
  }

  void arrival(int index) {
    auto device = open_sdl_device(index);
    if (!device) return;
    // A controller is reported as a joystick and as a controller, and devices found at start
    // are reported again: the second report only drops the extra handle.
    if (open_.contains(sdl().SDL_JoystickInstanceID(device->joystick))) {
      close_device(*device);
      return;
    }
    add(std::move(*device), "device added: ");
  }

  void departure(SDL_JoystickID instance) {
    auto node = open_.extract(instance);
    if (node.empty()) return;
    auto& device = node.mapped();
    LOG_INFO(kLogTarget, "device removed: " + device.summary.display_name,
             {{"device_id", device.summary.id}});
    push(input_events::DeviceRemoved{device.event_id});
    devices_->remove(device.summary.id);
    close_device(device);
  }

  const OpenSdlDevice* find(SDL_JoystickID instance, OpenSdlDevice::Kind kind) const {
    auto it = open_.find(instance);
    return it != open_.end() && it->second.kind == kind ? &it->second : nullptr;
  }

  // True for the events of devices: control events and arrivals and departures.
  bool handle(const SDL_Event& e) {
    using Kind = OpenSdlDevice::Kind;
    switch (e.type) {
      case SDL_JOYAXISMOTION:
        if (auto* d = find(e.jaxis.which, Kind::Joystick)) {
          push(input_events::Axis{d->event_id, e.jaxis.axis, joystick_axis_value(e.jaxis.value)});
        }
        break;
      case SDL_JOYHATMOTION:
        if (auto* d = find(e.jhat.which, Kind::Joystick)) {
          push(input_events::Hat{d->event_id, e.jhat.hat, hat_direction_from_sdl(e.jhat.value)});
        }
        break;
      case SDL_JOYBUTTONDOWN:
      case SDL_JOYBUTTONUP:
        if (auto* d = find(e.jbutton.which, Kind::Joystick)) {
          push(input_events::Button{d->event_id, e.jbutton.button, e.type == SDL_JOYBUTTONDOWN});
        }
        break;
      case SDL_CONTROLLERAXISMOTION:
        if (auto* d = find(e.caxis.which, Kind::Controller)) {
          push(input_events::Axis{d->event_id, e.caxis.axis,
                                  controller_axis_value(e.caxis.axis, e.caxis.value)});
        }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        if (auto* d = find(e.cbutton.which, Kind::Controller)) {
          push(input_events::Button{d->event_id, e.cbutton.button,
                                    e.type == SDL_CONTROLLERBUTTONDOWN});
        }
        break;
      case SDL_JOYDEVICEADDED:
        arrival(e.jdevice.which);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        arrival(e.cdevice.which);
        break;
      case SDL_JOYDEVICEREMOVED:
        departure(e.jdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        departure(e.cdevice.which);
        break;
      default:
        return false;
    }
    return true;
  }

  void push(InputEvent event) {
    push_input_event_drop_oldest(sender_, own_receiver_, std::move(event));
  }

  input_events::InputSender sender_;
  input_events::InputReceiver own_receiver_;
  std::shared_ptr<input_events::DeviceList> devices_;
  std::map<SDL_JoystickID, OpenSdlDevice> open_;
  Uint32 initialised_ = 0;
};

}  // namespace

common::Result<input_events::InputService, Error> spawn_input_thread() {
  auto [sender, receiver] = input_events::make_input_channel();
  auto devices = std::make_shared<input_events::DeviceList>();
  auto reader = std::make_shared<SdlReader>(std::move(sender), receiver, devices);
  auto thread = input_events::spawn_named_thread(
      "sdl-input", [reader = std::move(reader)](std::stop_token stop) mutable {
        reader->run(std::move(stop));
        reader.reset();  // drops the sending end: the channel disconnects once drained
      });
  if (!thread) return common::unexpected(Error{ErrorKind::SpawnFailed, thread.error()});
  return input_events::InputService(std::move(receiver), std::move(devices), std::move(*thread));
}

}  // namespace input_sdl
