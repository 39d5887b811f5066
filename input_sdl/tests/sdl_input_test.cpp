#include "input_sdl/sdl_input.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "input_sdl/remote_joystick.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thread_wakeups.hpp"

namespace {

using namespace input_events;
using input_sdl::spawn_input_thread;

constexpr std::chrono::milliseconds kWait{5000};

TEST(SdlValues, HatTableMapsSdlBitsToCompassCodes) {
  const std::pair<std::uint8_t, HatDirection> cases[] = {
      {SDL_HAT_CENTERED, HatDirection::Center},
      {SDL_HAT_UP, HatDirection::N},
      {SDL_HAT_RIGHTUP, HatDirection::NE},
      {SDL_HAT_RIGHT, HatDirection::E},
      {SDL_HAT_RIGHTDOWN, HatDirection::SE},
      {SDL_HAT_DOWN, HatDirection::S},
      {SDL_HAT_LEFTDOWN, HatDirection::SW},
      {SDL_HAT_LEFT, HatDirection::W},
      {SDL_HAT_LEFTUP, HatDirection::NW},
      {5, HatDirection::N},
      {0xFF, HatDirection::N},
  };
  for (auto [sdl, code] : cases)
    EXPECT_EQ(input_sdl::hat_direction_from_sdl(sdl), code) << int(sdl);
}

TEST(SdlValues, AxesScaleToTheirRanges) {
  struct Case {
    int axis;  // -1: a joystick axis
    std::int16_t raw;
    float value;
  };
  const Case cases[] = {
      {-1, -32768, -1.0f}, {-1, 32767, 1.0f},    {-1, 0, 0.0f},     {0, -32768, -1.0f},
      {3, 32767, 1.0f},    {1, 0, 0.0f},         {4, 0, 0.0f},      {5, 0, 0.0f},
      {4, 32767, 1.0f},    {5, 16384, 0.50002f}, {4, -32768, 0.0f},
  };
  for (const auto& c : cases) {
    float v = c.axis < 0
                  ? input_sdl::joystick_axis_value(c.raw)
                  : input_sdl::controller_axis_value(static_cast<std::uint8_t>(c.axis), c.raw);
    EXPECT_NEAR(v, c.value, 1e-5) << "axis " << c.axis << " raw " << c.raw;
  }
}

TEST(SdlRegister, TakenIdGetsTheInstanceIdAppended) {
  DeviceList list;
  DeviceSummary first{"sdl:0300", "Stick"};
  DeviceSummary second{"sdl:0300", "Stick"};
  input_sdl::register_device(list, first, 4);
  input_sdl::register_device(list, second, 7);
  EXPECT_EQ(first.id, "sdl:0300");
  EXPECT_EQ(second.id, "sdl:0300:7");
  auto rows = list.snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].id, "sdl:0300:7");
}

TEST(SdlError, MessageCarriesTheReason) {
  EXPECT_EQ((input_sdl::Error{input_sdl::ErrorKind::SpawnFailed, "out of threads"}).message(),
            "Failed to spawn input thread: out of threads");
}

// Drops CAP_SYS_NICE from the calling thread (capabilities are per thread on Linux), so that
// even root is refused a raised priority there, as an ordinary user is.
void drop_nice_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

TEST(SdlPriority, RaisedWhereAllowedAndARefusalIsLogged) {
  testing_support::LogCapture log;
  auto refusals = [&] {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      if (r.level == logging::Level::Warn &&
          r.message.starts_with("SDL input thread priority not raised: ")) {
        out.push_back(r.message);
      }
    }
    return out;
  };
  if (geteuid() == 0) {
    int nice_after = 0;
    bool raised = false;
    std::thread([&] {
      raised = input_sdl::raise_thread_priority();
      nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      SDL_TLSCleanup();  // SDL frees its per-thread data by itself only on its own threads
    }).join();
    EXPECT_TRUE(raised);
    EXPECT_LT(nice_after, 0);
    EXPECT_TRUE(refusals().empty());
  }

  bool raised = true;
  std::thread([&] {
    drop_nice_capability();
    raised = input_sdl::raise_thread_priority();
    SDL_TLSCleanup();
  }).join();
  // A desktop's RealtimeKit may still grant it; then nothing is logged.
  EXPECT_EQ(refusals().size(), raised ? 0u : 1u);
  if (!raised) {
    EXPECT_GT(refusals()[0].size(), std::string("SDL input thread priority not raised: ").size());
  }
}

// Virtual devices through SDL's own virtual joystick driver; nothing needs a display.
class SdlThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The test attaches and drives devices from its own thread, so it holds SDL too.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    service_.reset();
    for (auto* j : handles_) SDL_JoystickClose(j);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_Quit();
    SDL_TLSCleanup();
  }

  struct Virtual {
    int index;
    SDL_Joystick* joystick;
    SDL_JoystickID instance;
    std::string id;  // "sdl:" and the GUID
  };

  Virtual attach(const SDL_VirtualJoystickDesc& desc) {
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    handles_.push_back(j);
    return {index, j, SDL_JoystickInstanceID(j), std::string("sdl:") + guid};
  }
  Virtual attach_pad() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.vendor_id = 0x045e;
    d.product_id = 0x028e;
    d.name = "Virtual Pad";
    return attach(d);
  }
  Virtual attach_stick() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 3;
    d.nbuttons = 4;
    d.nhats = 1;
    d.name = "Virtual Stick";
    return attach(d);
  }
  void detach(Virtual& v) {
    // The device index of a virtual joystick moves as others come and go.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == v.instance) {
        ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
        return;
      }
    }
    FAIL() << "virtual device not found";
  }
  void close_own(Virtual& v) {
    std::erase(handles_, v.joystick);
    SDL_JoystickClose(v.joystick);
  }

  void start() {
    auto s = spawn_input_thread();
    ASSERT_TRUE(s);
    service_.emplace(std::move(*s));
  }

  // Takes events until one matches, for at most kWait; everything taken is kept in seen_.
  std::optional<InputEvent> wait_for(const std::function<bool(const InputEvent&)>& match,
                                     std::chrono::milliseconds wait = kWait) {
    auto until = std::chrono::steady_clock::now() + wait;
    InputEvent e;
    while (std::chrono::steady_clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (service_->receiver.recv_for(e, std::max(left, std::chrono::milliseconds(1))) !=
          RecvStatus::Received) {
        continue;
      }
      seen_.push_back(e);
      if (match(e)) return e;
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> wait_for_event(const T& expected) {
    auto e = wait_for([&](const InputEvent& e) {
      auto* t = std::get_if<T>(&e);
      return t != nullptr && *t == expected;
    });
    if (!e) return std::nullopt;
    return std::get<T>(*e);
  }
  std::optional<DeviceSummary> wait_added(const std::string& name) {
    auto e = wait_for([&](const InputEvent& e) {
      auto* a = std::get_if<DeviceAdded>(&e);
      return a != nullptr && a->device.display_name == name;
    });
    if (!e) return std::nullopt;
    return std::get<DeviceAdded>(*e).device;
  }
  std::size_t count_seen(const std::function<bool(const InputEvent&)>& match) const {
    return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), match));
  }

  std::vector<SDL_Joystick*> handles_;
  std::optional<InputService> service_;
  std::vector<InputEvent> seen_;
};

TEST_F(SdlThreadTest, ControllerAndJoystickEventsArriveWithTheirIds) {
  auto pad = attach_pad();  // present before the thread starts
  start();
  auto pad_row = wait_added("Virtual Pad");
  ASSERT_TRUE(pad_row);
  EXPECT_EQ(*pad_row, (DeviceSummary{pad.id, "Virtual Pad", 0x045e, 0x028e, 6, 21, 0}));

  auto stick = attach_stick();  // arrives while the thread runs
  auto stick_row = wait_added("Virtual Stick");
  ASSERT_TRUE(stick_row);
  EXPECT_EQ(*stick_row, (DeviceSummary{stick.id, "Virtual Stick", 0, 0, 3, 4, 1}));
  // SDL reports the controller's arrival again (as joystick and controller): one row, one event.
  EXPECT_EQ(count_seen([](const InputEvent& e) { return std::holds_alternative<DeviceAdded>(e); }),
            2u);
  ASSERT_EQ(service_->list_devices().size(), 2u);

  // Controller: stick, trigger full and released, a button.
  SDL_JoystickSetVirtualAxis(pad.joystick, 0, -32768);
  EXPECT_TRUE(wait_for_event(Axis{pad.id, 0, -1.0f}));
  SDL_JoystickSetVirtualAxis(pad.joystick, 5, 32767);
  EXPECT_TRUE(wait_for_event(Axis{pad.id, 5, 1.0f}));
  SDL_JoystickSetVirtualAxis(pad.joystick, 5, -32768);
  EXPECT_TRUE(wait_for_event(Axis{pad.id, 5, 0.0f}));
  SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_PRESSED);
  EXPECT_TRUE(wait_for_event(Button{pad.id, 0, true}));
  SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_RELEASED);
  EXPECT_TRUE(wait_for_event(Button{pad.id, 0, false}));

  // Raw joystick: axis ends and centre, hat, button.
  SDL_JoystickSetVirtualAxis(stick.joystick, 1, 32767);
  EXPECT_TRUE(wait_for_event(Axis{stick.id, 1, 1.0f}));
  SDL_JoystickSetVirtualAxis(stick.joystick, 1, -32768);
  EXPECT_TRUE(wait_for_event(Axis{stick.id, 1, -1.0f}));
  SDL_JoystickSetVirtualAxis(stick.joystick, 1, 0);
  EXPECT_TRUE(wait_for_event(Axis{stick.id, 1, 0.0f}));
  SDL_JoystickSetVirtualHat(stick.joystick, 0, SDL_HAT_RIGHTUP);
  EXPECT_TRUE(wait_for_event(Hat{stick.id, 0, HatDirection::NE}));
  SDL_JoystickSetVirtualHat(stick.joystick, 0, SDL_HAT_CENTERED);
  EXPECT_TRUE(wait_for_event(Hat{stick.id, 0, HatDirection::Center}));
  SDL_JoystickSetVirtualButton(stick.joystick, 2, SDL_PRESSED);
  EXPECT_TRUE(wait_for_event(Button{stick.id, 2, true}));
  // Each device's events carry the one id text made when it opened.
  std::map<std::string, common::SharedText> first_text;
  for (const auto& e : seen_) {
    const common::SharedText* device = nullptr;
    if (const auto* a = std::get_if<Axis>(&e)) device = &a->device;
    if (const auto* b = std::get_if<Button>(&e)) device = &b->device;
    if (const auto* h = std::get_if<Hat>(&e)) device = &h->device;
    if (device == nullptr) continue;
    const auto& first = first_text.try_emplace(device->str(), *device).first->second;
    EXPECT_TRUE(device->same_buffer(first)) << device->view();
  }
  // The controller's joystick events never show up as raw ones, nor hats.
  EXPECT_EQ(count_seen([&](const InputEvent& e) {
              return std::holds_alternative<Hat>(e) && event_device(e) == pad.id;
            }),
            0u);

  // Unplugging: one removal each, though SDL reports a controller's departure twice.
  detach(pad);
  EXPECT_TRUE(wait_for_event(DeviceRemoved{pad.id}));
  detach(stick);
  EXPECT_TRUE(wait_for_event(DeviceRemoved{stick.id}));
  // Nothing further: what SDL reported of both comes before a device plugged in after them...
  attach_stick();
  auto marker = wait_added("Virtual Stick");
  ASSERT_TRUE(marker);
  EXPECT_EQ(
      count_seen([](const InputEvent& e) { return std::holds_alternative<DeviceRemoved>(e); }), 2u);
  const auto rows = service_->list_devices();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, marker->id);

  // ...and the thread let go of both: once the test drops its own handles, SDL has none left.
  close_own(pad);
  close_own(stick);
  EXPECT_EQ(SDL_JoystickFromInstanceID(pad.instance), nullptr);
  EXPECT_EQ(SDL_JoystickFromInstanceID(stick.instance), nullptr);
}

TEST_F(SdlThreadTest, SecondDeviceWithTheSameGuidGetsItsInstanceId) {
  auto first = attach_stick();
  auto second = attach_stick();
  ASSERT_EQ(first.id, second.id);
  start();
  ASSERT_TRUE(wait_added("Virtual Stick"));
  ASSERT_TRUE(wait_for([](const InputEvent& e) { return std::holds_alternative<DeviceAdded>(e); }));
  auto rows = service_->list_devices();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, first.id);
  EXPECT_EQ(rows[1].id, second.id + ":" + std::to_string(second.instance));

  SDL_JoystickSetVirtualButton(second.joystick, 1, SDL_PRESSED);
  EXPECT_TRUE(wait_for_event(Button{rows[1].id, 1, true}));
}

TEST_F(SdlThreadTest, ThreadWaitsWhileNothingIsOpenOrMovingAndKeepsTheCadenceWhileItMoves) {
  start();
  auto switches = [] { return testing_support::thread_context_switches("sdl-input"); };
  std::optional<long long> before;
  ASSERT_TRUE(testing_support::eventually([&] {
    before = switches();
    return before.has_value();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Polling every 2 ms would be some 300 wake-ups.
  EXPECT_LT(*switches() - *before, 20);

  // A device that arrives meanwhile is still found.
  auto stick = attach_stick();
  ASSERT_TRUE(wait_added("Virtual Stick"));
  auto over = [&](int ms) {
    const auto at = switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return *switches() - *at;
  };
  EXPECT_GT(over(300), 30) << "polled at the cadence while it may move";

  // Left still, a virtual device (which has no node to wait on) is looked at only now and then;
  // the cadence would be some 250 wake-ups.
  bool quiet = false;
  for (int i = 0; i < 10 && !quiet; ++i) quiet = over(500) < 40;
  EXPECT_TRUE(quiet);
  // Its next event still arrives, and the cadence resumes.
  SDL_JoystickSetVirtualButton(stick.joystick, 0, SDL_PRESSED);
  EXPECT_TRUE(wait_for_event(Button{stick.id, 0, true}));
  EXPECT_GT(over(300), 30);
}

TEST_F(SdlThreadTest, StoppedServiceDisconnectsItsChannel) {
  start();
  ASSERT_TRUE(testing_support::eventually(
      [] { return testing_support::thread_context_switches("sdl-input").has_value(); }));
  service_->stop();
  InputEvent e;
  EXPECT_EQ(service_->receiver.recv_for(e, std::chrono::seconds(1)), RecvStatus::Disconnected);
}

// The program's test hook: a client outside the process attaches the stick and moves it over
// the socket, and the SDL thread sees it as any other device.
TEST_F(SdlThreadTest, RemoteJoystickMovesOverItsSocket) {
  start();
  testing_support::TempDir dir;
  const auto path = dir / "stick.sock";
  auto hook = input_sdl::RemoteJoystick::listen(path);
  ASSERT_TRUE(hook) << hook.error();

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto ask = [&](const std::string& request) {
    const std::string line = request + "\n";
    EXPECT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    std::string reply;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
    return reply;
  };

  EXPECT_EQ(ask("button 0 1"), "error the joystick is not attached");
  const std::string attached = ask("attach");
  ASSERT_TRUE(attached.starts_with("attached sdl:")) << attached;
  const std::string id = attached.substr(9);
  auto row = wait_added("Kestrelink Test Stick");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, id);
  EXPECT_EQ(ask("attach"), attached) << "one stick, attached once";

  EXPECT_EQ(ask("axis 0 32767"), "ok");
  EXPECT_TRUE(wait_for_event(Axis{id, 0, 1.0f}));
  EXPECT_EQ(ask("button 0 1"), "ok");
  EXPECT_TRUE(wait_for_event(Button{id, 0, true}));
  EXPECT_EQ(ask("button 0 0"), "ok");
  EXPECT_TRUE(wait_for_event(Button{id, 0, false}));

  for (const char* bad : {"axis 0 40000", "axis 1 0", "button 0 2", "axis 0", "press A", ""})
    EXPECT_EQ(ask(bad), std::string("error bad request \"") + bad + "\"") << bad;
  close(fd);

  // The stick goes with the hook.
  hook->reset();
  EXPECT_TRUE(wait_for_event(DeviceRemoved{id}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
