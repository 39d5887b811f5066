// The map that the reading pass keeps between passes and brings up to date with the keys that
// changed: after every change it must read exactly as a map built afresh from the caches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dashboard_feed/read.hpp"
#include "engine/dashboard_feed/tests/fixture.hpp"
#include "testing/allocation_count.hpp"

namespace engine::dashboard_feed {
namespace {

using nlohmann::json;
using testing::kNow;

// Runs a map kept by follow_caches side by side with an EndpointValueMap built from snapshots of
// the same two caches. A test changes a Caches, calls follow_caches again on the same
// FollowedCaches, and hands both maps to expect_same. The FollowedCaches has to live through all
// passes of a test, because a new one would be filled from nothing and leave the update path
// untried. Two further tests count allocations around a single pass instead, so whatever else
// allocates has to happen before the count starts.
struct Caches {
  tsw_subs::JournaledMap<json> values;
  tsw_subs::JournaledMap<std::uint64_t> observed;

  // Writes both halves of a key; with the default age the time becomes kNow - 100. Steps that need
  // a value without its time, or the reverse, go to the two maps directly.
  void put(const std::string& key, json value, std::uint64_t age_ms = 100) {
    values.insert(key, std::move(value));
    observed.insert(key, kNow - age_ms);
  }
  // The bulk test also calls this for keys that are not in the caches, so removing an absent key
  // has to be harmless.
  void drop(const std::string& key) {
    values.remove(key);
    observed.remove(key);
  }
};

// Copies the keys in the order of entries(), so comparing two results also compares the order of
// the entries.
std::vector<std::string> keys_of(const EndpointValueMap& map) {
  std::vector<std::string> out;
  for (const auto& e : map.entries()) out.emplace_back(e.key);
  return out;
}

// Everything a reader can see of a map.
void expect_same(const EndpointValueMap& followed, const EndpointValueMap& fresh) {
  // A failed ASSERT leaves only this function, so the calling test goes on with its next step.
  ASSERT_EQ(keys_of(followed), keys_of(fresh));
  for (const auto& e : fresh.entries()) {
    const auto* f = followed.find(e.key);
    ASSERT_NE(f, nullptr) << e.key;
    EXPECT_EQ(*f->value, *e.value) << e.key;
    EXPECT_EQ(followed.observed_at(*f), fresh.observed_at(e)) << e.key;
    EXPECT_EQ(f->compact, e.compact) << e.key;
    // Walks the prefixes that end before a dot: "CurrentDrivableActor/Simulation.Speed.Value" asks
    // for "CurrentDrivableActor/Simulation" and then "CurrentDrivableActor/Simulation.Speed". Only
    // a wrong "no" fails here; a "yes" for a prefix whose children have gone is not checked.
    for (std::size_t dot = e.key.find('.'); dot != std::string_view::npos;
         dot = e.key.find('.', dot + 1)) {
      EXPECT_TRUE(followed.may_have_children(e.key.substr(0, dot))) << e.key;
    }
  }
  // The two maps hold separate entries, so their pointers can't be compared; the keys behind them
  // are, in the order each class lists them.
  for (std::size_t c = 0; c < kKeyClassCount; ++c) {
    std::vector<std::string_view> a, b;
    for (const auto* e : followed.keys_of(static_cast<KeyClass>(c))) a.push_back(e->key);
    for (const auto* e : fresh.keys_of(static_cast<KeyClass>(c))) b.push_back(e->key);
    EXPECT_EQ(a, b) << "class " << c;
  }
  EXPECT_EQ(followed.vehicles(), fresh.vehicles());
  // The whole read agrees too.
  const ReadContext a{followed, kNow, true}, b{fresh, kNow, true};
  EXPECT_EQ(read_speed_candidates(a), read_speed_candidates(b));
  EXPECT_EQ(
      read_flag_candidates("CurrentDrivableActor.Function.HUD_GetIsSlipping", a, is_wheel_slip_key),
      read_flag_candidates("CurrentDrivableActor.Function.HUD_GetIsSlipping", b,
                           is_wheel_slip_key));
  EXPECT_EQ(read_dashboard_snapshot(a, {}), read_dashboard_snapshot(b, {}));
}

constexpr const char* kSpeed = "CurrentDrivableActor.Function.HUD_GetSpeed";
constexpr const char* kSlip = "CurrentFormation/0/Bogie.Property.IsWheelSlipping";
constexpr const char* kChild = "CurrentDrivableActor/Simulation.Speed.Value";
// No other key of the step test lies under CurrentFormation/4, so dropping this one takes the
// whole vehicle away.
constexpr const char* kVehicle = "CurrentFormation/4/Door.Function.GetCurrentOutputValue";

TEST(FollowedCaches, ReadLikeAMapBuiltAfreshAfterEveryChange) {
  struct Step {
    const char* what;
    std::function<void(Caches&)> change;
  };
  // The steps build on each other and can't be reordered freely: each starts from the caches the
  // one before left. The time of kChild, for example, is written while the key has no value, and
  // the value follows one pass later, when the time itself no longer changes.
  const std::vector<Step> steps = {
      {"a value changes", [](Caches& c) { c.put(kSpeed, 31.5); }},
      {"only its time changes", [](Caches& c) { c.observed.insert(kSpeed, kNow - 5000); }},
      {"a key appears", [](Caches& c) { c.put(kSlip, true); }},
      {"a child key appears", [](Caches& c) { c.put(kChild, 12.0); }},
      {"a formation vehicle appears", [](Caches& c) { c.put(kVehicle, 1.0); }},
      {"a child key disappears", [](Caches& c) { c.drop(kChild); }},
      {"a classified key disappears", [](Caches& c) { c.drop(kSlip); }},
      {"a vehicle's last key disappears", [](Caches& c) { c.drop(kVehicle); }},
      {"a time disappears, its value stays", [](Caches& c) { c.observed.remove(kSpeed); }},
      {"a time comes before its value", [](Caches& c) { c.observed.insert(kChild, kNow - 50); }},
      {"and its value follows", [](Caches& c) { c.values.insert(kChild, 3.0); }},
      {"a value goes, its time stays, the value comes back",
       [](Caches& c) { c.values.remove(kChild); }},
      {"the value back", [](Caches& c) { c.values.insert(kChild, 4.0); }},
      {"a key comes back after it went", [](Caches& c) { c.put(kSlip, false, 300); }},
      {"the caches are replaced whole (a resubscription)",
       [](Caches& c) {
         // Clearing and refilling fall between two passes, so one call has to drop all the old
         // keys and take on the two new ones.
         c.values.clear();
         c.observed.clear();
         c.put(kSpeed, 9.0);
         c.put("CurrentFormation/2/Wheel.Property.WheelSlip", true);
       }},
  };
  Caches caches;
  caches.put(kSpeed, 30.0);
  caches.put("CurrentFormation/1/Motor.Function.GetCurrentOutputValue", 0.5);
  caches.put(kSlip, false);
  FollowedCaches followed;
  // The first call fills the empty map, so that each step below is met as a change to a map
  // already in use. The source stays nullptr throughout, so it never counts as another one.
  follow_caches(followed, nullptr, caches.values, caches.observed);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(caches);
    follow_caches(followed, nullptr, caches.values, caches.observed);
    const EndpointValueMap fresh(caches.values.snapshot(), caches.observed.snapshot());
    expect_same(followed.map, fresh);
  }
}

// Keys coming and going in bulk, many changed between two passes: every key that stays must
// still be found, and none that went.
TEST(FollowedCaches, ManyKeysComingAndGoingReadLikeAFreshMap) {
  // The number is part of the name, so different numbers give different keys. 9 gives
  // "CurrentFormation/2/Part9.Property.State" (9 % 7 = 2, 9 % 3 = 0), and 10 gives
  // "CurrentFormation/3/Part10.Function.GetCurrentOutputValue".
  const auto key = [](unsigned i) {
    return "CurrentFormation/" + std::to_string(i % 7) + "/Part" + std::to_string(i) +
           (i % 3 ? ".Function.GetCurrentOutputValue" : ".Property.State");
  };
  Caches caches;
  FollowedCaches followed;
  follow_caches(followed, nullptr, caches.values, caches.observed);
  std::uint32_t seed = 12345;
  // The fixed seed makes each run repeat the same changes, so a failing round can be replayed. The
  // arithmetic is unsigned and wraps by definition.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    for (int change = 0; change < 150; ++change) {
      // The shift drops the lowest bits, which repeat after short periods in a generator of this
      // kind. With 150 draws from 600 keys, one key can be put and dropped several times before
      // the pass, which must end at its last state.
      const unsigned i = (next() >> 8) % 600;
      if (next() % 3 == 0) {
        caches.drop(key(i));
      } else {
        caches.put(key(i), static_cast<double>(round), next() % 2000);
      }
    }
    follow_caches(followed, nullptr, caches.values, caches.observed);
    expect_same(followed.map,
                EndpointValueMap(caches.values.snapshot(), caches.observed.snapshot()));
    // expect_same looks up only keys that are present; this loop also asks for the dropped ones,
    // which must not be found.
    for (unsigned i = 0; i < 600; ++i) {
      EXPECT_EQ(followed.map.find(key(i)) != nullptr, caches.values.contains(key(i))) << key(i);
    }
  }
}

TEST(FollowedCaches, AnotherManagersCachesAreWalkedAnew) {
  Caches first, second;
  first.put(kSpeed, 1.0);
  // Only the first caches hold kSlip, so an entry left over from them would show up once the
  // second ones are followed.
  first.put(kSlip, true);
  second.put(kSpeed, 2.0);
  FollowedCaches followed;
  follow_caches(followed, nullptr, first.values, first.observed);
  // Same source, other caches: their cursor does not fit, so the map is walked again.
  follow_caches(followed, nullptr, second.values, second.observed);
  expect_same(followed.map, EndpointValueMap(second.values.snapshot(), second.observed.snapshot()));
  // Other source, same caches.
  const auto* other = reinterpret_cast<const tsw_subs::SubscriptionManager*>(&first);
  // The pointer serves as a different address only: it points at a Caches, so follow_caches may
  // compare it but must not read through it.
  follow_caches(followed, other, first.values, first.observed);
  expect_same(followed.map, EndpointValueMap(first.values.snapshot(), first.observed.snapshot()));
}

TEST(FollowedCaches, UnchangedKeysCostNoAllocation) {
  // The same changes over a small and a large map allocate the same.
  const auto allocations_of_follow = [](std::size_t still_keys) {
    Caches caches;
    for (std::size_t i = 0; i < still_keys; ++i) {
      caches.put("CurrentFormation/" + std::to_string(i % 12) + "/Part" + std::to_string(i) +
                     ".Function.GetCurrentOutputValue",
                 static_cast<double>(i));
    }
    // The key is in the map before the counted pass, so that pass meets a changed value and not a
    // new key.
    caches.put(kSpeed, 1.0);
    FollowedCaches followed;
    follow_caches(followed, nullptr, caches.values, caches.observed);
    caches.put(kSpeed, 2.0, 50);
    // The count starts after the put, so what the caches allocate for the change itself stays out
    // of it.
    const std::size_t before = testing_support::allocations();
    follow_caches(followed, nullptr, caches.values, caches.observed);
    return testing_support::allocations() - before;
  };
  EXPECT_EQ(allocations_of_follow(10), allocations_of_follow(5000));
  // Equal counts alone would allow a constant cost per pass; this demands none.
  EXPECT_EQ(allocations_of_follow(10), 0u);
}

// A group read writes the time of observation of every key it read, changed or not: the pass
// takes on none of them, and a reader still gets the newest.
TEST(FollowedCaches, TimesOfObservationWrittenAgainCostThePassNothing) {
  Caches caches;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < 5000; ++i) {
    keys.push_back("CurrentFormation/" + std::to_string(i % 12) + "/Part" + std::to_string(i) +
                   ".Function.GetCurrentOutputValue");
    caches.put(keys.back(), static_cast<double>(i));
  }
  FollowedCaches followed;
  follow_caches(followed, nullptr, caches.values, caches.observed);
  // Moves the times from kNow - 100 to kNow - 20 and leaves the values untouched.
  for (const auto& key : keys) caches.observed.insert(key, kNow - 20);
  const std::size_t before = testing_support::allocations();
  follow_caches(followed, nullptr, caches.values, caches.observed);
  EXPECT_EQ(testing_support::allocations() - before, 0u);
  for (const auto& key : {keys.front(), keys.back()}) {
    const auto* e = followed.map.find(key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(followed.map.observed_at(*e), kNow - 20) << key;
  }
  // A removed time, unlike a rewritten one, has to reach the map: the key is still found through
  // its value, but without a time.
  caches.observed.remove(keys.front());
  follow_caches(followed, nullptr, caches.values, caches.observed);
  EXPECT_FALSE(followed.map.observed_at(*followed.map.find(keys.front())));
}

}  // namespace
}  // namespace engine::dashboard_feed
