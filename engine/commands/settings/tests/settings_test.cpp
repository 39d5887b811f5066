// The settings commands on a started engine: the update's checks (a refused update changes
// neither settings.json nor the settings in force), its normalisation and live effects, custom
// sound import, reconnect, the current locomotive and the connection diagnostics.
#include "engine/commands/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "companion/server.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/commands/game/sessions.hpp"
#include "engine/settings/data_folders.hpp"
#include "engine/tests/command_engine.hpp"
#include "game_sessions/store.hpp"
#include "runtime/timer.hpp"
#include "testing/log_capture.hpp"
#include "tsw_client/watchdog.hpp"

namespace engine::commands::settings {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using engine_test::eventually;
using nlohmann::json;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Records the always-on-top requests; refuses them while `refuse` is set.
class RecordingDesktop final : public engine::Desktop {
 public:
  void emit(std::string_view, std::string) override {}
  common::Result<void, std::string> set_always_on_top(bool on) override {
    std::lock_guard lock(mutex);
    calls.push_back(on);
    if (refuse) return common::unexpected(std::string("the window manager said no"));
    return {};
  }
  std::mutex mutex;
  std::vector<bool> calls;
  bool refuse = false;
};

class SettingsCommands : public engine_test::CommandEngineTest {
 protected:
  void SetUp() override {
    CommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    original_ = settings_now();
  }
  // The parts the tests look at beside the commands' answers.
  PartsOf<EngineBasics, TswLink, InputRoad> links() const { return engine(); }
  // What the shell links in once the engine runs.
  void set_desktop(std::shared_ptr<Desktop> desktop) const {
    engine().shell_links.desktop = std::move(desktop);
  }
  void set_companion_port_change(
      std::function<runtime::Task<engine::CompanionPortChange>(std::uint16_t)> change) const {
    engine().shell_links.companion_port_change = std::move(change);
  }

  // The patch as the page sends it, read as the command table reads it.
  runtime::Task<Answer> update(const json& patch) const {
    auto document = engine::settings::Settings::deserialize(patch);
    EXPECT_TRUE(document) << document.error();
    return update_settings(engine(),
                           document ? std::move(*document) : engine::settings::Settings{});
  }
  json settings_now() const { return json::parse(ok(get_settings(engine().stores)).dump()); }
  std::shared_ptr<tsw_client::TswClient> current_client() const {
    return run([](engine::core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> lock)
                   -> runtime::Task<std::shared_ptr<tsw_client::TswClient>> {
      auto guard = co_await lock->lock.read();
      co_return lock->value;
    }(links().tsw_client));
  }
  // A loopback port that nothing listens on just now.
  static std::uint16_t free_port() {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }
  // A companion server on 127.0.0.1 at the port of the settings in force, moved by the updates
  // as the shell moves it. The settings' port is a free one, and `original_` holds it.
  companion::CompanionServerContext serve_companion() {
    const std::uint16_t port = free_port();
    EXPECT_EQ(ok(update(with("/companion_display/port"_json_pointer, port))), nullptr);
    original_ = settings_now();
    auto server = companion::load_companion_auth_files(companion::EngineView::from(engine()), &rt(),
                                                       config(), nullptr);
    server->listen_address = asio::ip::address_v4::loopback();
    set_companion_port_change(
        [server](std::uint16_t to) { return companion::change_port(server, to); });
    auto started = run(companion::start_server(server));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return server;
  }
  static std::uint16_t serving_port(const companion::CompanionServerContext& server) {
    const auto now = companion::status(server);
    if (now.state != companion::CompanionDisplayState::Active || !now.bound_addr) return 0;
    return static_cast<std::uint16_t>(
        std::stoi(now.bound_addr->substr(now.bound_addr->rfind(':') + 1)));
  }
  std::filesystem::path settings_file() const { return config() / "settings.json"; }
  json with(const json::json_pointer& at, json value) const {
    json patch = original_;
    patch[at] = std::move(value);
    return patch;
  }
  json original_;
};

TEST_F(SettingsCommands, RefusedUpdatesChangeNeitherTheFileNorTheSettings) {
  struct Case {
    const char* name;
    json patch;
    std::string error;
  };
  json outside = original_;
  outside["audio"]["custom_sounds"] = json::array({{{"id", "custom.x"},
                                                    {"display_name", "x"},
                                                    {"stored_path", "/etc/passwd"},
                                                    {"original_filename", "x.wav"},
                                                    {"media_type", "audio/wav"}}});
  const Case cases[] = {
      {"blank host", with("/tsw6/host"_json_pointer, "   "),
       "Invalid settings: TSW6 host must not be empty"},
      {"host with a blank inside", with("/tsw6/host"_json_pointer, "127.0.0.1 x"),
       "Invalid settings: TSW6 host must not contain white space"},
      {"host with a NUL", with("/tsw6/host"_json_pointer, std::string("127.0.0.1\0x", 11)),
       "Invalid settings: TSW6 host must not contain control characters"},
      {"host of 300 characters", with("/tsw6/host"_json_pointer, std::string(300, 'a')),
       "Invalid settings: TSW6 host must be at most 253 characters long"},
      {"host with a part of 64 characters",
       with("/tsw6/host"_json_pointer, std::string(64, 'a') + ".local"),
       "Invalid settings: TSW6 host must not have a part longer than 63 characters"},
      {"host with a port", with("/tsw6/host"_json_pointer, "127.0.0.1:31270"),
       "Invalid settings: TSW6 host must be a host name or an IP address"},
      {"game port 0", with("/tsw6/port"_json_pointer, 0),
       "Invalid settings: TSW6 port must be between 1 and 65535"},
      {"companion port 0", with("/companion_display/port"_json_pointer, 0),
       "Invalid settings: Companion display port must be between 1 and 65535"},
      {"request time-out 0", with("/tsw6/request_timeout_ms"_json_pointer, 0),
       "Invalid settings: TSW6 request time-out must be at least 100 ms"},
      {"request time-out 99", with("/tsw6/request_timeout_ms"_json_pointer, 99),
       "Invalid settings: TSW6 request time-out must be at least 100 ms"},
      {"sound outside the sounds folder", outside,
       "Invalid settings: Custom sound custom.x must be stored in the sounds folder"},
  };
  const std::string file_before = file_text(settings_file());
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(update(c.patch)), c.error) << c.name;
    EXPECT_EQ(file_text(settings_file()), file_before) << c.name;
    EXPECT_EQ(settings_now(), original_) << c.name;
  }
}

TEST_F(SettingsCommands, AHostNameOrAnAddressIsSavedAsGiven) {
  for (const char* host : {"localhost", "gaming-pc.local", "10.0.0.5", "::1", "[::1]"}) {
    EXPECT_EQ(ok(update(with("/tsw6/host"_json_pointer, host))), nullptr) << host;
    EXPECT_EQ(json::parse(file_text(settings_file()))["tsw6"]["host"], host);
  }
}

TEST_F(SettingsCommands, UpdateNormalisesSavesAndAppliesItsLiveEffects) {
  auto desktop = std::make_shared<RecordingDesktop>();
  set_desktop(desktop);
  auto bus = this->bus();
  struct Case {
    std::uint32_t pulse_sent;
    std::uint32_t pulse_applied;
  };
  for (const Case c : {Case{5, 10}, Case{1000, 250}, Case{75, 75}}) {
    json patch = original_;
    patch["schema_version"] = 5;
    patch["input"]["injection_mode"] = "send_input";
    patch["input"]["axis_pulse_hold_ms"] = c.pulse_sent;
    patch["ui"]["window_opacity_percent"] = 150;
    patch["ui"]["always_on_top"] = false;
    patch["logging"]["level"] = "debug";
    patch["tsw6"]["host"] = " " + original_["tsw6"]["host"].get<std::string>() + " ";
    patch["unknown"] = 1;
    EXPECT_EQ(ok(update(patch)), nullptr);
    const auto now = ok(get_settings(engine().stores));
    EXPECT_EQ(now.at("schema_version"), 18);
    EXPECT_EQ(now.at("input").at("injection_mode"), "post_message");
    EXPECT_EQ(now.at("input").at("axis_pulse_hold_ms"), c.pulse_sent);
    EXPECT_EQ(now.at("ui").at("window_opacity_percent"), 100);
    EXPECT_EQ(now.at("tsw6").at("host").get<std::string>(),
              original_["tsw6"]["host"].get<std::string>());
    EXPECT_FALSE(now.contains("unknown"));
    EXPECT_EQ(links().dispatcher->axis_pulse_hold_ms(), c.pulse_applied);
    EXPECT_EQ(json::parse(file_text(settings_file())), json::parse(now.dump()));
  }
  EXPECT_TRUE(links().log_filter->current()->enabled(logging::Level::Debug, "engine"));
  {
    std::lock_guard lock(desktop->mutex);
    EXPECT_EQ(desktop->calls, (std::vector<bool>{false, false, false}));
  }
  EXPECT_TRUE(eventually(
      [&] { return bus.published<engine::core::events::SettingsChanged>().size() >= 3; }));
}

TEST_F(SettingsCommands, RequestTimeOutIsHeldToWhatTheClientCanWait) {
  const std::uint64_t huge = (std::uint64_t{1} << 32) + 5;
  EXPECT_EQ(ok(update(with("/tsw6/request_timeout_ms"_json_pointer, huge))), nullptr);
  EXPECT_EQ(ok(get_settings(engine().stores))["tsw6"]["request_timeout_ms"], 4294967295u);
  auto client = run([](engine::core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> lock)
                        -> runtime::Task<std::uint32_t> {
    auto guard = co_await lock->lock.read();
    co_return lock->value->config().timeout_ms;
  }(links().tsw_client));
  EXPECT_EQ(client, 4294967295u);
}

TEST_F(SettingsCommands, ConnectionChangeWithoutASessionInstallsANewClientAndReportsDisconnected) {
  auto bus = this->bus();
  auto read_client = [&] {
    return run([](engine::core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> lock)
                   -> runtime::Task<std::shared_ptr<tsw_client::TswClient>> {
      auto guard = co_await lock->lock.read();
      co_return lock->value;
    }(links().tsw_client));
  };
  const auto before = read_client();
  const bool reconnect = original_["tsw6"]["auto_reconnect"].get<bool>();
  EXPECT_EQ(ok(update(with("/tsw6/auto_reconnect"_json_pointer, !reconnect))), nullptr);
  EXPECT_NE(read_client(), before);
  std::vector<engine::core::events::Connection> seen;
  EXPECT_TRUE(eventually([&] {
    seen = bus.published<engine::core::events::Connection>();
    return !seen.empty();
  }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().info.status, engine::core::ConnectionStatus::Disconnected);
  EXPECT_EQ(seen.back().info.port, game().port());
  EXPECT_EQ(seen.back().info.error, std::optional<std::string>("No active TSW session"));

  // Unchanged connection settings leave the client alone.
  const auto after = read_client();
  json current = settings_now();
  current["ui"]["theme"] = "dark";
  EXPECT_EQ(ok(update(current)), nullptr);
  EXPECT_EQ(read_client(), after);
}

// A refused move answers its kind and port for the page beside the engine's text.
TEST_F(SettingsCommands, CompanionPortChangeGoesThroughTheServerAndReportsAFailedBind) {
  std::atomic<int> asked{0};
  set_companion_port_change([&](std::uint16_t port) -> runtime::Task<engine::CompanionPortChange> {
    asked = port;
    co_return common::unexpected(engine::CompanionPortRefusal{
        "failed to bind LAN companion server on port " + std::to_string(port) + ": in use",
        "port_not_permitted", port});
  });
  auto bus = this->bus();
  const std::uint16_t next =
      original_["companion_display"]["port"].get<std::uint16_t>() == 51161 ? 51162 : 51161;
  EXPECT_EQ(error_of(update(with("/companion_display/port"_json_pointer, next))),
            json({{"code", "companion_port_refused"},
                  {"error_kind", "port_not_permitted"},
                  {"error_port", next},
                  {"message", "Invalid settings: failed to bind LAN companion server on port " +
                                  std::to_string(next) + ": in use"}})
                .dump());
  EXPECT_EQ(asked.load(), next);
  EXPECT_TRUE(bus.published<engine::core::events::SettingsChanged>().empty());

  // auto_start alone is no port change.
  asked = 0;
  json current = settings_now();
  current["companion_display"]["auto_start"] = true;
  EXPECT_EQ(ok(update(current)), nullptr);
  EXPECT_EQ(asked.load(), 0);
}

// A save whose companion port another program holds is refused whole: the server keeps serving
// on its port, and nothing else the save held reached the file, the settings or the live effects.
TEST_F(SettingsCommands, APortAnotherProgramHoldsRefusesTheWholeSave) {
  const auto server = serve_companion();
  const std::uint16_t serving = serving_port(server);
  auto desktop = std::make_shared<RecordingDesktop>();
  set_desktop(desktop);
  asio::io_context io;
  tcp::acceptor holder(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t held = holder.local_endpoint().port();
  const auto client = current_client();
  const auto pulse = links().dispatcher->axis_pulse_hold_ms();
  const auto filter = links().log_filter->current();
  const std::string file_before = file_text(settings_file());
  auto bus = this->bus();

  json patch = with("/companion_display/port"_json_pointer, held);
  patch["ui"]["theme"] = "ink";
  patch["ui"]["always_on_top"] = !original_["ui"]["always_on_top"].get<bool>();
  patch["input"]["axis_pulse_hold_ms"] = pulse == 200 ? 201 : 200;
  patch["logging"]["level"] = "trace";
  patch["tsw6"]["port"] = game().port() == 1 ? 2 : game().port() - 1;
  const json refused = json::parse(error_of(update(patch)));
  EXPECT_EQ(refused.at("code"), "companion_port_refused");
  EXPECT_EQ(refused.at("error_kind"), "port_in_use");
  EXPECT_EQ(refused.at("error_port"), held);
  EXPECT_EQ(refused.at("message").get<std::string>().rfind(
                "Invalid settings: failed to bind LAN companion server on port " +
                    std::to_string(held) + ": ",
                0),
            0u);

  EXPECT_EQ(settings_now(), original_);
  EXPECT_EQ(file_text(settings_file()), file_before);
  EXPECT_EQ(serving_port(server), serving);
  EXPECT_EQ(current_client(), client);
  EXPECT_EQ(links().dispatcher->axis_pulse_hold_ms(), pulse);
  EXPECT_EQ(links().log_filter->current(), filter);
  {
    std::lock_guard lock(desktop->mutex);
    EXPECT_TRUE(desktop->calls.empty());
  }
  EXPECT_TRUE(bus.published<engine::core::events::SettingsChanged>().empty());
  (void)run(companion::stop_server(server));
}

// A step that fails once the companion server has moved puts the server back on its port and
// leaves the settings as they were.
TEST_F(SettingsCommands, AStepRefusedAfterTheServerMovedPutsItBack) {
  struct Case {
    const char* name;
    bool window_refuses;  // otherwise settings.json cannot be replaced
    std::string error;
    std::vector<bool> window_calls;
  };
  const bool on_top = original_["ui"]["always_on_top"].get<bool>();
  const Case cases[] = {
      {"window", true, "Window operation failed: the window manager said no", {!on_top}},
      {"file", false, "IO error: ", {!on_top, on_top}},
  };
  for (const Case& c : cases) {
    const auto server = serve_companion();
    const std::uint16_t serving = serving_port(server);
    auto desktop = std::make_shared<RecordingDesktop>();
    desktop->refuse = c.window_refuses;
    set_desktop(desktop);
    std::optional<std::string> file_before;
    if (c.window_refuses) {
      file_before = file_text(settings_file());
    } else {
      // Nothing can be renamed over a folder that holds a file.
      std::filesystem::remove(settings_file());
      std::filesystem::create_directories(settings_file());
      std::ofstream(settings_file() / "kept") << "x";
    }

    json patch = with("/companion_display/port"_json_pointer, free_port());
    patch["ui"]["theme"] = "ink";
    patch["ui"]["always_on_top"] = !on_top;
    EXPECT_EQ(error_of(update(patch)).rfind(c.error, 0), 0u) << c.name;
    EXPECT_EQ(settings_now(), original_) << c.name;
    if (file_before) {
      EXPECT_EQ(file_text(settings_file()), *file_before) << c.name;
    }
    EXPECT_EQ(serving_port(server), serving) << c.name;
    {
      std::lock_guard lock(desktop->mutex);
      EXPECT_EQ(desktop->calls, c.window_calls) << c.name;
    }
    (void)run(companion::stop_server(server));
    set_desktop(nullptr);
    if (!file_before) std::filesystem::remove_all(settings_file());
  }
}

// The page's Start sharing, or a Stop and a Start, pressed while a save moves the port.
runtime::Task<companion::StatusResult> press_start(companion::CompanionServerContext server,
                                                   bool stop_first) {
  if (stop_first) (void)co_await companion::stop_server(server);
  co_return co_await companion::start_server(server);
}

// A companion start or stop that comes while a save changes the port, after the move and before
// the new port is in force, ends with the server on the port in force.
TEST_F(SettingsCommands, AStartDuringAPortSaveBindsThePortInForce) {
  struct Case {
    const char* name;
    bool serving;
    bool stop_first;
  };
  const Case cases[] = {
      {"start while serving", true, false},
      {"stop and start while serving", true, true},
      {"start while stopped", false, false},
  };
  for (const Case& c : cases) {
    const auto server = serve_companion();
    if (!c.serving) (void)run(companion::stop_server(server));
    std::optional<runtime::JoinHandle<companion::StatusResult>> pressed;
    set_companion_port_change(
        [&, server](std::uint16_t to) -> runtime::Task<engine::CompanionPortChange> {
          auto moved = co_await companion::change_port(server, to);
          pressed = rt().spawn(press_start(server, c.stop_first));
          // Until the press has run, or waits its turn.
          for (int i = 0;
               i < 20'000 && !pressed->is_finished() && server->lifecycle().queued() == 0; ++i)
            co_await runtime::sleep(std::chrono::milliseconds(1));
          co_return moved;
        });
    const std::uint16_t to = free_port();
    EXPECT_EQ(ok(update(with("/companion_display/port"_json_pointer, to))), nullptr) << c.name;
    ASSERT_TRUE(pressed) << c.name;
    const auto started = pressed->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(started && *started) << c.name;
    EXPECT_EQ(settings_now()["companion_display"]["port"], to) << c.name;
    EXPECT_EQ(serving_port(server), to) << c.name;
    set_companion_port_change(
        [server](std::uint16_t port) { return companion::change_port(server, port); });
    (void)run(companion::stop_server(server));
  }
}

TEST_F(SettingsCommands, ConcurrentUpdatesLeaveTheFileAndTheSettingsAlike) {
  std::vector<runtime::JoinHandle<Answer>> updates;
  for (std::size_t i = 0; i < 6; ++i)
    updates.push_back(rt().spawn(update(with("/ui/onboarding_version"_json_pointer, i))));
  for (auto& u : updates) {
    auto got = u.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got) << got->error();
  }
  EXPECT_EQ(json::parse(file_text(settings_file())), settings_now());
}

TEST_F(SettingsCommands, ImportCustomSoundChecksAndCopies) {
  const auto dir = dir_.path() / "picked";
  std::filesystem::create_directories(dir / "folder.mp3");
  std::ofstream(dir / "Horn.MP3") << "ID3";
  std::ofstream(dir / ".mp3") << "x";
  std::ofstream(dir / "tone.flac") << "x";
  std::ofstream(dir / "tone.") << "x";
  std::ofstream(dir / "   .wav") << "x";
  {
    std::ofstream big(dir / "big.ogg", std::ios::binary);
    big << std::string(10'485'761, '\0');
  }
  const std::pair<const char*, const char*> refused[] = {
      {".mp3", "Invalid settings: Sound file must have an extension"},
      {"tone.flac", "Invalid settings: Sound file must be an MP3, WAV, or OGG file"},
      {"tone.", "Invalid settings: Sound file must be an MP3, WAV, or OGG file"},
      {"folder.mp3", "Invalid settings: Sound path must point to a file"},
      {"big.ogg", "Invalid settings: Sound file must be 10 MB or smaller"},
  };
  for (const auto& [name, text] : refused)
    EXPECT_EQ(error_of(import_custom_sound(engine(), (dir / name).string())), text) << name;
  EXPECT_EQ(
      error_of(import_custom_sound(engine(), (dir / "gone.wav").string())).rfind("IO error: ", 0),
      0u);

  const auto horn = ok(import_custom_sound(engine(), (dir / "Horn.MP3").string()));
  EXPECT_EQ(horn.at("id").get<std::string>().size(), 43u);
  EXPECT_EQ(horn.at("display_name"), "Horn");
  EXPECT_EQ(horn.at("original_filename"), "Horn.MP3");
  EXPECT_EQ(horn.at("media_type"), "audio/mpeg");
  const std::filesystem::path stored = horn.at("stored_path").get<std::string>();
  EXPECT_EQ(stored.filename().string(), horn.at("id").get<std::string>() + ".mp3");
  EXPECT_EQ(file_text(stored), "ID3");
  EXPECT_EQ(ok(import_custom_sound(engine(), (dir / "   .wav").string()))["display_name"],
            "   .wav");

  // The imported copy is one the update accepts.
  json patch = original_;
  patch["audio"]["custom_sounds"] = json::array({horn});
  EXPECT_EQ(ok(update(patch)), nullptr);
}

// The filter in force may come from KESTRELINK_LOG at start; only a change of the logging
// section replaces it, read as the start reads the settings' level.
TEST_F(SettingsCommands, OnlyAChangedLoggingSectionReplacesTheFilterReadLeniently) {
  auto& slot = *links().log_filter;
  const auto before = slot.current();
  slot.replace(logging::Filter::parse("warn,engine::bridge_tasks=trace").value());
  auto least = [&](std::string_view target) {
    const auto filter = slot.current();
    for (auto level : {logging::Level::Trace, logging::Level::Debug, logging::Level::Info,
                       logging::Level::Warn, logging::Level::Error})
      if (filter->enabled(level, target)) return level;
    return logging::Level::Error;
  };
  EXPECT_EQ(ok(update(with("/ui/theme"_json_pointer, "ink"))), nullptr);
  EXPECT_EQ(least("engine::bridge_tasks"), logging::Level::Trace) << "an unrelated save";
  EXPECT_EQ(least("tsw_client"), logging::Level::Warn);

  struct Case {
    const char* level;
    logging::Level least;  // for the target "tsw_client"
  };
  for (const Case c :
       {Case{"debug,engine=bogus", logging::Level::Debug},
        Case{"error,tsw_client=warn", logging::Level::Warn}, Case{"loud!", logging::Level::Info}}) {
    EXPECT_EQ(ok(update(with("/logging/level"_json_pointer, c.level))), nullptr);
    EXPECT_EQ(least("tsw_client"), c.least) << c.level;
  }
  slot.replace(*before);
}

// Points the per-user data folder (and with it the sounds folder) elsewhere for one test.
class DataFolderMoved {
 public:
  explicit DataFolderMoved(const std::filesystem::path& to) {
    if (const char* was = std::getenv("XDG_DATA_HOME")) before_ = was;
    ::setenv("XDG_DATA_HOME", to.c_str(), 1);
  }
  ~DataFolderMoved() {
    if (before_)
      ::setenv("XDG_DATA_HOME", before_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> before_;
};

TEST_F(SettingsCommands, StoredSoundsOutsideTheSoundsFolderStayLoadableAndRemovable) {
  const auto dir = dir_.path() / "picked-sounds";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Horn.wav") << "RIFF";
  const auto horn = ok(import_custom_sound(engine(), (dir / "Horn.wav").string()));
  json with_horn = original_;
  with_horn["audio"]["custom_sounds"] = json::array({horn});
  ASSERT_EQ(ok(update(with_horn)), nullptr);

  // The sounds folder moves away from the stored sound.
  DataFolderMoved moved(dir_.path() / "another-data-folder");
  json themed = with_horn;
  themed["ui"]["theme"] = "ink";
  EXPECT_EQ(ok(update(themed)), nullptr) << "an unrelated change";
  json copied = themed;
  json copy = horn;
  copy["id"] = "custom.copy";
  copied["audio"]["custom_sounds"].push_back(copy);
  EXPECT_EQ(error_of(update(copied)),
            "Invalid settings: Custom sound custom.copy must be stored in the sounds folder")
      << "a sound being added is still checked";
  json removed = themed;
  removed["audio"]["custom_sounds"] = json::array();
  EXPECT_EQ(ok(update(removed)), nullptr);
  EXPECT_TRUE(ok(get_settings(engine().stores))["audio"]["custom_sounds"].empty());

  // A sounds folder whose path is not UTF-8: the import's own copy is accepted.
  DataFolderMoved not_utf8(dir_.path() /
                           "donn\xe9"
                           "es");
  const auto beep = ok(import_custom_sound(engine(), (dir / "Horn.wav").string()));
  json with_beep = original_;
  with_beep["audio"]["custom_sounds"] = json::array({beep});
  EXPECT_EQ(ok(update(with_beep)), nullptr);
}

TEST_F(SettingsCommands, ReconnectAndCurrentLocoNeedATswSession) {
  EXPECT_EQ(error_of(trigger_reconnect(engine())), "No active TSW session");
  EXPECT_EQ(ok(get_current_loco(engine())), nullptr);
}

// A Train Sim World session of the test's own, which activates at once when started.
class TswSessionCommands : public SettingsCommands {
 protected:
  void SetUp() override {
    SettingsCommands::SetUp();
    if (HasFatalFailure()) return;
    auto& store = *engine().stores.game_session_library;
    auto created = game_sessions::create_session(
        store, "Test game", game_sessions::GameSessionKind::Tsw6, std::nullopt);
    ASSERT_TRUE(created) << created.error().to_string();
    ASSERT_TRUE(game_sessions::create_profile(store, created->session.id, "Default"));
    session_ = created->session.id.to_string();
  }

  runtime::Task<Answer> start(const std::string& session) const {
    return game::start_game_session(engine(), session, std::nullopt);
  }
  runtime::Task<Answer> start() const { return start(session_); }
  std::string state() const { return ok(game::get_active_game_session(engine()))["state"]; }
  // Tasks waiting for the session sequence lock or the reconnect lock.
  std::size_t in_line() const {
    return engine().sessions.session_sequence->mutex.queued() +
           engine().tsw_link.reconnects->queued();
  }
  // The session active, with a request time-out far longer than the waits of the test, and its
  // groups subscribed in the game.
  static constexpr std::uint32_t kLongTimeoutMs = 10'000;
  void start_with_a_long_time_out() {
    ASSERT_EQ(ok(update(with("/tsw6/request_timeout_ms"_json_pointer, kLongTimeoutMs))), nullptr);
    original_ = settings_now();
    ASSERT_EQ(ok(start())["state"], "active");
    ASSERT_TRUE(eventually([&] { return game().subscriptions().size() == 3; }))
        << "the session never subscribed its groups";
  }
  // The watchdog's probes that `at` received.
  static std::size_t probes(const fake_tsw::Server& at) {
    std::size_t n = 0;
    for (const auto& r : at.requests()) n += r.path == "/info" ? 1 : 0;
    return n;
  }

  std::string session_;
};

// A Reconnect that meets a start or a stop of the Train Sim World session it restarts, whichever
// gets in line first: once the session has stopped, none of its tasks runs and the game hears
// nothing more.
struct Race {
  const char* name;
  bool hold_sequence;    // the lock held while both get in line; otherwise the reconnect lock
  bool reconnect_first;  // the Reconnect gets in line before the other
  bool other_is_stop;    // the other is a stop; otherwise a start of the same session again
  std::optional<std::string> refused;  // the Reconnect's error; none: it answers null
};
void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

class ReconnectRaces : public TswSessionCommands, public ::testing::WithParamInterface<Race> {
 protected:
  void SetUp() override {
    TswSessionCommands::SetUp();
    if (HasFatalFailure()) return;
    watchdog_ = run([](core::AsyncLock<std::shared_ptr<tsw_client::watchdog::Watchdog>> slot)
                        -> runtime::Task<std::shared_ptr<tsw_client::watchdog::Watchdog>> {
      auto guard = co_await slot->lock.read();
      co_return slot->value;
    }(engine().tsw_link.watchdog));
    ASSERT_TRUE(watchdog_.lock());
    owners_ = watchdog_.use_count();
  }

  // Whether one of the session's task slots holds a task, read under the slots' locks.
  bool a_slot_holds_a_task() const {
    const auto& t = engine().tasks;
    for (const auto* slot : {&t.connection_bridge_task, &t.watchdog_task, &t.rediscovery_task,
                             &t.dashboard_subscriptions_task, &t.weather_poller_task,
                             &t.dashboard_feed_task, &t.window_wait_task, &t.link_telemetry_task}) {
      auto guard = (*slot)->mutex.try_lock();
      if (!guard || (*slot)->value) return true;
    }
    return false;
  }

  // The watchdog every session task here runs on, and how many own it while no task runs.
  std::weak_ptr<tsw_client::watchdog::Watchdog> watchdog_;
  long owners_ = 0;
};

TEST_P(ReconnectRaces, NoTaskOfTheSessionOutlivesItsStop) {
  const Race& race = GetParam();
  ASSERT_EQ(ok(start())["state"], "active");

  std::optional<runtime::MutexGuard> held =
      race.hold_sequence ? engine().sessions.session_sequence->mutex.try_lock()
                         : engine().tsw_link.reconnects->try_lock();
  ASSERT_TRUE(held);
  std::optional<runtime::JoinHandle<Answer>> reconnect;
  std::optional<runtime::JoinHandle<Answer>> other;
  // Each waits in line for a lock, or is done without one.
  const auto line_up = [&](std::optional<runtime::JoinHandle<Answer>>& op,
                           runtime::Task<Answer> task) {
    const std::size_t before = in_line();
    op.emplace(rt().spawn(std::move(task)));
    ASSERT_TRUE(eventually([&] { return in_line() > before || op->is_finished(); }));
  };
  const auto spawn_other = [&] {
    line_up(other, race.other_is_stop ? game::stop_game_session(engine()) : start());
  };
  if (!race.reconnect_first) spawn_other();
  line_up(reconnect, trigger_reconnect(engine()));
  if (race.reconnect_first) spawn_other();
  held.reset();

  auto answered = reconnect->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(answered) << "the Reconnect did not finish";
  ASSERT_TRUE(other->wait_for(std::chrono::seconds(60))) << "the start or stop did not finish";
  const Answer& said = *answered;
  EXPECT_EQ(said ? *said : said.error(), race.refused.value_or("null"));
  if (state() != "no_session") (void)ok(game::stop_game_session(engine()));

  EXPECT_FALSE(a_slot_holds_a_task());
  // Every task that runs the watchdog owns it; those stopped let go once they end.
  EXPECT_TRUE(eventually([&] { return watchdog_.use_count() == owners_; }))
      << "a watchdog task outlived the session";
  // A watchdog task that runs reaches the game at least once a ping interval.
  const std::size_t seen = probes(game());
  EXPECT_FALSE(eventually([&] { return probes(game()) > seen; },
                          std::chrono::milliseconds(tsw_client::watchdog::kPingIntervalMs * 3 / 2)))
      << "the game was probed after the session stopped";
}

INSTANTIATE_TEST_SUITE_P(
    StartAndStop, ReconnectRaces,
    ::testing::Values(Race{"StartBehindTheReconnect", false, true, false, std::nullopt},
                      Race{"StopBehindTheReconnect", false, true, true, std::nullopt},
                      Race{"ReconnectBehindAStop", true, false, true, "No active TSW session"}),
    [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

// A change of the connection settings that lands inside a session's activation, by a start or
// by the wait task once the game's window shows, is held until the session is active and then
// moves it: the session ends on the new port, and the game on the old one hears no more.
struct Landing {
  const char* name;
  bool after_stores;  // the activation held once its tasks are stored; otherwise once it has
                      // read the client and before it stores the tasks it started on it
  bool by_window;     // the stock session, activated when its window shows; otherwise a start
};
void PrintTo(const Landing& landing, std::ostream* out) { *out << landing.name; }

class ConnectionChangeInsideAnActivation : public TswSessionCommands,
                                           public ::testing::WithParamInterface<Landing> {};

TEST_P(ConnectionChangeInsideAnActivation, TheSessionEndsOnTheNewPortAndTheOldOneHearsNothing) {
  const Landing& landing = GetParam();
  fake_tsw::Server moved;
  auto bus = this->bus();
  // The activation empties the link's task slot after its stores, as its last wait before it
  // turns active; it reads the watchdog right after the client.
  auto& slot = engine().tasks.link_telemetry_task->mutex;
  auto& watchdog = engine().tsw_link.watchdog->lock;
  std::optional<runtime::MutexGuard> slot_held;
  std::optional<runtime::WriteGuard> watchdog_held;
  if (landing.after_stores)
    slot_held = slot.try_lock();
  else
    watchdog_held = watchdog.try_write();
  ASSERT_TRUE(slot_held || watchdog_held);
  const auto held_line = [&] { return landing.after_stores ? slot.queued() : watchdog.queued(); };

  std::optional<runtime::JoinHandle<Answer>> started;
  if (landing.by_window) {
    const std::string stock_train_sim_world = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    ASSERT_EQ(ok(start(stock_train_sim_world))["state"], "waiting_for_window");
    windows().add({0x77, "UnrealWindow", "Train Sim World 6"});
  } else {
    started.emplace(rt().spawn(start()));
  }
  ASSERT_TRUE(eventually([&] { return held_line() == 1; }, std::chrono::seconds(30)))
      << "the activation never reached the held lock";
  const std::size_t before = in_line() + held_line();
  auto change = rt().spawn(update(with("/tsw6/port"_json_pointer, moved.port())));
  ASSERT_TRUE(eventually([&] { return in_line() + held_line() > before || change.is_finished(); }));
  slot_held.reset();
  watchdog_held.reset();

  if (started) {
    auto answered = started->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(answered) << "the start did not finish";
    ASSERT_TRUE(*answered) << answered->error();
  }
  auto changed = change.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(changed) << "the settings change did not finish";
  ASSERT_TRUE(*changed) << changed->error();
  ASSERT_TRUE(eventually([&] { return state() == "active"; }));

  EXPECT_TRUE(eventually([&] { return probes(moved) > 0; }))
      << "the session never probed the game on its new port";
  EXPECT_TRUE(eventually([&] {
    const auto seen = bus.published<core::events::Connection>();
    return !seen.empty() && seen.back().info.status == core::ConnectionStatus::Connected &&
           seen.back().info.port == moved.port();
  })) << "the connection record does not end connected on the new port";
  game().clear_requests();
  EXPECT_FALSE(eventually([&] { return game().request_count() > 0; },
                          std::chrono::milliseconds(tsw_client::watchdog::kPingIntervalMs * 3 / 2)))
      << "the game on its old port was asked after the change";
  (void)ok(game::stop_game_session(engine()));
}

INSTANTIATE_TEST_SUITE_P(
    StartAndWindow, ConnectionChangeInsideAnActivation,
    ::testing::Values(Landing{"StartAfterItsStores", true, false},
                      Landing{"StartBetweenItsClientReadAndItsStores", false, false},
                      Landing{"WindowAfterItsStores", true, true},
                      Landing{"WindowBetweenItsClientReadAndItsStores", false, true}),
    [](const ::testing::TestParamInfo<Landing>& info) { return std::string(info.param.name); });

// A change of the connection settings away from a game that has stopped answering gives up on
// the old game after a short wait of its own, whatever the request time-out: a stop right behind
// the change answers at once, and the session ends stopped with the new client in place.
TEST_F(TswSessionCommands, AStopBehindAChangeAwayFromAGameThatHangsAnswersAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_with_a_long_time_out());

  game().add_fault(fake_tsw::Fault::hang("/"));
  fake_tsw::Server moved;
  // The change waits with the sequence lock held, and the stop in line behind it.
  auto& reconnects = *engine().tsw_link.reconnects;
  auto& sequence = engine().sessions.session_sequence->mutex;
  std::optional<runtime::MutexGuard> held = reconnects.try_lock();
  ASSERT_TRUE(held);
  auto change = rt().spawn(update(with("/tsw6/port"_json_pointer, moved.port())));
  ASSERT_TRUE(eventually([&] { return reconnects.queued() == 1; }))
      << "the change did not reach the reconnect lock";
  auto stopped = rt().spawn(game::stop_game_session(engine()));
  ASSERT_TRUE(eventually([&] { return sequence.queued() == 1; })) << "the stop is not in line";

  const auto let_go = std::chrono::steady_clock::now();
  held.reset();
  auto answered = stopped.wait_for(std::chrono::seconds(90));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - let_go);
  ASSERT_TRUE(answered) << "the stop did not finish";
  ASSERT_TRUE(*answered) << answered->error();
  EXPECT_LT(waited.count(), 1500) << "the stop waited behind the old game's time-out";

  auto changed = change.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(changed) << "the settings change did not finish";
  EXPECT_TRUE(*changed) << changed->error();
  EXPECT_EQ(state(), "no_session");
  const auto config = run([](engine::core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> lock)
                              -> runtime::Task<tsw_client::TswConfig> {
    auto guard = co_await lock->lock.read();
    co_return lock->value->config();
  }(links().tsw_client));
  EXPECT_EQ(config.port, moved.port());
  EXPECT_EQ(config.timeout_ms, kLongTimeoutMs) << "the new client keeps the configured time-out";
}

// A stop of a session whose game has stopped answering gives up on the game after the same short
// wait, whatever the request time-out: the end of a control's interaction, the session's
// subscription tasks and its groups there are given up, the stop answers at once, and a change
// of the settings in line behind it too.
TEST_F(TswSessionCommands, AStopOfAGameThatHangsAnswersAtOnceAndAChangeBehindItToo) {
  ASSERT_NO_FATAL_FAILURE(start_with_a_long_time_out());
  constexpr const char* kHeld = "DriverInput/Throttle";
  ASSERT_TRUE(rt().spawn(engine().tsw_link.direct_input->begin_interaction(kHeld))
                  .wait_for(std::chrono::seconds(60)));
  ASSERT_EQ(game().value(std::string(kHeld) + ".Interacting"), nlohmann::json(1));

  testing_support::LogCapture logs;
  game().add_fault(fake_tsw::Fault::hang("/"));
  // The stop and the change get in line, in this order, behind the sequence lock held here.
  auto& sequence = engine().sessions.session_sequence->mutex;
  std::optional<runtime::MutexGuard> held = sequence.try_lock();
  ASSERT_TRUE(held);
  auto stopped = rt().spawn(game::stop_game_session(engine()));
  ASSERT_TRUE(eventually([&] { return sequence.queued() == 1; })) << "the stop is not in line";
  fake_tsw::Server moved;
  auto change = rt().spawn(update(with("/tsw6/port"_json_pointer, moved.port())));
  ASSERT_TRUE(eventually([&] { return sequence.queued() == 2; })) << "the change is not in line";

  const auto let_go = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 let_go)
        .count();
  };
  held.reset();
  auto answered = stopped.wait_for(std::chrono::seconds(90));
  const auto stop_ms = since();
  ASSERT_TRUE(answered) << "the stop did not finish";
  ASSERT_TRUE(*answered) << answered->error();
  auto changed = change.wait_for(std::chrono::seconds(90));
  const auto change_ms = since();
  ASSERT_TRUE(changed) << "the settings change did not finish";
  EXPECT_TRUE(*changed) << changed->error();
  // Well within one request time-out, and with room for a loaded machine.
  EXPECT_LT(stop_ms, 3000) << "the stop waited for the game that does not answer";
  EXPECT_LT(change_ms, 3000) << "the change waited behind the stop for the game";
  EXPECT_EQ(state(), "no_session");
  EXPECT_FALSE(engine().tsw_link.direct_input->is_interacting(kHeld));
  // What was given up is told by name.
  auto given_up = [&](std::string_view message, std::string_view field) {
    for (const auto& r : logs.records())
      if (r.level == logging::Level::Warn && r.message.find(message) != std::string::npos)
        return r.field(field);
    return std::string("not logged");
  };
  EXPECT_EQ(given_up("removal of subscription groups", "groups"), "10, 20, 30");
  EXPECT_EQ(given_up("end of control interactions", "endpoints"),
            std::string(kHeld) + ".Interacting");
}

// Moved away from a game that answers, the session leaves none of its groups there.
TEST_F(TswSessionCommands, AChangeAwayFromAGameThatAnswersRemovesTheSessionsGroupsThere) {
  ASSERT_EQ(ok(start())["state"], "active");
  ASSERT_TRUE(eventually([&] { return game().subscriptions().size() == 3; }))
      << "the session never subscribed its groups";
  fake_tsw::Server moved;
  ASSERT_EQ(ok(update(with("/tsw6/port"_json_pointer, moved.port()))), nullptr);
  EXPECT_TRUE(game().subscriptions().empty()) << "groups stayed behind in the old game";
  EXPECT_TRUE(eventually([&] { return moved.subscriptions().size() == 3; }))
      << "the session never subscribed its groups in the new game";
  (void)ok(game::stop_game_session(engine()));
}

TEST_F(SettingsCommands, ConnectionDiagnosticsReportTheKeyFileWithoutItsContent) {
  const auto path = engine::settings::tsw6_api_key_path();
  ASSERT_TRUE(path);
  std::filesystem::remove_all(path->parent_path());
  auto report = ok(run_connection_diagnostics(engine()));
  const std::string launch =
      "Launch a Train Sim World 6 Game before running API reachability checks.";
  EXPECT_EQ(report["api_key_path"], path->string());
  EXPECT_FALSE(report["api_key_found"]);
  EXPECT_EQ(report["setup_hints"].size(), 2u);
  EXPECT_EQ(report["setup_hints"][1], launch);
  EXPECT_EQ(report["api_reachable"], false);
  EXPECT_EQ(report["game_name"], nullptr);
  EXPECT_EQ(report["port"].get<std::uint16_t>(), original_["tsw6"]["port"].get<std::uint16_t>());

  std::filesystem::create_directories(path->parent_path());
  // A FIFO is found and is no readable key; the check must not wait for a writer.
  ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
  report = ok(run_connection_diagnostics(engine()));
  EXPECT_TRUE(report["api_key_found"]);
  EXPECT_FALSE(report["api_key_readable"]);
  EXPECT_EQ(report["setup_hints"][0],
            "TSW6 API key file exists but cannot be read. Check file permissions.");
  std::filesystem::remove(*path);

  std::ofstream(*path) << "SECRET-KEY-123";
  report = ok(run_connection_diagnostics(engine()));
  EXPECT_TRUE(report["api_key_readable"]);
  EXPECT_EQ(report["setup_hints"], nlohmann::ordered_json::array({launch}));
  EXPECT_EQ(report.dump().find("SECRET"), std::string::npos);
  std::filesystem::remove_all(path->parent_path());
}

}  // namespace
}  // namespace engine::commands::settings
