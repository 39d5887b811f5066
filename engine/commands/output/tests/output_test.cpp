// The output commands on a started engine: curve previews, the curve presets and their file,
// the virtual accumulators, and the live weather switch and status.
#include "engine/commands/output/output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/events.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/live_devices/devices.hpp"
#include "engine/tests/command_engine.hpp"
#include "mapper/curve_presets.hpp"

namespace engine::commands::output {
namespace {

using engine_test::argument;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Commands are called as plain functions through ok, error_of or call, while the helpers reach the
// engine's shared state directly inside runtime tasks, under the lock that belongs to it. That
// lets a test set up a state no command can produce, or look behind a command's answer.
class OutputCommands : public engine_test::CommandEngineTest {
 protected:
  OutputCommandParts parts() const { return engine(); }

  static profiles::CurveDef curve(const json& def) { return argument<profiles::CurveDef>(def); }
  std::string save(const std::string& name, const json& def) const {
    return ok(save_curve_preset(engine(), name, curve(def)));
  }
  common::Uuid id_of(const std::string& text) const { return common::Uuid::parse(text).value(); }
  // Creates the entry if the binding has none, as operator[] does. The initial value is the one a
  // later reset goes back to, so a test gives both.
  void set_accumulator(std::uint32_t binding, float value, float initial) const {
    on_runtime([&, p = parts()]() -> runtime::Task<bool> {
      auto guard = co_await p.virtual_accumulators->mutex.lock();
      auto& entry = p.virtual_accumulators->value.entries[binding];
      entry.value = value;
      entry.initial_value = initial;
      co_return true;
    });
  }
  core::LiveWeatherStatus weather_status() const {
    // The task writes to this local by reference, so the helper relies on on_runtime returning
    // only after the task has finished.
    core::LiveWeatherStatus copy;
    on_runtime([&, p = parts()]() -> runtime::Task<bool> {
      auto guard = co_await p.live_weather->lock.read();
      copy = p.live_weather->value;
      co_return true;
    });
    return copy;
  }
  // Flips only the value in memory, under the write lock: settings.json, the stored weather status
  // and the event bus are left alone. A status test can so change the switch without the side
  // effects of the command.
  void set_weather_enabled_in_memory(bool enabled) const {
    on_runtime([&, p = parts()]() -> runtime::Task<bool> {
      auto guard = co_await p.settings->lock.write();
      p.settings->value.live_weather.enabled = enabled;
      co_return true;
    });
  }
  bool weather_enabled_in_memory() const {
    bool enabled = false;
    on_runtime([&, p = parts()]() -> runtime::Task<bool> {
      auto guard = co_await p.settings->lock.read();
      enabled = p.settings->value.live_weather.enabled;
      co_return true;
    });
    return enabled;
  }
};

TEST_F(OutputCommands, CurvePreviewsAndPresets) {
  // The input is clamped to 0..1, so linear gives 0 at -0.5 and 1 at 7. An exponent gives x^k:
  // 0.5^2 = 0.25, while 0^-1 is not finite and becomes null. Samples are spread evenly: with
  // seven, x = 0.5 falls on index 3. One sample is a constant, none means linear. Points p1 and p2
  // shape a cubic Bezier from (0,0) to (1,1), solved for x first: x = 0.25 is met near t = 0.36,
  // where y is about 0.45. With both k and points, k wins.
  struct Case {
    json def;
    float x;
    std::optional<double> y;  // none: null
    double tolerance = 1e-6;
  } cases[] = {
      {"linear", -0.5f, 0.0},
      {"linear", 0.3f, 0.3},
      {"linear", 7, 1.0},
      {{{"k", 2}}, 0.5f, 0.25},
      {{{"k", -1}}, 0, std::nullopt},
      {{{"samples", {0, 1}}}, 0.25f, 0.25},
      {{{"samples", {0.0, 0.15, 0.32, 0.5, 0.68, 0.85, 1.0}}}, 0.5f, 0.5},
      {{{"samples", {0.4}}}, 0.9f, 0.4},
      {{{"samples", json::array()}}, 0.3f, 0.3},
      {{{"p1", {0, 0}}, {"p2", {1, 1}}}, 0.37f, 0.37, 1e-5},
      {{{"p1", {0.15, 0.35}}, {"p2", {0.55, 1.0}}}, 0.25f, 0.4505, 1e-4},
      {{{"p1", {0.15, 0.35}}, {"p2", {0.55, 1.0}}}, 0.5f, 0.7519, 1e-4},
      {{{"k", 2}, {"p1", {0, 0}}, {"p2", {1, 1}}}, 0.5f, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def.dump() + " at " + std::to_string(c.x));
    auto y = ok(preview_curve(engine(), curve(c.def), c.x));
    if (!c.y) {
      EXPECT_TRUE(y.is_null()) << y.dump();
    } else {
      // Fatal, because get<double>() on a value that is not a number would throw.
      ASSERT_TRUE(y.is_number()) << y.dump();
      EXPECT_NEAR(y.get<double>(), *c.y, c.tolerance);
    }
  }

  auto listed = ok(list_curve_presets(engine()));
  ASSERT_GE(listed.size(), 5u);
  const auto built_in = listed[0];
  EXPECT_EQ(built_in.at("built_in"), true);
  std::vector<std::string> keys;
  // The order of the keys is checked as well as their names, so the answer must keep insertion
  // order; sorted keys would put "built_in" first.
  for (const auto& [k, v] : built_in.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_at", "def", "built_in"}));
  EXPECT_EQ(error_of(delete_curve_preset(engine(), id_of(built_in.at("id")))),
            "cannot delete a built-in preset");

  const std::string saved = save("To delete", {{"k", 3}});
  const auto with_it = ok(list_curve_presets(engine()));
  // Saved presets follow the built-in ones, so the newest is at the back.
  EXPECT_EQ(with_it.back().at("id"), saved);
  // The integer 3 comes back as 3.0, since the exponent is held as a floating-point number.
  EXPECT_EQ(with_it.back().at("def").dump(), R"({"k":3.0})");
  EXPECT_EQ(with_it.back().at("built_in"), false);

  // A presets file that cannot be written fails the deletion and keeps the preset.
  const auto file = parts().curve_presets->value.path();
  // Moved aside, not removed, so that the real contents can return for the deletion that has to
  // succeed below.
  const auto aside = file.string() + ".aside";
  std::filesystem::rename(file, aside);
  // A folder with something in it now stands at the file's path, so the path can neither be opened
  // for writing nor be replaced by renaming a file onto it.
  std::filesystem::create_directories(file / "blocked");
  EXPECT_NE(error_of(delete_curve_preset(engine(), id_of(saved))), "");
  EXPECT_EQ(ok(list_curve_presets(engine())).back()["id"], saved) << "still listed";
  // The folder has to go before the rename, which could not put a file in its place.
  std::filesystem::remove_all(file);
  std::filesystem::rename(aside, file);

  EXPECT_TRUE(ok(delete_curve_preset(engine(), id_of(saved))).is_null());
  // Deleting an unknown id is an error, not a silent success.
  EXPECT_EQ(error_of(delete_curve_preset(engine(), id_of(saved))), "preset not found");
  EXPECT_EQ(ok(list_curve_presets(engine())).size(), listed.size());
}

TEST_F(OutputCommands, CurvePresetsAreSavedByName) {
  // Finds each preset with this name in list order, the built-in one included, which is why the
  // checks below expect two entries with the user's at index 1.
  auto user_presets = [&](const std::string& name) {
    std::vector<mapper::CurvePreset> found;
    on_runtime([&, p = parts()]() -> runtime::Task<bool> {
      auto guard = co_await p.curve_presets->lock.read();
      for (auto& preset : p.curve_presets->value.list())
        if (preset.name == name) found.push_back(std::move(preset));
      co_return true;
    });
    return found;
  };
  const std::string first = save("Soft Start", "linear");
  EXPECT_TRUE(common::Uuid::parse(first));
  auto both = user_presets("Soft Start");
  ASSERT_EQ(both.size(), 2u) << "beside the built-in one";
  EXPECT_TRUE(both[0].built_in);
  EXPECT_FALSE(both[1].built_in);

  // Saving under a name the user has already used replaces that preset and gives it a new id, so
  // the id from the first save is no longer listed. The built-in preset of the same name is left
  // in place, and the count stays at two.
  const std::string second = save("Soft Start", {{"k", 2.0}});
  auto replaced = user_presets("Soft Start");
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_EQ(replaced[1].id.to_string(), second);
  EXPECT_NE(second, first);

  // A file that cannot be written fails the command and keeps nothing in memory.
  const auto file = parts().curve_presets->value.path();
  // The file must go first, as a folder cannot be created where a regular file stands. The path
  // stays blocked afterwards, so a further save in this test would fail too.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "x");
  EXPECT_NE(error_of(save_curve_preset(engine(), "Lost", curve("linear"))), "");
  EXPECT_TRUE(user_presets("Lost").empty());
}

TEST_F(OutputCommands, VirtualAccumulatorsReadAndReset) {
  EXPECT_TRUE(ok(get_virtual_accumulator(engine(), 4711)).is_null());
  // 0.75 and 0.25 are exact in 32-bit floats, so the answers can be compared with == against
  // doubles.
  set_accumulator(4712, 0.75f, 0.25f);
  EXPECT_EQ(ok(get_virtual_accumulator(engine(), 4712)), 0.75);
  ASSERT_TRUE(ok(reset_virtual_accumulator(engine(), 4712)).is_null());
  EXPECT_EQ(ok(get_virtual_accumulator(engine(), 4712)), 0.25);
  // JSON has no NaN, so such a value is answered as null, just like a binding without an entry.
  set_accumulator(4712, std::numeric_limits<float>::quiet_NaN(), 0.0f);
  EXPECT_TRUE(ok(get_virtual_accumulator(engine(), 4712)).is_null());
}

TEST_F(OutputCommands, VirtualAccumulatorsGoBackToTheirResetValue) {
  set_accumulator(31, 0.7f, 0.25f);
  EXPECT_TRUE(ok(reset_virtual_accumulator(engine(), 31)).is_null());
  EXPECT_TRUE(ok(reset_virtual_accumulator(engine(), 32)).is_null()) << "none there";
  on_runtime([p = parts()]() -> runtime::Task<bool> {
    // Looks at the entries themselves, because the read command answers null both for a missing
    // entry and for a NaN. Resetting binding 32 must succeed without creating an entry.
    auto guard = co_await p.virtual_accumulators->mutex.lock();
    EXPECT_FLOAT_EQ(p.virtual_accumulators->value.entries.at(31).value, 0.25f);
    EXPECT_FALSE(p.virtual_accumulators->value.entries.contains(32));
    co_return true;
  });
}

TEST_F(OutputCommands, TheLiveWeatherSwitchSavesAndBringsTheStatusAlong) {
  const auto file = config() / "settings.json";
  // Reads the file anew on each call, and the stream is closed on return, before the file is
  // renamed further down.
  auto on_disk = [&] {
    std::ifstream in(file);
    return json::parse(in)["live_weather"]["enabled"].get<bool>();
  };
  // Starts from a failed state with an error and a half-done transition, so that the checks show
  // which fields the switch clears and which it keeps.
  on_runtime([p = parts()]() -> runtime::Task<bool> {
    auto guard = co_await p.live_weather->lock.write();
    auto& s = p.live_weather->value;
    s.state = core::LiveWeatherState::Error;
    s.last_error = "forecast service down";
    s.transition_progress = 0.5f;
    co_return true;
  });

  auto log = bus();
  EXPECT_TRUE(ok(set_live_weather_enabled(engine(), true)).is_null());
  EXPECT_TRUE(weather_enabled_in_memory());
  EXPECT_TRUE(on_disk());
  auto on = weather_status();
  EXPECT_TRUE(on.enabled);
  // The switch is on, yet the state reads Disabled until a session runs; the enabled flag and the
  // message tell this apart from being switched off.
  EXPECT_EQ(on.state, core::LiveWeatherState::Disabled) << "no session runs";
  EXPECT_EQ(on.message, "Live weather will start with the next TSW session");
  EXPECT_FALSE(on.last_error);
  EXPECT_EQ(on.transition_progress, 0.5f) << "kept while enabled";
  const auto announced = log.published<core::events::SettingsChanged>();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_TRUE(announced[0].settings->live_weather.enabled);

  EXPECT_TRUE(ok(set_live_weather_enabled(engine(), false)).is_null());
  auto off = weather_status();
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.message, "Live weather is disabled");
  // Switching off drops the transition progress that switching on had kept.
  EXPECT_FALSE(off.transition_progress);
  EXPECT_FALSE(on_disk());

  // A save that fails changes nothing: a folder stands where the file is renamed to.
  std::filesystem::rename(file, file.string() + ".kept");
  std::filesystem::create_directories(file / "x");
  // A fresh log, so that the events of the earlier successful switches do not count here.
  auto quiet = bus();
  EXPECT_FALSE(error_of(set_live_weather_enabled(engine(), true)).empty());
  EXPECT_FALSE(weather_enabled_in_memory());
  EXPECT_EQ(weather_status().message, "Live weather is disabled");
  EXPECT_TRUE(quiet.published<core::events::SettingsChanged>().empty());
}

TEST_F(OutputCommands, LiveWeatherStatusFollowsTheSettingsAndTheSession) {
  on_runtime([p = parts()]() -> runtime::Task<bool> {
    auto guard = co_await p.live_weather->lock.write();
    auto& s = p.live_weather->value;
    s.state = core::LiveWeatherState::Live;
    s.message = "Live weather applied";
    co_return true;
  });
  set_weather_enabled_in_memory(false);
  auto off = ok(get_live_weather_status(engine()));
  std::vector<std::string> keys;
  for (auto it = off.begin(); it != off.end(); ++it) keys.push_back(it.key());
  // Fields without a value are still written, as null, so the page can rely on this set of keys
  // and their order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"enabled", "state", "message", "last_attempt_at",
                                      "next_retry_at", "last_poll_at", "last_lat", "last_lon",
                                      "last_applied", "transition_started_at", "transition_ends_at",
                                      "transition_progress", "last_error", "last_error_kind"}));
  EXPECT_EQ(off["enabled"], false);
  // The stored state is Live, but the answer reports "disabled" while the switch is off.
  EXPECT_EQ(off["state"], "disabled");
  EXPECT_EQ(off["message"], "Live weather applied") << "the message stays";

  set_weather_enabled_in_memory(true);
  auto no_session = ok(get_live_weather_status(engine()));
  EXPECT_EQ(no_session["enabled"], true);
  EXPECT_EQ(no_session["state"], "disabled");
  // With the switch on and no session, the stored message is dropped, since "applied" would not be
  // true; with the switch off it was kept.
  EXPECT_TRUE(no_session["message"].is_null());
  set_weather_enabled_in_memory(false);
  on_runtime([p = parts()]() -> runtime::Task<bool> {
    auto guard = co_await p.live_weather->lock.read();
    EXPECT_EQ(p.live_weather->value.state, core::LiveWeatherState::Live)
        << "the stored status is never changed";
    co_return true;
  });
}

// The status command writes the record's own text form: every time with the offset "+00:00" and
// the fewest exact fraction digits, 32-bit floats in their shortest 32-bit digits.
TEST_F(OutputCommands, LiveWeatherStatusWritesItsTimesWithTheUtcOffset) {
  // Counts nanoseconds from the Unix epoch: 1'736'928'000 seconds is 2025-01-15 08:00:00 UTC.
  const auto at = [](std::int64_t ns) { return common::UtcTime(std::chrono::nanoseconds(ns)); };
  core::LiveWeatherStatus kept;
  on_runtime([&, p = parts()]() -> runtime::Task<bool> {
    auto guard = co_await p.live_weather->lock.write();
    kept = p.live_weather->value;
    core::LiveWeatherStatus s;
    s.state = core::LiveWeatherState::Live;
    s.message = "Live weather applied";
    // Fraction digits come in groups of three: 123'456'700 ns needs all nine, the half second
    // below is written ".500", the quarter ".250", and a whole second has no fraction.
    s.last_attempt_at = at(1'736'928'000'123'456'700);
    s.next_retry_at = at(1'736'928'600'123'456'700);
    s.last_poll_at = at(1'736'928'065'500'000'000);
    s.last_lat = 51.5;
    s.last_lon = -0.1276;
    // The order is temperature, cloudiness, precipitation, wetness, ground snow, piled snow, fog
    // density. 0.3f must print as 0.3; widened to a double first, it would print as
    // 0.30000001192092896.
    s.last_applied = core::LiveWeatherValues{4.5f, 0.75f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f};
    s.transition_started_at = at(1'736'928'005'000'000'000);
    s.transition_ends_at = at(1'736'928'005'250'000'000);
    s.transition_progress = 0.05f;
    p.live_weather->value = std::move(s);
    co_return true;
  });
  set_weather_enabled_in_memory(false);
  // Keeps the raw answer text instead of parsed JSON, as parsing would lose the exact digits under
  // test.
  const auto answer = call(get_live_weather_status(engine()));
  // The earlier status is put back before the assertion, because a failing ASSERT leaves the test
  // at once and would skip this step.
  on_runtime([&, p = parts()]() -> runtime::Task<bool> {
    auto guard = co_await p.live_weather->lock.write();
    p.live_weather->value = kept;
    co_return true;
  });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      *answer,
      R"({"enabled":false,"state":"disabled","message":"Live weather applied","last_attempt_at":"2025-01-15T08:00:00.123456700+00:00","next_retry_at":"2025-01-15T08:10:00.123456700+00:00","last_poll_at":"2025-01-15T08:01:05.500+00:00","last_lat":51.5,"last_lon":-0.1276,"last_applied":{"temperature":4.5,"cloudiness":0.75,"precipitation":0.0,"wetness":0.3,"ground_snow":0.0,"piled_snow":0.0,"fog_density":0.0},"transition_started_at":"2025-01-15T08:00:05+00:00","transition_ends_at":"2025-01-15T08:00:05.250+00:00","transition_progress":0.05,"last_error":null,"last_error_kind":null})");
}

}  // namespace
}  // namespace engine::commands::output
