// The whole engine against the fake game: with a Train Sim World session active, an SDL virtual
// joystick bound in the session's game profile drives a Train Sim World control and a key, the
// profile's bindings stay in force over the active hardware layout's when the train is
// discovered and when it changes, and a change of train reaches the event bus and the direct
// input map.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/connection/snapshots.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/direct_throttle.hpp"
#include "engine/tests/home_fixture.hpp"
#include "engine/tests/start_engine.hpp"
#include "game_sessions/store.hpp"
#include "input_sdl/sdl_input.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "profiles/library.hpp"
#include "profiles/profile_yaml.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

using namespace std::chrono_literals;

using engine_test::eventually;

class TswSessionEndToEnd : public engine_test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    engine_.reset();
    rt_.reset();
    if (stick_) SDL_JoystickClose(stick_);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    SDL_Quit();
  }

  // A flight stick with one axis and one button; its device id.
  std::string attach_stick() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = 1;
    d.nbuttons = 1;
    d.name = "Cab Stick";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    stick_ = SDL_JoystickOpen(index);
    return std::string("sdl:") + guid;
  }

  // The active hardware layout: the stick's axis drives the throttle directly, its button the
  // horn key.
  void write_active_layout(const std::string& device) {
    auto library = profiles::library::open_library(config() / "profiles");
    ASSERT_TRUE(library);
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

  // A stored Train Sim World session whose game profile drives the throttle with the stick's
  // axis, as the layout does, and sends J for its button.
  common::Uuid add_session(const std::string& device) {
    auto& store = *engine_->stores.game_session_library;
    auto created = game_sessions::create_session(
        store, "Train Sim World 6", game_sessions::GameSessionKind::Tsw6, std::nullopt);
    EXPECT_TRUE(created) << created.error().to_string();
    const auto id = created->session.id;
    auto profile = game_sessions::create_profile(store, id, "Cab Stick");
    EXPECT_TRUE(profile) << profile.error().to_string();
    auto edited = profile->profile;
    game_sessions::GameProfileControl power = engine_test::throttle_control();
    game_sessions::GameProfileControl whistle;
    whistle.id = "cab_whistle";
    whistle.name = "Whistle";
    whistle.key = game_sessions::KeyChord{{}, input_keyboard::KeyCode::KeyJ};
    edited.controls = {power, whistle};
    edited.bindings = nlohmann::json::array({engine_test::direct_throttle_binding(device),
                                             {{"source", {{"device", device}, {"button", 0}}},
                                              {"target", "cab_whistle"},
                                              {"mode", {{"type", "momentary"}}}}});
    auto saved = game_sessions::save_profile(store, id, edited.id, edited);
    EXPECT_TRUE(saved) << saved.error().to_string();
    return id;
  }

  // The targets the direct input map lists for a key, read under the map's lock.
  std::vector<std::string> direct_targets(const std::string& key) {
    auto read = rt_->spawn([](engine::core::AsyncLock<dispatcher::DirectInputMap> map,
                              std::string key) -> runtime::Task<std::vector<std::string>> {
                     auto guard = co_await map->lock.read();
                     std::vector<std::string> out;
                     if (auto it = map->value.find(key); it != map->value.end()) {
                       for (const auto& target : it->second) out.push_back(target.path);
                     }
                     co_return out;
                   }(engine_->tsw_link.direct_input_map, key))
                    .wait_for(5s);
    return read ? std::move(*read) : std::vector<std::string>{};
  }

  // The virtual keys of the key-down messages posted so far, in order.
  std::vector<std::uintptr_t> keys_down(const platform::fake::FakeKeyInjector& injector) const {
    std::vector<std::uintptr_t> out;
    for (const auto& posted : injector.posted())
      if (posted.message == 0x100u) out.push_back(posted.wparam);
    return out;
  }

  // The engine with settings for the fake game at the "normal" rate and no input devices; the
  // fake train's HUD speed is 12.5 (metres per second as a bare number). A long request time-out
  // keeps a loaded machine from failing reads the test waits for.
  void start_feed_engine() {
    std::filesystem::create_directories(config());
    const auto key_file = config() / "key.txt";
    std::ofstream(key_file) << server_.api_key();
    std::ofstream(config() / "settings.json")
        << R"({"tsw6": {"host": "127.0.0.1", "port": )" << server_.port()
        << R"(, "request_timeout_ms": 5000, "api_key_path_override": ")" << key_file.string()
        << R"("}, "ui": {"dashboard_update_rate": "normal"}})";
    server_.set_value("CurrentDrivableActor.Function.HUD_GetSpeed", 12.5);

    engine::startup::EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    auto windows = std::make_shared<platform::fake::FakeWindowSystem>();
    windows->add({0x77, "UnrealWindow", "Train Sim World 6"});
    env.windows = windows;
    env.input_backends = {
        engine::sdl_input_backend(
            []() -> common::Result<input_events::InputService, engine::core::Error> {
              return common::unexpected(
                  engine::core::Error::input_spawn_failed("none in this test"));
            }),
        engine::raildriver_input_backend(
            []() -> common::Result<input_events::InputService, engine::core::Error> {
              return common::unexpected(
                  engine::core::Error::raildriver_spawn_failed("none in this test"));
            })};
    engine_ = engine_test::start_engine(*rt_, std::move(env));
    ASSERT_TRUE(engine_);
    bus_.emplace(engine_->basics.event_tx.subscribe());
  }

  // A new Train Sim World session with an empty game profile, started.
  void start_tsw_session() {
    auto& store = *engine_->stores.game_session_library;
    auto created = game_sessions::create_session(
        store, "Train Sim World 6", game_sessions::GameSessionKind::Tsw6, std::nullopt);
    ASSERT_TRUE(created);
    ASSERT_TRUE(game_sessions::create_profile(store, created->session.id, "Cab"));
    auto activated = rt_->spawn(engine::session_runtime::start_game_session(
                                    engine::session_runtime::session_context(*engine_),
                                    created->session.id, std::nullopt))
                         .wait_for(20s);
    ASSERT_TRUE(activated && *activated) << (activated ? activated->error().text() : "timed out");
  }

  void write_settings() { write_tsw_settings(server_.port(), server_.api_key()); }

  void driver_input(const std::string& node, const std::string& identifier) {
    server_.add_endpoint(node, {"Property.InputIdentifier", identifier, std::nullopt, false, {}});
    server_.add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
    server_.add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
    server_.add_endpoint(node, {"Function.GetMinimumInputValue", 0.0, std::nullopt, false, {}});
    server_.add_endpoint(node, {"Function.GetMaximumInputValue", 1.0, std::nullopt, false, {}});
  }

  std::vector<double> set_values(const std::string& endpoint) const {
    std::vector<double> out;
    for (const auto& r : server_.requests())
      if (r.method == "PATCH" && r.path == "/set/" + endpoint)
        if (auto v = r.query_value("Value")) out.push_back(std::stod(*v));
    return out;
  }

  template <class E>
  std::vector<E> published() {
    return bus_->published<E>();
  }

  fake_tsw::Server server_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(4).value();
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
  windows->add({0x77, "UnrealWindow", "Train Sim World 6"});
  engine::startup::EngineEnvironment env;
  env.key_injector = injector;
  env.windows = windows;
  env.input_backends = {
      engine::sdl_input_backend(
          []() -> common::Result<input_events::InputService, engine::core::Error> {
            auto r = input_sdl::spawn_input_thread();
            if (!r)
              return common::unexpected(engine::core::Error::input_spawn_failed(r.error().reason));
            return std::move(*r);
          }),
      engine::raildriver_input_backend(
          []() -> common::Result<input_events::InputService, engine::core::Error> {
            return common::unexpected(
                engine::core::Error::raildriver_spawn_failed("none in this test"));
          })};
  engine_ = engine_test::start_engine(*rt_, std::move(env));
  ASSERT_TRUE(engine_);
  bus_.emplace(engine_->basics.event_tx.subscribe());
  ASSERT_TRUE(engine_->tasks.tick_loop_task->value) << "the SDL service started";

  // A Train Sim World session becomes active: its runtime follows the game from now on.
  const auto id = add_session(device);
  auto activated =
      rt_->spawn(engine::session_runtime::start_game_session(
                     engine::session_runtime::session_context(*engine_), id, std::nullopt))
          .wait_for(20s);
  ASSERT_TRUE(activated && *activated) << (activated ? activated->error().text() : "timed out");
  EXPECT_EQ((*activated)->state, engine::session_status::GameSessionState::Active);

  // The first discovery of the train builds the direct input map.
  ASSERT_TRUE(eventually([&] { return !published<engine::core::events::LocoChanged>().empty(); }));
  EXPECT_EQ(published<engine::core::events::LocoChanged>()[0].object_class,
            fake_tsw::kTrainObjectClass);
  ASSERT_TRUE(eventually([&] { return !direct_targets("Throttle").empty(); }));

  // The lever at its end: its position reaches the control, scaled into the control's range.
  SDL_JoystickSetVirtualAxis(stick_, 0, 32767);
  ASSERT_TRUE(eventually([&] {
    auto values = set_values("DriverInput/Throttle.InputValue");
    return !values.empty() && values.back() > 0.99;
  })) << "no write of the throttle";
  EXPECT_FALSE(published<engine::core::events::BindingTriggered>().empty());

  // The button: the session profile's key chord at the game window, not the layout's horn.
  constexpr std::uintptr_t kJ = 0x4A;
  SDL_JoystickSetVirtualButton(stick_, 0, SDL_PRESSED);
  ASSERT_TRUE(eventually([&] { return !keys_down(*injector).empty(); })) << "no key sent";
  EXPECT_EQ(injector->posted()[0].window, 0x77u);
  EXPECT_EQ(keys_down(*injector), std::vector<std::uintptr_t>{kJ});
  SDL_JoystickSetVirtualButton(stick_, 0, SDL_RELEASED);

  // Another train: loco_changed and a map of its own controls.
  server_.remove_node("DriverInput/Throttle");
  driver_input("DriverInput/Regulator", "Throttle");
  server_.set_value("CurrentDrivableActor.ObjectClass", "RVM_DTG_Class66_Expert_A");
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : published<engine::core::events::LocoChanged>())
      if (e.object_class == "RVM_DTG_Class66_Expert_A") return e.friendly_name == "Class66";
    return false;
  }));
  ASSERT_TRUE(eventually([&] {
    return direct_targets("Throttle") == std::vector<std::string>{"DriverInput/Regulator"};
  }));

  // The profile's bindings outlive the change of train too.
  const auto before = keys_down(*injector).size();
  SDL_JoystickSetVirtualButton(stick_, 0, SDL_PRESSED);
  ASSERT_TRUE(eventually([&] { return keys_down(*injector).size() > before; }));
  EXPECT_EQ(keys_down(*injector).back(), kJ);
}

// The dashboard feed of a Train Sim World session: snapshots at the set rate with the game's
// speed, and nothing left running or stored once the session stops.
TEST_F(TswSessionEndToEnd, FeedPublishesTheTrainsSpeedAtTheSetRateAndStopsWithTheSession) {
  start_feed_engine();
  ASSERT_TRUE(engine_);

  start_tsw_session();
  if (HasFatalFailure()) return;

  // Snapshots that carry the fake train's speed.
  const auto with_speed = [&] {
    std::vector<std::shared_ptr<const engine::core::DashboardSnapshot>> out;
    for (const auto& e : published<engine::core::events::DashboardSnapshot>()) {
      const auto& candidates = e.snapshot->feed.speed_candidates;
      const auto& source = e.snapshot->feed.typed.motion.speed_source;
      if (source.value &&
          source.value->selected_endpoint == "CurrentDrivableActor.Function.HUD_GetSpeed") {
        out.push_back(e.snapshot);
      } else if (!candidates.empty() && candidates[0].value == 12.5) {
        out.push_back(e.snapshot);
      }
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return with_speed().size() >= 6; }, 20s));
  const auto seen = with_speed();
  const auto full = std::find_if(seen.begin(), seen.end(),
                                 [](const auto& s) { return !s->feed.speed_candidates.empty(); });
  ASSERT_NE(full, seen.end()) << "no full snapshot";
  const auto& speed = (*full)->feed.speed_candidates[0];
  EXPECT_EQ(speed.endpoint, "CurrentDrivableActor.Function.HUD_GetSpeed");
  EXPECT_TRUE(speed.value == 12.5 || speed.value.dump().find("12.5") != std::string::npos)
      << speed.value;

  // Periodic ticks come 250 ms apart; every other tick answers an event of its own kind, and
  // one more is the first.
  const auto triggers = [&] {
    return published<engine::core::events::Connection>().size() +
           published<engine::core::events::LocoChanged>().size() +
           published<engine::core::events::HealthSnapshot>().size() +
           published<engine::core::events::LiveWeatherUpdated>().size() +
           published<engine::core::events::SettingsChanged>().size();
  };
  // Snapshots beyond those the events explain come from the timer.
  ASSERT_TRUE(eventually(
      [&] {
        const auto ticks = published<engine::core::events::DashboardSnapshot>().size();
        return ticks >= 1 + triggers() + 5;
      },
      20s))
      << "the periodic timer does not fire";
  const auto all = published<engine::core::events::DashboardSnapshot>();
  const auto span_ms = all.back().snapshot->generated_at_ms - all.front().snapshot->generated_at_ms;
  EXPECT_LE(all.size(), span_ms / 250 + triggers() + 2) << "faster than the set rate";
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_GT(all[i].snapshot->sequence, all[i - 1].snapshot->sequence);
  }

  // Stopping the session ends the feed and empties its store.
  auto stopped = rt_->spawn(engine::session_runtime::stop_game_session_inner(
                                engine::session_runtime::session_context(*engine_)))
                     .wait_for(20s);
  ASSERT_TRUE(stopped);
  auto state =
      rt_->spawn([](std::shared_ptr<engine::Engine> e) -> runtime::Task<std::pair<bool, bool>> {
           bool running = false;
           {
             auto guard = co_await e->tasks.dashboard_feed_task->mutex.lock();
             running = e->tasks.dashboard_feed_task->value.has_value();
           }
           auto latest = co_await engine::dashboard_feed::latest_dashboard_snapshot(
               *e->telemetry.dashboard_feed);
           co_return std::pair{running, latest != nullptr};
         }(engine_))
          .wait_for(5s);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->first) << "the feed task is still in its slot";
  EXPECT_FALSE(state->second) << "a snapshot is still stored";
}

// The DMI side of a session: before the feed's first tick the snapshot command derives one on
// demand with the page's own message in it; once the session runs, every tick publishes a DMI
// snapshot of the fake train's speed under the dashboard snapshot's sequence, and the command
// answers with the stored one.
// Every DMI snapshot carries the whole message queue, so a caller's long texts are cut before
// they are queued: 30 messages of 450 KB leave a snapshot of well under 100 KB.
TEST_F(TswSessionEndToEnd, AppMessagesAreCutBeforeTheyAreQueued) {
  start_feed_engine();
  ASSERT_TRUE(engine_);
  namespace connection = engine::commands::connection;
  const std::string text = "\u00e9" + std::string(450'000, 'x');
  for (int i = 0; i < 30; ++i) {
    const std::string id = std::to_string(i) + std::string(1000, 'i');
    auto answer = rt_->spawn(connection::record_app_message(*engine_, id, text, "warn",
                                                            std::string(1000, 's'), 42))
                      .wait_for(10s);
    ASSERT_TRUE(answer && *answer);
  }
  auto answer = rt_->spawn(connection::get_dmi_snapshot(*engine_)).wait_for(10s);
  ASSERT_TRUE(answer && *answer);
  EXPECT_LT((*answer)->size(), 100'000u);
  const auto messages = nlohmann::json::parse(**answer)["messages"];
  ASSERT_EQ(messages.size(), 30u);
  const auto& last = messages.back();
  EXPECT_EQ(last.at("text").get<std::string>().size(), connection::kMaxAppMessageTextBytes);
  EXPECT_TRUE(last.at("text").get<std::string>().starts_with("\u00e9xxx"));
  EXPECT_TRUE(last.at("text").get<std::string>().ends_with("x\u2026"));
  EXPECT_TRUE(last.at("id").get<std::string>().starts_with("29iii"));
  EXPECT_LE(last.at("id").get<std::string>().size(), connection::kMaxAppMessageIdBytes);
  EXPECT_LE(last.at("source_detail").get<std::string>().size(), connection::kMaxAppMessageIdBytes);
  EXPECT_EQ(last.at("severity"), "warning");
}

TEST_F(TswSessionEndToEnd, DmiSnapshotsFollowTheFeedAndTheCommandAnswersBeforeTheFirstTick) {
  start_feed_engine();
  ASSERT_TRUE(engine_);
  namespace connection = engine::commands::connection;
  const auto command = [&](runtime::Task<engine::commands::Answer> task) {
    auto answer = rt_->spawn(std::move(task)).wait_for(10s);
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? nlohmann::json::parse(**answer) : nlohmann::json();
  };

  // No session yet: nothing stored, so the command derives a snapshot on demand.
  command(connection::record_app_message(*engine_, "page-note", "Profile saved", "info", "ui", 42));
  auto before = command(connection::get_dmi_snapshot(*engine_));
  ASSERT_TRUE(before.is_object());
  EXPECT_EQ(before.size(), 19u);
  EXPECT_EQ(before["speed"]["kph"], nullptr);
  ASSERT_EQ(before["messages"].size(), 1u);
  EXPECT_EQ(before["messages"][0]["id"], "page-note");
  EXPECT_EQ(before["messages"][0]["source_detail"], "ui");
  EXPECT_EQ(before["messages"][0]["timestamp_ms"], 42);
  EXPECT_EQ(command(connection::acknowledge_dmi_message(*engine_, "page-note")), false);
  EXPECT_TRUE(published<engine::core::events::DmiSnapshot>().empty());

  start_tsw_session();
  if (HasFatalFailure()) return;

  const auto moving = [&] {
    std::vector<std::shared_ptr<const engine::core::DmiSnapshot>> out;
    for (const auto& e : published<engine::core::events::DmiSnapshot>()) {
      if (e.snapshot->speed.kph && std::abs(*e.snapshot->speed.kph - 45.0) < 1e-9)
        out.push_back(e.snapshot);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return moving().size() >= 3; }, 20s));
  const auto dmi = moving();
  std::set<std::uint64_t> dashboard_sequences;
  for (const auto& e : published<engine::core::events::DashboardSnapshot>()) {
    dashboard_sequences.insert(e.snapshot->sequence);
  }
  for (const auto& d : dmi) {
    EXPECT_EQ(dashboard_sequences.count(d->sequence), 1u) << d->sequence;
    EXPECT_EQ(d->speed.endpoint, "CurrentDrivableActor.Function.HUD_GetSpeed");
    EXPECT_EQ(d->speed.unit, "m/s");
    EXPECT_EQ(d->speed_meter.dial_range_kph, 180);
  }
  // The tracker was made afresh when the session started: the page's message is gone.
  EXPECT_TRUE(dmi.back()->messages.empty());

  // With a stored snapshot the command answers with it, whole.
  const auto stored = command(connection::get_dmi_snapshot(*engine_));
  EXPECT_EQ(stored.at("speed").at("kph"), 45.0);
  EXPECT_EQ(stored.at("diagnostics").at("included"), true);
  EXPECT_GE(stored.at("sequence").get<std::uint64_t>(), dmi.back()->sequence);
  const auto dashboard = command(connection::get_dashboard_snapshot(*engine_));
  EXPECT_TRUE(dashboard.contains("feed"));

  auto stopped = rt_->spawn(engine::session_runtime::stop_game_session_inner(
                                engine::session_runtime::session_context(*engine_)))
                     .wait_for(20s);
  ASSERT_TRUE(stopped);
}

}  // namespace
