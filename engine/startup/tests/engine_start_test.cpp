/*
 * Runs engine start-up against a test home folder and checks what it leaves behind: stores,
 * settings in force, log records and events on the bus. EngineStartTest builds an environment of
 * fakes and starts the engine on a real runtime. Its tests write their files first, open a
 * LogCapture before the start where records matter, and subscribe to the bus before causing the
 * event they wait for. A parameterised suite does a start and a save for each row of a settings
 * table. The health task is also tested alone on a hand-moved clock, and some helpers are called
 * directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/settings/settings.hpp"
#include "engine/dashboard_feed/dashboard_values.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/settings/checks.hpp"
#include "engine/startup/start.hpp"
#include "engine/tests/bus_log.hpp"
#include "engine/tests/home_fixture.hpp"
#include "game_sessions/store.hpp"
#include "input_keyboard/window_tracker.hpp"
#include "mapper/curve_presets.hpp"
#include "mapper/mapper.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "platform/fake/fake_windows.hpp"
#include "profiles/game/store.hpp"
#include "profiles/library.hpp"
#include "runtime/sleeper.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "testing/log_capture.hpp"
#include "tsw_subs/manager.hpp"

namespace {

using namespace std::chrono_literals;
using engine::Engine;
using engine::startup::EngineEnvironment;

// Fails instead of starting a service, so no input thread runs in these tests; start-up has to log
// a warning and carry on.
common::Result<input_events::InputService, engine::core::Error> no_sdl() {
  return common::unexpected(engine::core::Error::input_spawn_failed("no threads in this test"));
}
common::Result<input_events::InputService, engine::core::Error> no_raildriver() {
  return common::unexpected(
      engine::core::Error::raildriver_spawn_failed("no threads in this test"));
}

// Level, target and message must be equal in full, so a reworded log line fails the tests that
// look for it. Fields such as "error" are not compared.
bool has_record(const testing_support::LogCapture& logs, logging::Level level,
                std::string_view target, std::string_view message) {
  for (const auto& r : logs.records())
    if (r.level == level && r.target == target && r.message == message) return true;
  return false;
}

// The "error" field of the first record with the message, or "".
std::string error_of(const testing_support::LogCapture& logs, std::string_view message) {
  for (const auto& r : logs.records())
    if (r.message == message) return r.field("error");
  return {};
}

// Fixture for tests that need a whole engine: environment() gives the fakes, a test may change
// them, and start() consumes them. The runtime is a member and the engine a local of the test
// body, so the engine is destroyed before the runtime it points to.
class EngineStartTest : public engine_test::HomeTest {
 protected:
  // The short health period lets a test see several snapshots in well under a second, where the
  // normal period would cost five seconds each.
  EngineEnvironment environment(runtime::Duration health_period = 50ms) {
    EngineEnvironment env;
    env.key_injector = std::make_shared<platform::fake::FakeKeyInjector>();
    env.windows = std::make_shared<platform::fake::FakeWindowSystem>();
    env.input_backends = {engine::sdl_input_backend(no_sdl),
                          engine::raildriver_input_backend(no_raildriver)};
    env.health_period = health_period;
    return env;
  }

  // Returns null after recording a failure, so a caller has to ASSERT on the pointer before using
  // it.
  std::shared_ptr<Engine> start(EngineEnvironment env) {
    auto store = std::make_shared<engine::core::log_store::LogStore>();
    auto slot = std::make_shared<logging::FilterSlot>(logging::Filter::at(logging::Level::Info));
    auto handle = rt_->spawn(engine::startup::engine_start(*rt_, store, slot, std::move(env)));
    // Two results are nested: the outer one tells whether the task finished within 20 seconds, the
    // inner one whether start-up itself succeeded. The inner one is read only when the outer one
    // holds.
    auto result = handle.wait_for(20s);
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
    if (!result || !*result) {
      if (result) ADD_FAILURE() << result->error().text();
      return nullptr;
    }
    return std::move(*result).value();
  }

  // The next health snapshot on `rx`, waiting at most `timeout`.
  static std::optional<engine::core::HealthSnapshot> next_health(engine::core::EventReceiver& rx,
                                                                 runtime::Duration timeout) {
    // One deadline for the whole search: other kinds of event on the bus are skipped without
    // giving the wait a fresh time-out.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto r = rx.blocking_recv(until - std::chrono::steady_clock::now());
      if (!r) {
        // Lagged means that this receiver missed some events, not that the bus is gone, so the
        // search goes on. Another error, such as the time running out, ends it.
        if (r.error().kind == runtime::ErrorKind::Lagged) continue;
        return std::nullopt;
      }
      if (auto* h = std::get_if<engine::core::events::HealthSnapshot>(&*r)) return h->snapshot;
    }
    return std::nullopt;
  }

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(2).value();
};

// The baseline case: with no files in place, start-up has to create the folders and default files,
// install the stock content and bring up an engine without input devices or a simulator.
TEST_F(EngineStartTest, StartsOnAFreshHomeAndReportsHealth) {
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);

  EXPECT_TRUE(has_record(logs, logging::Level::Info, "engine", "runtime capability gates loaded"));
  EXPECT_TRUE(has_record(logs, logging::Level::Info, "engine",
                         "keyboard output map loaded from control catalog"));
  EXPECT_TRUE(std::filesystem::is_regular_file(config() / "settings.json"));
  EXPECT_TRUE(std::filesystem::is_directory(local() / "sounds"));
  EXPECT_EQ(engine->basics.crash_reports_dir, local() / "crashes");
  EXPECT_TRUE(std::filesystem::is_directory(engine->basics.crash_reports_dir));

  // Connection record and settings in force.
  EXPECT_EQ(engine->tsw_link.connection->value.host, "127.0.0.1");
  EXPECT_EQ(engine->tsw_link.connection->value.port, 31270);
  // The Train Sim World side waits for a Train Sim World session to become active.
  EXPECT_EQ(engine->tsw_link.connection->value.status,
            engine::core::ConnectionStatus::Disconnected);
  EXPECT_EQ(engine->tsw_link.connection->value.error, "No active TSW session");
  // These four tasks belong to an active simulator session. Their slots exist but hold nothing,
  // which is also how task_slots() returns them.
  EXPECT_FALSE(
      engine->tasks.connection_bridge_task->value || engine->tasks.rediscovery_task->value ||
      engine->tasks.dashboard_subscriptions_task->value || engine->tasks.watchdog_task->value);
  EXPECT_FALSE(engine->tsw_link.subscriptions->has_groups());
  EXPECT_EQ(engine->basics.runtime, rt_.get());
  ASSERT_TRUE(engine->tsw_link.tsw_client->value);
  EXPECT_EQ(engine->tsw_link.tsw_client->value->config().api_key, "")
      << "no key file: an empty key";
  EXPECT_TRUE(engine->tsw_link.discovery && engine->tsw_link.subscriptions &&
              engine->tsw_link.direct_input);
  ASSERT_TRUE(engine->stores.curve_presets);
  EXPECT_EQ(engine->stores.curve_presets->value.path(), config() / "curves" / "presets.json");
  EXPECT_FALSE(engine->stores.curve_presets->value.list().empty()) << "the built-in presets";

  // The library with its stock profiles, none of which binds anything: no layout is chosen
  // and the mapper starts empty.
  ASSERT_TRUE(engine->stores.profile_library);
  EXPECT_EQ(engine->stores.profile_library->root(), config() / "profiles");
  EXPECT_TRUE(has_record(logs, logging::Level::Info, "engine",
                         "profile library opened at " + (config() / "profiles").string()));
  EXPECT_EQ(engine->stores.profile_library->list_profiles().size(), 13u);
  EXPECT_FALSE(engine->stores.profile_library->get_active_hardware_layout_id());
  ASSERT_TRUE(engine->input.mapper);
  EXPECT_TRUE(engine->input.mapper->value.bindings().empty());
  EXPECT_TRUE(engine->input.input_rules);
  EXPECT_TRUE(engine->tasks.library_bridge_task->value);

  // The game files below the library folder, with the stock ones installed.
  ASSERT_TRUE(engine->stores.game_profile_store);
  EXPECT_EQ(engine->stores.game_profile_store->folders(),
            profiles::game::game_folders(config() / "profiles"));
  EXPECT_TRUE(has_record(logs, logging::Level::Info, "engine",
                         "game profile storage opened at " + (config() / "profiles").string()));
  EXPECT_TRUE(
      std::filesystem::is_regular_file(config() / "profiles" / "game_profiles" / "tsw6.json"));

  // The game session library with its seven stock sessions.
  ASSERT_TRUE(engine->stores.game_session_library);
  EXPECT_TRUE(
      has_record(logs, logging::Level::Info, "engine",
                 "game session library opened at " + (config() / "game_sessions").string()));
  EXPECT_EQ(game_sessions::list_sessions(*engine->stores.game_session_library).size(), 7u);

  // Both input services failed: absent, each with its own warning, and no tick loop.
  EXPECT_FALSE(engine->input.input_services.find("sdl-input"));
  EXPECT_FALSE(engine->input.input_services.find("raildriver-input"));
  EXPECT_FALSE(engine->tasks.tick_loop_task->value);
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "input_sdl",
                         "SDL input service failed to start; running without joystick input"));
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "input_raildriver",
                         "RailDriver input service failed to start; running without RailDriver "
                         "HID input"));

  // The shared maps exist and are empty from the start, so no command meets a null one.
  ASSERT_TRUE(engine->device_monitor.monitor_axes && engine->device_monitor.monitor_buttons &&
              engine->device_monitor.monitor_hats && engine->device_monitor.monitor_press_counts &&
              engine->device_monitor.monitor_devices && engine->device_monitor.learn_sessions &&
              engine->device_monitor.interface_map && engine->telemetry.dashboard_values &&
              engine->input.virtual_accumulators &&
              engine->device_monitor.device_monitor_streaming);
  EXPECT_TRUE(engine->device_monitor.monitor_axes->value.values.empty());
  EXPECT_TRUE(engine->device_monitor.monitor_devices->value.names.empty());
  EXPECT_TRUE(engine->device_monitor.learn_sessions->value.open.empty());
  EXPECT_TRUE(engine->device_monitor.interface_map->value.entries.empty());
  EXPECT_TRUE(engine->telemetry.dashboard_values->value.values.empty());
  EXPECT_TRUE(engine->input.virtual_accumulators->value.entries.empty());
  EXPECT_EQ(engine->device_monitor.device_monitor_streaming->load(), 0u);
  const auto commands = engine::EngineCommandContext::from(*engine);
  EXPECT_TRUE(commands.dashboard_values && commands.virtual_accumulators);

  // Health snapshots keep coming on a bus that someone listens to.
  auto rx = engine->basics.event_tx.subscribe();
  auto first = next_health(rx, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rtt_ms, 0u) << "no request has reached a simulator yet";
  // health_task fills in rtt_ms only; the other figures keep their zero.
  EXPECT_EQ(first->engine_rss_mb, 0.0f);
  EXPECT_EQ(first->pending_writes, 0u);
  EXPECT_TRUE(next_health(rx, 5s));
}

// One file with four values that cannot be used as written, and two environment flags. The
// corrections have to reach the settings in force, the client and the dispatcher, while the file
// keeps its text.
TEST_F(EngineStartTest, SettingsCorrectionsAtStart) {
  dir_.write(".config/Kestrelink/config/settings.json",
             R"({"tsw6": {"host": "   ", "request_timeout_ms": 4294967296},
                 "input": {"injection_mode": "send_input", "axis_pulse_hold_ms": 1000}})");
  ::setenv("KESTRELINK_3_0_EXPLICIT_SESSIONS", "TRUE", 1);
  ::setenv("KESTRELINK_3_0_SLIM_DASHBOARD_SNAPSHOTS", "True", 1);
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);

  // TRUE in capitals switches its flag on, while True with a single capital leaves its flag off,
  // so the spelling of the value matters.
  EXPECT_TRUE(engine->basics.explicit_sessions);
  EXPECT_FALSE(engine->basics.slim_dashboard_snapshots);
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "settings",
                         "invalid TSW6 host in settings; falling back to loopback host"));
  EXPECT_EQ(engine->stores.settings->value.tsw6.host, "127.0.0.1");
  EXPECT_NE(dir_.read(".config/Kestrelink/config/settings.json").find("\"   \""), std::string::npos)
      << "the file is not rewritten";
  EXPECT_EQ(engine->tsw_link.tsw_client->value->config().host, "127.0.0.1");
  EXPECT_EQ(engine->tsw_link.tsw_client->value->config().timeout_ms, 4294967295u)
      << "a larger time-out saturates instead of wrapping to 0";
  EXPECT_EQ(engine->stores.settings->value.input.injection_mode, "post_message");
  // The 1000 ms in the file is held down to 250 ms, and the dispatcher must have been given the
  // 250, not the raw value.
  EXPECT_EQ(engine->stores.settings->value.input.effective_axis_pulse_hold_ms(), 250u);
  EXPECT_TRUE(engine->input.keyboard_tracker) << "the window tracker runs";
  ASSERT_TRUE(engine->input.dispatcher);
  EXPECT_EQ(engine->input.dispatcher->axis_pulse_hold_ms(), 250u);
  EXPECT_TRUE(engine->input.dispatcher->has_primary_sender())
      << "keys go out through the tracker's sender";
}

// What a save refuses cannot be used at start either, and neither can a value that cannot be
// read: settings.json holding it starts with the field's default in force and a warning naming
// the field, the file keeps its text, and a save of another field passes and writes the default.
// A field that a save only brings into its normal form starts in that form, without a warning.
// One case at least for every checked field.
struct CheckedField {
  // Doubles as the ending of the test's name, so it has to be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  const char* field;  // the checked field's dotted name
  const char* file;   // what settings.json holds
  // Compared as JSON, both with the settings in force after the start and with the file after a
  // save. nullptr stands for JSON null, as for a blank key file path.
  nlohmann::json in_force;
  const char* error;  // the warning's, or "" for a value that is only normalised
  // The warning's message: the row's for a value that is read and refused, this one for a
  // value that cannot be read.
  const char* unread = nullptr;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const CheckedField& c, std::ostream* out) { *out << c.name; }

constexpr const char* kUnread = "invalid value in settings; falling back to the default";
// 300 characters against a limit of 253. It is a named object defined ahead of the table because
// the row keeps only the pointer from c_str(), which has to stay valid for the whole run.
const std::string kLongHost = R"({"tsw6": {"host": ")" + std::string(300, 'a') + R"("}})";

// Three kinds of row: a value that is read and refused has an error but no `unread`, one that
// cannot be read as the field's type has both, and one that is accepted or merely normalised has
// an empty error. The time-out limit is tested on both sides: 99 ms is refused and leaves 250 in
// force, 100 ms is kept. A row may hold a second setting, as opacity_negative does with port
// 31271, to show that a save keeps it.
const CheckedField kCheckedFields[] = {
    {"host_space", "tsw6.host", R"({"tsw6": {"host": "my host"}})", "127.0.0.1",
     "Invalid settings: TSW6 host must not contain white space"},
    {"host_tab", "tsw6.host", R"({"tsw6": {"host": "my\thost"}})", "127.0.0.1",
     "Invalid settings: TSW6 host must not contain white space"},
    {"host_no_break_space", "tsw6.host", R"({"tsw6": {"host": "my\u00a0host"}})", "127.0.0.1",
     "Invalid settings: TSW6 host must not contain white space"},
    {"host_blank", "tsw6.host", R"({"tsw6": {"host": " \t "}})", "127.0.0.1",
     "Invalid settings: TSW6 host must not be empty"},
    {"host_padded", "tsw6.host", R"({"tsw6": {"host": " 127.0.0.2\t"}})", "127.0.0.2", ""},
    {"host_nul", "tsw6.host", R"({"tsw6": {"host": "127.0.0.1\u0000x"}})", "127.0.0.1",
     "Invalid settings: TSW6 host must not contain control characters"},
    {"host_300_characters", "tsw6.host", kLongHost.c_str(), "127.0.0.1",
     "Invalid settings: TSW6 host must be at most 253 characters long"},
    {"host_with_port", "tsw6.host", R"({"tsw6": {"host": "127.0.0.1:31270"}})", "127.0.0.1",
     "Invalid settings: TSW6 host must be a host name or an IP address"},
    {"host_ipv6", "tsw6.host", R"({"tsw6": {"host": "::1"}})", "::1", ""},
    {"host_name", "tsw6.host", R"({"tsw6": {"host": "gaming-pc.local"}})", "gaming-pc.local", ""},
    {"host_number", "tsw6.host", R"({"tsw6": {"host": 5}})", "127.0.0.1",
     "Invalid settings: invalid type: integer `5`, expected a string", kUnread},
    {"tsw6_port_0", "tsw6.port", R"({"tsw6": {"port": 0}})", 31270,
     "Invalid settings: TSW6 port must be between 1 and 65535"},
    {"tsw6_port_65536", "tsw6.port", R"({"tsw6": {"port": 65536}})", 31270,
     "Invalid settings: invalid value: integer `65536`, expected u16", kUnread},
    {"tsw6_port_text", "tsw6.port", R"({"tsw6": {"port": "x"}})", 31270,
     "Invalid settings: invalid type: string \"x\", expected u16", kUnread},
    {"key_file_blank", "tsw6.api_key_path_override", R"({"tsw6": {"api_key_path_override": " "}})",
     nullptr, ""},
    {"timeout_0", "tsw6.request_timeout_ms", R"({"tsw6": {"request_timeout_ms": 0}})", 250,
     "Invalid settings: TSW6 request time-out must be at least 100 ms"},
    {"timeout_99", "tsw6.request_timeout_ms", R"({"tsw6": {"request_timeout_ms": 99}})", 250,
     "Invalid settings: TSW6 request time-out must be at least 100 ms"},
    {"timeout_100", "tsw6.request_timeout_ms", R"({"tsw6": {"request_timeout_ms": 100}})", 100, ""},
    {"timeout_negative", "tsw6.request_timeout_ms", R"({"tsw6": {"request_timeout_ms": -1}})", 250,
     "Invalid settings: invalid value: integer `-1`, expected u64", kUnread},
    {"timeout_huge", "tsw6.request_timeout_ms", R"({"tsw6": {"request_timeout_ms": 1e300}})", 250,
     "Invalid settings: invalid type: floating point `1e300`, expected u64", kUnread},
    {"timeout_past_32_bits", "tsw6.request_timeout_ms",
     R"({"tsw6": {"request_timeout_ms": 4294967296}})", 4294967295u, ""},
    {"companion_display_port_0", "companion_display.port", R"({"companion_display": {"port": 0}})",
     51160, "Invalid settings: Companion display port must be between 1 and 65535"},
    {"opacity_150", "ui.window_opacity_percent", R"({"ui": {"window_opacity_percent": 150}})", 100,
     ""},
    {"opacity_negative", "ui.window_opacity_percent",
     R"({"ui": {"window_opacity_percent": -5}, "tsw6": {"port": 31271}})", 100,
     "Invalid settings: invalid value: integer `-5`, expected u8", kUnread},
};

// The first warning of the settings that names `field`.
std::optional<testing_support::CapturedRecord> warning_for(const testing_support::LogCapture& logs,
                                                           std::string_view field) {
  for (auto& r : logs.records())
    if (r.level == logging::Level::Warn && r.target == "settings" && r.field("field") == field)
      return std::move(r);
  return std::nullopt;
}

// Keeps the table complete: a field added to field_checks() fails here until the table has a row
// for it.
TEST(CheckedFields, EveryCheckedFieldHasAStartCase) {
  for (const auto& row : engine::settings::field_checks()) {
    EXPECT_TRUE(std::any_of(std::begin(kCheckedFields), std::end(kCheckedFields),
                            [&](const CheckedField& c) { return c.field == row.name; }))
        << row.name;
  }
}

class CheckedFieldAtStart : public EngineStartTest,
                            public ::testing::WithParamInterface<CheckedField> {};

// Follows one row through its whole life: written to the file, corrected at start, reported in the
// log, and written back in its corrected form by a save that is about something else.
TEST_P(CheckedFieldAtStart, ARefusedValueStartsAsTheDefaultAndAnUnrelatedSaveWritesIt) {
  const CheckedField& c = GetParam();
  const std::string file = ".config/Kestrelink/config/settings.json";
  dir_.write(file, c.file);
  // Turns the dotted name into a JSON pointer: tsw6.port becomes /tsw6.port and then /tsw6/port.
  std::string pointer = std::string("/") + c.field;
  std::replace(pointer.begin(), pointer.end(), '.', '/');
  const nlohmann::json::json_pointer at(pointer);
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  // Going through the JSON text lets one comparison serve strings, numbers and null, under the
  // same field names as in the file.
  const auto in_force = nlohmann::json::parse(engine::settings::settings_to_json_text(
      engine->stores.settings->value, codec::JsonLayout::Compact));
  EXPECT_EQ(in_force[at], c.in_force);
  // The client must be built from the corrected settings. For a time-out of 4294967296 in the
  // file, both sides have to hold 4294967295.
  const auto& tsw6 = engine->stores.settings->value.tsw6;
  const auto& client = engine->tsw_link.tsw_client->value->config();
  EXPECT_EQ(client.host, tsw6.host);
  EXPECT_EQ(client.port, tsw6.port);
  EXPECT_EQ(client.timeout_ms, tsw6.request_timeout_ms);

  const auto warning = warning_for(logs, c.field);
  if (!*c.error) {
    EXPECT_FALSE(warning) << warning->message;
  } else if (!warning) {
    ADD_FAILURE() << "no warning names " << c.field;
  } else {
    // A refused value takes its message from the field's own row in field_checks(); an unreadable
    // one uses the text in `unread`.
    const auto row = std::find_if(engine::settings::field_checks().begin(),
                                  engine::settings::field_checks().end(),
                                  [&](const auto& r) { return r.name == c.field; });
    EXPECT_EQ(warning->message, c.unread ? std::string_view(c.unread) : row->warning);
    EXPECT_EQ(warning->field("error"), c.error);
  }
  EXPECT_EQ(dir_.read(file), c.file) << "the file is not rewritten";

  // Starts from the settings in force and changes the theme alone, so the checked field goes into
  // the save with its corrected value, not the one in the file.
  engine::settings::Settings themed = engine->stores.settings->value;
  themed.ui.theme = "ink";
  auto saved =
      rt_->spawn(engine::commands::settings::update_settings(*engine, themed)).wait_for(20s);
  ASSERT_TRUE(saved) << "the save did not finish";
  ASSERT_TRUE(*saved) << saved->error();
  const auto written = nlohmann::json::parse(dir_.read(file));
  EXPECT_EQ(written[at], c.in_force);
  EXPECT_EQ(written.at("ui").at("theme"), "ink");
  // The rest of the file is kept.
  const auto file_json = nlohmann::json::parse(c.file);
  // Walks the two levels of the row's JSON, section and member, and leaves out the checked field.
  // For opacity_negative this skips ui.window_opacity_percent and requires tsw6.port still to be
  // 31271.
  for (const auto& [section, members] : file_json.items()) {
    for (const auto& [key, value] : members.items()) {
      if (section + "." + key != c.field) {
        EXPECT_EQ(written.at(section).at(key), value) << key;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCheckedField, CheckedFieldAtStart,
                         ::testing::ValuesIn(kCheckedFields),
                         [](const ::testing::TestParamInfo<CheckedField>& info) {
                           return std::string(info.param.name);
                         });

// The runtime game monitor lists the library's sessions when the tracker's game changes.
TEST_F(EngineStartTest, GameDetectionListsTheLibrarysSessions) {
  auto env = environment();
  // Shares ownership of the fake before the environment is moved into start(), so that a window
  // can be added while the engine runs.
  auto windows = std::static_pointer_cast<platform::fake::FakeWindowSystem>(env.windows);
  auto engine = start(std::move(env));
  ASSERT_TRUE(engine);
  auto rx = engine->basics.event_tx.subscribe();
  auto& detected = input_keyboard::sender::detected_game();
  // The detected game is state outside this engine, so its value is remembered here and put back
  // once the wait is over.
  const std::uint8_t before = detected.load();
  windows->add({.handle = 7, .class_name = "UnrealWindow", .title = "Train Sim World 6"});
  std::optional<engine::core::events::GameDetectionChanged> seen;
  // The window tracker passes every 2 s and the monitor ticks every second; a loaded machine
  // running the sanitizer build can take several of each.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!seen && std::chrono::steady_clock::now() < until) {
    auto r = rx.blocking_recv(until - std::chrono::steady_clock::now());
    if (!r) {
      if (r.error().kind == runtime::ErrorKind::Lagged) continue;
      break;
    }
    auto* d = std::get_if<engine::core::events::GameDetectionChanged>(&*r);
    if (d && d->active_game == "tsw6") seen = *d;
  }
  // Put back before the first ASSERT that follows the wait, since a failing ASSERT returns from
  // the test at once and would leave the value changed for later tests.
  detected.store(before);
  ASSERT_TRUE(seen);
  // The list holds all seven stock sessions, not just the matching one: the first is flagged as
  // detected, while the third, of another kind, is not.
  ASSERT_EQ(seen->sessions.size(), 7u);
  EXPECT_EQ(seen->sessions[0].display_name, "Train Sim World 6");
  EXPECT_EQ(seen->sessions[0].kind, "tsw6");
  EXPECT_TRUE(seen->sessions[0].detected);
  EXPECT_EQ(seen->sessions[2].kind, "sim_rail");
  EXPECT_FALSE(seen->sessions[2].detected);
}

TEST_F(EngineStartTest, DamagedStoresStartEmptyWithTheirOwnWarnings) {
  dir_.write(".config/Kestrelink/config/calibrations/sdl_1.json", "{ not json");
  dir_.write(".config/Kestrelink/config/settings.json", "[1, 2");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->stores.calibrations);
  EXPECT_TRUE(engine->stores.calibrations->list().empty());
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "calibration",
                         "calibration file does not load; set it aside"));
  // The broken file is set aside under a .bak name with its text unchanged, and the store opens
  // without it.
  EXPECT_EQ(dir_.read(".config/Kestrelink/config/calibrations/sdl_1.json.bak"), "{ not json");
  EXPECT_TRUE(logs.contains("settings.json parse error ("));
  // Text that is not JSON at all leaves no single field to correct, so the complete defaults are
  // in force.
  EXPECT_EQ(engine->stores.settings->value, engine::settings::Settings::defaults());
}

// A plain file at the folder's path makes open_store fail, which leads open_session_library to its
// fallback. The empty store keeps the same root but has none of the seven stock sessions.
TEST_F(EngineStartTest, AGameSessionRootThatIsAFileFallsBackToAnEmptyLibrary) {
  dir_.write(".config/Kestrelink/config/game_sessions", "not a folder");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "engine",
                         "failed to open game session library; falling back to empty library"));
  ASSERT_TRUE(engine->stores.game_session_library);
  EXPECT_EQ(engine->stores.game_session_library->root(), config() / "game_sessions");
  EXPECT_TRUE(game_sessions::list_sessions(*engine->stores.game_session_library).empty());
}

// Only the index is damaged here, so the library must still open normally: the index is set aside
// and the same 13 profiles as on a fresh home are listed, without the fallback's warning.
TEST_F(EngineStartTest, ADamagedLibraryIndexIsKeptAsideAndTheProfilesStay) {
  dir_.write(".config/Kestrelink/config/profiles/library.json", "{ not json");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_FALSE(logs.contains("failed to open profile library"));
  ASSERT_TRUE(engine->stores.profile_library);
  EXPECT_EQ(engine->stores.profile_library->list_profiles().size(), 13u);
  EXPECT_EQ(dir_.read(".config/Kestrelink/config/profiles/library.json.bak"), "{ not json");
}

// Without a home folder the stores live in a folder of this user alone, and the log says so.
TEST_F(EngineStartTest, WithoutAHomeFolderTheFilesGoToAPrivateFolder) {
  engine_test::SavedEnv runtime_env({"XDG_RUNTIME_DIR"});
  ::unsetenv("HOME");
  const auto runtime = dir_ / "run";
  std::filesystem::create_directory(runtime);
  // The XDG rules want the runtime folder open to its owner alone; the mode is set explicitly
  // because create_directory leaves it to the umask.
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  // The name ends in the effective user id, so user 1000 gets a folder ending in -1000 and users
  // do not share one.
  const auto folder = runtime / ("Kestrelink-" + std::to_string(::geteuid()));
  EXPECT_TRUE(has_record(logs, logging::Level::Warn, "engine",
                         "no usable home folder; keeping the program's files in a private folder"));
  EXPECT_EQ(engine->stores.profile_library->root(), folder / "profiles");
  EXPECT_EQ(engine->stores.game_session_library->root(), folder / "game_sessions");
  EXPECT_EQ(engine->basics.crash_reports_dir, folder / "crashes");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must be exactly 0700, with nothing for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A file where the library expects its user folder makes open_library fail. The logged error has
// to begin with the kind of fault and the path, and the fallback lists no profiles, not even the
// stock ones.
TEST_F(EngineStartTest, ALibraryThatCannotOpenFallsBackAndLogsWhy) {
  dir_.write(".config/Kestrelink/config/profiles/user", "a file where the folder belongs");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(error_of(logs, "failed to open profile library; falling back to empty library")
                  .starts_with("IO error at " + (config() / "profiles/user").string()));
  EXPECT_TRUE(engine->stores.profile_library->list_profiles().empty());
}

// A file in the way of one of the game folders makes install_stock_games fail, which sends
// open_game_profiles to its fallback.
TEST_F(EngineStartTest, GameFilesThatCannotBeInstalledLeaveTheFoldersAsTheyAre) {
  dir_.write(".config/Kestrelink/config/profiles/mapping_profiles", "a file in the way");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  // Searched by hand because has_record does not look at fields, and here the record must also
  // carry a non-empty error.
  bool warned = false;
  for (const auto& r : logs.records())
    warned |= r.level == logging::Level::Warn && r.target == "engine" &&
              r.message == "failed to open game profile storage; falling back to empty storage" &&
              !r.field("error").empty();
  EXPECT_TRUE(warned);
  ASSERT_TRUE(engine->stores.game_profile_store);
  EXPECT_EQ(engine->stores.game_profile_store->folders(),
            profiles::game::game_folders(config() / "profiles"));
}

// The stock profiles bind nothing, so this user profile with two bindings is the one that can
// become the active layout. No device has to be present: both input services fail here, and the
// mapper holds the bindings all the same.
TEST_F(EngineStartTest, AProfileWithBindingsBecomesTheLayoutAndDrivesTheMapper) {
  dir_.write(".config/Kestrelink/config/profiles/user/desk.yaml", R"(schema_version: 4
name: Desk
bindings:
  - source: {device: "raildriver:05f3:00d2", axis: 0}
    target: throttle
    mode: {type: direct_absolute}
  - source: {device: "raildriver:05f3:00d2", button: 3}
    target: horn
    mode: {type: momentary}
)");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(has_record(logs, logging::Level::Info, "mapper",
                         "restored active hardware layout at startup"));
  auto layout = engine->stores.profile_library->get_active_hardware_layout_id();
  ASSERT_TRUE(layout);
  EXPECT_EQ(engine->stores.profile_library->find_profile_entry(*layout)->name, "Desk");
  EXPECT_EQ(engine->input.mapper->value.bindings().size(), 2u);
  EXPECT_FALSE(
      has_record(logs, logging::Level::Warn, "mapper", "failed to refresh mapper during startup"));
}

// Follows a change from the library through the library bridge to the bus. task_slots() starts
// that bridge, so this fails if the bridge is not running.
TEST_F(EngineStartTest, LibraryChangesReachTheEventBus) {
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  auto rx = engine->basics.event_tx.subscribe();
  auto created = engine->stores.profile_library->create_profile("Bridge test");
  ASSERT_TRUE(created) << created.error().text();
  const auto until = std::chrono::steady_clock::now() + 5s;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) {
    auto event = rx.blocking_recv(until - std::chrono::steady_clock::now());
    // An error, whether lag or time-out, just leads back to the loop condition, which ends the
    // wait after 5 seconds.
    if (!event) continue;
    if (auto* added = std::get_if<engine::core::events::ProfileAdded>(&*event)) {
      EXPECT_NE(added->entry.text.find("\"name\":\"Bridge test\""), std::string::npos)
          << added->entry.text;
      seen = true;
    }
  }
  EXPECT_TRUE(seen) << "profile_added reached the bus";
}

// The host as a save stores it: the client would put the blank into its address.
TEST_F(EngineStartTest, BlanksAroundTheHostAndTheKeyAreDropped) {
  dir_.write("key.txt", "  secret-key \n");
  dir_.write(".config/Kestrelink/config/settings.json",
             R"({"tsw6": {"host": " 10.0.0.5", "api_key_path_override": ")" +
                 (dir_ / "key.txt").string() + R"("}})");
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->tsw_link.tsw_client->value->config().host, "10.0.0.5");
  EXPECT_EQ(engine->tsw_link.tsw_client->value->config().api_key, "secret-key");
}

// Shows that the health task asks for the client anew at each tick. A reader that had kept the
// first client would go on reporting 0, as that one has no samples.
TEST_F(EngineStartTest, HealthReadsTheClientInForceNow) {
  fake_tsw::Server server;
  // The delay makes the round trip long enough to be told from 0; the check below asks for at
  // least 30 ms, leaving some room under the 40.
  server.add_fault(fake_tsw::Fault::delay_by("/info", 40ms));
  auto engine = start(environment(30ms));
  ASSERT_TRUE(engine);

  // A client with round-trip samples replaces the one start-up built, as a settings update does.
  tsw_client::TswConfig config;
  config.host = server.host();
  config.port = server.port();
  config.api_key = server.api_key();
  config.timeout_ms = 2000;
  auto client = tsw_client::TswClient::create(rt_->executor(), config).value();
  // The client is a coroutine parameter and not a capture: parameters are copied into the
  // coroutine's frame, whereas captures live in the lambda object, a temporary that is gone while
  // the task may still be running.
  auto probe = rt_->spawn([](std::shared_ptr<tsw_client::TswClient> c) -> runtime::Task<bool> {
    co_return static_cast<bool>(co_await c->info());
  }(client));
  ASSERT_TRUE(probe.wait_for(10s));
  ASSERT_GE(client->average_rtt_ms(), 30u);
  {
    // The slot is changed under its write lock, and the block ends the guard at once so that other
    // users of the slot can get in again.
    auto guard = engine->tsw_link.tsw_client->lock.try_write();
    ASSERT_TRUE(guard);
    engine->tsw_link.tsw_client->value = client;
  }

  auto rx = engine->basics.event_tx.subscribe();
  std::optional<engine::core::HealthSnapshot> h;
  // Snapshots with 0 may still come from before the swap, so up to 20 are taken until one carries
  // a round-trip time.
  for (int i = 0; i < 20 && (!h || h->rtt_ms == 0); ++i) h = next_health(rx, 10s);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rtt_ms, client->average_rtt_ms());
}

// Runs health_task alone on a clock that moves only when the test says so, so the timing checks
// need no real waiting and no engine.
class HealthTaskTest : public ::testing::Test {
 protected:
  // The task is asleep until the clock moves.
  bool asleep() {
    // One pending sleep means that the task has finished its tick, since it sends the snapshot
    // before it sleeps again. The check is repeated because the task runs on another thread.
    return engine_test::eventually([&] { return clock_->pending().size() == 1; });
  }
  std::shared_ptr<runtime::ManualSleeper> clock_ = std::make_shared<runtime::ManualSleeper>();
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(2).value();
  engine::core::EventBus bus_ = engine::core::EventBus::create();
};

TEST_F(HealthTaskTest, FirstSnapshotAtOnceThenEveryPeriod) {
  // The steps of 4999 ms, 1 ms and 10 s below are worked out for a period of 5 s, so a changed
  // constant stops the build here.
  static_assert(engine::startup::kHealthPeriod == 5s);
  auto rx = bus_.subscribe();
  auto task = rt_->spawn(engine::startup::health_task(
      bus_, [] { return []() -> runtime::Task<std::uint32_t> { co_return 7; }(); },
      engine::startup::kHealthPeriod, clock_));
  // The 5 seconds here are real time, a limit for a slow machine. The first tick is scheduled for
  // the clock's present time, so it is due without an advance.
  auto first = rx.blocking_recv(5s);
  ASSERT_TRUE(first) << "no snapshot before the clock moves";
  EXPECT_EQ(std::get<engine::core::events::HealthSnapshot>(*first).snapshot.rtt_ms, 7u);
  ASSERT_TRUE(asleep());
  clock_->advance(4999ms);
  // Only the test moves the clock: the sleep is still under way, and a snapshot sent before it
  // ended would be on the bus ahead of the sleep that follows it.
  EXPECT_EQ(clock_->pending(), std::vector<std::chrono::milliseconds>{5000ms});
  EXPECT_FALSE(rx.try_recv()) << "a snapshot before the period was over";
  clock_->advance(1ms);
  EXPECT_TRUE(rx.blocking_recv(5s));
  // Ticks missed while the task could not run fire back to back, then the schedule holds.
  ASSERT_TRUE(asleep());
  // The clock goes from 5 s to 15 s while the next tick is set for 10 s. That tick fires, the one
  // for 15 s is then due at once and fires too, and the one after it is set for 20 s: two
  // snapshots, then a sleep.
  clock_->advance(10s);
  EXPECT_TRUE(rx.blocking_recv(5s));
  EXPECT_TRUE(rx.blocking_recv(5s));
  ASSERT_TRUE(asleep());
  // With the task asleep again, a third snapshot would already be on the bus, so an empty receiver
  // proves that there were exactly two.
  EXPECT_FALSE(rx.try_recv());
  task.abort();
}

// Sending to a bus without receivers must not end the task; health_task ignores the result of
// send. With a null reader, rtt_ms is simply 0.
TEST_F(HealthTaskTest, KeepsRunningWithNobodyListening) {
  auto task = rt_->spawn(
      engine::startup::health_task(bus_, nullptr, engine::startup::kHealthPeriod, clock_));
  ASSERT_TRUE(asleep());
  clock_->advance(5s);
  ASSERT_TRUE(asleep());
  EXPECT_FALSE(task.is_finished());
  auto rx = bus_.subscribe();
  clock_->advance(5s);
  EXPECT_TRUE(rx.blocking_recv(5s)) << "a later listener gets the next snapshot";
  task.abort();
}

// Checks the order of sources for the log filter: a usable KESTRELINK_LOG first, then the level in
// the settings, then info. Parts that cannot be used are reported through the callback as notes.
TEST(StartupLogFilter, EnvironmentFirstThenSettings) {
  engine_test::SavedEnv saved({"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KESTRELINK_LOG"});
  testing_support::TempDir dir;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  dir.write(".config/Kestrelink/config/settings.json", R"({"logging": {"level": "warn"}})");

  ::setenv("KESTRELINK_LOG", "debug", 1);
  EXPECT_TRUE(engine::startup::startup_log_filter().enabled(logging::Level::Debug, "engine"));

  ::setenv("KESTRELINK_LOG", "=not a filter=", 1);
  // Nothing in this value can be used, which brings the settings' warn into force: info is off and
  // warn is on.
  auto from_settings = engine::startup::startup_log_filter();
  EXPECT_FALSE(from_settings.enabled(logging::Level::Info, "engine"));
  EXPECT_TRUE(from_settings.enabled(logging::Level::Warn, "engine"));

  // A bad entry is skipped and told; the good ones stay. A value naming no level would
  // silence every target: the settings' level is kept, and that is told too.
  struct Case {
    const char* env;
    logging::Level least;  // for the target "tsw_client"
    std::vector<std::string> notes;
  };
  // In the first case `error` is good and is kept, while the engine part is dropped with a note.
  // In the second the whole value names no level, so the settings' warn applies.
  const Case cases[] = {
      {"error,engine=bogus",
       logging::Level::Error,
       {"ignoring `engine=bogus`: invalid filter directive"}},
      {"verbose",
       logging::Level::Warn,
       {"KESTRELINK_LOG=\"verbose\" names no level; keeping the logging level of the settings"}},
  };
  for (const auto& c : cases) {
    ::setenv("KESTRELINK_LOG", c.env, 1);
    std::vector<std::string> notes;
    auto f =
        engine::startup::startup_log_filter([&](std::string_view n) { notes.emplace_back(n); });
    EXPECT_EQ(notes, c.notes) << c.env;
    EXPECT_TRUE(f.enabled(c.least, "tsw_client")) << c.env;
    // The level one below in the enum is the next more detailed one, so the two checks pin the
    // threshold exactly: in the second case warn passes and info does not.
    EXPECT_FALSE(
        f.enabled(static_cast<logging::Level>(static_cast<int>(c.least) - 1), "tsw_client"))
        << c.env;
  }

  ::unsetenv("KESTRELINK_LOG");
  // Now neither source gives a level. Info is the last resort, and there are two notes: one for
  // the bad text and one for what is used in its place.
  dir.write(".config/Kestrelink/config/settings.json", R"({"logging": {"level": "loud!"}})");
  std::vector<std::string> notes;
  auto fallback =
      engine::startup::startup_log_filter([&](std::string_view n) { notes.emplace_back(n); });
  EXPECT_TRUE(fallback.enabled(logging::Level::Info, "engine"));
  EXPECT_FALSE(fallback.enabled(logging::Level::Debug, "engine"));
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "ignoring `loud!`: invalid filter directive",
                "the logging level \"loud!\" of the settings names no level; logging at info"}));

  // Working out the filter also reads the settings, and that has a side effect: a missing
  // settings.json is created.
  std::filesystem::remove(dir / ".config/Kestrelink/config/settings.json");
  (void)engine::startup::startup_log_filter();
  EXPECT_TRUE(std::filesystem::exists(dir / ".config/Kestrelink/config/settings.json"))
      << "a missing file is written with its defaults";
}

TEST_F(EngineStartTest, AKeyFileThatCannotBeReadIsLoggedWithoutItsContent) {
  engine::settings::Tsw6Config tsw6;
  const auto key = dir_.write("key.txt", " secret-key\n");
  tsw6.api_key_path_override = key.string();
  {
    testing_support::LogCapture logs;
    EXPECT_EQ(engine::read_api_key(tsw6).key.value_or(""), "secret-key");
    EXPECT_FALSE(logs.contains("API key"));
  }
  // Too large to be a key: refused, and the log names the file but shows none of it.
  dir_.write("key.txt", "secret-key" + std::string(5000, ' '));
  testing_support::LogCapture logs;
  // The file has 5010 bytes, a ten-character key and 5000 blanks. Trimmed, it would be an ordinary
  // key, so the refusal shows that the size is judged before the blanks are removed.
  EXPECT_EQ(engine::read_api_key(tsw6).key.value_or(""), "");
  ASSERT_TRUE(
      has_record(logs, logging::Level::Warn, "engine",
                 "Train Sim World API key file could not be read; connecting without a key"));
  // No record may show part of the key in its error, and one that speaks of the API key must give
  // the file's path. The loop comes before the next read, whose record is of another kind: a
  // missing file.
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.field("error").find("secret"), std::string::npos) << r.field("error");
    if (r.message.find("API key") != std::string::npos) {
      EXPECT_NE(r.field("error").find(key.string()), std::string::npos);
    }
  }

  tsw6.api_key_path_override.reset();
  EXPECT_EQ(engine::read_api_key(tsw6).key.value_or(""), "");
  EXPECT_TRUE(has_record(logs, logging::Level::Info, "engine",
                         "Train Sim World API key file not found; connecting without a key"));
}

// Something is at the path but cannot be read as a file, so it counts as unreadable and not as
// missing: the record is a warning, and the start goes on without a key.
TEST_F(EngineStartTest, AFolderAtTheKeyFileDoesNotStopTheStart) {
  std::filesystem::create_directories(documents() /
                                      "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt");
  testing_support::LogCapture logs;
  auto engine = start(environment());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(
      has_record(logs, logging::Level::Warn, "engine",
                 "Train Sim World API key file could not be read; connecting without a key"));
}

// A refusal of the key is about the file it came from: the client's config names it, read or
// not, the override's or the game's.
TEST_F(EngineStartTest, TheClientsConfigNamesTheKeyFile) {
  engine::settings::Tsw6Config tsw6;
  const auto override_file = dir_.write("key.txt", "secret-key\n");
  tsw6.api_key_path_override = override_file.string();
  auto config = engine::tsw_config_from(tsw6, engine::api_key_of(tsw6));
  EXPECT_EQ(config.api_key, "secret-key");
  EXPECT_EQ(config.api_key_file, override_file);
  // 5000 characters are too many for a key, so the config carries an error, but it still names the
  // file the error is about.
  dir_.write("key.txt", std::string(5000, 'k'));
  config = engine::tsw_config_from(tsw6, engine::api_key_of(tsw6));
  EXPECT_TRUE(config.api_key_error);
  EXPECT_EQ(config.api_key_file, override_file);

  tsw6.api_key_path_override.reset();
  config = engine::tsw_config_from(tsw6, engine::api_key_of(tsw6));
  EXPECT_EQ(config.api_key_file,
            documents() / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt");
}

// The setting is 64 bits wide and the client's 32. Cutting 4294967296 down to 32 bits would give
// 0, so larger values stop at 4294967295; 250 and the largest 32-bit value itself pass unchanged.
TEST(TswConfig, TimeoutSaturates) {
  engine::settings::Tsw6Config tsw6;
  struct Case {
    std::uint64_t stored;
    std::uint32_t used;
  } cases[] = {{250, 250},
               {4294967295u, 4294967295u},
               {4294967296u, 4294967295u},
               {18446744073709551615u, 4294967295u}};
  for (const auto& c : cases) {
    tsw6.request_timeout_ms = c.stored;
    EXPECT_EQ(engine::tsw_config_from(tsw6, {{}, "k"}).timeout_ms, c.used) << c.stored;
  }
}

}  // namespace

namespace {

// A service that only lists devices: the sending end of the channel goes away when the function
// returns, and the empty jthread has no thread to stop or join.
std::shared_ptr<input_events::InputService> service_with(
    std::vector<input_events::DeviceSummary> rows) {
  auto devices = std::make_shared<input_events::DeviceList>();
  for (auto& r : rows) devices->append(std::move(r));
  auto [tx, rx] = input_events::make_input_channel();
  return std::make_shared<input_events::InputService>(std::move(rx), devices, std::jthread());
}

// The result is put together from several sources: name and vendor id from a connected device,
// axes from the stored calibration, and a new time as calibrated_at.
TEST(StampedDeviceCalibration, Cases) {
  testing_support::TempDir dir;
  engine::Engine engine(engine::core::EventBus::create());
  engine.stores.calibrations = std::make_shared<calibration::CalibrationStore>(dir.path());
  calibration::DeviceCalibration stored;
  stored.guid = "sdl:1";
  stored.display_name = "Old name";
  stored.axes["0"] = calibration::AxisCalibration{-1.0f, 1.0f, 0.0f};
  engine.stores.calibrations->replace_all({stored});

  const auto before = common::now_utc();
  // No device and no stored calibration has this id, so a blank record comes back, with a general
  // name, vendor 0 and no axes, but a fresh time.
  auto unknown = engine::stamped_device_calibration(engine, "sdl:none");
  EXPECT_EQ(unknown.display_name, "Unknown device");
  EXPECT_EQ(unknown.vendor_id, 0);
  EXPECT_EQ(unknown.schema_version, 1u);
  EXPECT_TRUE(unknown.axes.empty());
  EXPECT_GE(unknown.calibrated_at, before);

  // Both services list the id sdl:1 with different names and vendor ids, so the result shows which
  // of the two is preferred.
  engine.input.input_services.add("sdl-input",
                                  service_with({{"sdl:1", "Stick", 0x044f, 0xb10a, 2, 8, 1}}));
  engine.input.input_services.add("raildriver-input",
                                  service_with({{"sdl:1", "Other", 1, 2, 0, 0, 0}}));
  auto live = engine::stamped_device_calibration(engine, "sdl:1");
  EXPECT_EQ(live.display_name, "Stick") << "the SDL device wins";
  EXPECT_EQ(live.vendor_id, 0x044f);
  EXPECT_EQ(live.axes, stored.axes);
  EXPECT_GE(live.calibrated_at, before);
}

}  // namespace
