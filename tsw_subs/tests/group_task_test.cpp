/*
 * Drives GroupTask one tick at a time against a fake game server and a clock that moves only when
 * a test advances it, then checks requests, shared maps, statuses, events and log lines. In the
 * usual course the first tick cleans up old subscriptions and registers the group, the next ones
 * read it, and a failure sets a time before which nothing is retried. Tasks made in one test share
 * one GroupShared, so a rebuild generation raised by one group resets another at its next tick.
 * The second fixture calls the clean-up directly, with its own state and no task.
 */
#include "tsw_subs/group_task.hpp"

#include <gtest/gtest.h>

#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/log_capture.hpp"
#include "tsw_subs/cleanup.hpp"
#include "tsw_subs/tests/endpoints.hpp"

namespace {

using namespace tsw_subs_test;

using namespace std::chrono_literals;
using fake_tsw::Fault;
using fake_tsw::FaultAction;
using nlohmann::json;
using tsw_subs::GroupTask;
using tsw_subs::SubscriptionEvent;
using tsw_subs::SubscriptionState;

// A read of the speed endpoint fills two keys, the endpoint itself and this one with the value's
// name appended, while the throttle fills one.
constexpr const char* kSpeedValue = "CurrentDrivableActor.Function.HUD_GetSpeed.Speed (ms)";

class GroupTaskTest : public fake_tsw::FakeGameTest {
 protected:
  // Builds a task without running it. The statuses are inserted while the list is still intact,
  // since it is moved into the task afterwards. insert_if_absent leaves an existing status alone,
  // so when two groups share an endpoint the status made for the first one stays.
  std::unique_ptr<GroupTask> make_task(std::uint32_t id, std::vector<std::string> endpoints) {
    // As register_group leaves them.
    for (const auto& e : endpoints)
      shared.statuses->insert_if_absent(e, tsw_subs::SubscriptionStatus::fresh(id, e));
    auto [sender, receiver] = tsw_subs::command_channel();
    // send() finds the channel by group id, so a second task with the same id would take over this
    // entry.
    senders.insert_or_assign(id, sender);
    return std::make_unique<GroupTask>(id, std::move(endpoints), std::move(receiver), shared);
  }
  // The ASSERT ends this helper only: a failed tick is recorded and the calling test goes on.
  void tick(GroupTask& task) { ASSERT_TRUE(run(task.tick())); }
  // Only queues the command; the task acts on it at its next tick. The id must belong to a task
  // from make_task, otherwise at() throws.
  void send(std::uint32_t id, tsw_subs::GroupCommand::Kind kind, std::string endpoint) {
    ASSERT_TRUE(senders.at(id).send({kind, std::move(endpoint)}));
  }
  // Takes what has arrived since the last call without waiting. Tests also call it just to discard
  // the events of their set-up ticks.
  std::vector<SubscriptionEvent> drain() {
    std::vector<SubscriptionEvent> out;
    for (;;) {
      auto e = events.try_recv();
      if (!e) return out;
      out.push_back(std::move(*e));
    }
  }
  // Empties the channel like drain(), so registered and cleared events that arrived in between are
  // lost to later checks.
  std::vector<tsw_subs::ValueChanged> changes() {
    std::vector<tsw_subs::ValueChanged> out;
    for (auto& e : drain())
      if (auto* c = std::get_if<tsw_subs::ValueChanged>(&e)) out.push_back(std::move(*c));
    return out;
  }
  // An unknown key gives a default status and not a failure, so a mistyped key shows up only
  // through the fields compared.
  tsw_subs::SubscriptionStatus status(const std::string& key) {
    return shared.statuses->get(key).value_or(tsw_subs::SubscriptionStatus{});
  }
  // Uses the monotonic clock, the one next_attempt is measured on. Advancing the clock by the
  // result makes the next attempt due.
  std::chrono::milliseconds wait_left(const GroupTask& task) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(task.next_attempt() -
                                                                 clock->now_mono());
  }

  // Must stay above events, which subscribes to it while the fixture is being built. Subscribing
  // that early means the first tick's events are already received.
  tsw_subs::GroupShared shared = tsw_subs::GroupShared::create(client, clock);
  runtime::broadcast::Receiver<SubscriptionEvent> events = shared.events.subscribe();
  std::map<std::uint32_t, tsw_subs::CommandSender> senders;
};

TEST_F(GroupTaskTest, RegistersOnTheFirstTickAfterOneCleanup) {
  server.set_value(kThrottle, 0.25);
  auto task = make_task(10, {kSpeed, kThrottle});
  testing_support::LogCapture logs;
  tick(*task);
  EXPECT_TRUE(task->registered());
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kSpeed, kThrottle}));
  // The single listing is the clean-up that precedes registration.
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 1u);
  EXPECT_TRUE(logs.contains("group rebuilt successfully"));
  EXPECT_EQ(drain(), (std::vector<SubscriptionEvent>{tsw_subs::GroupRegistered{10}}));
  EXPECT_EQ(status(kSpeed).last_group_rebuild_at_ms, static_cast<std::uint64_t>(clock->now_ms()));

  // The next tick reads; values are stored under their keys and announced once.
  tick(*task);
  EXPECT_EQ(shared.values->get(kThrottle), json(0.25));
  EXPECT_EQ(shared.values->get(kSpeedValue), json(0.0));
  auto first = changes();
  // Two keys for the speed and one for the throttle make three first sightings, none with a
  // previous value.
  EXPECT_EQ(first.size(), 3u);
  for (const auto& c : first) EXPECT_FALSE(c.previous) << c.endpoint;
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Subscribed);

  // Equal values: no event and no write for a follower of the values, but a newer observation
  // time.
  tsw_subs::JournalCursor values_seen, observed_seen;
  // Walking sets each cursor to the present state. A cursor that has not walked is refused by
  // follow(), and the counts below would stay at zero for the wrong reason.
  shared.values->walk(values_seen, [](const std::string&, const json&) {});
  shared.observed_at->walk(observed_seen, [](const std::string&, std::uint64_t) {});
  clock->advance(10ms);
  tick(*task);
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(shared.observed_at->get(kThrottle), static_cast<std::uint64_t>(clock->now_ms()));
  std::size_t values_written = 0, observed_written = 0;
  EXPECT_TRUE(shared.values->follow(values_seen, [&](auto&&...) { ++values_written; }));
  EXPECT_TRUE(shared.observed_at->follow(observed_seen, [&](auto&&...) { ++observed_written; }));
  EXPECT_EQ(values_written, 0u);
  // Each of the three keys gets a new observation time although none of the values was written.
  EXPECT_EQ(observed_written, 3u);
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Subscribed);

  // A group of the same generation registers without another listing.
  auto other = make_task(20, {kBrake});
  tick(*other);
  EXPECT_TRUE(other->registered());
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 1u);
}

// nlohmann's json compares 1 and 1.0 as equal, so a plain == would miss this change; the number's
// type has to count as well.
TEST_F(GroupTaskTest, IntegerToFloatIsAChange) {
  server.set_value(kThrottle, 1);
  auto task = make_task(10, {kThrottle});
  tick(*task);
  tick(*task);
  // Drops the registration and the first sighting of 1, so that only the step to 1.0 is left to
  // count.
  drain();
  server.set_value(kThrottle, 1.0);
  tick(*task);
  auto c = changes();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].endpoint, kThrottle);
  EXPECT_TRUE(c[0].value.is_number_float());
  ASSERT_TRUE(c[0].previous);
  EXPECT_TRUE(c[0].previous->is_number_unsigned());
}

TEST_F(GroupTaskTest, InvalidAndEmptyEntries) {
  const std::string missing = "CurrentDrivableActor/NoSuchControl.InputValue";
  auto task = make_task(10, {missing, kSpeed});
  tick(*task);
  tick(*task);
  EXPECT_EQ(status(missing).state, SubscriptionState::NodeInvalid);
  EXPECT_EQ(status(missing).invalid_count, 1u);
  tick(*task);
  // A second read with the same invalid answer leaves the count at 1: it follows the change to
  // invalid, not the number of reads.
  EXPECT_EQ(status(missing).invalid_count, 1u);
  EXPECT_TRUE(shared.values->contains(kSpeed));

  // Valid but without values: no value, and the earlier ones go.
  server.set_value(kSpeed, nullptr);
  // The null makes the endpoint valid but empty. Both speed keys stored by the earlier reads must
  // go, and the observation time with them, or readers would take an old speed for a current one.
  tick(*task);
  EXPECT_EQ(status(kSpeed).state, SubscriptionState::NoValueObserved);
  EXPECT_FALSE(shared.values->contains(kSpeed));
  EXPECT_FALSE(shared.values->contains(kSpeedValue));
  EXPECT_FALSE(shared.observed_at->contains(kSpeedValue));
}

TEST_F(GroupTaskTest, LostSubscriptionIsRebuiltAfterBackOff) {
  auto task = make_task(10, {kSpeed});
  tick(*task);
  tick(*task);
  drain();
  // A 404 to the read means the game no longer knows the subscription. The trailing 1 limits the
  // fault to one request, so the rebuild further down meets a healthy server.
  server.add_fault({"GET", "/subscription", FaultAction::Status, 0ms, 404, "", 1});
  testing_support::LogCapture logs;
  tick(*task);
  EXPECT_FALSE(task->registered());
  EXPECT_TRUE(logs.contains("subscription lost \xE2\x80\x94 clearing group"));
  EXPECT_EQ(drain(), (std::vector<SubscriptionEvent>{tsw_subs::GroupCleared{10}}));
  // The generation starts at 1, and the loss raises it so that every group cleans up and registers
  // again.
  EXPECT_EQ(shared.cleanup->rebuild_generation.load(), 2u);
  EXPECT_FALSE(shared.values->contains(kSpeed));
  EXPECT_EQ(status(kSpeed).state, SubscriptionState::Error);
  EXPECT_EQ(status(kSpeed).last_error, "Subscription 10 does not exist on the server");
  EXPECT_EQ(wait_left(*task), 500ms);

  const auto subscribes = count_requests("POST", "/subscription");
  // Checks both sides of the 500 ms limit: at 499 ms no subscribe request goes out, and one
  // millisecond later the group is rebuilt.
  clock->advance(499ms);
  tick(*task);
  EXPECT_EQ(count_requests("POST", "/subscription"), subscribes);
  clock->advance(1ms);
  tick(*task);
  EXPECT_TRUE(task->registered());
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 2u);  // cleaned again for generation 2
  // A success resets the count, so a later failure waits 500 ms again and not the next longer
  // step.
  EXPECT_EQ(task->failures(), 0u);
}

// Unlike a 404, a 500 to the read only marks the endpoint's status. The group stays registered,
// its last values stay readable, and the next good read clears the error without a rebuild.
TEST_F(GroupTaskTest, ReadErrorsOtherThanLossKeepTheGroup) {
  auto task = make_task(10, {kThrottle});
  tick(*task);
  tick(*task);
  drain();
  server.add_fault({"GET", "/subscription", FaultAction::Status, 0ms, 500, "", 1});
  tick(*task);
  EXPECT_TRUE(task->registered());
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Error);
  EXPECT_EQ(status(kThrottle).last_error, "HTTP error: status 500");
  EXPECT_TRUE(shared.values->contains(kThrottle));
  tick(*task);
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Subscribed);
  EXPECT_FALSE(status(kThrottle).last_error);
}

// The held requests of these tests time out on the fixture's deadline clock: a short real
// time-out can end before a loaded machine has carried the request to the fake, and end the
// requests before it as well.
TEST_F(GroupTaskTest, ReadTimeoutChangesNothing) {
  // Replaces the client in the shared slot before the first tick, so that all of the task's
  // requests run under the 1000 ms limit.
  shared.client->set(make_held_client(1000));
  auto task = make_task(10, {kThrottle});
  tick(*task);
  tick(*task);
  drain();
  // Taken after a good read. Comparing the whole status shows that a timed-out read touches no
  // field, neither state nor error text.
  const auto before = status(kThrottle);
  server.add_fault({"GET", "/subscription", FaultAction::Hang, 0ms, 0, "", 1});
  ASSERT_TRUE(run_through_held(task->tick(), "GET", "/subscription", 1000ms));
  EXPECT_TRUE(task->registered());
  EXPECT_EQ(status(kThrottle), before);
  EXPECT_TRUE(drain().empty());
}

// Six failed passes over two endpoints send 12 requests but log only two warnings, one for each
// endpoint.
TEST_F(GroupTaskTest, FailedPassesBackOffAndWarnOncePerEndpoint) {
  // The count of -1 keeps the fault in force until clear_faults().
  server.add_fault({"POST", "/subscription", FaultAction::Status, 0ms, 500, "", -1});
  auto task = make_task(10, {kSpeed, kThrottle});
  testing_support::LogCapture logs;
  const char* warning = "endpoint could not be subscribed and no endpoint in the group succeeded";
  auto warnings = [&] {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.message == warning;
    return n;
  };
  std::vector<std::chrono::milliseconds> waits;
  for (int attempt = 0; attempt < 6; ++attempt) {
    tick(*task);
    EXPECT_FALSE(task->registered());
    waits.push_back(wait_left(*task));
    // Advances by exactly the wait, so each pass is due at once, including the one after the loop
    // that succeeds.
    clock->advance(waits.back());
  }
  // The wait doubles from 500 ms with each failure and is capped at 8000 ms: the fifth failure
  // reaches the cap and the sixth stays there.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms,
                                                           8000ms}));
  EXPECT_EQ(warnings(), 2u);
  EXPECT_EQ(count_requests("POST", "/subscription"), 12u);

  // After a success the same endpoints can be warned again.
  server.clear_faults();
  tick(*task);
  ASSERT_TRUE(task->registered());
  server.add_fault({"GET", "/subscription", FaultAction::Status, 0ms, 404, "", 1});
  tick(*task);  // lost
  server.add_fault({"POST", "/subscription", FaultAction::Status, 0ms, 500, "", -1});
  clock->advance(wait_left(*task));
  tick(*task);
  // The successful pass forgot who had been warned, so the failure after the loss adds one warning
  // for each endpoint, two plus two.
  EXPECT_EQ(warnings(), 4u);
}

// A time-out ends the pass, so the throttle is not tried and nothing is warned. It still counts as
// a failed pass and starts the back-off at 500 ms.
TEST_F(GroupTaskTest, TimeoutAtTheFirstEndpointStopsThePassQuietly) {
  shared.client->set(make_held_client(1000));
  server.add_fault({"POST", "/subscription/", FaultAction::Hang, 0ms, 0, "", 1});
  auto task = make_task(10, {kSpeed, kThrottle});
  testing_support::LogCapture logs;
  ASSERT_TRUE(run_through_held(task->tick(), "POST", "/subscription/", 1000ms));
  EXPECT_FALSE(task->registered());
  EXPECT_EQ(count_requests("POST", "/subscription"), 1u);
  EXPECT_EQ(logs.count(logging::Level::Warn), 0u);
  EXPECT_EQ(wait_left(*task), 500ms);
}

// One subscribed endpoint is enough to register the group. The one that timed out and those behind
// it become pending and are retried later without a new clean-up or the loss of what already
// works.
TEST_F(GroupTaskTest, PartialRegistrationMarksWhatWasSubscribedAndRetriesTheRest) {
  shared.client->set(make_held_client(1000));
  const char* throttle_prefix = "/subscription/CurrentDrivableActor/Throttle";
  server.add_fault({"POST", throttle_prefix, FaultAction::Hang, 0ms, 0, "", 1});
  auto task = make_task(10, {kSpeed, kThrottle, kBrake});
  testing_support::LogCapture logs;
  ASSERT_TRUE(run_through_held(task->tick(), "POST", throttle_prefix, 1000ms));
  EXPECT_TRUE(task->registered());
  EXPECT_TRUE(logs.contains("group rebuilt successfully"));
  EXPECT_EQ(server.subscriptions().at(10), std::vector<std::string>{kSpeed});
  EXPECT_EQ(count_requests("POST", "/subscription"), 2u);  // the brake was not tried
  EXPECT_EQ(task->pending(), (std::vector<std::string>{kThrottle, kBrake}));
  EXPECT_TRUE(status(kSpeed).subscribed);
  EXPECT_TRUE(status(kSpeed).last_group_rebuild_at_ms);
  // No request was sent for the brake, yet it carries the same time-out text, because that
  // time-out is why it was left out.
  for (const char* e : {kThrottle, kBrake}) {
    EXPECT_FALSE(status(e).subscribed) << e;
    EXPECT_EQ(status(e).state, SubscriptionState::Error) << e;
    EXPECT_EQ(status(e).last_error, "Request timed out after 1000 ms") << e;
  }

  tick(*task);  // reads; the retry waits for the back-off
  EXPECT_EQ(count_requests("POST", "/subscription"), 2u);
  clock->advance(500ms);
  tick(*task);
  EXPECT_TRUE(task->pending().empty());
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kSpeed, kThrottle, kBrake}));
  EXPECT_TRUE(status(kBrake).subscribed);
  EXPECT_FALSE(status(kBrake).last_error);
  tick(*task);
  EXPECT_TRUE(shared.values->contains(kBrake));
}

// A refusal, unlike a time-out, does not end the pass: the brake behind the refused throttle is
// still subscribed, and only the throttle is pending.
TEST_F(GroupTaskTest, EndpointsRefusedInACompletePassKeepTheirOwnTextAndAreRetried) {
  const char* throttle_prefix = "/subscription/CurrentDrivableActor/Throttle";
  // Limited to POST and to one answer, so reads and the other endpoints are served as usual.
  server.add_fault(Fault::answer(throttle_prefix, 500).only("POST").next(1));
  auto task = make_task(10, {kSpeed, kThrottle, kBrake});
  tick(*task);
  ASSERT_TRUE(task->registered());
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kSpeed, kBrake}));
  EXPECT_EQ(task->pending(), std::vector<std::string>{kThrottle});
  EXPECT_TRUE(status(kSpeed).subscribed);
  EXPECT_TRUE(status(kBrake).subscribed);
  EXPECT_FALSE(status(kThrottle).subscribed);
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Error);
  ASSERT_TRUE(status(kThrottle).last_error);
  const std::string first_text = *status(kThrottle).last_error;
  EXPECT_NE(first_text.find("500"), std::string::npos) << first_text;

  // Refused again after the back-off, for another reason: the status follows.
  server.add_fault(Fault::answer(throttle_prefix, 502).only("POST").next(1));
  clock->advance(wait_left(*task));
  tick(*task);
  EXPECT_EQ(task->pending(), std::vector<std::string>{kThrottle});
  ASSERT_TRUE(status(kThrottle).last_error);
  EXPECT_NE(*status(kThrottle).last_error, first_text);
  EXPECT_NE(status(kThrottle).last_error->find("502"), std::string::npos);
  EXPECT_TRUE(status(kSpeed).subscribed);

  clock->advance(wait_left(*task));
  tick(*task);
  EXPECT_TRUE(task->pending().empty());
  EXPECT_TRUE(status(kThrottle).subscribed);
  EXPECT_FALSE(status(kThrottle).last_error);
  // The throttle comes last on the server, since it was added by the retry and the group was not
  // built anew.
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kSpeed, kBrake, kThrottle}));
}

TEST_F(GroupTaskTest, CommandsChangeTheList) {
  auto task = make_task(10, {});
  tick(*task);
  EXPECT_EQ(server.request_count(), 0u);  // nothing to do without endpoints

  send(10, tsw_subs::GroupCommand::Kind::Add, kThrottle);
  // Commands are taken before registration within a tick, so this one tick both adds the endpoint
  // and registers the group.
  tick(*task);
  EXPECT_TRUE(task->registered());
  EXPECT_EQ(task->endpoints(), std::vector<std::string>{kThrottle});

  // Added again while registered: subscribed again, listed once.
  send(10, tsw_subs::GroupCommand::Kind::Add, kThrottle);
  send(10, tsw_subs::GroupCommand::Kind::Add, kSpeed);
  tick(*task);
  // One request from the registration plus one for each of the two adds; the repeated throttle is
  // sent again although the list keeps a single copy.
  EXPECT_EQ(count_requests("POST", "/subscription"), 3u);
  EXPECT_EQ(task->endpoints(), (std::vector<std::string>{kThrottle, kSpeed}));
  EXPECT_TRUE(shared.values->contains(kSpeedValue));

  send(10, tsw_subs::GroupCommand::Kind::Remove, kSpeed);
  // Removal drops the speed's keys in the same tick, including the one derived from the endpoint,
  // along with its observation time.
  tick(*task);
  EXPECT_EQ(task->endpoints(), std::vector<std::string>{kThrottle});
  EXPECT_FALSE(shared.values->contains(kSpeed));
  EXPECT_FALSE(shared.values->contains(kSpeedValue));
  EXPECT_FALSE(shared.observed_at->contains(kSpeedValue));
}

TEST_F(GroupTaskTest, RemoveTakesEveryCopyAndAddWhileUnregisteredOnlyAppends) {
  server.stop_listening();
  auto task = make_task(10, {kSpeed, kThrottle, kSpeed});
  tick(*task);  // the game is away: back-off
  EXPECT_FALSE(task->registered());
  send(10, tsw_subs::GroupCommand::Kind::Remove, kSpeed);
  send(10, tsw_subs::GroupCommand::Kind::Add, kBrake);
  // The clock has not moved, so the task is still backing off, yet it applies both commands to its
  // list. All copies of the speed go, and the brake waits for the next registration.
  tick(*task);
  EXPECT_EQ(task->endpoints(), (std::vector<std::string>{kThrottle, kBrake}));
  server.start_listening();
  clock->advance(1s);
  tick(*task);
  EXPECT_EQ(server.subscriptions().at(10), (std::vector<std::string>{kThrottle, kBrake}));
}

TEST_F(GroupTaskTest, AnotherGroupsLossResetsThisGroup) {
  auto a = make_task(10, {kSpeed});
  auto b = make_task(20, {kThrottle});
  tick(*a);
  tick(*b);
  tick(*b);
  ASSERT_TRUE(b->registered());
  drain();
  // Only group 10 ticks next, so the single 404 falls to its read and not to group 20's.
  server.add_fault({"GET", "/subscription", FaultAction::Status, 0ms, 404, "", 1});
  tick(*a);  // lost: the generation goes up
  drain();
  // Counted after the loss. Group 10 is now backing off, so the one further listing below belongs
  // to group 20.
  const auto listings = count_requests("GET", "/listsubscriptions");
  tick(*b);
  // Group 20 had no failure of its own, so it clears and registers again within one tick, without
  // a back-off.
  EXPECT_EQ(drain(), (std::vector<SubscriptionEvent>{tsw_subs::GroupCleared{20},
                                                     tsw_subs::GroupRegistered{20}}));
  EXPECT_TRUE(b->registered());
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), listings + 1);
  // Registered again; the state shows Error until the next read since a value was seen.
  EXPECT_TRUE(status(kThrottle).subscribed);
  EXPECT_FALSE(status(kThrottle).last_error);
  tick(*b);
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Subscribed);
}

TEST_F(GroupTaskTest, ReadsNeverDeleteAnotherGroupsValues) {
  auto speed = make_task(10, {kSpeed});
  // A broad endpoint that claims every key below the actor but is served without values.
  auto broad = make_task(30, {"CurrentDrivableActor"});
  auto both = make_task(20, {kSpeed, kThrottle});
  // The first round registers the three groups and the second reads them.
  for (auto* t : {speed.get(), broad.get(), both.get()}) tick(*t);
  for (auto* t : {speed.get(), broad.get(), both.get()}) tick(*t);
  ASSERT_TRUE(shared.values->contains(kSpeedValue));

  // This read brings no values for an endpoint whose path is a prefix of the speed keys. Clearing
  // by prefix alone would delete what group 10 stored.
  tick(*broad);
  EXPECT_TRUE(shared.values->contains(kSpeedValue));

  // Group 20 drops the speed endpoint; the game still serves it under 20, and group 10's
  // values stay once group 10 has read again.
  send(20, tsw_subs::GroupCommand::Kind::Remove, kSpeed);
  tick(*both);
  // The order matters: group 10 reads first and stores the speed again, then group 20's read has
  // to leave those keys alone although it no longer lists the endpoint.
  tick(*speed);
  tick(*both);
  EXPECT_TRUE(shared.values->contains(kSpeed));
  EXPECT_TRUE(shared.values->contains(kSpeedValue));
  EXPECT_TRUE(shared.values->contains(kThrottle));
}

TEST_F(GroupTaskTest, SpeedStuckEmptyRebuildsGroupTen) {
  server.set_value(kSpeed, nullptr);
  auto task = make_task(10, {kSpeed, kThrottle});
  tick(*task);
  testing_support::LogCapture logs;
  // The first tick registered, so these are 39 reads with an empty speed, which the group
  // tolerates. The fortieth, below, triggers the rebuild.
  for (int i = 0; i < 39; ++i) tick(*task);
  EXPECT_TRUE(task->registered());
  drain();
  tick(*task);
  EXPECT_FALSE(task->registered());
  EXPECT_TRUE(
      logs.contains("critical subscription endpoint stayed valid-but-empty; rebuilding group"));
  EXPECT_EQ(drain(), (std::vector<SubscriptionEvent>{tsw_subs::GroupCleared{10}}));
  EXPECT_FALSE(shared.values->contains(kThrottle));
  EXPECT_EQ(status(kThrottle).state, SubscriptionState::Error);
  // The throttle was healthy and is reset only along with its group, so it shows Error without an
  // error text of its own.
  EXPECT_FALSE(status(kThrottle).last_error);
  EXPECT_EQ(shared.cleanup->rebuild_generation.load(), 2u);
}

TEST_F(GroupTaskTest, CleanupFailuresBackOffAndWarnUnlessTheGameIsAway) {
  auto task = make_task(10, {kSpeed});
  testing_support::LogCapture logs;
  server.add_fault({"GET", "/listsubscriptions", FaultAction::Status, 0ms, 500, "", 1});
  tick(*task);
  EXPECT_FALSE(task->registered());
  EXPECT_TRUE(logs.contains("owned subscription cleanup failed before group registration"));
  // Registration must not start while the clean-up has failed, so no subscribe request is sent.
  EXPECT_EQ(count_requests("POST", "/subscription"), 0u);
  EXPECT_EQ(wait_left(*task), 500ms);

  server.stop_listening();
  clock->advance(500ms);
  const auto warned = logs.count(logging::Level::Warn);
  tick(*task);
  // A game that cannot be reached is an ordinary state and adds no warning, but it counts as a
  // failure: the wait doubles from 500 to 1000 ms.
  EXPECT_EQ(logs.count(logging::Level::Warn), warned);
  EXPECT_EQ(wait_left(*task), 1000ms);
}

// A cleanup that keeps failing alike (a key the game refuses, at every group's attempt) is
// warned once for all groups; another failure is warned again, and so is the same one after a
// cleanup that succeeded.
TEST_F(GroupTaskTest, ACleanupFailingAlikeIsWarnedOnceUntilOneSucceeds) {
  testing_support::LogCapture logs;
  const auto warnings = [&] {
    std::vector<std::string> errors;
    for (const auto& r : logs.records())
      if (r.message == "owned subscription cleanup failed before group registration")
        errors.push_back(r.field("error"));
    return errors;
  };
  // The expected texts come from the client's own error type, so a change of wording there does
  // not break this test.
  const std::string refused = tsw_client::TswError::unauthorised().message();
  const std::string failing = tsw_client::TswError::http_status(500).message();
  auto ten = make_task(10, {kSpeed});
  auto twenty = make_task(20, {kThrottle});
  // Two groups at two attempts each use up the four refusals. The 1000 ms steps cover both groups'
  // waits of 500 and then 1000 ms.
  server.add_fault(Fault::answer("/listsubscriptions", 403).only("GET").next(4));
  for (int attempt = 0; attempt < 2; ++attempt) {
    tick(*ten);
    tick(*twenty);
    clock->advance(1000ms);
  }
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 4u);
  EXPECT_EQ(warnings(), std::vector<std::string>{refused});

  server.add_fault(Fault::answer("/listsubscriptions", 500).only("GET").next(1));
  clock->advance(2000ms);
  tick(*ten);
  EXPECT_EQ(warnings(), (std::vector<std::string>{refused, failing}));

  clock->advance(4000ms);
  tick(*ten);
  ASSERT_TRUE(ten->registered());
  // Group 10's success has cleaned the current generation, so group 20 would skip the listing.
  // Raising the generation makes it list again and meet the same 500 as before the success.
  shared.cleanup->rebuild_generation.fetch_add(1);
  server.add_fault(Fault::answer("/listsubscriptions", 500).only("GET").next(1));
  tick(*twenty);
  EXPECT_EQ(warnings(), (std::vector<std::string>{refused, failing, failing}));
}

// --- Owned subscription clean-up ---------------------------------------------------------

class CleanupTest : public fake_tsw::FakeGameTest {
 protected:
  // The outer value() belongs to run() and unwraps the finished task; the returned Result is the
  // clean-up's own outcome. Calls within a test share state, so a generation that was cleaned
  // stays cleaned.
  common::Result<void, tsw_client::TswError> cleanup(std::uint64_t g) {
    return run(tsw_subs::cleanup_owned_subscriptions(state, *client, g, *clock)).value();
  }
  // Creates a subscription on the server directly, without a task. Only the id matters to the
  // clean-up, so one endpoint serves for all.
  void hold(std::uint32_t id) {
    ASSERT_TRUE(run(client->subscribe(tsw_client::EndpointPath(kSpeed), id)).value());
  }

  tsw_subs::CleanupState state;
};

TEST_F(CleanupTest, DeletesOnlyTheOwnedIdsOncePerGeneration) {
  // Id 11 is not an owned one and must survive. The ids are made in descending order, while
  // removed_ids reports them ascending.
  for (std::uint32_t id : {30u, 11u, 10u}) hold(id);
  ASSERT_TRUE(cleanup(1));
  EXPECT_EQ(server.subscriptions().size(), 1u);
  EXPECT_TRUE(server.subscriptions().count(11));
  auto status = state.status();
  EXPECT_EQ(status.removed_ids, (std::vector<std::uint32_t>{10, 30}));
  EXPECT_EQ(status.last_cleanup_at_ms, static_cast<std::uint64_t>(clock->now_ms()));
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(state.cleaned_generation.load(), 1u);

  server.clear_requests();
  ASSERT_TRUE(cleanup(1));
  // The generation is already marked as cleaned, so the second call returns without even a
  // listing.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CleanupTest, NotFoundCountsAsDeletedAndOtherErrorsEndTheRun) {
  // The listing names 30 twice and is served for both runs. Ids are deleted once each in ascending
  // order, so 10 meets the 404 and counts as removed, then 30 meets the 401 and ends the run.
  server.add_fault({"GET", "/listsubscriptions", FaultAction::Status, 0ms, 200,
                    R"({"Subscriptions":[30,10,30]})", 2});
  server.add_fault({"DELETE", "/subscription", FaultAction::Status, 0ms, 404, "", 1});
  server.add_fault({"DELETE", "/subscription", FaultAction::Status, 0ms, 401, "", 1});
  auto failed = cleanup(1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), tsw_client::TswErrorKind::Unauthorised);
  EXPECT_EQ(state.status().removed_ids, std::vector<std::uint32_t>{10});
  EXPECT_EQ(state.status().last_error, failed.error().message());
  // A run that ended early must not mark the generation, or the next call would skip the id that
  // is still there.
  EXPECT_EQ(state.cleaned_generation.load(), 0u);

  ASSERT_TRUE(cleanup(1));  // both deletes answered 404 now
  // The list is built anew by each run: appending to the first run's result would have given 10
  // twice.
  EXPECT_EQ(state.status().removed_ids, (std::vector<std::uint32_t>{10, 30}));
  EXPECT_EQ(state.cleaned_generation.load(), 1u);
}

// A 404 to the listing is a failure, unlike a 404 to a delete. So is a 200 whose body holds no
// ids, because taking it for an empty list would mark the generation as cleaned without knowing
// what is there.
TEST_F(CleanupTest, ListingFailures) {
  server.add_fault({"GET", "/listsubscriptions", FaultAction::Status, 0ms, 404, "", 1});
  auto missing = cleanup(1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "HTTP error: status 404");
  EXPECT_TRUE(state.status().removed_ids.empty());

  server.add_fault(
      {"GET", "/listsubscriptions", FaultAction::Status, 0ms, 200, R"({"Result":"Success"})", 1});
  auto shapeless = cleanup(1);
  ASSERT_FALSE(shapeless);
  EXPECT_EQ(shapeless.error().message(),
            "Failed to decode response: could not extract subscription ids from /listsubscriptions "
            "payload");
  EXPECT_EQ(state.status().last_error, shapeless.error().message());

  ASSERT_TRUE(cleanup(1));  // an empty listing completes
  EXPECT_TRUE(state.status().removed_ids.empty());
  EXPECT_EQ(state.cleaned_generation.load(), 1u);
}

TEST_F(CleanupTest, ConcurrentRunsOfOneGenerationListOnce) {
  // The delay keeps the first run inside its listing while the second starts. The second has to
  // wait for it and then find the generation cleaned; both report success from a single listing.
  server.add_fault({"GET", "/listsubscriptions", FaultAction::Delay, 50ms, 0, "", 1});
  auto one = rt->spawn(tsw_subs::cleanup_owned_subscriptions(state, *client, 1, *clock));
  auto two = rt->spawn(tsw_subs::cleanup_owned_subscriptions(state, *client, 1, *clock));
  ASSERT_TRUE(one.wait_for(fake_tsw::kTaskLimit).value());
  ASSERT_TRUE(two.wait_for(fake_tsw::kTaskLimit).value());
  EXPECT_EQ(count_requests("GET", "/listsubscriptions"), 1u);
}

}  // namespace
