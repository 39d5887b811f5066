// Binding edits, the hardware layout, the emergency brake, the raw API, the curve presets, the
// virtual accumulators and the crash reports through the command table of the started engine,
// against the fake Train Sim World.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "command_fixture.hpp"
#include "dispatcher/direct_input.hpp"
#include "engine/commands/connection/emergency_brake.hpp"
#include "testing/log_capture.hpp"

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using engine::commands::connection::BrakeRoute;
using engine::commands::connection::EmergencyBrakeOutcome;

constexpr const char* kDevice = "sdl:edits";

// Leaves out output_mode; a test that wants direct writes adds it to the result.
json button_binding(int button, const std::string& target) {
  return {{"source", {{"device", kDevice}, {"button", button}}},
          {"target", target},
          {"mode", {{"type", "momentary"}}}};
}

// Keeps the ids of the profiles a test makes, since the engine is shared between tests and would
// carry them over to the next one.
class BindingCommands : public app_test::CommandTest {
 protected:
  void TearDown() override {
    // The result is dropped on purpose: a profile that is already gone must not fail the test.
    for (const auto& id : made_) (void)call("delete_profile", json{{"id", id}});
    made_.clear();
  }
  // A library profile holding these bindings, deleted after the test.
  std::string make_profile(const std::string& name, json bindings, json controls = json()) {
    // Creating takes only a name; the update then replaces the document with the full one under
    // the id just given. The checks here are EXPECT and not ASSERT, because ASSERT cannot be used
    // in a function that returns a value.
    const std::string id = ok("create_profile", {{"name", name}})["id"];
    json doc = {{"schema_version", 4}, {"name", name}, {"bindings", std::move(bindings)}};
    // The controls key is left out altogether when none are given, rather than stored as null.
    if (!controls.is_null()) doc["controls"] = std::move(controls);
    EXPECT_TRUE(ok("update_profile", {{"id", id}, {"profile", doc}}).is_null());
    made_.push_back(id);
    return id;
  }
  static ojson bindings_of(const std::string& id) {
    return ok("get_profile", {{"id", id}})["bindings"];
  }
  static runtime::Runtime* shared_engine_rt() { return app_test::shared_engine().rt; }
  // A layout whose emergency brake binding writes the "EmergencyBrake" controls directly, made
  // the active hardware layout.
  void direct_brake_layout(const std::string& name = "Direct brake") {
    json binding = button_binding(0, "emergency_brake");
    binding["output_mode"] = "direct";
    // The control's id matches the binding's target, and its endpoint matches the InputIdentifier
    // the fake train's nodes answer with. Those two links lead from the binding to the nodes that
    // get written.
    const std::string id = make_profile(name, json::array({binding}),
                                        json::array({{{"id", "emergency_brake"},
                                                      {"name", "Emergency brake"},
                                                      {"type", "button"},
                                                      {"endpoint", "EmergencyBrake"}}}));
    // A failed ASSERT here leaves only this helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(ok("set_active_hardware_layout", {{"id", id}}).is_null());
  }

  std::vector<std::string> made_;
};

// The binding has a target but neither source nor mode, so the command must answer with an error.
TEST_F(BindingCommands, ABindingThatDoesNotReadIsRefusedByTheTable) {
  const std::string id = make_profile("Unread", json::array());
  EXPECT_NE(error_of("add_binding", json{{"profileId", id}, {"binding", {{"target", "horn"}}}}),
            "");
}

// A hat direction in a binding argument may be its number; the stored profile names it.
TEST_F(BindingCommands, AHatDirectionArgumentMayBeItsNumber) {
  // Builds a hat binding from any JSON form of a direction; the test uses numbers and an object
  // with a single key.
  const auto hat = [](json direction) {
    return json{{"source", {{"device", kDevice}, {"hat", 1}, {"direction", std::move(direction)}}},
                {"target", "horn"},
                {"mode", {{"type", "momentary"}}}};
  };
  const std::string id = make_profile("Hats", json::array({hat(2)}));
  // The answer is the new binding's position, 1 after the one the profile began with, and the
  // update below addresses the binding by it.
  EXPECT_EQ(ok("add_binding", {{"profileId", id}, {"binding", hat(5)}}), 1);
  json replacement = hat(json{{"Center", nullptr}});
  EXPECT_TRUE(ok("update_binding", {{"profileId", id}, {"bindingId", 1}, {"binding", replacement}})
                  .is_null());
  const auto stored = bindings_of(id);
  ASSERT_EQ(stored.size(), 2u);
  // The number 2 is stored as "E". The second binding, added as 5, shows "Center" because the
  // update replaced it whole.
  EXPECT_EQ(stored[0]["source"]["direction"], "E");
  EXPECT_EQ(stored[1]["source"]["direction"], "Center");
  EXPECT_NE(error_of("add_binding", json{{"profileId", id}, {"binding", hat(9)}})
                .find("data did not match any variant of untagged enum BindingSourceKind"),
            std::string::npos);
}

// A running Train Sim World session against the fake game, whose train gets two driver-input
// controls that implement "EmergencyBrake".
class TswCommands : public BindingCommands {
 protected:
  // The order matters: the nodes are in the game before the session starts, so the session can
  // find them when it maps the train, and the game's window appears before the wait for the active
  // state. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    BindingCommands::SetUp();
    // The two maxima differ, so a brake that wrote one control's maximum to both would be noticed.
    driver_input("DriverInput/EB_A", 1.0);
    driver_input("DriverInput/EB_B", 0.8);
    (void)ok("start_game_session", {{"sessionId", app_test::kStockTsw}, {"profileId", nullptr}});
    windows().add({0x77, "UnrealWindow", "Train Sim World 6"});
    ASSERT_TRUE(
        app_test::eventually([&] { return ok("get_active_game_session")["state"] == "active"; },
                             std::chrono::seconds(20)));
    // The direct brake writes to the nodes in this map, so a test begins only once both are there.
    ASSERT_TRUE(
        app_test::eventually([&] { return brake_controls() == 2; }, std::chrono::seconds(20)))
        << "the train's map holds both brake controls";
  }
  // Undoes SetUp on the shared game and windows. Faults go first, so that a write made while the
  // session stops does not meet an error a test left behind; the nodes go after the session that
  // uses them, and the profiles last.
  void TearDown() override {
    game().clear_faults();
    windows().clear();
    (void)call("stop_game_session", json::object());
    game().remove_node("DriverInput/EB_A");
    game().remove_node("DriverInput/EB_B");
    BindingCommands::TearDown();
  }
  // Adds one control as the game would show it: its identifier, its value, the flag that it is
  // being held, and its range. The flag set to true marks the two endpoints the brake writes,
  // InputValue and Interacting; the others are only read.
  static void driver_input(const std::string& node, double max) {
    game().add_endpoint(node,
                        {"Property.InputIdentifier", "EmergencyBrake", std::nullopt, false, {}});
    game().add_endpoint(node, {"InputValue", 0.0, std::nullopt, true, {}});
    game().add_endpoint(node, {"Interacting", 0, std::nullopt, true, {}});
    game().add_endpoint(node, {"Function.GetMinimumInputValue", 0.0, std::nullopt, false, {}});
    game().add_endpoint(node, {"Function.GetMaximumInputValue", max, std::nullopt, false, {}});
  }
  // The brake's controls in the map's order, which is the order their reads completed.
  static std::vector<std::string> brake_nodes() {
    // The lambda captures nothing and takes the map as a parameter, because a coroutine keeps its
    // parameters but not the closure, which is gone once the call's statement ends. The paths are
    // copied out under the read lock, so a rebuild cannot change them halfway.
    auto nodes = shared_engine_rt()
                     ->spawn([](engine::core::AsyncLock<dispatcher::DirectInputMap> map)
                                 -> runtime::Task<std::vector<std::string>> {
                       auto guard = co_await map->lock.read();
                       std::vector<std::string> paths;
                       if (auto it = map->value.find("EmergencyBrake"); it != map->value.end()) {
                         for (const auto& node : it->second) paths.push_back(node.path);
                       }
                       co_return paths;
                     }(engine().direct_input_map))
                     .wait_for(std::chrono::seconds(30));
    // A read that does not finish in time counts as no nodes, so the polling in SetUp simply asks
    // again.
    return nodes ? *nodes : std::vector<std::string>{};
  }
  static std::size_t brake_controls() { return brake_nodes().size(); }
  // Runs the brake directly and not through the command table, whose answer is null, to get at the
  // outcome with its route and counts.
  static EmergencyBrakeOutcome brake() {
    auto got = shared_engine_rt()
                   ->spawn(engine::commands::connection::apply_emergency_brake(engine()))
                   .wait_for(std::chrono::seconds(30));
    return got ? *got : EmergencyBrakeOutcome{};
  }
  // The writes of the brake's controls as they reached the game, in order.
  struct Write {
    std::string path;
    double value = 0.0;
    friend bool operator==(const Write&, const Write&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Write& w) {
      return o << w.path << "=" << w.value;
    }
  };
  static std::vector<Write> brake_writes() {
    std::vector<Write> out;
    // The log holds every request the game received, including those answered with an injected
    // error, which lets a test count failed attempts. Requests from before the last
    // clear_requests() are gone.
    for (const auto& r : game().requests()) {
      if (r.method == "PATCH" && r.path.starts_with("/set/DriverInput/EB_")) {
        // Floats go out widened to doubles: 0.8f reads back as 0.800000011920929.
        const double v = std::stod(r.query_value("Value").value_or("nan"));
        // Dropping the 5 characters of "/set/" leaves "DriverInput/EB_A.InputValue". A request
        // without a Value becomes NaN, which equals nothing and so fails any comparison.
        out.push_back({r.path.substr(5), static_cast<double>(static_cast<float>(v))});
      }
    }
    return out;
  }
  // Widens an expected value the same way the writes are read, so that 0.8f compares equal
  // exactly.
  static double f(float v) { return static_cast<double>(v); }
};

TEST_F(TswCommands, TheEmergencyBrakeHoldsEachControlAtItsOwnMaximum) {
  direct_brake_layout();
  // Cleared after the layout is active, so only what follows the trigger is looked at.
  game().clear_requests();
  EXPECT_TRUE(ok("trigger_emergency_brake").is_null());
  // One control after the other (in the map's order, which a rebuild may change), each held,
  // then at its own maximum. A rebuild of the train's map may let go of every control at any
  // time; its writes of 0 are not the brake's.
  auto writes = brake_writes();
  std::erase_if(writes,
                [](const Write& w) { return w.path.ends_with(".Interacting") && w.value == 0.0; });
  // Two controls with two writes each, Interacting before InputValue; the loop below steps through
  // them in pairs.
  ASSERT_EQ(writes.size(), 4u) << ::testing::PrintToString(writes);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < writes.size(); i += 2) {
    // Cuts the endpoint off at the last dot: "DriverInput/EB_A.Interacting" gives
    // "DriverInput/EB_A".
    const std::string node = writes[i].path.substr(0, writes[i].path.rfind('.'));
    seen.insert(node);
    EXPECT_EQ(writes[i], (Write{node + ".Interacting", 1.0}));
    EXPECT_EQ(writes[i + 1], (Write{node + ".InputValue", node.ends_with("EB_A") ? 1.0 : f(0.8f)}));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"DriverInput/EB_A", "DriverInput/EB_B"}));

  // Again: each control's value goes out again. (Whether ".Interacting" goes too depends on
  // whether a rebuild of the train's map let go of the control meanwhile.)
  game().clear_requests();
  EXPECT_EQ(brake(),
            (EmergencyBrakeOutcome{BrakeRoute::Direct, "", "EmergencyBrake", 2, std::nullopt}));
  std::vector<Write> values;
  // Collected control by control, so the result does not depend on the map's order, while a
  // missing or repeated value would still show.
  for (const auto* node : {"DriverInput/EB_A", "DriverInput/EB_B"}) {
    for (const auto& w : brake_writes()) {
      if (w.path == std::string(node) + ".InputValue") values.push_back(w);
    }
  }
  EXPECT_EQ(values, (std::vector<Write>{{"DriverInput/EB_A.InputValue", 1.0},
                                        {"DriverInput/EB_B.InputValue", f(0.8f)}}))
      << "each control's own maximum";
}

TEST_F(TswCommands, TheEmergencyBrakeTakesTheKeysWhenEveryWriteFails) {
  direct_brake_layout();
  // Only PATCH fails, so the game's reads go on working and the brake still has its mapped
  // controls to try.
  game().add_fault(fake_tsw::Fault::answer("/set/DriverInput/EB_", 500).only("PATCH"));
  game().clear_requests();
  testing_support::LogCapture log;
  EXPECT_EQ(brake(),
            (EmergencyBrakeOutcome{BrakeRoute::Keyboard, "emergency_brake", "EmergencyBrake", 0,
                                   dispatcher::DispatchRoute::Keyboard}));
  std::size_t input_writes = 0;
  for (const auto& w : brake_writes()) input_writes += w.path.ends_with(".InputValue");
  // One failed write does not end the attempt: the second control is tried as well before the keys
  // take over.
  EXPECT_EQ(input_writes, 2u) << "every control was tried";
  EXPECT_TRUE(log.contains("mapped emergency brake endpoint wrote no control"));
  EXPECT_TRUE(log.contains("ETCS intervention triggered mapped emergency brake keyboard action"));
}

TEST_F(BindingCommands, WithoutASessionTheBrakeTakesTheKeys) {
  direct_brake_layout("Direct brake offline");
  // Run by hand here, as the brake() helper belongs to the fixture with a running session.
  auto got = shared_engine_rt()
                 ->spawn(engine::commands::connection::apply_emergency_brake(engine()))
                 .wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(got);
  // Without a session no key sender serves the action, and the outcome says so.
  EXPECT_EQ(*got, (EmergencyBrakeOutcome{BrakeRoute::Keyboard, "emergency_brake", "EmergencyBrake",
                                         0, dispatcher::DispatchRoute::NoKeySender}));
}

}  // namespace

namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

class OutputCommands : public app_test::CommandTest {};

TEST_F(OutputCommands, CrashReportsListAndDiscard) {
  const auto folder = engine().crash_reports_dir;
  std::filesystem::create_directories(folder);
  // The stream is a temporary, closed at the end of its statement, so the report is on disk before
  // the listing reads it.
  std::ofstream(folder / "older.json")
      << R"({"id": "older", "timestamp": "2026-01-01T00:00:00+00:00", "summary": "s1", "message": "m"})";
  // The file name differs from the id inside, so the listing has to take the id from the content,
  // and discarding "newer" has to find this file.
  std::ofstream(folder / "moved.json")
      << R"({"id": "newer", "timestamp": "2026-01-02T00:00:00+00:00", "summary": "s2", "message": "m"})";
  // The newest report comes first and the message is left out. Comparing the dumped text also
  // fixes the order of the keys.
  EXPECT_EQ(
      ok("list_pending_crash_reports").dump(),
      R"([{"id":"newer","timestamp":"2026-01-02T00:00:00+00:00","summary":"s2"},{"id":"older","timestamp":"2026-01-01T00:00:00+00:00","summary":"s1"}])");
  EXPECT_TRUE(ok("discard_crash_report", {{"id", "newer"}}).is_null());
  EXPECT_TRUE(ok("discard_crash_report", {{"id", "older"}}).is_null());
  // An id that no report carries, even one shaped like a path, is answered with null like the
  // others.
  EXPECT_TRUE(ok("discard_crash_report", {{"id", "../older"}}).is_null());
  EXPECT_EQ(ok("list_pending_crash_reports"), ojson::array());

  std::filesystem::remove_all(folder);
  EXPECT_EQ(ok("list_pending_crash_reports"), ojson::array()) << "no folder, no failure";
  EXPECT_FALSE(std::filesystem::exists(folder)) << "listing creates nothing";
}

TEST_F(OutputCommands, KeyboardActionRowsHaveTheirKeysInOrder) {
  const auto actions = ok("get_keyboard_action_list");
  ASSERT_FALSE(actions.empty());
  std::vector<std::string> keys;
  // The answer is ordered JSON, which keeps the keys as they were written; plain nlohmann::json
  // would sort them by name and hide the order under test.
  for (const auto& [k, v] : actions[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "group", "kind", "primary_key",
                                            "modifier_keys"}));
}

}  // namespace
