/*
 * Checks the two ways subscription answers are read. decode_subscription_values is strict: it
 * expects a fixed structure and reports the first fault with its position.
 * extract_subscription_ids is lenient: it searches differently shaped JSON for ids and skips what
 * is none, while is_empty_id_list tells a listing that is truly empty from one in which no id
 * could be read.
 */
#include "tsw_client/subscriptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// An entry may be an object or an array in field order, and unknown fields such as Other are
// ignored. Null Values leave the optional empty, while {} gives a present but empty map, so the
// two stay distinguishable.
TEST(SubscriptionValuesTest, ReadsEntries) {
  auto r = tsw_client::decode_subscription_values(
      R"({"RequestedSubscriptionID":10,"Entries":[{"Path":"A.B","NodeValid":true,"Values":{"B":1}},
          {"Path":"C.D","NodeValid":false,"Values":null},["E.F",true,{}]],"Other":1})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->requested_subscription_id, 10u);
  ASSERT_EQ(r->entries.size(), 3u);
  EXPECT_EQ(r->entries[0].values->at("B"), json(1));
  EXPECT_FALSE(r->entries[1].node_valid);
  EXPECT_FALSE(r->entries[1].values);
  EXPECT_TRUE(r->entries[2].values->empty());

  auto only_id = tsw_client::decode_subscription_values(R"({"RequestedSubscriptionID":20})");
  ASSERT_TRUE(only_id);
  EXPECT_TRUE(only_id->entries.empty());
  auto array_form = tsw_client::decode_subscription_values("[30]");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->requested_subscription_id, 30u);
}

TEST(SubscriptionValuesTest, Faults) {
  // A body that decodes yields a marker text, so a missing fault shows as a failed comparison.
  auto text = [](std::string_view body) {
    auto r = tsw_client::decode_subscription_values(body);
    return r ? std::string("(decoded)") : r.error().text();
  };
  EXPECT_EQ(text(R"({"Entries":[]})"),
            "missing field `RequestedSubscriptionID` at line 1 column 14");
  EXPECT_EQ(
      text("[]"),
      "invalid length 0, expected struct SubscriptionValues with 2 elements at line 1 column 2");
  EXPECT_EQ(
      text(R"({"RequestedSubscriptionID":1,"Entries":[["A",true]]})"),
      "invalid length 2, expected struct SubscriptionEntry with 3 elements at line 1 column 50");
  EXPECT_EQ(text(R"({"RequestedSubscriptionID":1,"Entries":{}})"),
            "invalid type: map, expected a sequence at line 1 column 39");
  // The position is that of the parser when it noticed the fault: column 75 is the closing quote
  // of the second "Path" key, before its value is read.
  EXPECT_EQ(
      text(R"({"RequestedSubscriptionID":1,"Entries":[{"Path":"A","NodeValid":true,"Path":"B"}]})"),
      "duplicate field `Path` at line 1 column 75");
  // These two check the start of the text, leaving the position open.
  EXPECT_THAT(text(R"({"RequestedSubscriptionID":-1})"),
              ::testing::StartsWith("invalid value: integer `-1`, expected u32 "));
  EXPECT_THAT(text(R"({"RequestedSubscriptionID":1.5})"),
              ::testing::StartsWith("invalid type: floating point `1.5`, expected u32"));
  EXPECT_EQ(text(R"({"RequestedSubscriptionID":1} x)"), "trailing characters at line 1 column 31");
  EXPECT_EQ(text(R"("x")"),
            "invalid type: string \"x\", expected struct SubscriptionValues at line 1 column 3");
}

struct IdCase {
  std::string body;
  std::vector<std::uint32_t> ids;
};

class ExtractIdsTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(ExtractIdsTest, FindsTheIds) {
  EXPECT_EQ(tsw_client::extract_subscription_ids(json::parse(GetParam().body)), GetParam().ids);
}

// Ids come out sorted and without repeats: [30, 10, 30] gives 10, 30. The first known key that
// yields ids wins, so Ids is consulted once Subscriptions is empty. Object keys can be ids
// themselves, but the singular SubscriptionID does not accept an array. Unusable elements are
// dropped one by one, leaving 3 from "+3", 4.5, -1 and true.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractIdsTest,
    ::testing::Values(
        IdCase{R"({"Subscriptions":[{"SubscriptionID":10},{"SubscriptionID":"20"}]})", {10, 20}},
        IdCase{"[30, 10, 30]", {10, 30}}, IdCase{R"({"10":{},"20":{}})", {10, 20}},
        IdCase{R"({"Subscription":" 7 "})", {7}}, IdCase{R"("12")", {12}},
        IdCase{R"({"Subscriptions":[1],"Ids":[2]})", {1}},
        IdCase{R"({"Subscriptions":[],"Ids":[2]})", {2}}, IdCase{R"({"SubscriptionID":[5]})", {}},
        IdCase{R"({"ActiveSubscriptions":{"SubscriptionIDs":["+3", 4.5, -1, true]}})", {3}},
        IdCase{R"({"Result":"Success"})", {}}, IdCase{"[4294967296]", {}}));

TEST(EmptyIdListTest, RecognisesEmptyListings) {
  for (const char* body : {"[]", R"({"Subscriptions":[]})", R"({"Subscriptions":{"Ids":[]}})"})
    EXPECT_TRUE(tsw_client::is_empty_id_list(json::parse(body))) << body;
  // [-1] yields no ids but is not empty, so it must not pass for "no subscriptions"; nor may an
  // answer without any list.
  for (const char* body :
       {R"({"Result":"Success"})", "{}", R"({"Subscriptions":[-1]})", "null", "0"})
    EXPECT_FALSE(tsw_client::is_empty_id_list(json::parse(body))) << body;
}

}  // namespace
