/*
 * Drives the functions that write endpoint status records and compares the resulting records,
 * along with their JSON form, the error texts and the command channel. Each status test fills its
 * own map, either with fresh records or through the recording calls themselves, applies one
 * transition after another and reads the outcome by key. The order of calls within a test matters,
 * since most steps start from the state that the previous one left.
 */
#include "tsw_subs/records.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tsw_subs::StatusMap;
using tsw_subs::SubscriptionEntry;
using tsw_subs::SubscriptionState;
using tsw_subs::SubscriptionStatus;

// Values given here must be a JSON object, because get throws for another type. A nullopt leaves
// the entry without values, which is a different input from an empty object.
SubscriptionEntry record_entry(std::string path, bool valid, std::optional<json> values) {
  SubscriptionEntry e;
  e.path = std::move(path);
  e.node_valid = valid;
  if (values) e.values = values->get<json::object_t>();
  return e;
}

// A missing key fails the test and names the key, but the test goes on with a default record, so
// no empty optional is dereferenced.
SubscriptionStatus at(const StatusMap& map, const std::string& key) {
  auto s = map.get(key);
  EXPECT_TRUE(s) << key;
  return s.value_or(SubscriptionStatus{});
}

TEST(StatusTransitionsTest, EntryStatusesOfAnExistingRecord) {
  StatusMap map;
  map.insert("A.B", SubscriptionStatus::fresh(10, "A.B"));
  // The observation puts 1000 into the record, so that the checks below can show that an invalid
  // read does not wipe the time of the last value.
  tsw_subs::record_observation(map, 10, "A.B", 1000);

  tsw_subs::record_entry_status(map, 20, record_entry("A.B", false, std::nullopt));
  auto s = at(map, "A.B");
  EXPECT_EQ(s.group_id, 10u);  // an existing record keeps its group
  EXPECT_EQ(s.state, SubscriptionState::NodeInvalid);
  EXPECT_EQ(s.node_valid, false);
  EXPECT_EQ(s.invalid_count, 1u);
  EXPECT_EQ(s.last_observed_at_ms, 1000u);

  // A second invalid read in a row leaves the count at 1.
  tsw_subs::record_entry_status(map, 10, record_entry("A.B", false, std::nullopt));
  EXPECT_EQ(at(map, "A.B").invalid_count, 1u);  // not a running count

  tsw_subs::record_entry_status(map, 10, record_entry("A.B", true, json{{"V", 1}}));
  EXPECT_EQ(at(map, "A.B").state, SubscriptionState::NodeInvalid);  // values present: unchanged
  EXPECT_EQ(at(map, "A.B").node_valid, true);

  // An empty object counts as no value, so this read moves the state from NodeInvalid to
  // NoValueObserved. The invalid count stays at 1 even though the node is valid again.
  tsw_subs::record_entry_status(map, 10, record_entry("A.B", true, json::object()));
  EXPECT_EQ(at(map, "A.B").state, SubscriptionState::NoValueObserved);
  EXPECT_EQ(at(map, "A.B").invalid_count, 1u);
}

TEST(StatusTransitionsTest, NewRecordsFromReads) {
  StatusMap map;
  // An entry without a path has no key to be stored under, so it creates no record, not even for
  // an invalid node.
  tsw_subs::record_entry_status(map, 10, record_entry("", false, std::nullopt));
  EXPECT_EQ(map.size(), 0u);

  tsw_subs::record_entry_status(map, 10,
                                record_entry("CurrentDrivableActor/X.Y", false, std::nullopt));
  auto invalid = at(map, "CurrentDrivableActor/X.Y");  // the raw path, not normalised
  EXPECT_EQ(invalid.state, SubscriptionState::NodeInvalid);
  EXPECT_EQ(invalid.invalid_count, 1u);
  EXPECT_TRUE(invalid.subscribed);

  // An entry that carries values still starts its new record as NoValueObserved. Subscribed comes
  // from record_observation, as the next step shows.
  tsw_subs::record_entry_status(map, 10, record_entry("Q.R", true, json{{"V", 1}}));
  EXPECT_EQ(at(map, "Q.R").state, SubscriptionState::NoValueObserved);
  EXPECT_EQ(at(map, "Q.R").invalid_count, 0u);

  // An observation creates the missing record under its own key and with the group of the call:
  // "Q.R.V" gets group 30 while "Q.R" was recorded for group 10.
  tsw_subs::record_observation(map, 30, "Q.R.V", 77);
  auto observed = at(map, "Q.R.V");
  EXPECT_EQ(observed.group_id, 30u);
  EXPECT_EQ(observed.state, SubscriptionState::Subscribed);
  EXPECT_EQ(observed.last_observed_at_ms, 77u);
  EXPECT_EQ(observed.node_valid, true);
}

TEST(StatusTransitionsTest, GroupErrorsAndRegistrations) {
  StatusMap map;
  map.insert("A", SubscriptionStatus::fresh(10, "A"));
  map.insert("B", SubscriptionStatus::fresh(10, "B"));
  map.insert("C", SubscriptionStatus::fresh(20, "C"));
  // B gets an observation and A does not, which is the difference that decides how the
  // registration below treats the two.
  tsw_subs::record_observation(map, 10, "B", 5);

  // The error reaches A and B of group 10, including the observed one, and passes over C of group
  // 20.
  tsw_subs::mark_group_error(map, 10, std::string("HTTP error: status 500"));
  EXPECT_EQ(at(map, "A").state, SubscriptionState::Error);
  EXPECT_FALSE(at(map, "A").subscribed);
  EXPECT_EQ(at(map, "B").last_error, "HTTP error: status 500");
  EXPECT_EQ(at(map, "C").state, SubscriptionState::NoValueObserved);

  // For A, which was never observed, the registration undoes the error: the state returns to
  // NoValueObserved, the text is dropped, the subscribed flag is set again and 900 is kept as the
  // rebuild time.
  tsw_subs::mark_group_registered(map, 10, 900);
  auto a = at(map, "A");
  EXPECT_EQ(a.state, SubscriptionState::NoValueObserved);
  EXPECT_TRUE(a.subscribed);
  EXPECT_FALSE(a.last_error);
  EXPECT_EQ(a.last_group_rebuild_at_ms, 900u);
  // A record with an observation keeps its state.
  EXPECT_EQ(at(map, "B").state, SubscriptionState::Error);

  // An error without a text still sets the Error state; A had just been put back to
  // NoValueObserved by the registration.
  tsw_subs::mark_group_error(map, 10, std::nullopt);
  EXPECT_FALSE(at(map, "A").last_error);
  EXPECT_EQ(at(map, "A").state, SubscriptionState::Error);
}

TEST(StatusTransitionsTest, MarksOnlyTheNamedEndpointsAndTheirKeys) {
  StatusMap map;
  // The keys cover an endpoint written with a slash, its sub-key written with dots, and two names
  // of which one is merely a prefix of the other.
  for (const char* key : {"CurrentDrivableActor/Function.HUD_GetSpeed",
                          "CurrentDrivableActor.Function.HUD_GetSpeed.Speed", "B", "B2"})
    map.insert(key, SubscriptionStatus::fresh(10, key));
  // "B2" starts with "B" but no dot follows, so it is not a sub-key and keeps its state.
  tsw_subs::mark_endpoints_error(map, 10, {"B"}, std::string("Request timed out after 250 ms"));
  tsw_subs::mark_endpoints_registered(map, 10, {"CurrentDrivableActor/Function.HUD_GetSpeed"}, 3);
  EXPECT_EQ(at(map, "B").state, SubscriptionState::Error);
  EXPECT_EQ(at(map, "B2").state, SubscriptionState::NoValueObserved);
  EXPECT_FALSE(at(map, "B2").last_group_rebuild_at_ms);
  // The sub-key in normal form belongs to the endpoint given with a slash.
  EXPECT_EQ(at(map, "CurrentDrivableActor.Function.HUD_GetSpeed.Speed").last_group_rebuild_at_ms,
            3u);
  EXPECT_EQ(at(map, "CurrentDrivableActor/Function.HUD_GetSpeed").last_group_rebuild_at_ms, 3u);
}

TEST(StatusJsonTest, FieldNamesAndStateTexts) {
  SubscriptionStatus s = SubscriptionStatus::fresh(20, "A.B");
  s.last_observed_at_ms = 12;
  // Fields that are not set appear as null instead of being left out, and the state is written as
  // its text. Comparing parsed JSON keeps the order of the fields out of the test.
  EXPECT_EQ(codec::to_json_value(s),
            json::parse(R"({"group_id":20,"endpoint":"A.B","subscribed":true,"node_valid":null,
              "last_observed_at_ms":12,"last_error":null,"invalid_count":0,
              "last_group_rebuild_at_ms":null,"state":"no_value_observed"})"));
  EXPECT_EQ(tsw_subs::state_text(SubscriptionState::Subscribed), "subscribed");
  EXPECT_EQ(tsw_subs::state_text(SubscriptionState::NodeInvalid), "node_invalid");
  EXPECT_EQ(tsw_subs::state_text(SubscriptionState::Stale), "stale");
  EXPECT_EQ(tsw_subs::state_text(SubscriptionState::Error), "error");
}

TEST(SubscriptionErrorTest, Texts) {
  EXPECT_EQ(tsw_subs::SubscriptionError::group_not_registered(20).message(),
            "Subscription group 20 not registered");
  // Wrapping a client error passes its message on unchanged, without a prefix.
  auto tsw = tsw_client::TswError::no_such_subscription(3);
  EXPECT_EQ(tsw_subs::SubscriptionError::tsw6(tsw).message(), tsw.message());
}

TEST(CommandChannelTest, InOrderAndDroppedOnceTheTaskIsGone) {
  auto [sender, receiver] = tsw_subs::command_channel();
  EXPECT_TRUE(sender.send({tsw_subs::GroupCommand::Kind::Add, "A"}));
  EXPECT_TRUE(sender.send({tsw_subs::GroupCommand::Kind::Remove, "A"}));
  EXPECT_EQ(receiver.try_recv()->kind, tsw_subs::GroupCommand::Kind::Add);
  EXPECT_EQ(receiver.try_recv()->kind, tsw_subs::GroupCommand::Kind::Remove);
  // With both commands taken, the receiver returns an empty result instead of waiting for another.
  EXPECT_FALSE(receiver.try_recv());
  { auto gone = std::move(receiver); }
  // The receiver was moved into a local that ended with its block, so no receiving end is left and
  // send reports false instead of queueing the command.
  EXPECT_FALSE(sender.send({tsw_subs::GroupCommand::Kind::Add, "B"}));
}

}  // namespace
