// The mapper refresh for session game profiles: their target index, their keyboard outputs,
// the reading of their free-form bindings, and the refresh itself.
#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/mapper_refresh.hpp"
#include "input_keyboard/action_map.hpp"
#include "mapper/mapper.hpp"

namespace engine::bridge_tasks {
namespace {

namespace am = input_keyboard::action_map;
using game_sessions::GameProfileControl;
using game_sessions::GameProfileControlType;
using input_keyboard::KeyCode;

// A control built without a key keeps `c.key` unset, which is how the tests get a button with no
// chord. A given key is paired with ShiftLeft, so a test can tell whether modifiers survive the
// conversion.
GameProfileControl button(std::string id, std::optional<KeyCode> key) {
  GameProfileControl c;
  c.id = std::move(id);
  if (key) c.key = game_sessions::KeyChord{{KeyCode::ShiftLeft}, *key};
  return c;
}

// The side targets `throttle_up` and `throttle_down` differ from names derived from the id, such
// as `power_increase`, so a lookup that mixes the two up shows. Without keys the control is still
// an axis but has no chords.
GameProfileControl axis(std::string id, bool with_keys) {
  GameProfileControl c;
  c.id = std::move(id);
  c.control_type = GameProfileControlType::Axis;
  if (with_keys) {
    game_sessions::AxisKeys keys;
    keys.increase = {{}, KeyCode::KeyA};
    keys.decrease = {{}, KeyCode::KeyD};
    keys.increase_target = "throttle_up";
    keys.decrease_target = "throttle_down";
    keys.step_size = 0.25f;
    c.keys = keys;
  }
  return c;
}

// Leaving out `bindings` gives a JSON null, which reads as an empty list of bindings rather than
// as an error.
game_sessions::GameProfile profile_with(std::vector<GameProfileControl> controls,
                                        nlohmann::json bindings = nullptr) {
  game_sessions::GameProfile p;
  p.controls = std::move(controls);
  p.bindings = std::move(bindings);
  return p;
}

TEST(SessionProfileIndex, ControlsNameThemselvesAndAxisSidesResolveToTheirTargets) {
  // The button adds one entry and the axis five: its own id, its two side targets under their own
  // names, and the two derived names. `power_increase` therefore leads to `throttle_up`, the name
  // the profile declares for that side.
  const auto index =
      build_target_index(profile_with({button("horn", KeyCode::KeyH), axis("power", true)}));
  const std::map<std::string, std::string> expected = {{"horn", "horn"},
                                                       {"power", "power"},
                                                       {"throttle_up", "throttle_up"},
                                                       {"throttle_down", "throttle_down"},
                                                       {"power_increase", "throttle_up"},
                                                       {"power_decrease", "throttle_down"}};
  // Copying into an ordered map lets the comparison ignore the order in which the index yields its
  // entries.
  const std::map<std::string, std::string> built(index.begin(), index.end());
  EXPECT_EQ(built, expected);
}

TEST(SessionProfileKeys, ButtonsAndAxesBecomeKeyOutputs) {
  auto map = game_profile_keyboard_outputs(
      profile_with({button("horn", KeyCode::KeyH), axis("power", true)}));
  ASSERT_TRUE(map) << map.error();
  // The four outputs are `horn`, `power`, `throttle_up` and `throttle_down`. The derived names
  // `power_increase` and `power_decrease` are in the target index but get no output of their own.
  ASSERT_EQ(map->size(), 4u);
  // `std::get` throws when the variant holds another alternative, so these reads also check which
  // kind of action each control became.
  const auto& horn = std::get<am::KeyAction>(map->at("horn"));
  EXPECT_EQ(horn.chord.code, KeyCode::KeyH);
  EXPECT_EQ(horn.chord.modifiers, (input_keyboard::ModifierList{KeyCode::ShiftLeft}));
  // The helper sets neither behavior nor repeat values, so Tap, 750 ms and 8 Hz are what a control
  // gets when its profile leaves them out.
  EXPECT_EQ(horn.behavior, input_keyboard::KeyboardButtonBehavior::Tap);
  EXPECT_EQ(horn.repeat_delay_ms, 750u);
  EXPECT_EQ(horn.repeat_rate_hz, 8.0f);
  const auto& power = std::get<am::AxisAction>(map->at("power"));
  EXPECT_EQ(power.increase_output, "throttle_up");
  EXPECT_EQ(power.decrease.chord.code, KeyCode::KeyD);
  EXPECT_EQ(power.step_size, 0.25f);
  const auto& up = std::get<am::KeyAction>(map->at("throttle_up"));
  // The sides of an axis become Repeat keys, unlike the button above, which is a Tap.
  EXPECT_EQ(up.behavior, input_keyboard::KeyboardButtonBehavior::Repeat);
  EXPECT_EQ(up.chord.code, KeyCode::KeyA);
}

TEST(SessionProfileKeys, AControlWithoutChordsFailsTheWholeMap) {
  struct Case {
    GameProfileControl control;
    const char* error;
  };
  const Case cases[] = {
      {button("bell", std::nullopt), "button control 'bell' has no keyboard chord"},
      {axis("brake", false), "axis control 'brake' has no keyboard chords"},
  };
  for (const auto& c : cases) {
    // A valid horn stands before the faulty control in each case, so the error shows that no
    // partial map is returned for the controls that could be converted.
    auto map =
        game_profile_keyboard_outputs(profile_with({button("horn", KeyCode::KeyH), c.control}));
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), c.error);
  }
  // A profile without controls is no failure: the result holds a value, and that value is an empty
  // map.
  EXPECT_TRUE(game_profile_keyboard_outputs(profile_with({}))->empty());
}

TEST(SessionProfileBindings, FreeFormBindingsReadAsAListOrNothing) {
  const nlohmann::json one = nlohmann::json::parse(
      R"([{"source": {"device": "d", "axis": 0}, "target": "power",
           "mode": {"type": "spring_mode", "activation_threshold": 0.5}}])");
  struct Case {
    const char* name;
    nlohmann::json bindings;
    std::optional<std::size_t> count;  // none: a read error
  };
  // A missing list and a broken one are kept apart. Null, text, numbers and an object without
  // `bindings` count as zero bindings, while a `bindings` member of the wrong type or an element
  // that does not parse is an error.
  const Case cases[] = {
      {"array", one, 1},
      {"object with bindings", nlohmann::json{{"bindings", one}}, 1},
      {"object without bindings", nlohmann::json::object(), 0},
      {"null", nullptr, 0},
      {"text", "bindings", 0},
      {"number", 3, 0},
      {"bindings member is a text", nlohmann::json{{"bindings", "x"}}, std::nullopt},
      {"malformed element", nlohmann::json::array({nlohmann::json{{"target", 4}}}), std::nullopt},
  };
  const auto profile_controls = std::vector<GameProfileControl>{axis("power", true)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = convert_game_profile_bindings(profile_with(profile_controls, c.bindings),
                                              am::ensure_loaded());
    ASSERT_EQ(read.has_value(), c.count.has_value()) << (read ? "" : read.error());
    if (!c.count) {
      EXPECT_FALSE(read.error().empty());
      // The error cases stop here, because `read` holds no list to look into below.
      continue;
    }
    ASSERT_EQ(read->size(), *c.count);
    if (*c.count == 1) {
      // A spring on an axis control presses that control's own targets.
      const auto& spring = std::get<mapper::mode::compiled::SpringMode>((*read)[0].mode);
      // The JSON names only `power`; the keys come from the control's AxisKeys, so the reading
      // needs the profile's controls as well as its bindings.
      EXPECT_EQ(spring.increase_key, "throttle_up");
      EXPECT_EQ(spring.decrease_key, "throttle_down");
    }
  }
}

TEST(SessionProfileRefresh, UnreadableBindingsOrMissingChordsChangeNothing) {
  auto rt = runtime::Runtime::create(2).value();
  auto dispatcher = dispatcher::Dispatcher::create(*rt);
  auto mapper = engine::core::make_async_mutex<mapper::Mapper>(
      mapper::profile::CompiledBindingSet{}, nullptr);
  // Taken before the first refresh, this is what the dispatcher must still return after both
  // failed ones.
  const auto before = dispatcher->keyboard_output_map();

  auto bad = rt->spawn(refresh_mapper_for_profile(mapper, dispatcher,
                                                  profile_with({button("horn", KeyCode::KeyH)},
                                                               nlohmann::json{{"bindings", "x"}})))
                 .wait_for(std::chrono::seconds(10));
  // There are two layers: the outer value says the task ended within ten seconds, the inner one
  // whether the refresh succeeded. Only the second may be false here.
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
  EXPECT_EQ(dispatcher->keyboard_output_map(), before);

  // The horn's binding resolves; the bell's missing chord fails the refresh before the swap.
  const auto horn_binding = nlohmann::json::parse(
      R"([{"source": {"device": "d", "button": 0}, "target": "horn", "mode": {"type": "momentary"}}])");
  auto chordless =
      rt->spawn(refresh_mapper_for_profile(
                    mapper, dispatcher,
                    profile_with({button("horn", KeyCode::KeyH), button("bell", std::nullopt)},
                                 horn_binding)))
          .wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(chordless);
  EXPECT_EQ(chordless->error(), "button control 'bell' has no keyboard chord");
  EXPECT_EQ(dispatcher->keyboard_output_map(), before);
  // The lambda captures nothing and takes the mapper as a parameter. A coroutine copies its
  // parameters into its frame but not its closure, and this closure is a temporary that is gone
  // before the task has to finish.
  auto installed =
      rt->spawn([](engine::core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::size_t> {
          auto guard = co_await m->mutex.lock();
          co_return m->value.bindings().size();
        }(mapper))
          .wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, 0u) << "the mapper keeps its old, empty set";

  // This runs last on the same mapper and dispatcher, which shows that the failed attempts did not
  // block later ones. The profile has null bindings, yet its horn still becomes a keyboard output.
  auto good = rt->spawn(refresh_mapper_for_profile(mapper, dispatcher,
                                                   profile_with({button("horn", KeyCode::KeyH)})))
                  .wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(good && *good);
  EXPECT_TRUE(dispatcher->keyboard_output_map()->contains("horn"));
  EXPECT_EQ(dispatcher->keyboard_output_map()->size(), 1u);
}

TEST(EmergencyBrake, BuiltInTargetIsTheCatalogControl) {
  EXPECT_EQ(emergency_brake_target(),
            (EmergencyBrakeTarget{"emergency_brake", "EmergencyBrake", false}));
}

}  // namespace
}  // namespace engine::bridge_tasks
