// The whole engine against the fake game: with a Train Sim World session active, an SDL virtual
// joystick bound in the active profile drives a Train Sim World control and a key, and a change
// of train in the game reaches the event bus and the direct input map.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bus_log.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/engine.hpp"
#include "engine/session_runtime/backends.hpp"
#include "home_fixture.hpp"
#include "start_engine.hpp"
#include "input_sdl/sdl_input.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "profiles/library.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

using namespace std::chrono_literals;

using engine_test::eventually;

// Holds a fake game server, a runtime with its engine and one virtual stick. The helpers write
// profile and settings into the temporary home that HomeTest sets up, so the test calls them
// before it starts the engine.
class TswSessionEndToEnd : public engine_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Must come before SDL is initialised: otherwise SDL installs its own SIGINT and SIGTERM
    // handlers in the test process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A fatal failure in SetUp skips the test body, but TearDown still runs, so TearDown has to
    // cope with an engine and a stick that were never made.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The engine goes before the runtime it was started on, and both go before the stick is closed
    // and SDL shut down, so that neither outlives the devices it may be reading.
    engine_.reset();
    rt_.reset();
    // Null when the test ended before attach_stick opened the device. Closing has to happen while
    // the joystick subsystem is still up.
    if (stick_) SDL_JoystickClose(stick_);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_Quit();
  }

  // A flight stick with one axis and one button; its device id.
  std::string attach_stick() {
    // Value-initialised, so every field not set below is zero and every callback null.
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 1;
    d.nbuttons = 1;
    d.name = "Cab Stick";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void and this one
    // returns the id.
    EXPECT_GE(index, 0) << SDL_GetError();
    // A joystick GUID has 16 bytes: 32 hex digits and the closing NUL make 33.
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    // The index can shift when devices come or go, and the calls that move the virtual axis and
    // button need an opened handle, so the handle is kept.
    stick_ = SDL_JoystickOpen(index);
    return std::string("sdl:") + guid;
  }

  // The stick's axis drives the throttle directly, its button the horn key.
  void write_active_layout(const std::string& device) {
    // The library sits in the temporary home. A failed ASSERT in this helper leaves the helper
    // only, not the test that called it.
    auto library = profiles::library::open_library(config() / "profiles");
    ASSERT_TRUE(library);
    // The axis binding names the control "power", whose endpoint "Throttle" is the key the test
    // later looks up in the direct input map. The button binding has no control, only a target.
    auto profile = profiles::library::parse_profile_yaml(
        "schema_version: 4\nname: Cab Stick\n"
        "controls:\n- {id: power, name: Throttle, type: axis, endpoint: Throttle}\n"
        "bindings:\n"
        "- source: {device: " +
        device +
        ", axis: 0}\n  target: power\n  control: power\n"
        "  mode: {type: direct_absolute}\n  output_mode: direct\n"
        "- source: {device: " +
        device + ", button: 0}\n  target: horn\n  mode: {type: momentary}\n");
    ASSERT_TRUE(profile) << profile.error().to_string();
    auto entry = (*library)->import_profile_document(std::move(*profile));
    ASSERT_TRUE(entry);
    ASSERT_TRUE((*library)->set_active_hardware_layout(entry->id));
  }

  // Port and key are asked of the running server, so the settings fit whatever it listens on.
  void write_settings() { write_tsw_settings(server_.port(), server_.api_key()); }

  // Adds one lever to the fake game. Node and identifier are separate, so a second node can carry
  // the same identifier; the reported range is 0.0 to 1.0.
  void driver_input(const std::string& node, const std::string& identifier) {
    server_.add_endpoint(node, {"Property.InputIdentifier", identifier, std::nullopt, false, {}});
    server_.add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
    server_.add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
    server_.add_endpoint(node, {"Function.GetMinimumInputValue", 0.0, std::nullopt, false, {}});
    server_.add_endpoint(node, {"Function.GetMaximumInputValue", 1.0, std::nullopt, false, {}});
  }

  // Reads the server's request log, so it shows what really arrived over HTTP: a PATCH of /set/
  // plus the endpoint with Value=0.5 adds 0.5, and a request without Value is passed over.
  std::vector<double> set_values(const std::string& endpoint) const {
    std::vector<double> out;
    for (const auto& r : server_.requests())
      if (r.method == "PATCH" && r.path == "/set/" + endpoint)
        if (auto v = r.query_value("Value")) out.push_back(std::stod(*v));
    return out;
  }

  template <class E>
  std::vector<E> published() {
    // Needs bus_ to be filled, which happens only once the engine has started.
    return bus_->published<E>();
  }

  fake_tsw::Server server_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
  // Declared after rt_, so plain member destruction also releases it before the runtime.
  std::shared_ptr<engine::Engine> engine_;
  std::optional<engine_test::BusLog> bus_;
  SDL_Joystick* stick_ = nullptr;
};

TEST_F(TswSessionEndToEnd, StickDrivesTheGameAndAChangeOfTrainRebuildsTheMap) {
  const std::string device = attach_stick();
  write_active_layout(device);
  write_settings();
  driver_input("DriverInput/Throttle", "Throttle");

  auto injector = std::make_shared<platform::fake::FakeKeyInjector>();
  auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
  // The handle 0x77 is what the posted key message must carry further down.
  windows->add({0x77, "UnrealWindow", "Train Sim World 6"});
  engine::EngineEnvironment env;
  env.key_injector = injector;
  env.windows = windows;
  env.start_sdl_input = []() -> common::Result<input_events::InputService, engine::Error> {
    auto r = input_sdl::spawn_input_thread();
    // The input library has its own error type; its reason is carried over into the engine's.
    if (!r) return common::unexpected(engine::Error::input_spawn_failed(r.error().reason));
    return std::move(*r);
  };
  env.start_raildriver_input = []() -> common::Result<input_events::InputService, engine::Error> {
    // This service fails on purpose: the engine must start without it.
    return common::unexpected(engine::Error::raildriver_spawn_failed("none in this test"));
  };
  engine_ = engine_test::start_engine(*rt_, std::move(env));
  ASSERT_TRUE(engine_);
  // Subscribed before the session starts, so that the first change of train is not missed.
  bus_.emplace(engine_->event_tx.subscribe());
  ASSERT_TRUE(engine_->tick_loop_task->value) << "the SDL service started";

  // A Train Sim World session becomes active: its runtime follows the game from now on.
  if (!engine_->session_manager) {
    engine_->session_manager = std::make_shared<engine::session::GameSessionManager>();
  }
  game_sessions::GameSession session;
  session.kind = game_sessions::GameSessionKind::Tsw6;
  game_sessions::GameProfile profile;
  auto activated =
      rt_->spawn(engine::commands::game::start_output_backend(
                     session, profile, engine::commands::game::BackendContext::from(*engine_)))
          .wait_for(20s);
  // The outer value is empty when 20 seconds pass; the inner one is the backend's own result.
  ASSERT_TRUE(activated && *activated);

  // The first discovery of the train builds the direct input map.
  ASSERT_TRUE(eventually([&] { return !published<engine::events::LocoChanged>().empty(); }));
  EXPECT_EQ(published<engine::events::LocoChanged>()[0].object_class, fake_tsw::kTrainObjectClass);
  ASSERT_TRUE(eventually([&] { return engine_->direct_input_map->value.contains("Throttle"); }));

  // The lever at its end: its position reaches the control, scaled into the control's range.
  SDL_JoystickSetVirtualAxis(stick_, 0, 32767);
  // 32767 is the largest axis value. Only the last write counts, so earlier positions on the way
  // there do no harm.
  ASSERT_TRUE(eventually([&] {
    auto values = set_values("DriverInput/Throttle.InputValue");
    return !values.empty() && values.back() > 0.99;
  })) << "no write of the throttle";
  EXPECT_FALSE(published<engine::events::BindingTriggered>().empty());

  // The button: the horn's key chord at the game window.
  SDL_JoystickSetVirtualButton(stick_, 0, SDL_PRESSED);
  ASSERT_TRUE(eventually([&] { return !injector->posted().empty(); })) << "no key sent";
  EXPECT_EQ(injector->posted()[0].window, 0x77u);
  EXPECT_EQ(injector->posted()[0].message, 0x100u);

  // Another train: loco_changed and a map of its own controls.
  server_.remove_node("DriverInput/Throttle");
  // The new node takes over the identifier "Throttle", and both nodes are changed before the
  // object class, so whoever notices the new train finds its controls in place.
  driver_input("DriverInput/Regulator", "Throttle");
  server_.set_value("CurrentDrivableActor.ObjectClass", "RVM_DTG_Class66_Expert_A");
  ASSERT_TRUE(eventually([&] {
    // The log still holds the first train's event, so the right one is searched for.
    for (const auto& e : published<engine::events::LocoChanged>())
      if (e.object_class == "RVM_DTG_Class66_Expert_A") return e.friendly_name == "Class66";
    return false;
  }));
  ASSERT_TRUE(eventually([&] {
    // When the lock is taken, this try counts as not yet. The guard stays alive while the iterator
    // is in use.
    auto guard = engine_->direct_input_map->lock.try_read();
    if (!guard) return false;
    auto it = engine_->direct_input_map->value.find("Throttle");
    // The key alone proves nothing, since the first train's map had it too; the path shows that
    // the map was rebuilt.
    return it != engine_->direct_input_map->value.end() && !it->second.empty() &&
           it->second[0].path == "DriverInput/Regulator";
  }));
}

}  // namespace
