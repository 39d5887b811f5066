// The full snapshot read: speed choice, power display, limits, doors, status labels and the
// effort decision, each from a small values fixture.
#include "engine/dashboard_feed/read.hpp"

#include <gtest/gtest.h>

#include "engine/dashboard_feed/tests/fixture.hpp"

namespace engine::dashboard_feed {
namespace {

using nlohmann::json;
using testing::Values;

// The unit of a speed follows from its endpoint, not from the value: Simulation.Speed is read as
// m/s although its name gives no unit.
constexpr const char* kHudSpeed = "CurrentDrivableActor.Function.HUD_GetSpeed";
constexpr const char* kSimSpeed = "CurrentDrivableActor/Simulation.Speed";
constexpr const char* kSpeedKph = "CurrentDrivableActor/Simulation.SpeedKPH";
constexpr const char* kSpeedMs = "CurrentDrivableActor.Function.IS_GetCurrentSpeedMS";
constexpr const char* kPhysics = "CurrentDrivableActor/RailVehiclePhysicsComponent0.ForwardSpeed";

// Builds a role control. Without a notch count its notch is not reported, and a minimum output of
// -1 makes it a lever whose lower half is not power; the ThrottleNotch test depends on both.
DirectControl control_at(std::string path, std::optional<std::uint32_t> notches = std::nullopt,
                         double minimum_output = 0.0) {
  DirectControl c;
  c.path = std::move(path);
  c.notch_count = notches;
  c.minimum_output_value = minimum_output;
  return c;
}

// Runs one whole snapshot read over a fixture. The built fixture stays in a local because the
// context belongs to it and must last through the read. With no controls given, only fixed names
// and key scans can answer.
TypedDashboardSnapshot read(const Values& v, const DirectControlMap& controls = {}) {
  auto built = v.build();
  return read_dashboard_snapshot(built->ctx, controls);
}

TEST(SpeedSource, ChoiceCountAndUnit) {
  struct Case {
    const char* name;
    Values values;
    std::optional<std::string> selected;
    std::uint64_t count;
    std::optional<std::string> unit;
    FreshnessState state;
  };
  // Freshness decides before table order. A fresh Simulation.Speed beats a stale HUD speed though
  // it comes later in the table, and a value without an observation time beats a stale one as
  // well. Among equals, as when both are stale or disconnected, the first in the table wins, even
  // though the fixture inserts the other one first.
  Case cases[] = {
      {"one km/h source", Values().fresh(kSpeedKph, 50), kSpeedKph, 1, "km/h",
       FreshnessState::Fresh},
      {"fresh later beats stale earlier", Values().stale(kHudSpeed, 1).fresh(kSimSpeed, 2),
       kSimSpeed, 2, "m/s", FreshnessState::Fresh},
      {"all stale: the first", Values().stale(kSimSpeed, 1).stale(kHudSpeed, 2), kHudSpeed, 2,
       "m/s", FreshnessState::Stale},
      {"unavailable beats stale", Values().stale(kHudSpeed, 1).untimed(kSimSpeed, 2), kSimSpeed, 2,
       "m/s", FreshnessState::Unavailable},
      {"disconnected: the first", Values().fresh(kSimSpeed, 1).fresh(kHudSpeed, 2).disconnected(),
       kHudSpeed, 2, "m/s", FreshnessState::Disconnected},
      {"IS_GetCurrentSpeedMS is m/s", Values().fresh(kSpeedMs, 1), kSpeedMs, 1, "m/s",
       FreshnessState::Fresh},
      {"AbsoluteSpeedKPH is km/h",
       Values().fresh("CurrentDrivableActor/Simulation.AbsoluteSpeedKPH", 1),
       "CurrentDrivableActor/Simulation.AbsoluteSpeedKPH", 1, "km/h", FreshnessState::Fresh},
  };
  for (auto& c : cases) {
    const auto s = read(c.values).motion.speed_source;
    ASSERT_TRUE(s.value) << c.name;
    EXPECT_EQ(s.value->selected_endpoint, c.selected) << c.name;
    // The count covers the candidates found, not only the chosen one, so a stale loser still
    // counts.
    EXPECT_EQ(s.value->candidate_count, c.count) << c.name;
    EXPECT_EQ(s.value->selected_unit, c.unit) << c.name;
    EXPECT_EQ(s.freshness.state, c.state) << c.name;
    EXPECT_EQ(s.confidence, Confidence::Confirmed) << c.name;
  }
  EXPECT_EQ(read(Values()).motion.speed_source, not_found<SpeedSourceValue>(true));
  EXPECT_EQ(read(Values().disconnected()).motion.speed_source, not_found<SpeedSourceValue>(false));

  // Candidates keep table order whatever the map holds.
  auto built = Values().fresh(kPhysics, 1).fresh(kSpeedMs, 2).build();
  const auto candidates = read_speed_candidates(built->ctx);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].endpoint, kSpeedMs);
  EXPECT_EQ(candidates[1].endpoint, kPhysics);
}

TEST(Motion, AccelerationAndDirection) {
  constexpr const char* kAcc = "CurrentDrivableActor.Function.HUD_GetAcceleration";
  // 0.004 becomes exactly 0 while -0.01 passes unchanged, so the cut lies between these two
  // magnitudes.
  EXPECT_EQ(read(Values().fresh(kAcc, 0.004)).motion.acceleration_mps2.value, 0.0);
  EXPECT_EQ(read(Values().fresh(kAcc, -0.01)).motion.acceleration_mps2.value, -0.01);
  const auto text = read(Values().fresh(kAcc, "0.5")).motion.acceleration_mps2;
  EXPECT_FALSE(text.value);
  EXPECT_EQ(text.source_endpoint, kAcc);
  EXPECT_EQ(text.confidence, Confidence::Unknown);

  constexpr const char* kDir = "CurrentDrivableActor.Function.HUD_GetDirection";
  struct Case {
    json answer;
    std::optional<DirectionValue> value;
  };
  // The direction truncates toward zero, -1.7 to -1, unlike the notches, which round. It clamps at
  // the 32-bit limit, so 3e10 gives 2147483647. IsActive counts as true when missing, and a bare
  // number or a text gives no direction.
  const Case cases[] = {
      {{{"Direction", -1.7}, {"IsActive", false}}, DirectionValue{-1, false}},
      {{{"Direction", 1}}, DirectionValue{1, true}},
      {{{"Direction", "1"}}, std::nullopt},
      {{{"Direction", 3e10}}, DirectionValue{2147483647, true}},
      {json(1), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(Values().fresh(kDir, c.answer)).motion.direction.value, c.value) << c.answer;
  }
}

// kThrottleF and kOtherNotch both hold a notch index but rank differently in the power display:
// with a handle power of 0.6 the first still gives the notch, while the second gives way to the
// handle.
constexpr const char* kHandle = "CurrentDrivableActor.Function.HUD_GetPowerHandle";
constexpr const char* kThrottleF = "CurrentDrivableActor/Throttle_F.Function.GetCurrentNotchIndex";
constexpr const char* kOtherNotch = "DriverInput/Throttle.Function.GetCurrentNotchIndex";
constexpr const char* kNormalised = "DriverInput/Throttle.Function.GetNormalisedOutputValue";

TEST(PowerDisplay, DecisionTable) {
  struct Case {
    const char* name;
    Values values;
    std::optional<PowerDisplayMode> mode;
    double value;
    const char* label;
    std::optional<std::string> source;
  };
  // Most cases set the handle's power against a notch of 5. Power 0.6 does not match it, and 0.6 *
  // 10 = 6 is shown as 6%. Power 0.1 gives 0.1 * 10 = 1, which the percent normaliser takes as a
  // full fraction, hence 100%. Power 42 is shown as 42%, from the normalised output if there is
  // one. Without a notch, a whole power is itself the notch and a fractional one is a percentage.
  Case cases[] = {
      {"fixed notch endpoint", Values().fresh(kThrottleF, 5).fresh(kHandle, json({{"Power", 0.6}})),
       PowerDisplayMode::Notch, 5, "5", kThrottleF},
      {"whole power equal to the notch",
       Values().fresh(kOtherNotch, 5).fresh(kHandle, json({{"Power", 5.0}})),
       PowerDisplayMode::Notch, 5, "5", kOtherNotch},
      {"small power scaled by ten",
       Values().fresh(kOtherNotch, 5).fresh(kHandle, json({{"Power", 0.6}})),
       PowerDisplayMode::Percent, 6, "6%", kHandle},
      {"power 0.1 shows 100", Values().fresh(kOtherNotch, 5).fresh(kHandle, json({{"Power", 0.1}})),
       PowerDisplayMode::Percent, 100, "100%", kHandle},
      {"large power, normalised output",
       Values()
           .fresh(kOtherNotch, 5)
           .fresh(kHandle, json({{"Power", 42}}))
           .fresh(kNormalised, 0.42),
       PowerDisplayMode::Percent, 42, "42%", kNormalised},
      {"large power alone", Values().fresh(kOtherNotch, 5).fresh(kHandle, json({{"Power", 42}})),
       PowerDisplayMode::Percent, 42, "42%", kHandle},
      {"no notch, normalised output", Values().fresh(kNormalised, 0.37), PowerDisplayMode::Percent,
       37, "37%", kNormalised},
      {"no notch, whole handle power", Values().fresh(kHandle, json({{"Power", 3}})),
       PowerDisplayMode::Notch, 3, "3", kHandle},
      {"no notch, fractional handle power", Values().fresh(kHandle, json({{"Power", 0.25}})),
       PowerDisplayMode::Percent, 25, "25%", kHandle},
      {"negative handle", Values().fresh(kHandle, json({{"Power", 0.25}, {"IsNegative", true}})),
       PowerDisplayMode::Percent, -25, "-25%", kHandle},
  };
  for (auto& c : cases) {
    const auto d = read(c.values).controls.power_display;
    ASSERT_TRUE(d.value) << c.name;
    EXPECT_EQ(d.value->mode, c.mode) << c.name;
    EXPECT_EQ(d.value->value, c.value) << c.name;
    EXPECT_EQ(d.value->label, c.label) << c.name;
    EXPECT_EQ(d.source_endpoint, c.source) << c.name;
  }
  // A handle with only IsActive carries no power, so there is nothing to display. The expected
  // empty result is built with true although the fixture is disconnected, unlike that of the speed
  // source above.
  const auto none = read(Values().fresh(kHandle, json({{"IsActive", false}})).disconnected())
                        .controls.power_display;
  EXPECT_EQ(none, not_found<PowerDisplayValue>(true));
  const auto only_negative =
      read(Values().fresh(kHandle, json({{"IsNegative", true}}))).controls.power_handle;
  EXPECT_EQ(only_negative.value, (PowerHandleValue{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(only_negative.confidence, Confidence::Confirmed);
}

TEST(PowerDisplay, PercentNormaliserAndLabel) {
  // Up to a magnitude of 1.5 the input is a fraction and is multiplied by 100; beyond that it is
  // already a percentage. Hence 1.5 gives 150 but 1.51 only 2. Rounding comes last: -75.3 to -75
  // and 87.5 to 88.
  const std::tuple<double, double, const char*> cases[] = {{0.42, 42, "42%"},
                                                           {1.5, 150, "150%"},
                                                           {1.51, 2, "2%"},
                                                           {-0.753, -75, "-75%"},
                                                           {87.5, 88, "88%"}};
  for (const auto& [x, value, label] : cases) {
    const auto d = percent_power_display("E", {}, Confidence::Confirmed, Provenance::Observed, x);
    EXPECT_EQ(d.value->value, value) << x;
    EXPECT_EQ(d.value->label, label) << x;
  }
}

TEST(ThrottleNotch, RoleControlsAndDriverInputKeys) {
  // The endpoint holds a fresh 3, but the role control that names it has no notch count, so no
  // throttle notch is reported.
  DirectControlMap no_notch_count;
  no_notch_count["Throttle"].push_back(control_at("CurrentDrivableActor/Throttle_F"));
  EXPECT_FALSE(read(Values().fresh(kThrottleF, 3), no_notch_count).controls.throttle_notch.value);

  // With a minimum output of -1 only the upper half of the lever is power. Its notch 4 is not
  // reported as a throttle notch, and the normalised output is stretched over that half: 0.75 * 2
  // - 1 = 0.5, so 50%.
  DirectControlMap combined;
  combined["Throttle"].push_back(control_at("CurrentDrivableActor/Lever", 10, -1));
  const auto lever =
      Values()
          .fresh("CurrentDrivableActor/Lever.Function.GetCurrentNotchIndex", 4)
          .fresh("CurrentDrivableActor/Lever.Function.GetNormalisedOutputValue", 0.75);
  const auto t = read(lever, combined);
  EXPECT_FALSE(t.controls.throttle_notch.value);
  EXPECT_EQ(t.controls.power_display.value->value, 50);
  // The copy keeps the notch and replaces the output. 0.3 * 2 - 1 = -0.4 lies in the lower half
  // and shows as 0, not as a negative power.
  Values low = lever;
  low.fresh("CurrentDrivableActor/Lever.Function.GetNormalisedOutputValue", 0.3);
  EXPECT_EQ(read(low, combined).controls.power_display.value->value, 0);

  EXPECT_EQ(read(Values().fresh(kOtherNotch, 3.5)).controls.throttle_notch.value, 4);
  EXPECT_EQ(read(Values().fresh(kOtherNotch, -2.5)).controls.throttle_notch.value, -3);
}

TEST(ObservedLimits, MaxPermittedSpeedAndSpeedControlTarget) {
  constexpr const char* kMax = "CurrentDrivableActor.Function.HUD_GetMaxPermittedSpeed";
  // The answer is in m/s and the result in km/h: 33.3333 * 3.6 = 119.99988 and 36.1111 * 3.6 =
  // 129.99996. The tolerance absorbs the floating-point error of the product.
  auto r = read(Values().fresh(kMax, json({{"IsActive", true},
                                           {"MaxSpeed (ms)", 33.3333},
                                           {"WarningSpeed (ms)", 36.1111}})))
               .route;
  EXPECT_NEAR(*r.observed_max_permitted_speed.value->max_speed_kph, 119.99988, 1e-9);
  EXPECT_NEAR(*r.observed_max_permitted_speed.value->warning_speed_kph, 129.99996, 1e-9);
  EXPECT_TRUE(r.observed_max_permitted_speed.value->is_active);
  EXPECT_NEAR(*r.observed_warning_speed_kph.value, 129.99996, 1e-9);

  // An inactive limit drops its speed: the result is a default value, still confirmed because the
  // answer itself was readable. The separate warning speed is left without a value and its
  // confidence is Unknown.
  r = read(Values().fresh(kMax, json({{"IsActive", false}, {"MaxSpeed (ms)", 33.3}}))).route;
  EXPECT_EQ(r.observed_max_permitted_speed.value, MaxPermittedSpeedValue{});
  EXPECT_EQ(r.observed_max_permitted_speed.confidence, Confidence::Confirmed);
  EXPECT_FALSE(r.observed_warning_speed_kph.value);
  EXPECT_EQ(r.observed_warning_speed_kph.confidence, Confidence::Unknown);

  // A text under the first key falls through to MaxSpeed: 20 * 3.6 = 72. The accepted range ends
  // at 120 m/s inclusive, so 120 gives 432 km/h, while 121 and -5 give no speed though the limit
  // itself stays present.
  const std::pair<json, std::optional<double>> speeds[] = {
      {json({{"IsActive", true}, {"MaxSpeed (ms)", "x"}, {"MaxSpeed", 20}}), 72.0},
      {json({{"IsActive", true}, {"MaxSpeed", 121}}), std::nullopt},
      {json({{"IsActive", true}, {"MaxSpeed", -5}}), std::nullopt},
      {json({{"IsActive", true}, {"MaxSpeed", 120}}), 432.0},
  };
  for (const auto& [answer, kph] : speeds) {
    EXPECT_EQ(
        read(Values().fresh(kMax, answer)).route.observed_max_permitted_speed.value->max_speed_kph,
        kph)
        << answer;
  }

  constexpr const char* kTarget = "CurrentDrivableActor.Function.HUD_GetSpeedControlTarget";
  auto target = read(Values().fresh(kTarget, json({{"IsActive", true}, {"Speed", 25}})))
                    .route.observed_speed_control_target;
  EXPECT_EQ(target.value, (SpeedControlTargetValue{90.0, true}));
  // A bare number is not the expected object, so 25 is not taken as a speed; the result is a
  // default target that still counts as observed.
  target = read(Values().fresh(kTarget, 25)).route.observed_speed_control_target;
  EXPECT_EQ(target.value, SpeedControlTargetValue{});
  EXPECT_EQ(target.provenance, Provenance::Observed);
}

TEST(CruiseControl, PassesAndRange) {
  DirectControlMap role;
  role["CruiseControlAdjust"].push_back(control_at("CurrentDrivableActor/Cruise"));
  constexpr const char* kFallback =
      "CurrentDrivableActor/CruiseControl_B.Function.GetCurrentOutputValue";
  constexpr const char* kRole = "CurrentDrivableActor/Cruise.Function.GetCurrentOutputValue";
  // A fresh value wins first, so the fallback's 80 beats the stale 60 of the role control. When
  // both are stale, as in the next case, neither is used.
  EXPECT_EQ(read(Values().fresh(kFallback, 80).stale(kRole, 60), role)
                .controls.cruise_control_target_kph.value,
            80.0);
  EXPECT_EQ(
      read(Values().stale(kFallback, 80).stale(kRole, 60), role).controls.cruise_control_target_kph,
      not_found<double>(true));
  // Disconnected values are neither fresh nor stale, so a later search still takes them, and there
  // the role control comes before the fallback and gives 60.
  EXPECT_EQ(read(Values().fresh(kFallback, 80).fresh(kRole, 60).disconnected(), role)
                .controls.cruise_control_target_kph.value,
            60.0);
  // 500 is the last accepted target; 500.5 is refused but leaves its endpoint on the result.
  EXPECT_EQ(read(Values().fresh(kRole, 500), role).controls.cruise_control_target_kph.value, 500.0);
  const auto over = read(Values().fresh(kRole, 500.5), role).controls.cruise_control_target_kph;
  EXPECT_FALSE(over.value);
  EXPECT_EQ(over.source_endpoint, kRole);
  EXPECT_EQ(over.confidence, Confidence::Unknown);
}

TEST(Doors, ReleaseSideAndPassengerDoors) {
  constexpr const char* kF =
      "CurrentDrivableActor/DoorsSideSelectionSwitch_F.Function.GetCurrentOutputValue";
  constexpr const char* kProxy =
      "CurrentDrivableActor/DoorSideSelectionProxy.Function.GetCurrentOutputValue";
  // A selector at 0 does not end the search: the proxy's 3 wins over the earlier switch. Only when
  // both are 0 does the first one stand for the locked state.
  auto release = read(Values().fresh(kF, 0).fresh(kProxy, 3)).controls.door_release;
  EXPECT_EQ(release.value, (DoorReleaseValue{DoorReleaseSide::Left, 3}));
  EXPECT_EQ(release.source_endpoint, kProxy);
  release = read(Values().fresh(kF, 0).fresh(kProxy, 0)).controls.door_release;
  EXPECT_EQ(release.value, (DoorReleaseValue{DoorReleaseSide::Locked, 0}));
  EXPECT_EQ(release.source_endpoint, kF);
  // The raw value is rounded to a whole position before it is matched: 1.5 becomes 2, all doors,
  // and 2.5 becomes 3, the left side. The positions -1 and 7 are Unknown, not Locked.
  const std::pair<double, DoorReleaseSide> sides[] = {{1.5, DoorReleaseSide::All},
                                                      {2.5, DoorReleaseSide::Left},
                                                      {-1, DoorReleaseSide::Unknown},
                                                      {7, DoorReleaseSide::Unknown}};
  for (const auto& [raw, side] : sides) {
    EXPECT_EQ(read(Values().fresh(kF, raw)).controls.door_release.value->side, side) << raw;
  }

  const auto empty = read(Values()).controls;
  EXPECT_FALSE(empty.door_release.value);
  // The 22 fixed door names each get an entry even when absent, so a missing door shows as not
  // found instead of shortening the list.
  ASSERT_EQ(empty.passenger_doors.size(), 22u);
  for (const auto& d : empty.passenger_doors) EXPECT_EQ(d, not_found<PassengerDoorValue>(true));

  Values formation;
  // An unrelated key such as ObjectClass is enough to make a vehicle known, and each known vehicle
  // adds 18 named doors: 3 * 18 = 54.
  for (int i = 0; i < 3; ++i)
    formation.fresh("CurrentFormation/" + std::to_string(i) + ".ObjectClass", "X");
  EXPECT_EQ(read(formation).controls.passenger_doors.size(), 22u + 54u);

  Values scanned;
  // Of these seven doors four reach the tail. PassengerDoor_FL of vehicle 2 is one of the named
  // ones, the Player key has a prefix the scan does not take, and 300 does not fit a vehicle
  // index. Keys under CurrentDrivableActor and DriverInput count as vehicle 1, and the side comes
  // from the word or the last letter of the name, so BL is left.
  scanned.fresh("CurrentFormation/2/DoorSlider_Left.Function.GetCurrentOutputValue", 0.5)
      .fresh("CurrentFormation/2/PassengerDoor_FL.Function.GetCurrentOutputValue", 0.49)
      .fresh("CurrentDrivableActor/RearDoorRight.Function.GetCurrentOutputValue", 1)
      .fresh("CurrentDrivableActor/Door_R.Function.GetCurrentOutputValue", "1")
      .fresh("DriverInput/RearDoor_BL.Function.GetCurrentOutputValue", 0)
      .fresh("Player/Door_L.Function.GetCurrentOutputValue", 1)
      .fresh("CurrentFormation/300/Door.Function.GetCurrentOutputValue", 1);
  const auto doors = read(scanned).controls.passenger_doors;
  // 18 formation names for vehicle 2, then the 22 fixed ones, then the scan in byte order.
  ASSERT_EQ(doors.size(), 18u + 22u + 4u);
  const auto& fl = doors[2];  // PassengerDoor_FL of vehicle 2
  // 0.49 is still closed, while the 0.5 of the slider in the tail is open: the threshold is
  // inclusive.
  EXPECT_EQ(fl.value, (PassengerDoorValue{2, DoorSide::Left, 0.49, false}));
  const std::vector<TypedValue<PassengerDoorValue>> tail(doors.end() - 4, doors.end());
  EXPECT_FALSE(tail[0].value);  // Door_R answers a text
  EXPECT_EQ(tail[0].source_endpoint, "CurrentDrivableActor/Door_R.Function.GetCurrentOutputValue");
  EXPECT_EQ(tail[1].value, (PassengerDoorValue{1, DoorSide::Right, 1, true}));
  EXPECT_EQ(tail[2].value, (PassengerDoorValue{2, DoorSide::Left, 0.5, true}));
  EXPECT_EQ(tail[3].value, (PassengerDoorValue{1, DoorSide::Left, 0, false}));
}

// A door read by its name is not read again by the key scan; a key that only resembles a
// named path (an index written "02") is the scan's.
TEST(Doors, TheScanSkipsOnlyThePathsReadByName) {
  constexpr const char* kNamed =
      "CurrentFormation/2/PassengerDoor_FL.Function.GetCurrentOutputValue";
  constexpr const char* kPadded =
      "CurrentFormation/02/PassengerDoor_FL.Function.GetCurrentOutputValue";
  // Both spellings parse to vehicle 2, so that vehicle adds its 18 names once. The padded key
  // matches none of them as text and is the one extra entry, while the BR and FR doors are among
  // the 22 fixed names.
  Values v;
  v.fresh(kNamed, 0.25)
      .fresh(kPadded, 1)
      .fresh("CurrentDrivableActor/PassengerDoor_BR.Function.GetCurrentOutputValue", 1)
      .fresh("DriverInput/PassengerDoor_FR.Function.GetCurrentOutputValue", 0);
  const auto doors = read(v).controls.passenger_doors;
  ASSERT_EQ(doors.size(), 18u + 22u + 1u);
  EXPECT_EQ(doors[2].value, (PassengerDoorValue{2, DoorSide::Left, 0.25, false}));
  EXPECT_EQ(doors.back().source_endpoint, kPadded);
  // The same side of vehicle 2 thus appears twice, closed by name and open by the scan; the
  // entries are not merged.
  EXPECT_EQ(doors.back().value, (PassengerDoorValue{2, DoorSide::Left, 1, true}));
}

TEST(ControlStatus, LabelsFromDisplayInfo) {
  using dispatcher::DisplayInfo;
  using dispatcher::NamedValue;
  const auto control = [](std::string path, DisplayInfo info) {
    DirectControl c;
    c.path = std::move(path);
    c.display_info = std::move(info);
    return c;
  };
  const auto label = [&](DisplayInfo info, Values values) -> std::optional<std::string> {
    DirectControlMap map;
    map["Throttle"].push_back(control("T", std::move(info)));
    return read(values, map).controls.throttle_status.value;
  };
  // The second member selects the function whose value is read: OutputNormalised goes to
  // GetNormalisedOutputValue and Output to GetCurrentOutputValue. Each named value covers a range
  // from its minimum to its maximum, and the one that contains the value supplies the label.
  const DisplayInfo power{
      "m",
      "OutputNormalised",
      {{"Off", false, 0, 0, "OutputNormalised"}, {"P{Power}", true, 0.01, 1, "OutputNormalised"}}};
  // {Power} of a normalisable range is the value's place in it: (0.5 - 0.01) / 0.99.
  EXPECT_EQ(label(power, Values().fresh("T.Function.GetNormalisedOutputValue", 0.5)), "P49%");
  // (0.505 - 0.01) / 0.99 = 0.5, so half of the range is reached only here. The 0 below lies
  // outside it and matches the one-point range of Off.
  EXPECT_EQ(label(power, Values().fresh("T.Function.GetNormalisedOutputValue", 0.505)), "P50%");
  EXPECT_EQ(label(power, Values().fresh("T.Function.GetNormalisedOutputValue", 0)), "Off");

  const auto one = [](std::string name, bool format, double min, double max) {
    return DisplayInfo{"m", "Output", {{std::move(name), format, min, max, "Output"}}};
  };
  const auto output = [](double v) {
    return Values().fresh("T.Function.GetCurrentOutputValue", v);
  };
  // An unclosed brace is left as text. BrakeNumber is filled in even with the format flag false,
  // with a minus in front. A range of 0 to 5 is not scaled: 0.4 is taken as a fraction and gives
  // 40%, and 3 is cut off at 100%. A brake at -0.25 shows its magnitude. A value outside the
  // range, such as 1.25 against 10 to 20, is printed as the number itself, without trailing zeros.
  const std::tuple<DisplayInfo, double, std::optional<std::string>> cases[] = {
      {one("Notch {%", true, 0, 1), 0.5, "Notch {%"},
      {one("N{BrakeNumber}", false, 0, 5), 3, "N-3"},
      {one("{PowerPos}", true, -5, 5), -2.7, "2"},
      {one("{Brake}", true, -1, 0), -0.25, "25%"},
      {one("{Power}", true, 0, 5), 0.4, "40%"},
      {one("{Power}", true, 0, 5), 3, "100%"},
      {one("x", false, 10, 20), 1.25, "1.25"},
      {one("x", false, 10, 20), 7, "7"},
  };
  for (const auto& [info, v, expected] : cases) {
    EXPECT_EQ(label(info, output(v)), expected) << info.named_values[0].display_name << " " << v;
  }
  // The function name leads to no endpoint, so there is nothing to label although an output value
  // is present.
  const DisplayInfo no_function{"m", "Nothing", {{"x", false, 10, 20, "Output"}}};
  EXPECT_EQ(label(no_function, output(1)), std::nullopt);

  DirectControlMap two;
  // Both controls share one role. A comes first but is stale, so B gives the label; with both
  // stale, as further down, the status stays empty rather than showing an old position.
  two["DirectBrake"] = {control("A", one("a", false, 0, 1)), control("B", one("b", false, 0, 1))};
  auto status = read(Values()
                         .stale("A.Function.GetCurrentOutputValue", 0.5)
                         .fresh("B.Function.GetCurrentOutputValue", 0.5),
                     two)
                    .controls.direct_brake_status;
  EXPECT_EQ(status.value, "b");
  status = read(Values()
                    .stale("A.Function.GetCurrentOutputValue", 0.5)
                    .stale("B.Function.GetCurrentOutputValue", 0.5),
                two)
               .controls.direct_brake_status;
  EXPECT_FALSE(status.value);
}

TEST(BrakeGaugesAndAmmeter, Conversions) {
  constexpr const char* kG1 = "CurrentDrivableActor.Function.HUD_GetBrakeGauge_1";
  // The raw needle is kept as given, and beside it stands raw / 1000000 clamped to 0 through 1:
  // 350000 gives 0.35, 1500000 gives 1, and -20 gives 0. A text under the key with the unit falls
  // through to the plain key, so 2000 gives 0.002. An answer without a needle has no value.
  const std::pair<json, std::optional<BrakeGaugeValue>> cases[] = {
      {json({{"RedNeedle (Pa)", 350000}, {"WhiteNeedle", 500000}}),
       BrakeGaugeValue{1, 350000, 500000, 0.35, 0.5}},
      {json({{"RedNeedle", 1500000}}), BrakeGaugeValue{1, 1500000, std::nullopt, 1, std::nullopt}},
      {json({{"RedNeedle", -20}}), BrakeGaugeValue{1, -20, std::nullopt, 0, std::nullopt}},
      {json({{"RedNeedle (Pa)", "x"}, {"RedNeedle", 2000}}),
       BrakeGaugeValue{1, 2000, std::nullopt, 0.002, std::nullopt}},
      {json::object(), std::nullopt},
      {json(3), std::nullopt},
  };
  for (const auto& [answer, value] : cases) {
    const auto gauges = read(Values().fresh(kG1, answer)).controls.brake_gauges;
    ASSERT_EQ(gauges.size(), 2u);
    EXPECT_EQ(gauges[0].value, value) << answer;
    EXPECT_EQ(gauges[0].source_endpoint, kG1);
    EXPECT_EQ(gauges[1], not_found<BrakeGaugeValue>(true));
  }
  constexpr const char* kAmp = "CurrentDrivableActor.Function.HUD_GetAmmeter";
  EXPECT_EQ(read(Values().fresh(kAmp, 312.5)).controls.ammeter.value, 312.5);
  EXPECT_EQ(read(Values().fresh(kAmp, true)).controls.ammeter.confidence, Confidence::Unknown);
}

TEST(RouteAndIdentity, TrackDataServiceTileGeolocationFormation) {
  constexpr const char* kTrack = "DriverAid.TrackData";
  constexpr const char* kPlayerTrack = "Player.Function.GetTrackData";
  const json markers = {{"markers", {{{"markerName", "M"}}}}};
  // Markers and stations are searched separately. The first endpoint has no markers, so they come
  // from the second, while its empty station list is a valid answer and ends that search.
  auto route =
      read(Values().fresh(kTrack, json({{"stations", json::array()}})).fresh(kPlayerTrack, markers))
          .route;
  EXPECT_EQ(route.route_markers.source_endpoint, kPlayerTrack);
  EXPECT_EQ(route.route_markers.value->size(), 1u);
  EXPECT_EQ(route.stations.value, std::vector<RouteStation>{});
  // A stale answer does not fill in for a fresh one that lacks markers: the fresh endpoint stays
  // as the source, with no value. Alone, the stale answer below is used and still confirmed.
  route = read(Values().fresh(kTrack, json::object()).stale(kPlayerTrack, markers)).route;
  EXPECT_FALSE(route.route_markers.value);
  EXPECT_EQ(route.route_markers.source_endpoint, kTrack);
  route = read(Values().stale(kTrack, markers)).route;
  EXPECT_EQ(route.route_markers.freshness.state, FreshnessState::Stale);
  EXPECT_EQ(route.route_markers.confidence, Confidence::Confirmed);

  const auto identity = [](json info) {
    return read(Values().fresh("DriverAid.PlayerInfo", std::move(info))).identity;
  };
  // A name of blanks counts as missing, so the next key is tried, and its text is trimmed.
  EXPECT_EQ(identity({{"currentServiceName", "   "}, {"serviceName", " RE 1 "}}).service_name.value,
            "RE 1");
  // A tile object needs two non-negative integers. 12.0 is refused because its JSON type is
  // floating-point, not because of its size. A tile given as text is taken trimmed.
  EXPECT_EQ(identity({{"currentTile", {{"x", 12}, {"y", 7}}}}).current_tile.value, "12,7");
  EXPECT_FALSE(identity({{"currentTile", {{"x", 12.0}, {"y", 7}}}}).current_tile.value);
  EXPECT_FALSE(identity({{"currentTile", {{"x", 12}, {"y", -1}}}}).current_tile.value);
  EXPECT_EQ(identity({{"currentTile", " T1 "}}).current_tile.value, "T1");
  EXPECT_EQ(identity({{"lat", 52.5}, {"lon", 13.4}}).geolocation.value,
            (GeolocationValue{52.5, 13.4}));
  const auto no_geo = identity({{"x", 1}}).geolocation;
  // An object without coordinates still yields a value with both coordinates empty, so a present
  // value does not mean that a position is known.
  EXPECT_EQ(no_geo.value, GeolocationValue{});
  EXPECT_EQ(no_geo.confidence, Confidence::Confirmed);
  const auto named = identity({{"playerProfileName", "Ann"}});
  EXPECT_EQ(named.driver_id_label, named.player_profile_name);

  // Vehicle 0 is known only through a seat key, which gives neither class nor name, so it is left
  // out. Vehicle 1 is listed with its name alone, and its index stays 1 although it is first in
  // the list.
  const auto formation = read(Values()
                                  .fresh("CurrentFormation/0/Seat.X", 1)
                                  .fresh("CurrentFormation/1.ObjectName", "Car 1"))
                             .identity;
  ASSERT_TRUE(formation.formation_vehicles.value);
  ASSERT_EQ(formation.formation_vehicles.value->size(), 1u);
  const auto& v1 = formation.formation_vehicles.value->front();
  EXPECT_EQ(v1.index, 1);
  EXPECT_FALSE(v1.object_class);
  EXPECT_EQ(v1.object_name, "Car 1");
  EXPECT_EQ(formation.formation_vehicles.source_endpoint, "CurrentFormation/1.ObjectName");

  // Large lengths are centimetres: 12000 / 100 = 120. 800 and 1000 are taken as metres already, so
  // the switch lies above 1000.
  const std::pair<double, double> lengths[] = {{12000, 120}, {800, 800}, {1000, 1000}};
  for (const auto& [raw, metres] : lengths) {
    EXPECT_EQ(read(Values().fresh("CurrentFormation.FormationLength", raw))
                  .identity.formation_length_m.value,
              metres);
  }
}

constexpr const char* kHudEffort = "CurrentDrivableActor.Function.HUD_GetTractiveEffort";
constexpr const char* kAxle = "CurrentDrivableActor/Simulation/Axle11.PowertrainForceAtWheel";

TEST(Effort, DecisionAmongSources) {
  auto effort =
      read(Values().fresh(kAxle, 80000).fresh(kHudEffort, json({{"TractiveEffort", 100}})))
          .controls.effort;
  EXPECT_EQ(effort.value->tractive_effort_n, 80000.0);
  EXPECT_EQ(effort.confidence, Confidence::Probable);

  // The axle force is larger in magnitude but negative, and it is not turned into a brake effort.
  // The formation's braking effort of 1000 N is the answer.
  effort = read(Values()
                    .fresh(kAxle, -90000)
                    .fresh("CurrentFormation/0.Function.IS_GetBrakingEffortN", 1000)
                    .fresh("CurrentFormation/0.ObjectClass", "X"))
               .controls.effort;
  ASSERT_TRUE(effort.value);
  EXPECT_EQ(effort.value->brake_effort_n, 1000.0);

  effort = read(Values().stale(kHudEffort, json({{"TractiveEffort", 1000}}))).controls.effort;
  EXPECT_EQ(effort.value->tractive_effort_n, 1000.0);
  EXPECT_EQ(effort.freshness.state, FreshnessState::Stale);

  // The result is a fraction, 0.35 * 100 = 35 percent, and says nothing about newtons, so both
  // force members stay empty.
  effort =
      read(Values().fresh("CurrentDrivableActor/Simulation/HUD_TE_Target_Percentage.Result", 0.35))
          .controls.effort;
  EXPECT_EQ(effort.value, (EffortValue{std::nullopt, std::nullopt, 35.0}));

  // An answer with no known effort key has no value but keeps its endpoint and freshness, so it
  // differs from a missing one.
  effort = read(Values().fresh(kHudEffort, json({{"Other", 1}}))).controls.effort;
  EXPECT_FALSE(effort.value);
  EXPECT_EQ(effort.source_endpoint, kHudEffort);
  EXPECT_EQ(effort.freshness.state, FreshnessState::Fresh);
  EXPECT_EQ(effort.provenance, Provenance::Unavailable);
}

TEST(Effort, AnswerKeywordsAndBrakeWords) {
  // A brake key is refused when it names a power, a maximum or a target instead of the force
  // itself.
  EXPECT_FALSE(is_brake_effort_key("BrakeEffortKW"));
  EXPECT_FALSE(is_brake_effort_key("MaxBrakingForce"));
  EXPECT_FALSE(is_brake_effort_key("TargetBrakeForce"));
  EXPECT_TRUE(is_brake_effort_key("BrakePadNetForce"));
  EXPECT_TRUE(is_brake_effort_key("BrakeLocalForce"));
  EXPECT_FALSE(is_brake_effort_key("LocalForce"));
  EXPECT_TRUE(is_tractive_effort_key("CurrentTractiveEffort"));
  EXPECT_FALSE(is_tractive_effort_key("TractiveEffortRequested"));
  EXPECT_TRUE(is_tractive_effort_key("CurrentTE"));
  // Power units count as whole words only, and a brake force is never tractive.
  EXPECT_TRUE(is_tractive_effort_key("BackwardTractiveEffort"));
  // Here kW is a word of its own, split off by the underscore, while in Backward the same letters
  // are only part of a word. In the next key the capitals set HP apart.
  EXPECT_FALSE(is_tractive_effort_key("TractiveEffort_kW"));
  EXPECT_FALSE(is_tractive_effort_key("TractiveEffortHP"));
  EXPECT_FALSE(is_tractive_effort_key("BrakeTractiveForce"));
  EXPECT_TRUE(is_brake_effort_key("ShipBrakeForce"));

  // One pound-force is 4.4482216152605 N, so 100 give 444.82216152605. When a newton key is there
  // too, its 500 is returned unconverted.
  EXPECT_DOUBLE_EQ(*find_effort_field(json({{"BrakeForce_lbf", 100}}), is_brake_effort_key),
                   444.82216152605);
  EXPECT_EQ(find_effort_field(json({{"BrakeForce_lbf", 100}, {"BrakeForce_N", 500}}),
                              is_brake_effort_key),
            500.0);
  EXPECT_FALSE(find_effort_field(json({{"TractiveEffort", "12"}}), is_tractive_effort_key));

  const auto effort = [](double t, double b) {
    return effort_from_answer(json({{"TractiveEffort (N)", t}, {"BrakeEffort", b}}));
  };
  // The stronger side by magnitude remains and the other is dropped. Tractive effort keeps its
  // sign, so -600 stays, while a brake effort loses it, -700 to 700. In the last case 100 against
  // 0.01 leaves both, so being larger is not enough to drop the other side.
  EXPECT_EQ(effort(800, 300), (EffortValue{800.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(effort(100, 300), (EffortValue{std::nullopt, 300.0, std::nullopt}));
  EXPECT_EQ(effort(-600, 200), (EffortValue{-600.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(effort(-600, -700), (EffortValue{std::nullopt, 700.0, std::nullopt}));
  EXPECT_EQ(effort(100, 0.01), (EffortValue{100.0, 0.01, std::nullopt}));
}

// The braking effort from the brake force components: brake pads first, and among them the
// strongest, the later on equal magnitudes; cylinders and braking forces only without pads.
TEST(Effort, BrakeForceComponentsScannedByKeyword) {
  constexpr const char* kPadNet = "CurrentDrivableActor/Simulation/BrakePadAxle1/Output.NetForce_N";
  constexpr const char* kPadLocal =
      "CurrentDrivableActor/Simulation/BrakePadAxle1/Output.LocalForce_N";
  constexpr const char* kPadFriction =
      "CurrentDrivableActor/Simulation/BrakePadAxle1.ZeroVelocityFrictionEffort_N";
  constexpr const char* kPiston = "CurrentDrivableActor/Simulation/BrakeCylinder1.PistonForce";
  constexpr const char* kBraking = "CurrentDrivableActor/Simulation/Brakes.BrakingForce_N";
  struct Case {
    const char* name;
    Values values;
    bool stale_pass;
    std::optional<double> brake_n;
    std::string endpoint;
  };
  // A force is named without its "/Output" segment.
  Case cases[] = {
      {"equal pad magnitudes: the later component",
       Values().fresh(kPadNet, -30000).fresh(kPadFriction, 30000), false, 30000.0, kPadFriction},
      {"the stronger of piston and braking force",
       Values().fresh(kPiston, 20000).fresh(kBraking, 25000), false, 25000.0, kBraking},
      {"any pad beats a cylinder", Values().fresh(kPadLocal, 100).fresh(kPiston, 90000), false,
       100.0, "CurrentDrivableActor/Simulation/BrakePadAxle1.LocalForce_N"},
      {"a requested force is no force",
       Values().fresh("CurrentDrivableActor/Simulation/Brakes.RequestedBrakingForce_N", 5000),
       false, std::nullopt, ""},
      {"fresh forces are not read in the stale pass", Values().fresh(kPadNet, 1000), true,
       std::nullopt, ""},
      {"stale forces are read in the stale pass", Values().stale(kPadNet, -1000), true, 1000.0,
       "CurrentDrivableActor/Simulation/BrakePadAxle1.NetForce_N"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = c.values.build();
    // One pass reads only fresh forces and the other only stale ones, so a caller that accepts
    // either must run both.
    const auto effort = read_brake_effort(built->ctx, c.stale_pass);
    ASSERT_EQ(effort.has_value(), c.brake_n.has_value());
    if (!effort) continue;
    EXPECT_EQ(effort->value, (EffortValue{std::nullopt, c.brake_n, std::nullopt}));
    EXPECT_EQ(effort->source_endpoint, c.endpoint);
    EXPECT_EQ(effort->freshness.state,
              c.stale_pass ? FreshnessState::Stale : FreshnessState::Fresh);
    EXPECT_EQ(effort->confidence, Confidence::Probable);
  }
}

TEST(Effort, FormationEffortAndTheStrongestCandidate) {
  const auto tractive = [](int n) {
    return "CurrentFormation/" + std::to_string(n) + ".Function.IS_GetTractiveEffortN";
  };
  const auto braking = [](int n) {
    return "CurrentFormation/" + std::to_string(n) + ".Function.IS_GetBrakingEffortN";
  };
  const auto formation = [](const Values& v, bool stale_pass) {
    auto built = v.build();
    return read_formation_effort(built->ctx, stale_pass);
  };
  auto e = formation(Values().fresh(tractive(0), 20000).fresh(braking(1), 30000), false);
  ASSERT_TRUE(e && e->value);
  // Only the strongest vehicle answers: 30000 N of braking on vehicle 1 beats 20000 of traction on
  // vehicle 0, and the two are not combined.
  EXPECT_EQ(*e->value, (EffortValue{std::nullopt, 30000.0, std::nullopt}));
  EXPECT_EQ(e->source_endpoint, braking(1));
  e = formation(Values().fresh(tractive(0), 20000).fresh(braking(1), 20000), false);
  ASSERT_TRUE(e && e->value);
  // On equal strength the earlier vehicle is kept, the opposite of the brake components above,
  // where the later one wins.
  EXPECT_EQ(*e->value, (EffortValue{20000.0, std::nullopt, std::nullopt}));
  // A vehicle at rest is still the answer when no vehicle has an effort.
  e = formation(Values().fresh(tractive(0), 0).fresh(braking(0), 0), false);
  ASSERT_TRUE(e && e->value);
  EXPECT_EQ(*e->value, (EffortValue{0.0, 0.0, std::nullopt}));
  EXPECT_FALSE(formation(Values().fresh(tractive(0), 20000), true));
  // Both lookups of a vehicle: both endpoints, and the later observation.
  e = formation(Values().at(tractive(2), 800, 300).at(braking(2), 10, 100), false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->source_endpoint, tractive(2) + ", " + braking(2));
  // The two observations are 300 and 100 ms old. The newer one gives the time, so the combined
  // effort looks as recent as its latest part.
  EXPECT_EQ(e->freshness.observed_at_ms, testing::kNow - 100);

  const auto candidate = [](std::optional<double> t, std::optional<double> b) {
    TypedValue<EffortValue> c;
    c.value = EffortValue{t, b, std::nullopt};
    return std::optional(c);
  };
  struct Case {
    const char* name;
    std::vector<std::optional<TypedValue<EffortValue>>> candidates;
    std::size_t winner;  // npos: none
    std::optional<std::size_t> fallback;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // A tractive effort of 400 is too weak to score while a brake effort of 0.2 does, so the
  // thresholds differ by kind. The fallback is the first candidate without a score, not the
  // strongest: of 100 and 200 it is the 100. It is set even when another candidate wins, as in the
  // first case.
  const Case cases[] = {
      {"a weak tractive effort has no score", {candidate(400, {}), candidate({}, 0.2)}, 1, 0},
      {"the larger magnitude", {candidate(-800, {}), candidate({}, 600)}, 0, std::nullopt},
      {"of equal scores the first", {candidate({}, 600), candidate(600, 600)}, 0, std::nullopt},
      {"empty slots are passed over", {std::nullopt, candidate(900, {})}, 1, std::nullopt},
      {"nothing scores", {candidate(100, {}), candidate(200, {})}, kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call gets a copy it may change, and the comparisons below still read the untouched case.
    auto candidates = c.candidates;
    std::optional<TypedValue<EffortValue>> fallback;
    const auto best = strongest_effort(candidates, fallback);
    if (c.winner == kNone) {
      EXPECT_FALSE(best);
    } else {
      ASSERT_TRUE(best);
      EXPECT_EQ(best->value, c.candidates[c.winner]->value);
    }
    ASSERT_EQ(fallback.has_value(), c.fallback.has_value());
    if (fallback) {
      EXPECT_EQ(fallback->value, c.candidates[*c.fallback]->value);
    }
  }
}

}  // namespace
}  // namespace engine::dashboard_feed
