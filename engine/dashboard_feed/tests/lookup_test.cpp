// Endpoint lookup, value conversions, flag searches, formation keys and the driver aid parsers.
#include <gtest/gtest.h>

#include "engine/dashboard_feed/readers.hpp"
#include "engine/dashboard_feed/tests/fixture.hpp"

namespace engine::dashboard_feed {
namespace {

using nlohmann::json;
using testing::Values;

// An endpoint may be stored with a dot or a slash before its Function segment. The variants list
// the dotted spelling first, whichever one was asked for, and the lookup tries them in that order.
TEST(EndpointLookup, PathVariantsDottedFirst) {
  using V = std::vector<std::string>;
  EXPECT_EQ(endpoint_path_variants("CurrentDrivableActor/Function.HUD_GetSpeed"),
            (V{"CurrentDrivableActor.Function.HUD_GetSpeed",
               "CurrentDrivableActor/Function.HUD_GetSpeed"}));
  EXPECT_EQ(endpoint_path_variants("CurrentFormation/0.Function.GetX"),
            (V{"CurrentFormation/0.Function.GetX", "CurrentFormation/0/Function.GetX"}));
  EXPECT_EQ(endpoint_path_variants("CurrentFormation/0/Function.GetX"),
            (V{"CurrentFormation/0.Function.GetX", "CurrentFormation/0/Function.GetX"}));
  // A path without a Function segment has a single variant, itself, and so does the bare prefix
  // below.
  EXPECT_EQ(endpoint_path_variants("CurrentFormation/0.Property.X"),
            (V{"CurrentFormation/0.Property.X"}));
  EXPECT_EQ(endpoint_path_variants("CurrentFormation/"), (V{"CurrentFormation/"}));

  auto only_dotted = Values().fresh("CurrentDrivableActor.Function.HUD_GetSpeed", 1).build();
  auto found =
      lookup_endpoint_value("CurrentDrivableActor/Function.HUD_GetSpeed", only_dotted->ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpoint, "CurrentDrivableActor.Function.HUD_GetSpeed");
  auto both = Values()
                  .fresh("CurrentDrivableActor.Function.HUD_GetSpeed", 1)
                  .fresh("CurrentDrivableActor/Function.HUD_GetSpeed", 2)
                  .build();
  // With both spellings stored the dotted one answers: 1, not the 2 under the very key that was
  // asked for.
  EXPECT_EQ(lookup_endpoint_value("CurrentDrivableActor/Function.HUD_GetSpeed", both->ctx)->value,
            1);
}

TEST(EndpointLookup, FreshChildrenRegroupBeforeTheExactValue) {
  // P.Other is 2001 ms old, one past the limit of 2000, so it stays out of the regrouped object.
  // The fresh P.Speed alone fills it, and that object outranks the exact value 9.
  auto children = Values().at("P.Speed", 5, 100).fresh("P", 9).at("P.Other", 7, 2001).build();
  auto found = lookup_endpoint_value("P", children->ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpoint, "P");
  EXPECT_EQ(found->value, json({{"Speed", 5}}));
  EXPECT_EQ(found->freshness.age_ms, 100u);

  // With no fresh child there is nothing to regroup, and the exact value answers although it is
  // older, 3000 ms against 2001.
  auto old_child = Values().at("P.Speed", 5, 2001).at("P", 9, 3000).build();
  found = lookup_endpoint_value("P", old_child->ctx);
  EXPECT_EQ(found->value, 9);
  EXPECT_EQ(found->freshness.state, FreshnessState::Stale);

  // Without a connection no value counts as fresh, whatever its age, so the children are passed
  // over here too.
  auto offline = Values().fresh("P.Speed", 5).fresh("P", 9).disconnected().build();
  found = lookup_endpoint_value("P", offline->ctx);
  EXPECT_EQ(found->value, 9);
  EXPECT_EQ(found->freshness.state, FreshnessState::Disconnected);

  // A fresh child of the second variant beats an exact value of the first.
  auto second = Values()
                    .stale("CurrentDrivableActor.Function.X", 1)
                    .fresh("CurrentDrivableActor/Function.X.A", 2)
                    .build();
  found = lookup_endpoint_value("CurrentDrivableActor.Function.X", second->ctx);
  EXPECT_EQ(found->endpoint, "CurrentDrivableActor/Function.X");
  // A key sharing only the text, not the ".", is no child.
  auto sibling = Values().fresh("PX", 1).build();
  EXPECT_FALSE(lookup_endpoint_value("P", sibling->ctx));
}

// Paths longer than usual read the same: every occurrence of the driven vehicle's function
// prefix is rewritten, and a long formation path finds its slashed form and its children.
TEST(EndpointLookup, LongPathsReadAsShortOnes) {
  const std::string filler(200, 'x');
  const std::string dotted =
      "CurrentDrivableActor.Function." + filler + "CurrentDrivableActor.Function.Y";
  const std::string slashed =
      "CurrentDrivableActor/Function." + filler + "CurrentDrivableActor/Function.Y";
  EXPECT_EQ(endpoint_path_variants(dotted), (std::vector<std::string>{dotted, slashed}));
  auto read = Values().fresh(slashed, 3).build();
  auto found = lookup_endpoint_value(dotted, read->ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpoint, slashed);
  EXPECT_EQ(found->value, 3);

  // Only the slashed spelling has entries, and only as children A and B. The dotted request must
  // pass from the first variant to the second and then regroup.
  const std::string node = "CurrentFormation/4/" + filler + "/Function.Get";
  const std::string dotted_node = "CurrentFormation/4/" + filler + ".Function.Get";
  read = Values().fresh(node + ".A", 1).fresh(node + ".B", 2).build();
  found = lookup_endpoint_value(dotted_node, read->ctx);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpoint, node);
  EXPECT_EQ(found->value, json({{"A", 1}, {"B", 2}}));
}

TEST(EndpointLookup, ExactValueFreshness) {
  struct Case {
    std::optional<std::uint64_t> age;
    bool connected;
    FreshnessState state;
  };
  // The limit is inclusive: an age of 2000 is fresh and 2001 is stale. A missing connection
  // decides before the age does, so an age of 10 is still Disconnected, and a value without an
  // observation time is Unavailable only while connected.
  const Case cases[] = {
      {2000, true, FreshnessState::Fresh},
      {2001, true, FreshnessState::Stale},
      {std::nullopt, true, FreshnessState::Unavailable},
      {std::nullopt, false, FreshnessState::Disconnected},
      {10, false, FreshnessState::Disconnected},
  };
  for (const auto& c : cases) {
    Values v;
    v.connected = c.connected;
    if (c.age) {
      v.at("K", 1, *c.age);
    } else {
      v.untimed("K", 1);
    }
    auto read = v.build();
    auto found = lookup_endpoint_value("K", read->ctx);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->freshness.state, c.state);
    EXPECT_EQ(found->freshness.age_ms, c.age);
  }
  Values future;
  future.values["K"] = 1;
  // An observation 50 ms ahead of the clock gets age 0. The age is unsigned, so a plain
  // subtraction would wrap to a huge number and make the value stale.
  future.observed["K"] = future.now_ms + 50;
  auto read = future.build();
  EXPECT_EQ(lookup_endpoint_value("K", read->ctx)->freshness,
            (Freshness{FreshnessState::Fresh, future.now_ms + 50, 0}));
  EXPECT_FALSE(lookup_endpoint_value("K", Values().build()->ctx));
}

TEST(JsonConversions, NumbersFlagsAndTexts) {
  // An object answers with its first member of the wanted type, in key order. Alpha is a flag and
  // no number, so Value gives 7; the flag and text conversions below pass over the 1 in the same
  // way.
  EXPECT_EQ(json_value_as_f64(json({{"Alpha", true}, {"Value", 7}})), 7.0);
  EXPECT_FALSE(json_value_as_f64(json("7")));
  EXPECT_FALSE(json_value_as_f64(json({{"a", "x"}})));
  EXPECT_EQ(json_value_as_bool(json({{"a", 1}, {"b", true}})), true);
  EXPECT_EQ(json_value_as_text(json({{"a", 1}, {"b", "t"}})), "t");
  // The keys are tried in turn, and one that holds a text does not end the search: A is passed
  // over and B gives 2.
  EXPECT_EQ(json_number_by_keys(json({{"A", "1"}, {"B", 2}}), {"A", "B"}), 2.0);
  EXPECT_FALSE(json_number_by_keys(json(3), {"A"}));

  // Halves round away from zero, and values beyond 32 bits clamp to the nearest limit. The lowest
  // limit is written as a subtraction because 2147483648 does not fit an int.
  const std::pair<double, std::int32_t> notches[] = {
      {2.5, 3}, {-2.5, -3}, {1e12, 2147483647}, {-1e12, -2147483647 - 1}};
  for (const auto& [in, out] : notches) {
    auto read = Values().fresh("N", in).build();
    EXPECT_EQ(read_notch_value("N", read->ctx).value, out) << in;
  }
}

TEST(TypedBuilders, HandleTextAndProfileName) {
  // H1 shows that one readable member is enough for a handle value, H2 that a position given as
  // text is not. In the player info the first name is blank, so the second is used, trimmed of its
  // spaces and tab.
  auto read = Values()
                  .fresh("H1", json({{"IsActive", false}}))
                  .fresh("H2", json({{"HandlePosition", "0.5"}}))
                  .fresh("DriverAid.PlayerInfo",
                         json({{"playerProfileName", "  "}, {"playerProfile", "  Max \t"}}))
                  .build();
  auto h1 = read_handle_value("H1", read->ctx);
  ASSERT_TRUE(h1.value);
  EXPECT_EQ(h1.value->is_active, false);
  EXPECT_FALSE(h1.value->handle_position);
  EXPECT_EQ(h1.confidence, Confidence::Confirmed);
  auto h2 = read_handle_value("H2", read->ctx);
  // An answer that cannot be read keeps its endpoint and freshness, which tells it apart from a
  // missing key.
  EXPECT_FALSE(h2.value);
  EXPECT_EQ(h2.source_endpoint, "H2");
  EXPECT_EQ(h2.freshness.state, FreshnessState::Fresh);
  EXPECT_EQ(h2.confidence, Confidence::Unknown);
  EXPECT_EQ(h2.provenance, Provenance::Unavailable);
  EXPECT_EQ(read_player_profile_name(read->ctx).value, "Max");
  auto missing = read_text_value("Nope", read->ctx);
  EXPECT_EQ(missing, not_found<std::string>(true));
}

TEST(FormationKeys, IndicesFromKeys) {
  // The index must fit eight bits, so 256 gives nothing. A leading plus is accepted, a minus is
  // not, and a sign or separator without digits has no index.
  const std::pair<const char*, std::optional<std::uint8_t>> keys[] = {
      {"CurrentFormation/12.Function.X", 12},
      {"CurrentFormation/+3/Y", 3},
      {"CurrentFormation/7", 7},
      {"CurrentFormation/256.X", std::nullopt},
      {"CurrentFormation/-1.X", std::nullopt},
      {"CurrentFormation/.X", std::nullopt},
      {"CurrentFormation/+.X", std::nullopt},
  };
  for (const auto& [key, index] : keys) EXPECT_EQ(current_formation_key(key), index) << key;
  auto read = Values()
                  .fresh("CurrentFormation/3.A", 1)
                  .fresh("CurrentFormation/0.A", 1)
                  .fresh("CurrentFormation/3.B", 1)
                  .fresh("CurrentFormation/1/C", 1)
                  .build();
  // Vehicle 3 has two keys and is listed once; the result ascends whatever the order of insertion.
  EXPECT_EQ(formation_vehicle_indices(read->map), (std::vector<std::uint8_t>{0, 1, 3}));
}

TEST(ControlOutputs, FreshPassSkipsStaleAndUnavailableWithinAControl) {
  const std::vector<std::string> controls = {"C1", "C2"};
  auto read = Values()
                  .stale("C1.Function.GetCurrentOutputValue", 1)
                  .fresh("C1.Function.CalcTargetOutputValue", 2)
                  .fresh("C2.Function.GetCurrentOutputValue", 3)
                  .build();
  auto out = first_control_output_fresh(controls, read->ctx);
  ASSERT_TRUE(out);
  // Both outputs of C1 are tried before C2. The current output of C1 is stale, so its target
  // output 2 answers ahead of the fresh 3 of C2.
  EXPECT_EQ(out->number, 2.0);
  auto untimed = Values()
                     .untimed("C1.Function.GetCurrentOutputValue", 1)
                     .stale("C2.Function.GetCurrentOutputValue", 3)
                     .build();
  // A value without an observation time is not fresh, yet not stale either, so only the looser
  // search below takes the 1 of C1.
  EXPECT_FALSE(first_control_output_fresh(controls, untimed->ctx));
  EXPECT_EQ(first_control_output_not_stale(controls, untimed->ctx)->number, 1.0);
}

TEST(FlagSearch, FreshTrueThenFreshThenNotStale) {
  constexpr const char* kSlip = "CurrentDrivableActor.Function.HUD_GetIsSlipping";
  constexpr const char* kFormationSlip = "CurrentFormation/1/Bogie.WheelSlip";
  struct Case {
    const char* name;
    Values values;
    std::optional<std::string> endpoint;
    std::optional<bool> flag;
  };
  // A fresh true outranks a fresh false, which outranks a stale true. The preference for true does
  // not extend to stale flags: in the fourth case both are stale, and the HUD key wins with false
  // since D sorts before F.
  Case cases[] = {
      {"only the HUD flag", Values().fresh(kSlip, false), kSlip, false},
      {"a fresh true formation key wins", Values().fresh(kSlip, false).fresh(kFormationSlip, true),
       kFormationSlip, true},
      {"fresh false before stale true", Values().stale(kSlip, true).fresh(kFormationSlip, false),
       kFormationSlip, false},
      {"all stale: first in byte order", Values().stale(kSlip, false).stale(kFormationSlip, true),
       kSlip, false},
      {"a number is no flag", Values().fresh(kSlip, 1), std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    auto read = c.values.build();
    auto found = read_flag_candidates(kSlip, read->ctx, is_wheel_slip_key);
    if (!c.endpoint) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->endpoint, *c.endpoint) << c.name;
    EXPECT_EQ(json_value_as_bool(found->value), c.flag) << c.name;
  }
}

TEST(KeyTests, WheelSlipTractionLockAndPowerHandles) {
  // The second argument is the key in lower case without its punctuation. The first stays empty
  // here, so the result rests on the second alone.
  EXPECT_TRUE(is_wheel_slip_key("", "currentdrivableactorwheelslipindicator"));
  EXPECT_FALSE(is_wheel_slip_key("", "wheelslip"));
  EXPECT_TRUE(is_wheel_slip_key("", "currentformation0bogiewheelslipratio"));
  EXPECT_TRUE(is_traction_lock_key("", "currentdrivableactortractionlocked"));
  EXPECT_TRUE(is_traction_lock_key("", "currentformation1tractionmotorlockout"));
  EXPECT_FALSE(is_traction_lock_key("", "currentdrivableactorunlockcontrolstractionlock"));
  constexpr std::string_view kSuffix = ".Function.GetCurrentNotchIndex";
  EXPECT_TRUE(is_driver_input_power_handle(
      "DriverInput/ThrottleAndBrake.Function.GetCurrentNotchIndex", kSuffix));
  // A combined throttle and brake lever counts as a power handle, a pure brake does not, and the
  // last case shows that the DriverInput prefix is required.
  EXPECT_FALSE(is_driver_input_power_handle("DriverInput/TrainBrake.Function.GetCurrentNotchIndex",
                                            kSuffix));
  EXPECT_TRUE(is_driver_input_power_handle(
      "DriverInput/MasterController.Function.GetCurrentNotchIndex", kSuffix));
  EXPECT_FALSE(is_driver_input_power_handle(
      "CurrentDrivableActor/Throttle.Function.GetCurrentNotchIndex", kSuffix));
}

TEST(DriverAidParsers, MarkersStationsAndHeights) {
  // A missing list and one that is not an array give no result, while an empty array gives an
  // empty list, so callers can tell no data from no markers.
  EXPECT_FALSE(parse_driver_aid_markers(json::object()));
  EXPECT_FALSE(parse_driver_aid_markers(json({{"markers", json::object()}})));
  EXPECT_EQ(parse_driver_aid_markers(json({{"markers", json::array()}})),
            std::vector<RouteMarker>{});

  const json payload = json::parse(R"({
    "markers": [
      {"markerType": "O.H.N.S.", "distanceToStationCM": 12345},
      {"markerName": "OHNS", "markerType": "Signal", "distanceToStation": 80},
      {"markerName": "OHNS 2", "stationName": "S", "distanceToStationCM": "1", "distanceToStation": 80,
       "platformLength": 25000},
      7
    ],
    "stations": [{"stationName": "A", "markerName": "B"}, "x"],
    "lastPlayerPosition": {"distanceToHeight": 100000},
    "trackHeights": [{"distanceToHeight": 150000, "height": 250, "bTunnelFound": true},
                     {"distanceToHeight": 90000, "bTunnelFound": 1}]
  })");
  auto markers = parse_driver_aid_markers(payload);
  ASSERT_TRUE(markers);
  // The bare 7 is not dropped: it becomes a blank marker, so the entries keep their positions.
  ASSERT_EQ(markers->size(), 4u);
  EXPECT_EQ((*markers)[0].label, "Neutral section");
  EXPECT_EQ((*markers)[0].kind, "neutral_section");
  // The key decides the unit: 12345 cm give 123.45 m, while the 80 of the next marker is already
  // in metres.
  EXPECT_DOUBLE_EQ(*(*markers)[0].distance_m, 123.45);
  EXPECT_EQ((*markers)[1].kind, "neutral_section");
  EXPECT_EQ((*markers)[1].distance_m, 80.0);
  // Only the whole name counts as a neutral section, so OHNS 2 keeps its own label. Its centimetre
  // distance is a text, so the metre key supplies 80.
  EXPECT_EQ((*markers)[2].label, "OHNS 2");
  EXPECT_EQ((*markers)[2].distance_m, 80.0);
  EXPECT_EQ((*markers)[2].platform_length_m, 250.0);
  EXPECT_EQ((*markers)[2].platform_length_raw, 25000.0);
  EXPECT_EQ((*markers)[3], RouteMarker{});

  auto stations = parse_driver_aid_stations(payload);
  ASSERT_EQ(stations->size(), 2u);
  EXPECT_EQ((*stations)[0].name, "A");
  EXPECT_EQ((*stations)[1], RouteStation{});

  auto heights = parse_track_heights(payload);
  ASSERT_EQ(heights->size(), 2u);
  // Distances are taken from the player: (150000 - 100000) / 100 = 500 m ahead, and (90000 -
  // 100000) / 100 = -100 m for the second height, which lies behind.
  EXPECT_EQ((*heights)[0].distance_m, 500.0);
  EXPECT_EQ((*heights)[0].raw_distance, 150000.0);
  EXPECT_EQ((*heights)[0].height_m, 2.5);
  EXPECT_EQ((*heights)[0].tunnel, true);
  EXPECT_EQ((*heights)[1].distance_m, -100.0);
  EXPECT_FALSE((*heights)[1].tunnel);
  auto no_reference = parse_track_heights(json({{"trackHeights", {{{"distanceToHeight", 500}}}}}));
  // Without a player position the raw distance counts from zero: 500 / 100 = 5 m.
  EXPECT_EQ((*no_reference)[0].distance_m, 5.0);
}

}  // namespace
}  // namespace engine::dashboard_feed
