// How far each row of the command table reaches from a paired phone, and what a phone may not
// do: steer where keys go, change the desktop's links, leave a key held, count under the
// desktop, or grow settings.json past what is read back.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app/commands.hpp"
#include "calibration/calibration.hpp"
#include "calibration/session_calibration.hpp"
#include "codec/shape.hpp"
#include "companion_remote_fixture.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/session_status/status.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/sender.hpp"
#include "logging/logging.hpp"
#include "platform/keyboard.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace {

using app_test::CompanionRemoteLoopback;
using companion::commands::Reach;
using nlohmann::json;
using namespace std::chrono_literals;

// An event stream of the paired phone, open until it is dropped or the server ends it.
class PhoneStream {
 public:
  PhoneStream(std::uint16_t port, const std::string& target) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket_, boost::asio::buffer(head));
  }
  // Everything the stream carried so far.
  const std::string& text() const { return text_; }
  // Reads until the text holds `needle` or the stream closes or 10 s pass.
  bool read_until(std::string_view needle) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (text_.find(needle) == std::string::npos) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ready{socket_.native_handle(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      boost::system::error_code ec;
      const auto n = socket_.read_some(boost::asio::buffer(chunk), ec);
      if (ec) return false;
      text_.append(chunk, n);
    }
    return true;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string text_;
};

class CompanionReach : public CompanionRemoteLoopback {
 protected:
  std::unique_ptr<PhoneStream> open_stream() {
    auto stream = std::make_unique<PhoneStream>(
        port_, "/events?t=" + token_ + "&d=" + kDevice + "&k=" + secret());
    EXPECT_TRUE(stream->read_until("\"type\":\"connection\""));
    return stream;
  }
  static std::size_t streaming() {
    return engine().device_monitor.device_monitor_streaming->load();
  }
  static std::size_t posted(std::uint32_t message, std::uint16_t vk) {
    std::size_t n = 0;
    for (const auto& m : app_test::shared_engine().keys->posted())
      n += m.message == message && m.wparam == vk;
    return n;
  }
  static engine::session_status::GameSessionState state() { return shared_engine_status().state; }
  static engine::session_status::GameSessionStatus shared_engine_status() {
    auto got = app_test::shared_engine()
                   .rt->spawn(engine().sessions.session_manager->status())
                   .wait_for(10s);
    return got ? *got : engine::session_status::GameSessionStatus{};
  }
};

// The rows a phone must never reach: the desktop user's acts on the server and its pairings,
// where keys and writes go, the controller profiles and bindings, and every local file.
constexpr std::string_view kNeverFromAPhone[] = {
    "start_companion_display_session",
    "stop_companion_display_session",
    "kick_companion_display_client",
    "approve_companion_display_pairing",
    "reject_companion_display_pairing",
    "create_game_session",
    "create_game_profile",
    "clone_game_profile",
    "update_game_profile",
    "update_game_profile_bindings",
    "reset_game_profile",
    "delete_game_profile",
    "import_game_profile",
    "import_game_profile_clear_endpoints",
    "add_blueprint_control",
    "set_blueprint_control_endpoint",
    "set_blueprint_control_key_assignment",
    "set_active_profile",
    "set_active_hardware_layout",
    "add_binding",
    "update_binding",
    "delete_binding",
    "start_learn_mode",
    "set_device_axis_inverted",
    "capture_device_axis_calibration",
    "reset_device_axis_calibration",
    "import_custom_sound",
    "export_logs",
    "open_export_folder",
    "save_game_profile_export",
    "import_profile",
    "export_profile",
    "list_active_game_processes",
    "delete_game_session",
    "reset_game_session",
    "remove_blueprint_section",
    "remove_blueprint_control",
};

TEST(CompanionReachTable, EveryRowHasAReach) {
  const auto routes = app::commands::companion_routes();
  ASSERT_EQ(routes.size(), app::commands::rows().size());
  std::set<std::string_view> names;
  for (const auto& route : routes) {
    EXPECT_TRUE(names.insert(route.name).second) << route.name << " is in the table twice";
    switch (route.reach.kind) {
      case Reach::Kind::Unset:
        ADD_FAILURE() << route.name << " has no reach";
        break;
      case Reach::Kind::DesktopOnly:
        EXPECT_EQ(route.reach.run, nullptr) << route.name;
        break;
      case Reach::Kind::Companion:
        EXPECT_NE(route.reach.run, nullptr) << route.name;
        break;
    }
  }
  for (auto name : kNeverFromAPhone) {
    const auto* route = companion::commands::find_route(routes, name);
    ASSERT_NE(route, nullptr) << name;
    EXPECT_EQ(route->reach.kind, Reach::Kind::DesktopOnly) << name;
  }
  // The Dashboard view records its messages from a phone too.
  EXPECT_EQ(companion::commands::find_route(routes, "record_app_message")->reach.kind,
            Reach::Kind::Companion);
}

// Each companion row once, as a paired phone over the real server: every one is run by its own
// row (at the least it reads its arguments), none is refused by name.
TEST_F(CompanionReach, EveryCompanionRowIsCalledOnceFromAPairedPhone) {
  for (const auto& route : app::commands::companion_routes()) {
    if (route.reach.kind != Reach::Kind::Companion) continue;
    const std::string name(route.name);
    const json answer = invoke(name, json::object());
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << name << ": " << answer.dump();
    if (answer.contains("err")) {
      const std::string err = answer.at("err");
      EXPECT_EQ(err.find("desktop-only"), std::string::npos) << name << ": " << err;
      EXPECT_NE(err, "command not available on companion") << name;
    }
  }
  EXPECT_EQ(
      invoke("record_app_message",
             {{"id", "m1"}, {"text", "Doors"}, {"messageType", "info"}, {"source", "dashboard"}}),
      (json{{"ok", nullptr}}));
}

// A phone starts, stops and presses existing sessions; where their keys go is the desktop's.
TEST_F(CompanionReach, APhoneCannotSteerASessionsKeys) {
  const std::string id =
      ok("create_game_session", {{"displayName", "Desk cab"}, {"kind", "running-train"}})["id"];
  const json before = invoke("get_game_session", {{"id", id}})["ok"];
  struct Case {
    json patch;
    std::string want;
  };
  const Case refused[] = {
      {{{"window_match", {{"title_contains", "Recorder"}}}}, "window_match is desktop-only"},
      {{{"window_match", nullptr}}, "window_match is desktop-only"},
      {{{"output_backend", "send_input"}}, "output_backend is desktop-only"},
      {{{"kind", "sim_rail"}}, "kind is desktop-only"},
      {{{"input_rules", json::array()}}, "input_rules is desktop-only"},
      {{{"virtual_inputs", json::array()}}, "virtual_inputs is desktop-only"},
      {{{"capabilities", before.at("capabilities")}}, "capabilities is desktop-only"},
      {{{"dashboard_provider", "tsw_dmi"}}, "dashboard_provider is desktop-only"},
      {{{"device_calibration", json::array()}}, "device_calibration is desktop-only"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(invoke("update_game_session", {{"id", id}, {"patch", c.patch}}),
              (json{{"err", c.want}}))
        << c.patch.dump();
  }
  EXPECT_EQ(invoke("get_game_session", {{"id", id}})["ok"], before);
  EXPECT_EQ(invoke("create_game_session", {{"displayName", "Phone cab"}, {"kind", "custom"}}),
            (json{{"err", "create_game_session is desktop-only"}}));
  EXPECT_EQ(invoke("update_game_session",
                   {{"id", id}, {"patch", {{"display_name", "Desk cab 2"}}}})["ok"]["display_name"],
            "Desk cab 2");
  ok("delete_game_session", {{"id", id}});
}

// The phone's device-monitor views count under the phone: its "off" leaves the desktop's
// monitor on, and its own count goes with its stream.
TEST_F(CompanionReach, APhoneCountsItsMonitorStreamingUnderItself) {
  const auto at_start = streaming();
  ok("set_device_monitor_streaming", {{"enabled", true}});
  ASSERT_EQ(streaming(), at_start + 1);
  auto stream = open_stream();
  EXPECT_EQ(invoke("set_device_monitor_streaming", {{"enabled", false}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(streaming(), at_start + 1);
  EXPECT_EQ(invoke("set_device_monitor_streaming", {{"enabled", true}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(invoke("set_device_monitor_streaming", {{"enabled", true}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(streaming(), at_start + 3);
  ok("kick_companion_display_client", {{"clientId", kDevice}});
  EXPECT_TRUE(testing_support::eventually([&] { return streaming() == at_start + 1; }))
      << streaming();
  ok("set_device_monitor_streaming", {{"enabled", false}});
  EXPECT_EQ(streaming(), at_start);
}

// A dashboard press taps a tap key rather than holding it; a hold key it leaves down goes up
// when the phone is kicked. The answer says a key went somewhere only when one did.
TEST_F(CompanionReach, AKickedPhoneLetsGoOfTheKeysItHeld) {
  auto& store = *engine().stores.game_session_library;
  auto created = game_sessions::create_session(store, "Phone keys",
                                               game_sessions::GameSessionKind::RunningTrain,
                                               game_sessions::WindowMatchRule{"RunningTrain", {}});
  ASSERT_TRUE(created) << created.error().to_string();
  const auto id = created->session.id;
  game_sessions::GameSessionPatch patch;
  patch.capabilities = created->session.capabilities;
  patch.capabilities->window_detection = true;
  ASSERT_TRUE(game_sessions::update_session(store, id, patch));
  auto profile = game_sessions::create_profile(store, id, "Default");
  ASSERT_TRUE(profile) << profile.error().to_string();
  auto edited = profile->profile;
  const auto control = [](std::string control_id, input_keyboard::KeyCode key,
                          input_keyboard::KeyboardButtonBehavior behavior) {
    game_sessions::GameProfileControl c;
    c.id = std::move(control_id);
    c.name = c.id;
    c.key = game_sessions::KeyChord{{}, key};
    c.behavior = behavior;
    return c;
  };
  edited.controls.push_back(control("running_train_phone_horn", input_keyboard::KeyCode::KeyH,
                                    input_keyboard::KeyboardButtonBehavior::Hold));
  edited.controls.push_back(control("running_train_phone_bell", input_keyboard::KeyCode::KeyB,
                                    input_keyboard::KeyboardButtonBehavior::Tap));
  ASSERT_TRUE(game_sessions::save_profile(store, id, edited.id, edited));

  const std::uint16_t kH = 0x48, kB = 0x42;
  app_test::shared_engine().keys->clear();
  ok("start_game_session", {{"sessionId", id.to_string()}});
  app_test::shared_engine().windows->add({0x77, "GameWindow", "RunningTrain"});
  ASSERT_TRUE(testing_support::eventually([&] {
    return state() == engine::session_status::GameSessionState::Active;
  })) << invoke("get_active_game_session").dump();
  // The window tracker's thread finds the window on its own round, after the session's wait.
  ASSERT_TRUE(testing_support::eventually([&] {
    return engine().input.keyboard_tracker && engine().input.keyboard_tracker->load() == 0x77;
  }));

  auto stream = open_stream();
  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "running_train_phone_bell"}})["ok"],
            (json{{"applied", true}, {"dispatch", "keyboard"}}));
  EXPECT_TRUE(
      testing_support::eventually([&] { return posted(platform::kKeyUpMessage, kB) == 1; }));
  EXPECT_EQ(posted(platform::kKeyDownMessage, kB), 1u);

  // With the game's window gone no key goes anywhere, and the answer says so.
  app_test::shared_engine().windows->remove(0x77);
  json last;
  EXPECT_TRUE(testing_support::eventually([&] {
    last = invoke("send_dashboard_control_action", {{"action", "running_train_phone_bell"}});
    return last["ok"] == json{{"applied", false}, {"dispatch", "keyboard"}};
  })) << last.dump();
  app_test::shared_engine().windows->add({0x77, "GameWindow", "RunningTrain"});
  EXPECT_TRUE(testing_support::eventually([&] {
    return invoke("send_dashboard_control_action",
                  {{"action", "running_train_phone_bell"}})["ok"]["applied"] == true;
  }));

  EXPECT_EQ(invoke("send_dashboard_control_action", {{"action", "running_train_phone_horn"}})["ok"],
            (json{{"applied", true}, {"dispatch", "keyboard"}}));
  ASSERT_EQ(posted(platform::kKeyDownMessage, kH), 1u);
  ASSERT_EQ(posted(platform::kKeyUpMessage, kH), 0u);
  ok("kick_companion_display_client", {{"clientId", kDevice}});
  EXPECT_TRUE(
      testing_support::eventually([&] { return posted(platform::kKeyUpMessage, kH) == 1; }));
  app_test::shared_engine().windows->remove(0x77);
  ok("stop_game_session");
  ok("delete_game_session", {{"id", id.to_string()}});
}

// A phone reads 32-bit floats widened to 64 bits, and the suggestion's reason in its own form.
TEST_F(CompanionReach, AnswersWidenSinglePrecisionAndSpellTheSuggestionsReason) {
  auto& store = *engine().stores.calibrations;
  const auto kept = store.list();
  calibration::DeviceCalibration device;
  device.guid = "sdl:widened";
  device.axes["0"] = calibration::AxisCalibration{0.0f, 1.0f, 0.1f, true, 0.7f};
  auto with = kept;
  with.push_back(device);
  store.replace_all(with);
  const json axis = invoke("get_device_calibration", {{"guid", "sdl:widened"}})["ok"]["axes"]["0"];
  const auto desktop =
      json::parse(call("get_device_calibration", json{{"guid", "sdl:widened"}}).second);
  store.replace_all(kept);
  EXPECT_EQ(axis.at("center").dump(), "0.10000000149011612");
  EXPECT_EQ(axis.at("noise_floor").dump(), "0.699999988079071");
  EXPECT_EQ(axis.at("max").dump(), "1.0");
  EXPECT_EQ(desktop.at("axes").at("0").at("center").dump(), "0.1");
  const json volume = invoke("get_settings")["ok"]["audio"]["master_volume"];
  EXPECT_EQ(volume.get<double>(), static_cast<double>(settings_in_force().audio.master_volume));

  const json axis_source = {{"kind", "axis"}, {"device", "sdl:uncalibrated"}, {"index", 0}};
  const std::pair<json, std::string> cases[] = {
      {axis_source, "axis input detected - no calibration available"},
      {{{"kind", "axis"}, {"device", "sdl:widened"}, {"index", 0}},
       "axis input detected - calibrated as sprung"},
      {{{"kind", "button"}, {"device", "sdl:uncalibrated"}, {"index", 0}}, "button input detected"},
  };
  store.replace_all(with);
  for (const auto& [source, reason] : cases) {
    const json got = invoke("suggest_binding_mode", {{"controlId", "power"}, {"source", source}});
    EXPECT_EQ(got.at("ok").at("reason"), reason) << got.dump();
  }
  store.replace_all(kept);
}

// A phone reads no file path: neither the key file's, set or looked up, nor a sound's.
TEST_F(CompanionReach, APhoneReadsNoFilePaths) {
  const auto before = settings_in_force();
  auto with_paths = before;
  with_paths.tsw6.api_key_path_override = "/home/driver/keys/CommAPIKey.txt";
  with_paths.audio.custom_sounds.push_back(
      {"custom.a", "A", "/home/driver/sounds/a.ogg", "a.ogg", "audio/ogg"});
  const auto put = [](engine::settings::Settings s) {
    return app_test::shared_engine()
        .rt
        ->spawn([](engine::core::AsyncLock<engine::settings::Settings> lock,
                   engine::settings::Settings s) -> runtime::Task<int> {
          auto guard = co_await lock->lock.write();
          lock->value = std::move(s);
          co_return 0;
        }(engine().stores.settings, std::move(s)))
        .wait_for(10s);
  };
  ASSERT_TRUE(put(with_paths));
  const std::pair<const char*, const char*> cases[] = {
      {"get_settings", "/tsw6/api_key_path_override"},
      {"get_settings", "/audio/custom_sounds/0/stored_path"},
      {"run_connection_diagnostics", "/api_key_path"},
  };
  for (const auto& [cmd, at] : cases) {
    SCOPED_TRACE(cmd);
    const json phone = invoke(cmd);
    ASSERT_TRUE(phone.contains("ok")) << phone.dump();
    EXPECT_FALSE(phone.at("ok").contains(json::json_pointer(at))) << at;
    EXPECT_TRUE(json::parse(call(cmd, json::object()).second).contains(json::json_pointer(at)))
        << at;
  }
  ASSERT_TRUE(put(before));
}

// Arguments of the form a row reads, each the least of its kind: enough to get past the reading
// of most arguments to the operation, which then fails or answers on nothing of the user's.
class LeastArgument final : public codec::ShapeVisitor {
 public:
  static json of(codec::ShapeFn shape) {
    LeastArgument least;
    if (shape) shape(least);
    return least.value_;
  }
  static json for_row(std::span<const companion::commands::ArgInfo> infos) {
    json args = json::object();
    for (const auto& info : infos) {
      if (info.optional) continue;
      json& value = args[std::string(info.key)];
      if (info.bytes) {
        value = json::array();
      } else if (info.check == companion::commands::ArgCheck::Uuid) {
        value = "67e55044-10b1-426f-9247-bb680e5fe0c8";
      } else if (info.check == companion::commands::ArgCheck::Count) {
        value = 5000;
      } else {
        value = of(info.shape);
      }
    }
    return args;
  }

  void scalar(codec::Scalar s) override {
    switch (s) {
      case codec::Scalar::Boolean:
        value_ = false;
        break;
      case codec::Scalar::Text:
        value_ = "x";
        break;
      case codec::Scalar::Any:
        value_ = json::object();
        break;
      default:
        value_ = 0;
    }
  }
  void nullable(codec::ShapeFn) override { value_ = nullptr; }
  void list(codec::ShapeFn) override { value_ = json::array(); }
  void text_map(codec::ShapeFn) override { value_ = json::object(); }
  void record(std::string_view, std::span<const codec::FieldShape> fields,
              codec::ShapeFn rest) override {
    value_ = rest ? of(rest) : json::object();
    for (const auto& field : fields)
      if (!field.may_be_absent) value_[std::string(field.key)] = of(field.shape);
  }
  void enumeration(std::string_view, std::span<const std::string> names) override {
    value_ = names.empty() ? json() : json(names.front());
  }
  void tagged(std::string_view, std::string_view tag_key,
              std::span<const codec::VariantShape> variants) override {
    value_ = json::object();
    if (variants.empty()) return;
    if (variants.front().fields) value_ = of(variants.front().fields);
    value_[std::string(tag_key)] = variants.front().tag;
  }
  void untagged(std::string_view, std::span<const codec::ShapeFn> alternatives) override {
    value_ = alternatives.empty() ? json() : of(alternatives.front());
  }

 private:
  json value_;
};

// A phone reads no path of the user's. HOME spells the home folder with a doubled slash; the
// home folder and the key file's folder carry the account's name, and so do a Steam library
// outside the home that libraryfolders.vdf names, with a Classic plug-in there that does not
// load, a Documents folder that user-dirs.dirs puts outside the home, and a drive mounted under
// the account's name that nothing registers. The phone starts the stock Classic session; then the
// key file is missing, and the stock Train Sim World session runs against a game that refuses a
// request without a key: every command of the table that a phone may call (each with the least
// arguments of its form; a failure's text counts as much as an answer), a listing under way while
// the desktop changes the key file, the stream, a log row whose cut falls at the end of a path,
// and a search of the log on the account's name and on the key file's path never name the
// account to the phone. The desktop reads every path as it is.
TEST_F(CompanionReach, APhoneReadsNoPathOfTheUsersWhateverItCalls) {
  const std::string account = app_test::shared_engine().account;
  const std::filesystem::path home = app_test::shared_engine().home.path();
  ASSERT_NE(std::string(std::getenv("HOME")).find("//" + account), std::string::npos);
  testing_support::TempDir keys;
  const std::filesystem::path key_folder = keys.path() / (account + "-keys");
  std::filesystem::create_directories(key_folder);
  const std::string key_file = (key_folder / "CommAPIKey.txt").string();
  // Steam's second drive and a Documents folder elsewhere, as /mnt/<account>/SteamLibrary.
  testing_support::TempDir outside;
  const auto library = outside.path() / account / "SteamLibrary";
  const auto plugin = library / "steamapps/common/RailWorks/plugins/RailDriver64.dll";
  outside.write(std::filesystem::relative(plugin, outside.path()).string(), "no library");
  const auto documents = outside.path() / (account + "-documents");
  std::filesystem::create_directories(documents);
  const auto vdf = home / ".local/share/Steam/steamapps/libraryfolders.vdf";
  const auto user_dirs = home / ".config/user-dirs.dirs";
  ASSERT_FALSE(std::filesystem::exists(vdf));
  ASSERT_FALSE(std::filesystem::exists(user_dirs));
  std::filesystem::create_directories(vdf.parent_path());
  std::ofstream(vdf) << "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\""
                     << library.string() << "\"\n\t}\n}\n";
  std::ofstream(user_dirs) << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n";
  const auto before = settings_in_force();
  auto stream = open_stream();
  std::string phone_read;
  const auto phone = [&](const std::string& cmd, const json& args) {
    json answer = invoke(cmd, args);
    EXPECT_EQ(answer.dump().find(account), std::string::npos) << cmd << ": " << answer.dump();
    phone_read += answer.dump();
    return answer;
  };

  // The sessions start without waiting for the game's window, which the tests' trackers share.
  constexpr const char* kStockClassic = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  std::vector<std::pair<std::string, json>> window_rules;
  for (const char* id : {app_test::kStockTsw, kStockClassic}) {
    const json capabilities = ok("get_game_session", {{"id", id}})["capabilities"];
    json at_once = capabilities;
    at_once["window_detection"] = false;
    ok("update_game_session", {{"id", id}, {"patch", {{"capabilities", at_once}}}});
    window_rules.emplace_back(id, capabilities);
  }
  const auto active_kind = [] {
    const auto status = shared_engine_status();
    return status.state == engine::session_status::GameSessionState::Active && status.session
               ? std::optional(status.session->kind)
               : std::nullopt;
  };

  const std::string not_loaded =
      "Train Simulator Classic plug-in not loaded (failed to load raildriver.dll at <plug-in>: ";
  const json started = phone("start_game_session", {{"sessionId", kStockClassic}});
  ASSERT_TRUE(testing_support::eventually([&] {
    return active_kind() == game_sessions::GameSessionKind::TrainSimulatorClassic;
  })) << started.dump();
  const json classic = phone("get_active_game_session", json::object());
  EXPECT_EQ(classic.at("ok").at("window").at("message").get<std::string>().rfind(not_loaded, 0), 0u)
      << classic.dump();
  EXPECT_NE(started.dump().find(not_loaded), std::string::npos) << started.dump();
  EXPECT_NE(
      ok("get_active_game_session")["window"]["message"].get<std::string>().find(plugin.string()),
      std::string::npos)
      << "the desktop reads the plug-in's path";
  ASSERT_TRUE(stream->read_until(not_loaded));
  (void)call("stop_game_session", json::object());

  json patch =
      json::parse(engine::settings::settings_to_json_text(before, codec::JsonLayout::Compact));
  patch["tsw6"]["api_key_path_override"] = key_file;
  ok("update_settings", {{"patch", patch}});
  // The folders as the file system spells them, not as HOME does.
  LOG_INFO("engine::startup",
           "profiles read from " + (app_test::shared_engine().config() / "profiles").string());
  // A drive that udisks mounts under the account's name, which no finder gives.
  LOG_INFO("engine::startup", "a drive is mounted at /run/media/" + account + "/Games");
  // A row cut right at the end of the account's name in the data folder's path.
  const std::string logs = (home / ".local/share/Kestrelink/logs").string();
  const std::size_t at_cut = logs.find(account) + account.size();
  const std::size_t kept = engine::core::log_store::LogStore::kMaxMessageBytes - 3;
  LOG_INFO("engine::startup", std::string(kept - at_cut - 4, 'x') + " at " + logs);
  const auto tsw_active = [&] { return active_kind() == game_sessions::GameSessionKind::Tsw6; };
  const auto run_tsw = [&] {
    if (tsw_active()) return true;
    (void)call("start_game_session", json{{"sessionId", app_test::kStockTsw}});
    return testing_support::eventually(tsw_active);
  };
  ASSERT_TRUE(run_tsw()) << invoke("get_active_game_session").dump();
  // The game refuses the requests without a key, which the client reads as the missing file.
  ASSERT_TRUE(testing_support::eventually([&] {
    const auto error = ok("get_engine_status")["connection"]["error"];
    return error.is_string() && error.get<std::string>().find(key_file) != std::string::npos;
  })) << ok("get_engine_status").dump();
  (void)engine().basics.event_tx.send(
      engine::core::events::Notification{engine::core::NotificationKind::Warning,
                                         "Key",
                                         "Could not read " + key_file,
                                         std::nullopt,
                                         {},
                                         {}});

  std::size_t key_failures = 0;
  for (const auto& route : app::commands::companion_routes()) {
    if (route.reach.kind != Reach::Kind::Companion) continue;
    ASSERT_TRUE(run_tsw()) << "before " << route.name;
    const std::string name(route.name);
    const json answer = phone(name, LeastArgument::for_row(route.reach.args()));
    if (answer.value("err", "").find("<key file>") != std::string::npos) ++key_failures;
  }
  EXPECT_GE(key_failures, 2u) << "the failures of the game's requests name the key file";
  EXPECT_NE(phone_read.find(R"("file_path":"<config>/config/endpoint-investigations/)"),
            std::string::npos)
      << "the scan's answer names its file in the config folder";

  // A listing under way on the client of the old key file answers after the desktop has put the
  // Documents folder's key file in force.
  const auto listings = [&] {
    std::size_t n = 0;
    for (const auto& r : game().requests()) n += r.path == "/list/PhoneListing";
    return n;
  };
  ASSERT_TRUE(run_tsw());
  const std::size_t listed = listings();
  game().add_fault(fake_tsw::Fault::hold("/list/PhoneListing").next(1));
  std::thread listing([&] {
    const json answer = phone("list_nodes", {{"nodePath", "PhoneListing"}});
    EXPECT_NE(answer.value("err", "").find("<key file>"), std::string::npos) << answer.dump();
  });
  const bool under_way = testing_support::eventually([&] { return listings() > listed; });
  patch["tsw6"]["api_key_path_override"] = nullptr;
  ok("update_settings", {{"patch", patch}});
  const std::string documents_key =
      (documents / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt").string();
  const bool swapped = testing_support::eventually([&] {
    const auto error = ok("get_engine_status")["connection"]["error"];
    return error.is_string() && error.get<std::string>().find(documents_key) != std::string::npos;
  });
  game().release_held();
  listing.join();
  ASSERT_TRUE(under_way);
  ASSERT_TRUE(swapped) << ok("get_engine_status").dump();
  EXPECT_NE(phone("get_engine_status", json::object()).dump().find("<key file>"),
            std::string::npos);
  LOG_INFO("engine::startup", "looked for the key in " + (documents / "My Games").string());

  // The search matches the phone's form of each row, which names no path.
  for (const std::string& needle : {key_folder.string().substr(0, 24), account}) {
    const json search = {{"filter", {{"search", needle}}}};
    EXPECT_EQ(invoke("filter_logs", search), (json{{"ok", json::array()}})) << needle;
    EXPECT_FALSE(json::parse(call("filter_logs", search).second).empty())
        << "the desktop's search finds the rows of " << needle;
  }
  EXPECT_NE(json::parse(call("filter_logs", json{{"filter", {{"search", key_file}}}}).second)
                .dump()
                .find(key_file),
            std::string::npos);
  const std::string tail = phone("get_log_tail", {{"lines", 5000}}).dump();
  for (const std::string& row :
       {std::string("profiles read from <config>/config/profiles"),
        std::string("looked for the key in <documents>/My Games"), std::string(" at <data>/logs"),
        std::string("a drive is mounted at /run/media/<account>/Games"),
        std::string("error=failed to load raildriver.dll at <plug-in>: ")}) {
    EXPECT_NE(tail.find(row), std::string::npos) << row;
  }

  ASSERT_TRUE(stream->read_until("Could not read <key file>"));
  EXPECT_NE(stream->text().find("API key file not found at <key file>"), std::string::npos);
  EXPECT_EQ(stream->text().find(account), std::string::npos);
  EXPECT_NE(ok("get_engine_status")["connection"]["error"].get<std::string>().find(documents_key),
            std::string::npos);

  (void)call("stop_game_session", json::object());
  for (const auto& [id, capabilities] : window_rules)
    ok("update_game_session", {{"id", id}, {"patch", {{"capabilities", capabilities}}}});
  ok("update_settings", {{"patch", json::parse(engine::settings::settings_to_json_text(
                                       before, codec::JsonLayout::Compact))}});
  std::filesystem::remove(vdf);
  std::filesystem::remove(user_dirs);
}

// Every answer a phone reads carries the 32-bit floats of its record widened to 64 bits, where
// the desktop writes their own shortest digits.
TEST_F(CompanionReach, AnswersWidenTheSinglePrecisionOfTheirRecords) {
  auto& store = *engine().stores.game_session_library;
  auto created =
      game_sessions::create_session(store, "Widened", game_sessions::GameSessionKind::RunningTrain,
                                    game_sessions::WindowMatchRule{"RunningTrain", {}});
  ASSERT_TRUE(created) << created.error().to_string();
  const std::string session = created->session.id.to_string();
  auto made = game_sessions::create_profile(store, created->session.id, "Default");
  ASSERT_TRUE(made) << made.error().to_string();
  auto edited = made->profile;
  game_sessions::GameProfileControl throttle;
  throttle.id = "running_train_throttle";
  throttle.name = "Throttle";
  throttle.control_type = game_sessions::GameProfileControlType::Axis;
  throttle.keys = game_sessions::AxisKeys{{{}, input_keyboard::KeyCode::KeyA},
                                          {{}, input_keyboard::KeyCode::KeyD},
                                          "",
                                          "",
                                          0.1f,
                                          0.01f};
  edited.controls = {throttle};
  ASSERT_TRUE(game_sessions::save_profile(store, created->session.id, edited.id, edited));
  const std::string profile = edited.id.to_string();
  calibration::DeviceCalibrationEntry pad{"sdl:widened", {}};
  pad.axes.push_back(calibration::SessionAxisCalibration{0, 0.0f, 1.0f, 0.1f, 0.02f});
  game_sessions::GameSessionPatch calibrated;
  calibrated.device_calibration = std::vector{pad};
  ASSERT_TRUE(game_sessions::update_session(store, created->session.id, calibrated));
  // The weather as a pass leaves it mid-transition, and no stored snapshot: the dashboard
  // snapshot is read on demand with it.
  engine::core::LiveWeatherStatus weather;
  weather.last_applied = engine::core::LiveWeatherValues{};
  weather.last_applied->cloudiness = 0.1f;
  weather.transition_progress = 0.1f;
  std::shared_ptr<const engine::dashboard_feed::DashboardSnapshot> stored;
  const auto swap_weather = [&] {
    return app_test::shared_engine()
        .rt
        ->spawn([](engine::core::AsyncLock<engine::core::LiveWeatherStatus> status,
                   std::shared_ptr<engine::dashboard_feed::DashboardFeedShared> feed,
                   engine::core::LiveWeatherStatus* weather,
                   std::shared_ptr<const engine::dashboard_feed::DashboardSnapshot>* stored)
                    -> runtime::Task<int> {
          {
            auto guard = co_await status->lock.write();
            std::swap(status->value, *weather);
          }
          auto guard = co_await feed->latest_dashboard.lock.write();
          std::swap(feed->latest_dashboard.value, *stored);
          co_return 0;
        }(engine().telemetry.live_weather, engine().telemetry.dashboard_feed, &weather, &stored))
        .wait_for(10s);
  };
  ASSERT_TRUE(swap_weather());
  const std::string layout = ok("create_profile", {{"name", "Widened"}})["id"];
  const json binding = {{"source", {{"device", "sdl:widened"}, {"button", 0}}},
                        {"target", "horn"},
                        {"mode", {{"type", "momentary"}}},
                        {"sensitivity", 0.1}};
  ok("update_profile",
     {{"id", layout},
      {"profile", {{"schema_version", 4}, {"name", "Widened"}, {"bindings", {binding}}}}});

  const std::tuple<const char*, json, const char*> cases[] = {
      {"get_game_profile",
       {{"sessionId", session}, {"profileId", profile}},
       "/controls/0/keys/step_size"},
      {"list_game_profiles", {{"sessionId", session}}, "/0/controls/0/keys/step_size"},
      {"get_profile", {{"id", layout}}, "/bindings/0/sensitivity"},
      {"preview_curve", {{"def", "linear"}, {"x", 0.1}}, ""},
      {"start_game_session",
       {{"sessionId", session}, {"profileId", profile}},
       "/profile/controls/0/keys/step_size"},
      {"get_active_game_session", json::object(), "/session/device_calibration/0/axes/0/center"},
      {"get_dashboard_snapshot", json::object(), "/weather/transition_progress"},
      {"get_live_weather_status", json::object(), "/last_applied/cloudiness"},
  };
  for (const auto& [cmd, args, at] : cases) {
    SCOPED_TRACE(cmd);
    const json phone = invoke(cmd, args);
    const auto desktop = call(cmd, args);
    ASSERT_TRUE(phone.contains("ok")) << phone.dump();
    EXPECT_EQ(phone.at("ok").at(json::json_pointer(at)).dump(), "0.10000000149011612");
    EXPECT_EQ(json::parse(desktop.second).at(json::json_pointer(at)).dump(), "0.1");
  }
  ok("stop_game_session");
  EXPECT_TRUE(swap_weather());
  ok("delete_profile", {{"id", layout}});
  ok("delete_game_session", {{"id", session}});
}

// Patch after patch from a phone cannot make settings.json larger than the reader takes: the
// writer refuses the one that would, and the file and the settings in force stay as they were.
TEST_F(CompanionReach, APhoneCannotGrowSettingsPastWhatIsReadBack) {
  const auto before = settings_in_force();
  const std::string name(200, 'x');
  std::optional<std::string> refusal;
  engine::settings::Settings last_taken = before;
  for (int i = 0; i < 20 && !refusal; ++i) {
    // Some 400 KB of audio rules, each named within the bound of a phone's texts.
    json rules = json::object();
    for (int j = 0; j < 1500; ++j) {
      rules[std::to_string(i) + "-" + std::to_string(j) + name] = {{"enabled", false}};
    }
    const json answer = invoke("update_settings", {{"patch", {{"audio", {{"rules", rules}}}}}});
    if (answer.contains("err")) {
      refusal = answer.at("err").get<std::string>();
    } else {
      last_taken = settings_in_force();
    }
  }
  ASSERT_TRUE(refusal) << "twenty patches of 400 KB were all taken";
  EXPECT_NE(refusal->find("read back"), std::string::npos) << *refusal;
  EXPECT_EQ(settings_in_force(), last_taken);
  const auto file = settings_file();
  ASSERT_TRUE(file.is_object());
  EXPECT_LE(std::filesystem::file_size(app_test::shared_engine().config() / "settings.json"),
            engine::settings::kSettingsMaxBytes);
  // Put back what the test grew: the desktop's update takes the whole document.
  ok("update_settings", {{"patch", json::parse(engine::settings::settings_to_json_text(
                                       before, codec::JsonLayout::Compact))}});
  EXPECT_EQ(settings_in_force(), before);
}

}  // namespace
