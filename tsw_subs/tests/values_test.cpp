/*
 * Follows the values of a subscription read from the decoded answer to the cache keys, then covers
 * the pruning of those keys, the count of empty speed reads and the comparison of JSON values.
 * Extraction is tested through a table of cases, while the empty-read tests share a fixture that
 * keeps the counts between calls. Time in that fixture is a plain variable moved by hand, so the
 * spacing of rebuilds is tested to the millisecond without sleeping.
 */
#include "tsw_subs/values.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tsw_subs/tests/endpoints.hpp"

namespace {

using namespace tsw_subs_test;

using namespace std::chrono_literals;
using nlohmann::json;
using tsw_subs::ExtractedValues;
using tsw_subs::SubscriptionEntry;

// The node is valid unless a test says otherwise, so an entry with nullopt or an empty object is
// by default the valid-but-empty read that the streak tests need.
SubscriptionEntry entry(std::string path, std::optional<json> values, bool valid = true) {
  SubscriptionEntry e;
  e.path = std::move(path);
  e.node_valid = valid;
  if (values) e.values = values->get<json::object_t>();
  return e;
}

// The list of entries may be absent, which gives an empty list, but the subscription ID may not:
// without it decoding fails and the message names the field.
TEST(SubscriptionValuesTest, DecodesTheAnswerShapes) {
  auto only_id = tsw_client::decode_subscription_values(R"({"RequestedSubscriptionID":10})");
  ASSERT_TRUE(only_id);
  EXPECT_TRUE(only_id->entries.empty());
  auto no_id = tsw_client::decode_subscription_values(R"({"Entries":[]})");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().kind(), tsw_client::TswErrorKind::Decode);
  EXPECT_NE(no_id.error().message().find("RequestedSubscriptionID"), std::string::npos);
}

// The name becomes part of the test's name, so it must be unique among the cases and made of
// letters and digits.
struct ExtractCase {
  const char* name;
  std::vector<SubscriptionEntry> entries;
  ExtractedValues expected;
};

class ExtractValuesTest : public ::testing::TestWithParam<ExtractCase> {};

// The maps are compared with the library's own equality, which takes 1 and 1.0 as equal, so these
// cases do not pin down the number type.
TEST_P(ExtractValuesTest, GivesTheKeysAndValues) {
  EXPECT_EQ(tsw_subs::extract_values(GetParam().entries), GetParam().expected);
}

// A single member stands for the endpoint by its bare value, as 12.5 in OneMember, while
// TwoMembers keeps the whole object under the path. Both also give each member a key of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractValuesTest,
    ::testing::Values(
        ExtractCase{"NullValues", {entry("A.B", std::nullopt)}, {}},
        ExtractCase{"EmptyValues", {entry("A.B", json::object())}, {}},
        ExtractCase{"OneMember",
                    {entry(kSpeed, json{{"X", 12.5}})},
                    {{kSpeed, 12.5}, {std::string(kSpeed) + ".X", 12.5}}},
        ExtractCase{"TwoMembers",
                    {entry(kSpeed, json{{"X", 1}, {"Y", 2}})},
                    {{kSpeed, json{{"X", 1}, {"Y", 2}}},
                     {std::string(kSpeed) + ".X", 1},
                     {std::string(kSpeed) + ".Y", 2}}},
        ExtractCase{"MemberNamedLikeThePathEnd", {entry("A.B", json{{"B", 1}})}, {{"A.B", 1}}},
        // The member whose full path is the path itself replaces the object of all members.
        ExtractCase{"MemberReplacesTheObject",
                    {entry("A.B", json{{"B", 1}, {"C", 2}})},
                    {{"A.B", 1}, {"A.B.C", 2}}},
        ExtractCase{"EmptyPath", {entry("", json{{"X", 1}, {"Y", 2}})}, {{"X", 1}, {"Y", 2}}},
        ExtractCase{"PathWithoutDot", {entry("Speed", json{{"X", 1}})}, {{"Speed.X", 1}}},
        ExtractCase{"KeysAreNormalised",
                    {entry("CurrentDrivableActor/Function.HUD_GetSpeed", json{{"X", 3}})},
                    {{kSpeed, 3}, {std::string(kSpeed) + ".X", 3}}},
        ExtractCase{"InvalidNodesStillCount",
                    {entry("A.B", json{{"V", true}}, false)},
                    {{"A.B", true}, {"A.B.V", true}}},
        ExtractCase{"LaterEntriesReplace",
                    {entry("A.B", json{{"V", 1}}), entry("A.B", json{{"V", 2}})},
                    {{"A.B", 2}, {"A.B.V", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parent "A" does not belong to its child "A.B", and letter case counts here, unlike in the
// check of the speed path.
TEST(BelongsToEndpointTest, EndpointItselfAndItsSubKeysOnly) {
  EXPECT_TRUE(tsw_subs::belongs_to_endpoint("A.B", "A.B"));
  EXPECT_TRUE(tsw_subs::belongs_to_endpoint("A.B.Value", "A.B"));
  EXPECT_FALSE(tsw_subs::belongs_to_endpoint("A.BC", "A.B"));
  EXPECT_FALSE(tsw_subs::belongs_to_endpoint("A", "A.B"));
  EXPECT_FALSE(tsw_subs::belongs_to_endpoint("a.b", "A.B"));
}

TEST(PruneTest, RemovesTheEndpointsKeysOnly) {
  tsw_subs::ValueCache cache;
  for (const char* key : {"A.B", "A.B.C", "A.BC", "A", "X.Y"}) cache.insert(key, 1);
  // "Z" matches no key and changes nothing. "A.BC" stays because the character after "A.B" is not
  // a dot.
  tsw_subs::prune_endpoint_keys(cache, {"A.B", "Z"});
  EXPECT_FALSE(cache.contains("A.B"));
  EXPECT_FALSE(cache.contains("A.B.C"));
  EXPECT_TRUE(cache.contains("A.BC"));
  EXPECT_TRUE(cache.contains("A"));
  EXPECT_TRUE(cache.contains("X.Y"));

  tsw_subs::ObservedCache observed;
  for (const char* key : {"A.B", "A.B.C", "A.B.D", "A.BC"}) observed.insert(key, 5);
  // "A.B" itself goes although its sub-key is fresh, since each key is judged alone. "A.B.D" goes
  // too, which leaves "A.B.C" and "A.BC".
  tsw_subs::prune_stale_keys(observed, {"A.B"}, {"A.B.C"});
  EXPECT_EQ(observed.keys().size(), 2u);
  EXPECT_TRUE(observed.contains("A.B.C"));
  EXPECT_TRUE(observed.contains("A.BC"));
}

// Holds the state that the check receives by reference, so counts carry over from call to call
// within a test and start empty in the next one.
class CriticalEmptyCheckTest : public ::testing::Test {
 protected:
  bool check(std::uint32_t group, const SubscriptionEntry& e) {
    return tsw_subs::critical_empty_check(group, e, streaks, last, now);
  }
  // Valid-but-empty reads until one orders a rebuild; the number of reads it took.
  int reads_until_rebuild(int limit = 100) {
    // The reads change the shared counts, so the result depends on what was read before; -1 means
    // that the limit passed without a rebuild.
    for (int i = 1; i <= limit; ++i)
      if (check(10, entry(kSpeed, json::object()))) return i;
    return -1;
  }
  tsw_subs::EmptyStreaks streaks;
  // Empty until the first rebuild, which therefore has no spacing to wait for.
  std::optional<common::MonoInstant> last;
  common::MonoInstant now{std::chrono::hours(1)};
};

TEST_F(CriticalEmptyCheckTest, OtherGroupsAndPathsNeverCount) {
  // Fifty rounds are more than the 40 that order a rebuild, so a path counted by mistake would
  // return true. The empty map at the end shows that not even a zero count was stored.
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(check(20, entry(kSpeed, std::nullopt)));
    EXPECT_FALSE(check(10, entry("CurrentDrivableActor.Function.HUD_GetSpeedX", std::nullopt)));
    EXPECT_FALSE(check(10, entry("", std::nullopt)));
  }
  EXPECT_TRUE(streaks.empty());
}

TEST_F(CriticalEmptyCheckTest, FortiethEmptyReadRebuildsAndResetsTheCount) {
  EXPECT_EQ(reads_until_rebuild(), 40);
  // The entry stays in the map with a count of 0 after a rebuild, whereas a read with values
  // removes it.
  EXPECT_EQ(streaks.at(kSpeed), 0u);
  EXPECT_EQ(last, now);
}

TEST_F(CriticalEmptyCheckTest, ValuesOrAnInvalidNodeStartTheCountAgain) {
  // Both runs stop at 39, one short of a rebuild, and are then broken by a value and by an invalid
  // node. The last run needs the full 40 again, so nothing was carried over.
  for (int i = 0; i < 39; ++i) EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt)));
  EXPECT_FALSE(check(10, entry(kSpeed, json{{"Speed", 1.0}})));
  EXPECT_FALSE(streaks.count(kSpeed));
  for (int i = 0; i < 39; ++i) EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt)));
  EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt, false)));
  EXPECT_EQ(reads_until_rebuild(), 40);
}

TEST_F(CriticalEmptyCheckTest, RebuildsAreFifteenSecondsApart) {
  EXPECT_EQ(reads_until_rebuild(), 40);
  now += 10s;
  for (int i = 0; i < 39; ++i) EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt)));
  EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt)));  // the 40th, too soon
  // A rebuild refused for coming too soon keeps its count, so the first empty read after the
  // spacing succeeds without another 40.
  EXPECT_EQ(streaks.at(kSpeed), 40u);
  // With the 10 s above this makes 14.999 s since the rebuild, still too soon. One more
  // millisecond reaches 15 s exactly, which is enough.
  now += 4999ms;
  EXPECT_FALSE(check(10, entry(kSpeed, std::nullopt)));
  now += 1ms;
  EXPECT_TRUE(check(10, entry(kSpeed, std::nullopt)));
}

// The speed path is matched without regard to ASCII letter case, so 39 reads pass quietly and the
// 40th orders the rebuild.
TEST_F(CriticalEmptyCheckTest, SpeedPathInOtherLetterCaseCounts) {
  std::string lower = "currentdrivableactor.function.hud_getspeed";
  for (int i = 1; i < 40; ++i) EXPECT_FALSE(check(10, entry(lower, std::nullopt)));
  EXPECT_TRUE(check(10, entry(lower, std::nullopt)));
}

TEST(JsonEqualTest, IntegersAndFloatsDiffer) {
  EXPECT_FALSE(tsw_subs::json_equal(json(1), json(1.0)));
  // Signed and unsigned storage of the same integer must compare equal; only the step from integer
  // to floating point makes a difference.
  EXPECT_TRUE(tsw_subs::json_equal(json(1u), json(std::int64_t{1})));
  EXPECT_FALSE(tsw_subs::json_equal(json(-1), json(1u)));
  EXPECT_TRUE(tsw_subs::json_equal(json(0.5), json(0.5)));
  EXPECT_TRUE(tsw_subs::json_equal(json::parse(R"({"a":1,"b":[1,"x"]})"),
                                   json::parse(R"({"b":[1,"x"],"a":1})")));
  // The rule holds at depth too: the arrays differ because 1 and 1.0 inside them do.
  EXPECT_FALSE(tsw_subs::json_equal(json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})")));
  EXPECT_FALSE(tsw_subs::json_equal(json("1"), json(1)));
}

}  // namespace
