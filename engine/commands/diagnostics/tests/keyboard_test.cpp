// The keyboard action list: which entries make rows, their names and labels, and their order.
#include "engine/commands/diagnostics/keyboard.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dispatcher/dispatcher.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "input_keyboard/key_codes.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::diagnostics {
namespace {

namespace am = input_keyboard::action_map;

// The two split targets, one nested inside the other, show that the lookup descends through more
// than one level of the catalog. "cab_light", "__two__words_" and "x" are not in it, so their
// names are built from the id: underscores part the words, empty parts vanish and each word gets a
// capital, which turns "__two__words_" into "Two Words".
TEST(KeyboardActionList, NamesComeFromTheCatalogOrTheId) {
  const auto catalog = am::parse_control_catalog(R"({"schema_version": 1, "tabs": [
    {"id": "t", "name": "T", "groups": [{"id": "g", "name": "G", "default_open": true, "controls": [
      {"id": "power", "name": "Power handle", "kind": "axis", "key_hint": "",
       "split_targets": [{"id": "power_up", "name": "Power up", "kind": "button", "key_hint": "A",
                          "split_targets": [{"id": "deep", "name": "Deep", "kind": "button",
                                             "key_hint": "B"}]}]},
      {"id": "horn", "name": "Horn", "kind": "button", "key_hint": "Space"}]}]}]})");
  // Fatal, because the loop below dereferences the catalog.
  ASSERT_TRUE(catalog) << catalog.error().detail;
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"horn", "Horn"}, {"power", "Power handle"},  {"power_up", "Power up"},
               {"deep", "Deep"}, {"cab_light", "Cab Light"}, {"__two__words_", "Two Words"},
               {"x", "X"}};
  for (const auto& c : cases) EXPECT_EQ(action_display_name(*catalog, c.id), c.name) << c.id;
}

TEST(KeyboardActionList, KeyActionsSortedByNameWithLabelsOfTheLayout) {
  const auto& catalog = am::control_catalog();
  const auto map = am::action_map_global(catalog);
  for (bool german : {false, true}) {
    const auto rows = nlohmann::json::parse(keyboard_action_list_json(map, catalog, german));
    std::size_t keys = 0;
    // The test adds 1 for a key entry and 0 for an axis entry, so the sum is the number of rows
    // expected.
    for (const auto& [id, entry] : map) keys += std::holds_alternative<am::KeyAction>(entry);
    ASSERT_EQ(rows.size(), keys) << "axis entries make no row";
    // Starting at 1 gives each row a predecessor. Equal names may stand side by side, and
    // std::string compares by byte, so a capital sorts before a small letter.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_LE(rows.at(i - 1).at("display_name").get<std::string>(),
                rows.at(i).at("display_name").get<std::string>());
    }
    for (const auto& row : rows) {
      EXPECT_EQ(row.at("group"), "Controls");
      const std::string kind = row.at("kind");
      EXPECT_TRUE(kind == "TapKey" || kind == "HoldKey" || kind == "RepeatKey") << kind;
      // The label check below looks ids up with at(), which throws on an id that the map does not
      // hold.
      ASSERT_TRUE(map.contains(row.at("id").get<std::string>()));
    }
  }
  // Each label is the key's name for the layout asked for.
  const auto de = nlohmann::json::parse(keyboard_action_list_json(map, catalog, true));
  for (const auto& row : de) {
    // std::get throws if the row came from an axis entry, so this line also depends on such
    // entries making no row.
    const auto& key = std::get<am::KeyAction>(map.at(row.at("id").get<std::string>()));
    EXPECT_EQ(row.at("primary_key"), input_keyboard::key_display_name(key.chord.code, true));
    // The sizes must agree before the loop, since at(i++) throws once the chord has more modifiers
    // than the row.
    ASSERT_EQ(row.at("modifier_keys").size(), key.chord.modifiers.size());
    std::size_t i = 0;
    for (auto code : key.chord.modifiers) {
      EXPECT_EQ(row.at("modifier_keys").at(i++), input_keyboard::key_display_name(code, true));
    }
  }
}

// The sender in force follows the dispatcher's target: the focused-window sender only while a
// Train Sim World session sends keys by SendInput, the sender of the setting otherwise.
TEST(KeyboardOutputHealth, FollowsTheTargetsSender) {
  // The dispatcher is built on *rt, so rt is declared first and thereby destroyed last.
  auto rt = runtime::Runtime::create(1).value();
  auto d = dispatcher::Dispatcher::create(*rt);
  EXPECT_FALSE(keyboard_sender_in_force(*d)) << "no sender, no record";

  auto injector = std::make_shared<platform::fake::FakeKeyInjector>();
  // The test keeps its own pointer to the window it gives the sender, so a handle stored later
  // shows up in the health record without setting the senders again.
  auto window = std::make_shared<input_keyboard::sender::TrackedWindow>();
  d->with_key_senders(std::make_shared<const input_keyboard::sender::KeySender>(
                          input_keyboard::sender::KeySender{injector, window}),
                      std::make_shared<const am::KeyboardActionMap>());
  // Reads the sender afresh on each call, so a change of target or window takes effect. With no
  // sender it records a failure and returns null JSON instead of dereferencing nothing.
  auto health = [&] {
    auto sender = keyboard_sender_in_force(*d);
    EXPECT_TRUE(sender);
    return sender ? input_keyboard::sender::to_json(
                        input_keyboard::sender::keyboard_output_health(*sender))
                  : nlohmann::ordered_json();
  };
  using dispatcher::OutputTarget;
  // No window handle has been stored yet, so each of these targets reports the posting sender as
  // waiting.
  for (auto target : {OutputTarget::None, OutputTarget::Tsw6PostMessage,
                      OutputTarget::CustomSendInput, OutputTarget::TscRailDriverDll}) {
    d->set_output_target(target);
    const auto h = health();
    EXPECT_EQ(h.at("backend_id"), "fake_post_message") << dispatcher::output_target_name(target);
    EXPECT_EQ(h.at("status"), "waiting_for_window");
    EXPECT_TRUE(h.at("current_window_handle").is_null());
  }
  // The target is still the last one of the loop. Storing a handle is enough to move the status
  // from waiting to ready.
  window->exchange(0x99);
  EXPECT_EQ(health()["current_window_handle"], 0x99);
  EXPECT_EQ(health()["status"], "ready");

  // The tracked window still holds 0x99, yet the handle is null here: the focused sender does not
  // report the tracked window.
  d->set_output_target(OutputTarget::Tsw6SendInput);
  const auto focused = health();
  EXPECT_EQ(focused.at("backend_id"), "fake_send_input");
  EXPECT_EQ(focused.at("platform"), "fake");
  EXPECT_EQ(focused.at("capabilities").at("focus_required"), true);
  EXPECT_TRUE(focused.at("current_window_handle").is_null());
}

}  // namespace
}  // namespace engine::commands::diagnostics
