// The builder's pure stages, case by case.
#include "engine/dmi/stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/dmi/builder.hpp"
#include "engine/dmi/tests/builder_fixture.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace engine::dmi {
namespace {

using testing::driver_aid;
using testing::feed_value;
using testing::fresh_snapshot;
using testing::set_driver_aid;
using testing::set_speed;
using J = nlohmann::json;

// Covers the readers that turn loosely typed feed values into numbers, flags, aspects and ids.
// What they refuse matters as much as what they accept, since a refusal lets the caller try
// another source.
TEST(DmiValueHelpers, NumbersFlagsAndWords) {
  EXPECT_EQ(json_has_finite_number(J("1e3")), 1000.0);
  // The whole string has to be a number, so a trailing space already refuses it. Nested objects
  // are opened by the lower-case key value, and Value with a capital is not the same key here.
  EXPECT_EQ(json_has_finite_number(J("12 ")), std::nullopt);
  EXPECT_EQ(json_has_finite_number(J{{"value", {{"value", "7"}}}}), 7.0);
  EXPECT_EQ(json_has_finite_number(J{{"Value", 7}}), std::nullopt);
  EXPECT_EQ(json_has_finite_number(J("NaN")), std::nullopt);
  EXPECT_EQ(json_has_finite_number(J("+2.5")), 2.5);
  EXPECT_EQ(json_has_finite_number(J("+-2")), std::nullopt);

  // An unreadable Value does not end the search: "maybe" is passed over and ReturnValue decides.
  EXPECT_EQ(read_value_or_return_value(J{{"Value", "maybe"}, {"ReturnValue", 1}}), Tri::True);
  // Unknown is kept apart from False. The string "True", the number 2 and the floating-point 1.0
  // are not accepted as flags, while the integers 1 and 0 are.
  EXPECT_EQ(read_value_or_return_value(J("True")), Tri::Unknown);
  EXPECT_EQ(read_value_or_return_value(J(2)), Tri::Unknown);
  EXPECT_EQ(read_value_or_return_value(J(1.0)), Tri::Unknown);
  EXPECT_EQ(read_value_or_return_value(J(0)), Tri::False);

  EXPECT_TRUE(
      any_flag_with_prefix(J{{"isEmergency_1", false}, {"isEmergency_2", true}}, "isEmergency_"));
  // The underscore belongs to the prefix, so the key without it is not counted even though its
  // value is true.
  EXPECT_FALSE(any_flag_with_prefix(J{{"isEmergency", true}}, "isEmergency_"));

  // Words are recognised in running text and in compound names, but not by a mere run of letters:
  // "Redundant" starts with red and is still Unknown. When two words compete, as in "green red",
  // Clear is the result.
  const struct {
    std::optional<std::string> text;
    AspectClass expected;
  } aspects[] = {
      {"Proceed", AspectClass::Clear},         {"Danger", AspectClass::Stop},
      {"Double Yellow", AspectClass::Caution}, {"", AspectClass::Unknown},
      {std::nullopt, AspectClass::Unknown},    {"Indigo", AspectClass::Unknown},
      {"Redundant", AspectClass::Unknown},     {"SignalAspect_Proceed", AspectClass::Clear},
      {"GreenFlashing", AspectClass::Clear},   {"STOP", AspectClass::Stop},
      {"green red", AspectClass::Clear}};
  for (const auto& c : aspects) {
    EXPECT_EQ(signal_aspect_from_words(c.text), c.expected) << c.text.value_or("<none>");
  }

  // The umlaut is two bytes, and together they give a single hyphen, as does the run of space,
  // slash and space. Separators at either end are dropped, so the text becomes k-ln-hbf-gleis-2.
  EXPECT_EQ(slug_id("station", 3, "  K\xC3\xB6ln Hbf / Gleis 2 "), "station:3:k-ln-hbf-gleis-2");
  // When no usable character remains, the word item stands in, so that the id never ends in an
  // empty part.
  EXPECT_EQ(slug_id("x", 0, "/// ***"), "x:0:item");
  // Hyphens already in the text are kept as they are, even two in a row, unlike runs of other
  // characters, which shrink to one.
  EXPECT_EQ(slug_id("x", 1, "a--b"), "x:1:a--b");

  // Dots and slashes count as the same separator, in whichever of the two arguments they stand.
  EXPECT_TRUE(endpoints_match("A.Function.B", "A/Function.B"));
  EXPECT_TRUE(endpoints_match("A/Function.B", "A.Function.B"));
  EXPECT_FALSE(endpoints_match("A.Function.B", "A.Function.C"));
}

TEST(DmiValueHelpers, SpeedBandsAndSifa) {
  std::vector<dmi::CsgSegment> bands;
  // Neither call may add a band: the first would be just 0.4 km/h wide, and the second would end
  // before it starts. A width of 1 km/h, as in the third call, is enough.
  push_speed_band(bands, 80, false, 80.4, std::nullopt, dmi::DmiColor::White, "f");
  push_speed_band(bands, 90, false, 80, std::nullopt, dmi::DmiColor::White, "f");
  EXPECT_TRUE(bands.empty());
  push_speed_band(bands, 80, false, 81, std::nullopt, dmi::DmiColor::White, "f");
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].start_kph, 80);
  EXPECT_EQ(bands[0].end_kph, 81);
  // The call gave no kind, so the band gets Target.
  EXPECT_EQ(bands[0].kind, dmi::CsgSegmentKind::Target);

  using S = dmi::SifaStatus;
  // Builds a feed from up to four signals. An empty optional leaves that signal absent, which is
  // not the same as sending false.
  const auto sifa = [](std::optional<J> state, std::optional<J> enabled, std::optional<J> cut_in,
                       std::optional<J> warning) {
    DashboardFeedState f;
    if (state) f.sifa_state = feed_value("s", *state);
    if (enabled) f.sifa_enabled = feed_value("e", *enabled);
    if (cut_in) f.sifa_cut_in = feed_value("c", *cut_in);
    if (warning) f.sifa_warning = feed_value("w", *warning);
    return sifa_status_from_feed(f);
  };
  EXPECT_EQ(sifa(J(1), J(true), {}, {}), S::FirstWarning);
  // Being switched off outranks the state: the same state 1 that gave a first warning above now
  // gives Disabled. A cut-in signal of false has that effect too.
  EXPECT_EQ(sifa(J(1), J(false), {}, {}), S::Disabled);
  EXPECT_EQ(sifa({}, {}, J(false), {}), S::Disabled);
  // With no state at all, the separate warning flag is enough for the second warning.
  EXPECT_EQ(sifa({}, {}, {}, J(true)), S::SecondWarning);
  // A negative state counts as Normal, and a state wrapped in an object is unpacked before it is
  // judged.
  EXPECT_EQ(sifa(J(-1), {}, {}, {}), S::Normal);
  EXPECT_EQ(sifa(J{{"Value", 3}}, {}, {}, {}), S::Emergency);
}

// Follows the source and the confidence of a value through the conversions, where the rules differ
// between plain values and handles.
TEST(DmiValueHelpers, TypedValuesAndDiagnostics) {
  TypedValue<std::string> text;
  text.value = "abc";
  text.confidence = dashboard_feed::Confidence::Confirmed;
  // The value is kept, but without a source endpoint its confidence falls from Confirmed to
  // Unknown.
  const auto t = observed_value_from_feed(text);
  EXPECT_EQ(t.value, "abc");
  EXPECT_EQ(t.source, ValueSource::Unknown);
  EXPECT_EQ(t.confidence, Confidence::Unknown);
  EXPECT_EQ(t.endpoint, std::nullopt);

  TypedValue<dashboard_feed::HandleValue> handle;
  handle.value = dashboard_feed::HandleValue{0.4, std::nullopt};
  handle.confidence = dashboard_feed::Confidence::Probable;
  // For a handle the confidence survives even though no endpoint is given; just the source is
  // Unknown.
  auto h = observed_value_from_feed_2(handle);
  EXPECT_EQ(h.handle_position.value, 0.4);
  EXPECT_EQ(h.handle_position.confidence, Confidence::Probable);
  EXPECT_EQ(h.handle_position.source, ValueSource::Unknown);
  handle.value = dashboard_feed::HandleValue{std::nullopt, true};
  handle.source_endpoint = "H";
  // One endpoint serves both halves of the handle, yet the source is set for the half that has a
  // value. The position is absent here and stays Unknown, while the active flag is credited to the
  // game's interface.
  h = observed_value_from_feed_2(handle);
  EXPECT_EQ(h.handle_position.value, std::nullopt);
  EXPECT_EQ(h.handle_position.source, ValueSource::Unknown);
  EXPECT_EQ(h.is_active.value, true);
  EXPECT_EQ(h.is_active.source, ValueSource::TswApi);

  SourceReference ref;
  ref.endpoint = "E";
  ref.source = ValueSource::TswApi;
  ref.confidence = Confidence::Probable;
  // The typed value is empty, so the fallback text is used and takes its source and confidence
  // from the reference. It still counts as Observed.
  const auto fb = text_value_with_fallback(TypedValue<std::string>{}, "Loco", ref);
  EXPECT_EQ(fb.value, "Loco");
  EXPECT_EQ(fb.provenance, Provenance::Observed);
  EXPECT_EQ(fb.source, ValueSource::TswApi);
  EXPECT_EQ(fb.confidence, Confidence::Probable);

  std::vector<DiagnosticItem> items;
  DmiFormulaValue calc{12.345, Provenance::Calculated, Confidence::Confirmed, std::nullopt, "H"};
  // A calculated value names its formula and is printed with one decimal, so 12.345 appears as
  // 12.3.
  push_value_diagnostic(items, "f", calc, "L");
  DmiFormulaValue advisory_empty{std::nullopt, Provenance::Advisory, Confidence::Probable, {}, {}};
  // A missing value changes the text to unavailable, but the status still follows the provenance,
  // here Advisory.
  push_value_diagnostic(items, "g", advisory_empty, "L");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].detail, "L calculated with H: 12.3");
  EXPECT_EQ(items[0].status, DiagnosticStatus::Calculated);
  EXPECT_EQ(items[0].reason, dmi::DiagnosticReason::CalculatedFromObserved);
  EXPECT_EQ(items[1].detail, "L unavailable");
  EXPECT_EQ(items[1].status, DiagnosticStatus::Advisory);
}

// Wraps the JSON as if it had arrived from the driver-aid endpoint, so the readings carry that
// endpoint. An empty result means that nothing usable was found.
std::optional<LimitsReading> limits_of(J value) {
  return read_limits_and_signals(feed_value("DriverAid.Data", std::move(value)));
}

// What the program's own tests show on the screen comes from the fake game's driver aid.
TEST(DmiLimits, TheFakeGamesDriverAidLimitIs140KmH) {
  fake_tsw::Server game;
  const auto data = game.value("DriverAid.Data");
  ASSERT_TRUE(data);
  const auto r = limits_of(*data);
  ASSERT_TRUE(r && r->current_limit_kph);
  // Compared with a tolerance because the limit is converted from metres per second, which need
  // not give exactly 140 in floating point.
  EXPECT_NEAR(*r->current_limit_kph, 140.0, 1e-9);
}

// Speeds arrive in metres per second and distances in centimetres; the readings are in km/h and
// metres.
TEST(DmiLimits, ListsCurrentAndNext) {
  // Entries exactly 1 m away are not taken; 1.01 m is.
  auto r = limits_of({{"nextSpeedLimits",
                       {{{"value", 10}, {"distanceToNextSpeedLimit", 100}},
                        {{"value", 10}, {"distanceToNextSpeedLimit", 101}},
                        {{"value", 0}, {"distanceToNextSpeedLimit", 5000}},
                        {{"value", 200.5}, {"distanceToNextSpeedLimit", 5000}},
                        {{"value", "22.2"}, {"distanceToNextSpeedLimit", 6000}},
                        {{"value", " 22.2"}, {"distanceToNextSpeedLimit", 7000}}}}});
  ASSERT_TRUE(r);
  // Three of the six entries remain. 100 cm is exactly 1 m and is dropped, 101 cm becomes 1.01 m,
  // a limit of 0 is kept, 200.5 m/s is too fast, "22.2" becomes 79.92 km/h, and the leading space
  // refuses the last one.
  ASSERT_EQ(r->speed_limits.size(), 3u);
  EXPECT_DOUBLE_EQ(r->speed_limits[0].distance_m, 1.01);
  EXPECT_DOUBLE_EQ(r->speed_limits[1].speed_kph, 0.0);
  EXPECT_NEAR(r->speed_limits[2].speed_kph, 79.92, 1e-9);

  // Listed from the farthest to the nearest, 500 m, 300 m and 200 m, so the reader has to sort
  // them itself.
  const J entries = {{{"value", 80 / 3.6}, {"distanceToNextSpeedLimit", 50000}},
                     {{"value", 120 / 3.6}, {"distanceToNextSpeedLimit", 30000}},
                     {{"value", 100.3 / 3.6}, {"distanceToNextSpeedLimit", 20000}}};
  r = limits_of({{"CurrentSpeedLimit", 100 / 3.6}, {"nextSpeedLimits", entries}});
  ASSERT_TRUE(r);
  // With a current limit of 100 the entry of 100.3 is too close to it to count as a change and
  // falls out. The list then starts with 120 at 300 m, but the next limit is 80 at 500 m: the one
  // that is lower than the present limit, not the nearest.
  ASSERT_EQ(r->speed_limits.size(), 2u);
  EXPECT_NEAR(r->speed_limits[0].speed_kph, 120, 1e-9);
  EXPECT_NEAR(*r->next_limit_kph, 80, 1e-9);
  EXPECT_NEAR(*r->next_limit_distance_m, 500, 1e-9);
  r = limits_of({{"nextSpeedLimits", entries}});
  ASSERT_TRUE(r);
  // Without a current limit there is nothing to compare with, so all three stay and the nearest
  // one, 100.3, is the next limit.
  EXPECT_EQ(r->speed_limits.size(), 3u);
  EXPECT_NEAR(*r->next_limit_kph, 100.3, 1e-9);

  // An invalid first key gives way to the next; the element at distance 0 comes after them.
  r = limits_of({{"CurrentSpeedLimit", 250}, {"CurrentTrackSpeedLimit", 10}});
  // 250 m/s is refused, so the second key's 10 m/s decides and gives 36 km/h. In the case below
  // the entry at distance 0 fills the same role with 20 m/s, or 72 km/h.
  EXPECT_NEAR(*r->current_limit_kph, 36, 1e-9);
  r = limits_of({{"CurrentSpeedLimit", 250},
                 {"nextSpeedLimits", {{{"value", 20}, {"distanceToNextSpeedLimit", 0}}}}});
  EXPECT_NEAR(*r->current_limit_kph, 72, 1e-9);

  // A single next limit may also come as two flat keys without a list: 25 m/s is 90 km/h and
  // 150000 cm is 1500 m.
  r = limits_of({{"NextSpeedLimit", 25}, {"DistanceToSpeedLimit", 150000}});
  ASSERT_EQ(r->speed_limits.size(), 1u);
  EXPECT_NEAR(r->speed_limits[0].speed_kph, 90, 1e-9);
  EXPECT_NEAR(r->speed_limits[0].distance_m, 1500, 1e-9);
}

TEST(DmiLimits, SignalsGradientAndAbsence) {
  auto r = limits_of(
      {{"nextSignals",
        {{{"value", "Clear"}, {"distanceToNextSignal", 0}}, {{"distanceToNextSignal", 40000}}}},
       {"SignalAspect", nullptr},
       {"SignalType", "Stop"}});
  ASSERT_TRUE(r);
  // The aspect key holds null and gives way to the type key. The distance can come from just the
  // second list entry, 40000 cm, since the first one stands at 0; aspect and distance are thus put
  // together from different places.
  EXPECT_EQ(r->signal_aspect, "Stop");
  EXPECT_NEAR(*r->signal_distance_m, 400, 1e-9);
  ASSERT_EQ(r->signals.size(), 1u);

  // An aspect without a usable distance gives neither.
  r = limits_of({{"SignalAspect", "Clear"}, {"gradient", -2.5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal_aspect, std::nullopt);
  EXPECT_EQ(r->signal_distance_m, std::nullopt);
  // The gradient passes through without a change of unit, and its presence is enough for a reading
  // even when the signal is discarded.
  EXPECT_EQ(r->gradient, -2.5);

  // An unreadable gradient, an empty object and a bare number leave nothing to report, so there is
  // no reading at all and not one with empty fields.
  EXPECT_EQ(limits_of({{"gradient", "steep"}}), std::nullopt);
  EXPECT_EQ(limits_of(J::object()), std::nullopt);
  EXPECT_EQ(limits_of(J(3)), std::nullopt);
  r = limits_of({{"gradient", 1.5}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->endpoint, "DriverAid.Data");
  EXPECT_EQ(r->age_ms, 100u);
}

// The endpoint can be changed because the reading of the mode depends on where the value came
// from, not just on the value.
DashboardSnapshot with_mode(J mode, std::string endpoint = "PZB.ProgramMode") {
  DashboardSnapshot s = fresh_snapshot();
  s.feed.pzb_program_mode = feed_value(std::move(endpoint), std::move(mode));
  return s;
}

// The braking profile is chosen from several signs together: the program mode, the train length,
// the number of child actors and the vehicle names. The cases change one sign at a time to find
// where the result tips.
TEST(DmiBraking, ProfileChoice) {
  EXPECT_EQ(select_braking_profile(fresh_snapshot()).kind, ProfileKind::Default);
  // The text is trimmed and compared without regard to case. This mode alone gives Freight; 350 m
  // does not change that, but 500 m raises it to HeavyFreight.
  auto s = with_mode(J("  UnTere "));
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Freight);
  s.feed.typed.identity.formation_length_m.value = 350.0;
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Freight);
  s.feed.typed.identity.formation_length_m.value = 500.0;
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::HeavyFreight);
  EXPECT_EQ(select_braking_profile(with_mode(J(0), "X/PZB_Service.Property.ProgramMode")).kind,
            ProfileKind::Default);
  // 2.5 rounds to 3: no mode; 1.5 rounds to 2: upper.
  EXPECT_EQ(read_pzb_program_mode(with_mode(J(2.5)).feed.pzb_program_mode.value()), std::nullopt);
  EXPECT_EQ(read_pzb_program_mode(with_mode(J(1.5)).feed.pzb_program_mode.value()),
            dmi::PzbMode::O);

  s = with_mode(J("U"));
  // A mode counts for nothing when the protection is reported as off, so the profile falls back to
  // Default.
  s.feed.pzb_enabled = feed_value("E", false);
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Default);

  // This mode works against a heavier profile: even 600 m with seven child actors stays Default.
  // The eighth actor is what tips it to Freight.
  s = with_mode(J("O"));
  s.loco = dashboard_feed::LocoInfo{};
  s.loco->current_drivable_actor_child_count = 7;
  s.feed.typed.identity.formation_length_m.value = 600.0;
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Default);
  s.loco->current_drivable_actor_child_count = 8;
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Freight);

  s = fresh_snapshot();
  s.feed.typed.identity.formation_vehicles.value =
      std::vector<dashboard_feed::FormationVehicle>{{0, "RVM_ShimmNS_C", {}, {}, {}}};
  // The vehicle name alone marks the train as freight; no mode or length is set at this point.
  EXPECT_TRUE(is_freight_consist(s));
  s.loco = dashboard_feed::LocoInfo{};
  s.loco->current_drivable_actor_child_count = 16;
  // A negative length must add nothing, so the result rests on the vehicle name and the actor
  // count.
  s.feed.typed.identity.formation_length_m.value = -1.0;
  // freight 1 + count 2
  EXPECT_EQ(select_braking_profile(s).kind, ProfileKind::Freight);
}

// The cases are shared with the interface's reading of the same feed value.
TEST(DmiBraking, OneProgramModeReadingForEveryUser) {
  // The directory is a macro that has to be defined when the test is compiled, so the path does
  // not depend on where the test is run from.
  std::ifstream file(std::filesystem::path(DMI_GOLDEN_DIR) / "pzb_program_modes.json");
  ASSERT_TRUE(file);
  const J cases = J::parse(file);
  // Without this an empty list would pass, because the loop below would never run.
  ASSERT_FALSE(cases.empty());
  // How the mode moves the braking profile of a passenger train of 350 m and of 500 m.
  const auto profiles_of = [](std::optional<dmi::PzbMode> mode) {
    using K = ProfileKind;
    // With no mode the length decides: 350 m gives Default and 500 m gives Freight. U lifts both
    // by one step, M lifts just the shorter train, and O brings the longer one back to Default.
    if (!mode) return std::pair{K::Default, K::Freight};
    switch (*mode) {
      case dmi::PzbMode::U:
        return std::pair{K::Freight, K::HeavyFreight};
      case dmi::PzbMode::M:
        return std::pair{K::Freight, K::Freight};
      case dmi::PzbMode::O:
        break;
    }
    return std::pair{K::Default, K::Default};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    // Stays empty when the file names none of the three letters, so such a case expects the
    // readers to find no mode.
    std::optional<dmi::PzbMode> mode;
    if (c.at("mode") == "U") mode = dmi::PzbMode::U;
    if (c.at("mode") == "M") mode = dmi::PzbMode::M;
    if (c.at("mode") == "O") mode = dmi::PzbMode::O;
    auto s = with_mode(c.at("value"), c.at("endpoint").get<std::string>());
    // The same value is checked along three paths: the reader itself, the runtime part, and the
    // braking profile. A difference between them would show the driver one mode and brake by
    // another.
    EXPECT_EQ(read_pzb_program_mode(*s.feed.pzb_program_mode), mode);
    s.feed.pzb_enabled = feed_value("E", true);
    const auto runtime = runtime_part(s);
    ASSERT_TRUE(runtime.pzb);
    EXPECT_EQ(runtime.pzb->mode, mode);
    // One length alone could not tell the modes apart, since U and M agree at 350 m and no mode
    // agrees with O there. The pair of results does.
    s.feed.typed.identity.formation_length_m.value = 350.0;
    const ProfileKind at_350 = select_braking_profile(s).kind;
    s.feed.typed.identity.formation_length_m.value = 500.0;
    EXPECT_EQ(std::pair(at_350, select_braking_profile(s).kind), profiles_of(mode));
  }
}

// Goes from a single target with its curves, through the targets built from a reading, to the
// choice of one target and the markers drawn for them.
TEST(DmiBraking, TargetsAndMarkers) {
  const auto profile = braking_profile(ProfileKind::Default);
  std::vector<BrakingTarget> t;
  // The target speed equals the reference speed of 100, so there is nothing to brake for and no
  // target is added.
  push_braking_target(t, 100, 800, TargetKind::SpeedLimit, "l", 100.0, std::nullopt, profile);
  EXPECT_TRUE(t.empty());
  // The target of 80 is not below the first reference speed, 0, so it is the second, 120, that
  // makes it a target. Braking starts at 968.5 m, which is 531.5 m before the target. The five
  // curves rise with their index, from the one reached first to the highest.
  push_braking_target(t, 80, 1500, TargetKind::SpeedLimit, "l", 0.0, 120.0, profile);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0].start_distance_m, 968.5, 0.1);
  EXPECT_NEAR(t[0].curve_kph[0], 182.3, 0.1);
  EXPECT_NEAR(t[0].curve_kph[1], 198.6, 0.1);
  EXPECT_NEAR(t[0].curve_kph[2], 217.3, 0.1);
  EXPECT_NEAR(t[0].curve_kph[3], 234.5, 0.1);
  EXPECT_NEAR(t[0].curve_kph[4], 250.6, 0.1);
  t.clear();
  // Coming down from 120 to 40 takes more than the 100 m available, so the start would lie behind
  // the train and is held at 0. The lowest curve is already down at the target speed.
  push_braking_target(t, 40, 100, TargetKind::SpeedLimit, "l", 120.0, std::nullopt, profile);
  EXPECT_EQ(t[0].start_distance_m, 0.0);
  EXPECT_NEAR(t[0].curve_kph[0], 40.0, 1e-9);

  LimitsReading r;
  // The clear signal is nearer but asks for no braking, so the red one at 600 m becomes the stop
  // target.
  r.signals = {{"Clear", 300}, {"Red", 600}};
  auto targets = build_braking_targets(&r, 60.0, std::nullopt, profile);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].kind, TargetKind::StopSignal);
  EXPECT_EQ(targets[0].target_distance_m, 600);
  r.signals = {{"STOP", 420}};
  targets = build_braking_targets(&r, 60.0, std::nullopt, profile);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].target_speed_kph, 0);

  std::vector<BrakingTarget> pick(2);
  pick[0].start_distance_m = 1200;
  pick[0].curve_kph[1] = 10;
  pick[1].start_distance_m = 900;
  pick[1].curve_kph[1] = 50;
  // Just the second target starts within 1000 m and wins, although its curve value of 50 is
  // higher. When both start farther away, the lower curve value decides, and the first one is
  // taken.
  EXPECT_EQ(pick_route_item_within_1000m(pick), &pick[1]);
  pick[1].start_distance_m = 1100;
  EXPECT_EQ(pick_route_item_within_1000m(pick), &pick[0]);

  std::vector<BrakingTarget> markers(3);
  markers[0].start_distance_m = 10;
  markers[1].start_distance_m = INFINITY;
  markers[2].start_distance_m = 30;
  markers[2].target_speed_kph = 79.6;
  NextBrakeMarker next(markers);
  // Infinity is passed over, but the markers keep their index in the list: the third target gets 2
  // and not 1, and its speed of 79.6 is rounded to 80. After the last one the call returns an
  // empty result.
  EXPECT_EQ(next.next()->id, "brake-marker-speed-limit:0:0");
  const auto third = next.next();
  EXPECT_EQ(third->id, "brake-marker-speed-limit:2:80");
  EXPECT_EQ(third->brake_marker->reason, "speed_limit");
  EXPECT_FALSE(next.next());
}

// Two questions are kept apart: where in a value the speed is found, and which unit it has. The
// key path from the first answer is what the second one works from.
TEST(DmiSpeedSource, ReadersAndUnits) {
  const std::string hud = "CurrentDrivableActor.Function.HUD_GetSpeed";
  auto f = find_speed_value(J(12.5), std::nullopt, hud);
  EXPECT_EQ(f->number, 12.5);
  EXPECT_EQ(f->key_path, std::nullopt);
  // The unit depends on the key as well as the endpoint. A bare number or ReturnValue from this
  // function is in metres per second, while the same function's name used as a key means km/h.
  EXPECT_EQ(speed_unit_from_key(hud, std::nullopt), "m/s");
  f = find_speed_value(J{{"HUD_GetSpeed", 45}}, std::nullopt, hud);
  EXPECT_EQ(f->key_path, "HUD_GetSpeed");
  EXPECT_EQ(speed_unit_from_key(hud, f->key_path), "km/h");
  f = find_speed_value(J{{"ReturnValue", 12.5}}, std::nullopt, hud);
  EXPECT_EQ(f->key_path, "ReturnValue");
  EXPECT_EQ(speed_unit_from_key(hud, f->key_path), "m/s");
  // A known key with an unreadable value does not end the search; the next one is tried.
  f = find_speed_value(J{{"Speed", "abc"}, {"CurrentSpeed", 10}}, std::nullopt, "E");
  EXPECT_EQ(f->key_path, "CurrentSpeed");
  f = find_speed_value(J{{"speedLimit", 80}, {"trainSpeedKph", 50}}, std::nullopt, "E");
  // The speed limit comes first in the object's key order and also contains the word speed, but it
  // must not be taken for the train's own speed.
  EXPECT_EQ(f->key_path, "trainSpeedKph");
  EXPECT_EQ(speed_unit_from_key("E", f->key_path), "km/h");
  f = find_speed_value(J{{"a", {{"b", {{"value", 7}}}}}}, std::nullopt, "E");
  EXPECT_EQ(f->number, 7);
  // The path names the steps down to the value but leaves out the inner wrapper key, so it is a.b
  // and not a.b.value.
  EXPECT_EQ(f->key_path, "a.b");
  // A number with a unit behind it is not parsed, so there is no speed.
  EXPECT_FALSE(find_speed_value(J{{"x", "33 kph"}}, std::nullopt, "E"));

  const J aid = {{"nextSpeedLimits", {{{"speed", 20}}}}, {"player", {{"currentSpeedKmh", 88}}}};
  // The list of limits is reached first and holds a key named speed, which has to be skipped in
  // favour of the player's own speed.
  f = speed_keys_in_object(aid, std::nullopt);
  EXPECT_EQ(f->number, 88);
  EXPECT_EQ(f->key_path, "player.currentSpeedKmh");
  // A unit in the key overrides the default of metres per second. Without a key, the endpoint's
  // own name is searched for one.
  EXPECT_EQ(speed_unit_from_key("DriverAid.Data", "player.speedMph"), "mph");
  EXPECT_EQ(speed_unit_from_key("DriverAid.Data", "speed"), "m/s");
  EXPECT_EQ(speed_unit_from_key("DriverAid.Data", "SpeedKmh"), "km/h");
  EXPECT_EQ(speed_unit_from_key("CurrentDrivableActor/Simulation.SpeedKPH", std::nullopt), "km/h");
  EXPECT_EQ(speed_unit_from_key("CurrentDrivableActor/Simulation.Speed", std::nullopt), "m/s");
}

// Puts the candidates, the driver aid and the direction into a fresh snapshot, so that each case
// states the whole input of the choice.
std::optional<SpeedReading> resolve(std::vector<dashboard_feed::FeedValue> candidates,
                                    std::optional<dashboard_feed::FeedValue> aid = std::nullopt,
                                    std::optional<dashboard_feed::DirectionValue> direction = {}) {
  DashboardSnapshot s = fresh_snapshot();
  s.feed.speed_candidates = std::move(candidates);
  s.feed.driver_aid = std::move(aid);
  s.feed.typed.motion.direction.value = direction;
  return resolve_speed_source(s);
}

TEST(DmiSpeedSource, Choice) {
  using dashboard_feed::FreshnessState;
  const std::string hud = "CurrentDrivableActor.Function.HUD_GetSpeed";
  const std::string sim = "CurrentDrivableActor/Simulation.Speed";
  // This endpoint is not accepted as a speed source, so even a good number from it gives no
  // result.
  EXPECT_FALSE(resolve({feed_value("CurrentDrivableActor.Function.GetSpeed", J(20))}));
  auto r = resolve({feed_value(hud, J(0.1)), feed_value(sim, J(20))});
  EXPECT_EQ(r->endpoint, hud);
  // 0.1 m/s is 0.36 km/h, which counts as standing. The head-up display still wins with it over a
  // simulated 20 m/s.
  EXPECT_EQ(r->kph, 0);
  EXPECT_EQ(r->signed_kph, 0);
  // 139 m/s is 500.4 km/h and is refused, whereas 138.8 m/s gives 499.68. Exactly 500 km/h is
  // still accepted two lines below.
  EXPECT_FALSE(resolve({feed_value(sim, J(139))}));
  EXPECT_NEAR(resolve({feed_value(sim, J(138.8))})->kph, 499.68, 1e-9);
  EXPECT_NEAR(resolve({feed_value("E", J{{"speedMph", 10}})})->kph, 16.09344, 1e-9);
  EXPECT_EQ(resolve({feed_value("E", J(500))})->kph, 500);

  auto later = feed_value(sim, J(10));
  later.freshness.observed_at_ms = testing::kNow;
  r = resolve({feed_value("CurrentDrivableActor/Simulation.ForwardSpeed", J(10)),
               feed_value(sim, J(12)), later});
  // The rank of the endpoint comes before the time: the plain speed was observed later and still
  // loses to the forward speed.
  EXPECT_EQ(r->endpoint, "CurrentDrivableActor/Simulation.ForwardSpeed");
  r = resolve({feed_value(sim, J(12)), later});
  // For the same endpoint the later observation wins. With equal times, as in the next case, the
  // first candidate stays.
  EXPECT_EQ(r->raw, 10);
  r = resolve({feed_value(sim, J(12)), feed_value(sim, J(11))});
  EXPECT_EQ(r->raw, 12);
  auto unlisted = feed_value("Other.Speed", J(30));
  unlisted.freshness.observed_at_ms = testing::kNow + 5000;
  r = resolve({unlisted, feed_value(sim, J(12))});
  // An endpoint without a rank of its own loses even when its value is five seconds newer.
  EXPECT_EQ(r->endpoint, sim);

  const auto aid = feed_value("DriverAid.Data", J{{"speed", 20}});
  r = resolve({feed_value(sim, J(0))}, aid);
  // A simulated speed of 0 is doubted when a fresh driver aid reports movement, and the driver aid
  // is used. A 0 from the head-up display is believed, as the next case shows.
  EXPECT_EQ(r->endpoint, "DriverAid.Data");
  r = resolve({feed_value(hud, J(0))}, aid);
  EXPECT_EQ(r->endpoint, hud);
  r = resolve({feed_value(sim, J(10), FreshnessState::Stale)}, aid);
  // A stale candidate gives way to a fresh driver aid. The other way round, a stale driver aid
  // cannot overrule the simulated 0.
  EXPECT_EQ(r->endpoint, "DriverAid.Data");
  r = resolve({feed_value(sim, J(0))},
              feed_value("DriverAid.Data", J{{"speed", 20}}, FreshnessState::Stale));
  EXPECT_EQ(r->endpoint, sim);

  r = resolve({feed_value("E", J(30))}, std::nullopt, dashboard_feed::DirectionValue{-1, true});
  // A positive speed takes its sign from the direction, but a speed that is already negative keeps
  // it, as with -20 and direction 1. The unsigned speed is positive either way.
  EXPECT_EQ(r->signed_kph, -30);
  EXPECT_EQ(dmi_speed_of(r).direction, dmi::DmiDirection::Reverse);
  r = resolve({feed_value("E", J(-20))}, std::nullopt, dashboard_feed::DirectionValue{1, false});
  EXPECT_EQ(r->signed_kph, -20);
  EXPECT_EQ(r->kph, 20);
  r = resolve({feed_value("E", J(0.4))}, std::nullopt, dashboard_feed::DirectionValue{-1, true});
  EXPECT_EQ(r->signed_kph, 0);
  // 0.4 km/h counts as standing, and at 0 the direction falls back to Forward although the feed
  // says reverse.
  EXPECT_EQ(dmi_speed_of(r).direction, dmi::DmiDirection::Forward);

  const auto none = dmi_speed_of(std::nullopt);
  EXPECT_EQ(none.kph, std::nullopt);
  EXPECT_EQ(none.source, ValueSource::Unknown);
  EXPECT_EQ(none.confidence, Confidence::Unknown);
}

// A snapshot with a driver-aid current limit and a speed, supervised.
Supervision supervised(double limit, double v, std::vector<std::pair<double, double>> ahead = {},
                       std::vector<std::pair<std::string, double>> signals = {}) {
  DashboardSnapshot s = fresh_snapshot();
  set_speed(s, v);
  set_driver_aid(s, driver_aid(limit, std::move(ahead), std::move(signals)));
  // Speed and limits have to come from the same snapshot that is supervised, or the state would
  // mix two moments.
  return supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
}

// Starts with plain limits, then lowers the quality of the speed, and finally lets the head-up
// display replace the limit.
TEST(DmiSupervision, States) {
  // Overspeed begins a little above the limit: 100.5 is still normal and 100.6 is not. The gap up
  // to intervention grows with the limit. At 40 it lies between 45.4 and 45.6, at 100 the tipping
  // value is at most 110.6, and at 200 it lies between 215.4 and 215.6.
  const struct {
    double limit;
    double v;
    SupervisionState state;
  } cases[] = {
      {100, 100.5, SupervisionState::Csm},          {100, 100.6, SupervisionState::Overspeed},
      {100, 110.6, SupervisionState::Intervention}, {40, 45.4, SupervisionState::Overspeed},
      {40, 45.6, SupervisionState::Intervention},   {200, 215.4, SupervisionState::Overspeed},
      {200, 215.6, SupervisionState::Intervention},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supervised(c.limit, c.v).state, c.state) << c.limit << " " << c.v;
  }

  DashboardSnapshot s = fresh_snapshot();
  set_speed(s, 50, dashboard_feed::FreshnessState::Stale);
  // A stale speed is still a speed and gives Degraded. An unavailable snapshot gives None, and so
  // does a fresh one without any speed.
  EXPECT_EQ(supervise(s, resolve_speed_source(s), std::nullopt).state, SupervisionState::Degraded);
  s.freshness = dashboard_feed::FreshnessState::Unavailable;
  EXPECT_EQ(supervise(s, resolve_speed_source(s), std::nullopt).state, SupervisionState::None);
  EXPECT_EQ(supervise(fresh_snapshot(), std::nullopt, std::nullopt).state, SupervisionState::None);

  // The head-up display's values.
  s = fresh_snapshot();
  set_speed(s, 50);
  set_driver_aid(s, driver_aid(100));
  // A reference into the snapshot, so the assignments below change what the following calls see.
  auto& hud = s.feed.typed.route.observed_max_permitted_speed;
  hud.value = dashboard_feed::MaxPermittedSpeedValue{80.0, std::nullopt, true};
  // The display's 80 replaces the driver aid's 100. At 600 it is out of range, and the driver
  // aid's limit returns.
  EXPECT_EQ(supervise(s, resolve_speed_source(s), limits_from_feed(s.feed)).p, 80.0);
  hud.value->max_speed_kph = 600.0;
  EXPECT_NEAR(*supervise(s, resolve_speed_source(s), limits_from_feed(s.feed)).p, 100, 1e-9);
  hud.value = dashboard_feed::MaxPermittedSpeedValue{80.0, 85.0, true};
  auto sup = supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
  // An observed warning speed above the permitted speed is used as it is. One of 78, below the
  // permitted 80, cannot serve, and 88 is used.
  EXPECT_EQ(sup.w, 85.0);
  hud.value = dashboard_feed::MaxPermittedSpeedValue{80.0, 78.0, true};
  sup = supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
  EXPECT_EQ(sup.w, 88.0);
  EXPECT_EQ(sup.display.warning_formula, "observed_hud_warning_speed_kph");
}

TEST(DmiSupervision, ReleaseNearAStop) {
  // A stop signal 150 m ahead at standstill with no limit: only the window decides.
  DashboardSnapshot s = fresh_snapshot();
  set_speed(s, 0);
  set_driver_aid(s, driver_aid(std::nullopt, {}, {{"Stop", 150}}));
  auto sup = supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
  ASSERT_TRUE(sup.release);
  // The release data exists as soon as there is a stop ahead, but it is not active at 150 m,
  // outside the window of 80 m. A stop at exactly 80 m is inside.
  EXPECT_EQ(sup.release->window_m, 80);
  EXPECT_FALSE(sup.release->active);
  set_driver_aid(s, driver_aid(std::nullopt, {}, {{"Stop", 80}}));
  sup = supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
  EXPECT_TRUE(sup.release->active);
  EXPECT_EQ(sup.state, SupervisionState::Rsm);

  // Captures the snapshot by reference, so the vehicles and the length of the last call stay set
  // for the steps that follow.
  const auto window = [&](std::size_t vehicles, std::optional<double> length) {
    s.feed.typed.identity.formation_vehicles.value =
        std::vector<dashboard_feed::FormationVehicle>(vehicles);
    s.feed.typed.identity.formation_length_m.value = length;
    return supervise(s, resolve_speed_source(s), limits_from_feed(s.feed)).release->window_m;
  };
  // Twelve vehicles or a length of 300 m widen the window to 180 m. Either sign is enough, because
  // the last case has just two vehicles.
  EXPECT_EQ(window(12, std::nullopt), 180);
  EXPECT_EQ(window(2, std::nullopt), 80);
  EXPECT_EQ(window(2, 300.0), 180);

  // Compared against the permitted speed, not the release speed.
  set_speed(s, 30);
  set_driver_aid(s, driver_aid(40, {}, {{"Stop", 60}}));
  sup = supervise(s, resolve_speed_source(s), limits_from_feed(s.feed));
  // 30 km/h is below the permitted 40, so the state remains Rsm.
  EXPECT_EQ(sup.state, SupervisionState::Rsm);

  // The vehicle name is what makes this a freight train and lowers the release speed to 10 km/h;
  // the formula's name tells which rule was used.
  s.feed.typed.identity.formation_vehicles.value =
      std::vector<dashboard_feed::FormationVehicle>{{0, "Freight wagon", {}, {}, {}}};
  const auto meter =
      speed_meter(s, resolve_speed_source(s), limits_from_feed(s.feed),
                  supervise(s, resolve_speed_source(s), limits_from_feed(s.feed)), 180);
  EXPECT_EQ(meter.release_speed_kph.value, 10.0);
  EXPECT_EQ(meter.release_speed_kph.formula, "simulated_release_speed_freight_10kph");
}

// Runs the stages in the order in which they depend on each other: supervision needs speed and
// limits, and the dial range needs limits and supervision. No metadata record is given, so the
// range follows from the snapshot alone.
dmi::DmiSpeedMeter meter_of(DashboardSnapshot s) {
  const auto speed = resolve_speed_source(s);
  const auto limits = limits_from_feed(s.feed);
  const auto sup = supervise(s, speed, limits);
  return speed_meter(s, speed, limits, sup, dial_range(nullptr, limits, sup));
}

// Rounds the upper end to one decimal so that the bands can be compared for equality; a speed that
// went through a unit conversion may differ in its last digits.
std::vector<std::tuple<dmi::DmiColor, double, double>> bands_of(const dmi::DmiSpeedMeter& m) {
  std::vector<std::tuple<dmi::DmiColor, double, double>> out;
  for (const auto& b : m.csg_segments)
    out.emplace_back(b.color, b.start_kph, std::round(b.end_kph * 10) / 10);
  return out;
}

TEST(DmiDial, RangesBandsAndColours) {
  using C = dmi::DmiColor;
  // With neither speed nor limit the widest of the tested ranges, 400, is used. Otherwise the
  // range is chosen with room above the speed: 190 gives 250 and 120 gives 180.
  EXPECT_EQ(meter_of(fresh_snapshot()).dial_range_kph, 400);
  DashboardSnapshot s = fresh_snapshot();
  set_speed(s, 190);
  EXPECT_EQ(meter_of(s).dial_range_kph, 250);
  set_speed(s, 120);
  EXPECT_EQ(meter_of(s).dial_range_kph, 180);

  dmi::DmiMetadataRecord record;
  record.facts.rolling_stock_max_speed_kph = dmi::DmiNumberFact{160, Confidence::Confirmed, {}};
  Supervision none;
  LimitsReading formation;
  formation.formation_max_speed_kph = 100;
  // A confirmed maximum speed in the record comes before the formation's: 160 gives 180. Once it
  // is just probable, the formation's 100 decides and gives 140.
  EXPECT_EQ(dial_range(&record, formation, none), 180);
  record.facts.rolling_stock_max_speed_kph->confidence = Confidence::Probable;
  EXPECT_EQ(dial_range(&record, formation, none), 140);

  // The limit is 100. In overspeed the orange band is drawn in full up to 110, even at 105, and
  // red covers just what lies beyond it. In intervention orange disappears and red runs from the
  // limit to the speed.
  const struct {
    double v;
    SupervisionState state;
    std::vector<std::tuple<C, double, double>> bands;
  } cases[] = {
      {105, SupervisionState::Overspeed, {{C::Grey, 0, 100}, {C::Orange, 100, 110}}},
      {110.4,
       SupervisionState::Overspeed,
       {{C::Grey, 0, 100}, {C::Orange, 100, 110}, {C::Red, 110, 110.4}}},
      {110.8, SupervisionState::Intervention, {{C::Grey, 0, 100}, {C::Red, 100, 110.8}}},
  };
  for (const auto& c : cases) {
    set_speed(s, c.v);
    set_driver_aid(s, driver_aid(100));
    const auto m = meter_of(s);
    EXPECT_EQ(m.supervision, c.state);
    EXPECT_EQ(bands_of(m), c.bands) << c.v;
  }

  // A stale speed: muted pointer, white digits, no distance bar.
  set_speed(s, 50, dashboard_feed::FreshnessState::Stale);
  set_driver_aid(s, driver_aid(100, {{60, 1500}}));
  auto m = meter_of(s);
  EXPECT_EQ(m.pointer_color, C::Muted);
  EXPECT_EQ(m.hub_color, C::Muted);
  EXPECT_EQ(m.digit_color, C::White);
  EXPECT_FALSE(m.distance_visible);

  // Scales.
  for (auto [distance, scale] : {std::pair{1500.0, 2000.0}, {1700.0, 4000.0}, {30000.0, 32000.0}}) {
    // Replaces the stale speed from the step above, for which the distance bar is hidden.
    set_speed(s, 50);
    set_driver_aid(s, driver_aid(100, {{60, distance}}));
    // The scale leaves some room beyond the target: 1700 m would fit on 2000 m but already moves
    // to 4000 m.
    EXPECT_EQ(meter_of(s).distance_scale_m, scale) << distance;
  }

  // Release active at 15 km/h.
  set_driver_aid(s, driver_aid(40, {}, {{"Stop", 60}}));
  set_speed(s, 25);
  m = meter_of(s);
  // Stops the test before the second and third segments are read by index.
  ASSERT_GE(m.csg_segments.size(), 3u);
  // The release band ends at the release speed of 15, and the guidance band covers the part from
  // there to the train's 25 km/h. At 10 km/h, below the release speed, the guidance band starts at
  // 0 instead.
  EXPECT_EQ(m.csg_segments[1].kind, dmi::CsgSegmentKind::Release);
  EXPECT_EQ(m.csg_segments[1].end_kph, 15);
  EXPECT_EQ(m.csg_segments[1].formula,
            "simulated_release_speed_default_15kph_target_60m_entry_80m");
  EXPECT_EQ(m.csg_segments[2].kind, dmi::CsgSegmentKind::ReleaseGuidance);
  EXPECT_EQ(m.csg_segments[2].start_kph, 15);
  EXPECT_EQ(m.csg_segments[2].end_kph, 25);
  ASSERT_EQ(m.hooks.size(), 1u);
  EXPECT_EQ(m.hooks[0].kind, dmi::DmiHookKind::Vtarget);
  EXPECT_EQ(m.hooks[0].speed_kph, 25);
  set_speed(s, 10);
  m = meter_of(s);
  EXPECT_EQ(m.csg_segments[2].start_kph, 0);
  EXPECT_EQ(m.csg_segments[2].end_kph, 10);

  // A Sifa emergency shows the intervention symbol in csm.
  set_speed(s, 50);
  set_driver_aid(s, driver_aid(100));
  s.feed.sifa_state = feed_value("Sifa", 3);
  m = meter_of(s);
  // The state is still the normal one, since 50 is well below 100. The symbol is therefore not
  // derived from the supervision state alone.
  EXPECT_EQ(m.supervision, SupervisionState::Csm);
  EXPECT_TRUE(m.show_intervention_icon);
}

// Builds whole frames. The header has to arrive unchanged even when the connection is down, and
// the parts that report events stay empty.
TEST(DmiFrame, HeaderCopiedAndEventsEmpty) {
  DashboardSnapshot s = fresh_snapshot();
  s.connection.status = core::ConnectionStatus::Reconnecting;
  s.connection.error = "refused";
  s.freshness = dashboard_feed::FreshnessState::Unavailable;
  s.weather.enabled = true;
  auto d = build_dmi_snapshot(s, nullptr);
  EXPECT_EQ(d.sequence, s.sequence);
  EXPECT_EQ(d.generated_at_ms, s.generated_at_ms);
  EXPECT_EQ(d.connection.status, core::ConnectionStatus::Reconnecting);
  EXPECT_EQ(d.connection.error, "refused");
  EXPECT_EQ(d.freshness, s.freshness);
  EXPECT_EQ(d.weather.enabled, true);
  // An unavailable snapshot still gives a complete frame: no supervision, the default range of
  // 400, and no bands or hooks.
  EXPECT_EQ(d.supervision, SupervisionState::None);
  EXPECT_EQ(d.speed_meter.dial_range_kph, 400);
  EXPECT_TRUE(d.speed_meter.csg_segments.empty());
  EXPECT_TRUE(d.speed_meter.hooks.empty());
  EXPECT_TRUE(d.messages.empty());
  EXPECT_TRUE(d.sound_intents.empty());

  s = fresh_snapshot();
  set_speed(s, 120);
  set_driver_aid(s, driver_aid(100));
  d = build_dmi_snapshot(s, nullptr);
  // Intervention is reported as a state, but the builder adds no sound for it; a single snapshot
  // cannot tell whether the state has just begun.
  EXPECT_EQ(d.supervision, SupervisionState::Intervention);
  EXPECT_TRUE(d.sound_intents.empty());
  set_speed(s, 30, dashboard_feed::FreshnessState::Stale);
  // Removes the limit too, so Degraded rests on the stale speed alone.
  s.feed.driver_aid.reset();
  EXPECT_EQ(build_dmi_snapshot(s, nullptr).supervision, SupervisionState::Degraded);
}

}  // namespace
}  // namespace engine::dmi
