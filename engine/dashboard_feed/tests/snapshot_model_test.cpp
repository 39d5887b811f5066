// The dashboard snapshot's records and their two JSON forms: member order, nulls, omissions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/dashboard_feed/snapshot.hpp"

namespace engine::dashboard_feed {
namespace {

// JSON has no literal for NaN, so the tests feed this in to check that null is written instead.
// NaN also compares unequal to itself, which is why those checks look at the output and not at the
// stored number.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One row holds the three arguments of freshness_of and the result wanted from them. The observed
// time serves as both input and expectation, because the function must hand it back unchanged,
// even when it lies in the future.
struct FreshnessCase {
  const char* name;
  std::optional<std::uint64_t> observed;
  std::uint64_t now;
  bool connected;
  FreshnessState state;
  std::optional<std::uint64_t> age;
};

// The first two rows pin the limit from both sides: 10000 - 8000 = 2000 ms is still fresh, 10000 -
// 7999 = 2001 ms is stale. The times are unsigned, so 10000 - 12000 would wrap to a huge age; a
// future observation must give age 0 instead. A lost connection outranks both a young age and a
// missing time, but a known time still yields its age.
TEST(Freshness, StateAndAgeFromObservationTimeAndConnection) {
  const FreshnessCase cases[] = {
      {"age 2000 is fresh", 8000, 10000, true, FreshnessState::Fresh, 2000},
      {"age 2001 is stale", 7999, 10000, true, FreshnessState::Stale, 2001},
      {"observation in the future", 12000, 10000, true, FreshnessState::Fresh, 0},
      {"disconnected keeps time", 9000, 10000, false, FreshnessState::Disconnected, 1000},
      {"no time while connected", std::nullopt, 10000, true, FreshnessState::Unavailable,
       std::nullopt},
      {"no time while disconnected", std::nullopt, 10000, false, FreshnessState::Disconnected,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const Freshness f = freshness_of(c.observed, c.now, c.connected);
    EXPECT_EQ(f.state, c.state) << c.name;
    EXPECT_EQ(f.age_ms, c.age) << c.name;
    EXPECT_EQ(f.observed_at_ms, c.observed) << c.name;
  }
}

// The text form writes members in their declared sequence, while the tree form is a nlohmann::json
// object, which keeps its keys sorted. Both must carry the missing times as null members.
TEST(FeedValueJson, TextKeepsOrderAndNullsValueTreeSortsKeys) {
  FeedValue v{{FreshnessState::Unavailable, std::nullopt, std::nullopt}, "A.B", 12};
  EXPECT_EQ(
      feed_value_json(v),
      R"({"endpoint":"A.B","value":12,"freshness":{"state":"unavailable","observed_at_ms":null,"age_ms":null}})");
  EXPECT_EQ(
      feed_value_to_value(v).dump(),
      R"({"endpoint":"A.B","freshness":{"age_ms":null,"observed_at_ms":null,"state":"unavailable"},"value":12})");

  // A double assigned here must stay a floating-point number: the text becomes 12.0, where the
  // integer above gave 12.
  v.value = 12.0;
  // The largest 64-bit value shows that times are written as integers. A detour through double
  // would round it up to 18446744073709551616.
  v.freshness = {FreshnessState::Fresh, std::numeric_limits<std::uint64_t>::max(), 0};
  EXPECT_EQ(
      feed_value_json(v),
      R"({"endpoint":"A.B","value":12.0,"freshness":{"state":"fresh","observed_at_ms":18446744073709551615,"age_ms":0}})");

  // A parsed object sorts its own keys, so even the text form writes "a" before "b" inside the
  // value. Array elements keep their places.
  v.value = nlohmann::json::parse(R"({"b":[1,"x",null],"a":true})");
  EXPECT_NE(feed_value_json(v).find(R"("value":{"a":true,"b":[1,"x",null]})"), std::string::npos);
}

// A default snapshot still has its full shape. A single reading appears as an envelope with a null
// value, whereas the gauge and door lists appear as bare empty arrays.
TEST(TypedJson, NothingReadWritesNullEnvelopesAndEmptyLists) {
  TypedDashboardSnapshot t;
  const std::string text = codec::to_json_text(t);
  // Calling rfind with start position 0 can match only at index 0, so this tests a prefix: motion
  // has to open the text, and the envelope members have to follow in exactly this sequence.
  EXPECT_EQ(
      text.rfind(
          R"({"motion":{"speed_source":{"value":null,"source_endpoint":null,"freshness":{"state":"unavailable","observed_at_ms":null,"age_ms":null},"confidence":"unknown","provenance":"unavailable"})",
          0),
      0u);
  // These fragments span two neighbouring keys, so they fail when a member is inserted between
  // them as well as when one is renamed.
  EXPECT_NE(text.find(R"("controls":{"brake_gauges":[],"ammeter":)"), std::string::npos);
  EXPECT_NE(text.find(R"("passenger_doors":[],"throttle_notch":)"), std::string::npos);
  EXPECT_NE(text.find(R"("route":{"observed_max_permitted_speed":{"value":null,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("identity":{"service_name":{"value":null,)"), std::string::npos);
}

TEST(TypedJson, PresentValuesWriteInnerNullsAndEscapes) {
  TypedDashboardSnapshot t;
  // An engaged optional holding an empty record is written as an object with null members, which
  // differs from an envelope whose value is null.
  t.controls.train_brake_handle.value = HandleValue{};
  t.controls.power_display.value = PowerDisplayValue{PowerDisplayMode::Percent, kNan, "x"};
  t.controls.door_release.value = DoorReleaseValue{DoorReleaseSide::Locked, 0.0};
  t.controls.throttle_status.value = "say \"hi\"\n";
  // An engaged but empty list gives "value":[], while stations, left untouched, gives
  // "value":null. Readers can thus tell an empty list from one that was not read.
  t.route.route_markers.value.emplace();
  t.identity.geolocation.value = GeolocationValue{kNan, 13.4};
  TypedValue<BrakeGaugeValue> gauge;
  // Positional initialisation: gauge 2, red needle 1.0, and three empty optionals that must show
  // up as null members.
  gauge.value = BrakeGaugeValue{2, 1.0, std::nullopt, std::nullopt, std::nullopt};
  gauge.freshness = {FreshnessState::Fresh, 5, 1};
  // The default envelope comes first to show that an entry without a value keeps its place in the
  // array and is not dropped.
  t.controls.brake_gauges = {TypedValue<BrakeGaugeValue>{}, gauge};
  const std::string text = codec::to_json_text(t);
  EXPECT_NE(
      text.find(R"("train_brake_handle":{"value":{"handle_position":null,"is_active":null},)"),
      std::string::npos);
  EXPECT_NE(text.find(R"("power_display":{"value":{"mode":"percent","value":null,"label":"x"},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("door_release":{"value":{"side":"locked","raw_output":0.0},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("throttle_status":{"value":"say \"hi\"\n",)"), std::string::npos);
  EXPECT_NE(text.find(R"("route_markers":{"value":[],)"), std::string::npos);
  EXPECT_NE(text.find(R"("stations":{"value":null,)"), std::string::npos);
  EXPECT_NE(text.find(R"("geolocation":{"value":{"latitude":null,"longitude":13.4},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("brake_gauges":[{"value":null,)"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"({"value":{"gauge_id":2,"red_needle_pa":1.0,"white_needle_pa":null,"red_normalized":null,"white_normalized":null},"source_endpoint":null,"freshness":{"state":"fresh","observed_at_ms":5,"age_ms":1})"),
      std::string::npos);

  // The same content as a value tree, whose objects are sorted by key.
  const nlohmann::json tree = codec::to_json_value(t);
  // Object comparison does not depend on the text's member order, so this checks content alone. A
  // NaN kept as a number in the tree would fail here, because the parsed text has null in its
  // place.
  EXPECT_EQ(tree, nlohmann::json::parse(text));
  // Iteration follows the sorted keys, so the speed control target comes before the warning speed,
  // the reverse of their order in the text form.
  std::vector<std::string> route_keys;
  for (const auto& [k, v] : tree.at("route").items()) route_keys.push_back(k);
  EXPECT_EQ(route_keys,
            (std::vector<std::string>{"observed_max_permitted_speed",
                                      "observed_speed_control_target", "observed_warning_speed_kph",
                                      "route_markers", "stations", "track_profile"}));
  EXPECT_EQ(
      tree.at("controls").at("ammeter").dump(),
      R"({"confidence":"unknown","freshness":{"age_ms":null,"observed_at_ms":null,"state":"unavailable"},"provenance":"unavailable","source_endpoint":null,"value":null})");
}

// Three treatments of "nothing there" meet here: unresolved_endpoints is omitted when empty,
// freshness_reasons is written as [], and loco and health are written as null. Feed opens directly
// with typed because its optional members are omitted too.
TEST(DashboardSnapshotJson, EmptyListsAndAbsentGroupsAreLeftOut) {
  DashboardSnapshot s;
  s.sequence = 3;
  s.generated_at_ms = 1000;
  s.connection = {core::ConnectionStatus::Reconnecting, "127.0.0.1", 31270, std::nullopt};
  const std::string text = dashboard_snapshot_json(s);
  EXPECT_EQ(
      text.rfind(
          R"({"sequence":3,"generated_at_ms":1000,"connection":{"status":"reconnecting","host":"127.0.0.1","port":31270,"error":null},"freshness":"unavailable","freshness_reasons":[],"loco":null,"health":null,"weather":{"enabled":)",
          0),
      0u);
  EXPECT_NE(text.find(R"(,"feed":{"typed":{"motion":)"), std::string::npos);
  // The search covers the whole text, so it also fails if the key turns up at some other depth.
  EXPECT_EQ(text.find("unresolved_endpoints"), std::string::npos);
  EXPECT_EQ(text.find("speed_candidates"), std::string::npos);
}

TEST(DashboardSnapshotJson, WeatherTimesAreWrittenWithTheOffsetNeverZ) {
  DashboardSnapshot s;
  s.weather.enabled = true;
  s.weather.state = core::LiveWeatherState::Live;
  // 1769862896500 ms is 1769862896 s plus 500 ms after the Unix epoch, that is 2026-01-31
  // 12:34:56.500 UTC. The fraction keeps three digits.
  s.weather.last_poll_at = common::UtcTime{std::chrono::milliseconds{1769862896500}};
  const std::string text = dashboard_snapshot_json(s);
  EXPECT_NE(text.find(R"("state":"live")"), std::string::npos);
  EXPECT_NE(text.find(R"("last_poll_at":"2026-01-31T12:34:56.500+00:00")"), std::string::npos)
      << text;
}

TEST(DashboardSnapshotJson, PresentPartsWriteEveryMemberWithNulls) {
  DashboardSnapshot s;
  s.unresolved_endpoints = {"Speed telemetry"};
  // Inside a present loco the two empty lists are written as [], unlike the top-level
  // unresolved_endpoints, and the uncounted children as null.
  s.loco = LocoInfo{"RVM_DTG_Class66", "Class66", false, std::nullopt, {}, {}};
  s.health = HealthInfo{std::numeric_limits<float>::quiet_NaN(), 12, 0, 0};
  // Presence depends on the FeedValue being set, not on what it holds: a null value still produces
  // the sifa_cut_in member.
  s.feed.sifa_cut_in = FeedValue{{FreshnessState::Fresh, 1, 0}, "X", nullptr};
  // Only two members are set, so the expected text also pins the defaults: subscribed is true,
  // invalid_count is 0 and the state is no_value_observed.
  SubscriptionStatus status;
  status.group_id = 10;
  status.endpoint = "E";
  s.feed.subscription_statuses = {status};
  const std::string text = dashboard_snapshot_json(s);
  EXPECT_NE(
      text.find(
          R"("unresolved_endpoints":["Speed telemetry"],"loco":{"object_class":"RVM_DTG_Class66","friendly_name":"Class66","from_cache":false,"current_drivable_actor_child_count":null,"resolved_controls":[],"extras_available":[]},"health":{"engine_rss_mb":null,"rtt_ms":12,)"),
      std::string::npos);
  EXPECT_NE(
      text.find(
          R"("feed":{"subscription_statuses":[{"group_id":10,"endpoint":"E","subscribed":true,"node_valid":null,"last_observed_at_ms":null,"last_error":null,"invalid_count":0,"last_group_rebuild_at_ms":null,"state":"no_value_observed"}],"sifa_cut_in":{"endpoint":"X","value":null,)"),
      std::string::npos);

  nlohmann::json tree = dashboard_snapshot_to_value(s);
  EXPECT_TRUE(tree["health"]["engine_rss_mb"].is_null());
  // The tree stores floating-point numbers as double, so 0.1f widens to 0.10000000149011612. The
  // text form writes the shortest digits that identify the float, 0.1, so the two forms differ
  // here on purpose.
  s.health->engine_rss_mb = 0.1f;
  tree = dashboard_snapshot_to_value(s);
  EXPECT_EQ(tree["health"]["engine_rss_mb"].dump(), "0.10000000149011612");
  EXPECT_NE(dashboard_snapshot_json(s).find(R"("engine_rss_mb":0.1,)"), std::string::npos);
}

// A row pairs one optional locomotive with its exact output in both forms.
struct LocoGolden {
  const char* name;
  std::optional<LocoInfo> loco;
  const char* text;   // field order
  const char* value;  // the value tree written out: keys sorted
};

// Whole strings are compared, so an extra, missing or moved member fails. Sorting applies to
// object keys only: throttle, reverser, brake stays in that sequence in both forms. The last row
// also covers escaped quotes and the largest 64-bit count.
TEST(LocoInfoJson, BothFormsOfTheLocoMember) {
  const LocoGolden cases[] = {
      {"no locomotive", std::nullopt, R"(null)", R"(null)"},
      {"not counted, nothing resolved",
       LocoInfo{"RVM_DTG_Class66", "Class 66", false, std::nullopt, {}, {}},
       R"({"object_class":"RVM_DTG_Class66","friendly_name":"Class 66","from_cache":false,"current_drivable_actor_child_count":null,"resolved_controls":[],"extras_available":[]})",
       R"({"current_drivable_actor_child_count":null,"extras_available":[],"friendly_name":"Class 66","from_cache":false,"object_class":"RVM_DTG_Class66","resolved_controls":[]})"},
      {"everything, lists in the reader's order",
       LocoInfo{"RVM_DB_BR146_C",
                "BR \"146\"",
                true,
                18446744073709551615u,
                {"throttle", "reverser", "brake"},
                {"Sifa"}},
       R"({"object_class":"RVM_DB_BR146_C","friendly_name":"BR \"146\"","from_cache":true,"current_drivable_actor_child_count":18446744073709551615,"resolved_controls":["throttle","reverser","brake"],"extras_available":["Sifa"]})",
       R"({"current_drivable_actor_child_count":18446744073709551615,"extras_available":["Sifa"],"friendly_name":"BR \"146\"","from_cache":true,"object_class":"RVM_DB_BR146_C","resolved_controls":["throttle","reverser","brake"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::to_json_text(c.loco), c.text) << c.name;
    EXPECT_EQ(codec::to_json_value(c.loco).dump(), c.value) << c.name;
  }
}

// The texts are read out of a full snapshot tree, so the test covers the enum tables and also
// their place under connection and feed.
TEST(DashboardSnapshotJson, ConnectionAndSubscriptionStateTexts) {
  const std::pair<core::ConnectionStatus, const char*> statuses[] = {
      {core::ConnectionStatus::Connecting, "connecting"},
      {core::ConnectionStatus::Connected, "connected"},
      {core::ConnectionStatus::Reconnecting, "reconnecting"},
      {core::ConnectionStatus::Disconnected, "disconnected"},
  };
  for (const auto& [status, text] : statuses) {
    DashboardSnapshot s;
    s.connection.status = status;
    EXPECT_EQ(dashboard_snapshot_to_value(s)["connection"]["status"], text);
  }
  const std::pair<tsw_subs::SubscriptionState, const char*> states[] = {
      {tsw_subs::SubscriptionState::Subscribed, "subscribed"},
      {tsw_subs::SubscriptionState::NodeInvalid, "node_invalid"},
      {tsw_subs::SubscriptionState::NoValueObserved, "no_value_observed"},
      {tsw_subs::SubscriptionState::Stale, "stale"},
      {tsw_subs::SubscriptionState::Error, "error"},
  };
  for (const auto& [state, text] : states) {
    DashboardSnapshot s;
    // emplace_back returns the new element, so the list holds one otherwise default status, found
    // below at index 0.
    s.feed.subscription_statuses.emplace_back().state = state;
    EXPECT_EQ(dashboard_snapshot_to_value(s)["feed"]["subscription_statuses"][0]["state"], text);
  }
}

}  // namespace
}  // namespace engine::dashboard_feed
