/*
 * Exercises the memory that keeps route sectors and reached items steady between snapshots of a
 * moving train. Most tests pass a list of items through the memory several times with rising
 * timestamps; the call rewrites the list in place, so both the list and the memory are examined
 * afterwards. The distance travelled comes from point items seen in both snapshots, or from speed
 * and time when there are none in common, and moves the remembered sectors towards the train. A
 * changed sector layout first waits as a candidate before it replaces the remembered one. Sorting,
 * the odometer and the signatures are also tested directly.
 */
#include "engine/dmi/route_memory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace engine::dmi {
namespace {

using dashboard_feed::FreshnessState;
using dmi::RouteItemType;
using dmi::RouteMonitorItem;

// A base time in milliseconds. The tests depend on differences from it, so kT + 1000 is a snapshot
// one second later.
constexpr std::uint64_t kT = 1'700'000'000'000;

// Leaves the type-specific part unset, so the helpers below fill in what their kind needs.
// Distances are metres ahead of the train.
RouteMonitorItem item(std::string id, RouteItemType type, double start, double end) {
  RouteMonitorItem i;
  i.id = std::move(id);
  i.type = type;
  i.distance_start_m = start;
  i.distance_end_m = end;
  return i;
}
// A point item, with start and end alike. Its id has to stay the same between snapshots, because
// the memory measures the distance run by how much nearer an item with the same id has come.
RouteMonitorItem limit(std::string id, double d, double kph = 80) {
  auto i = item(std::move(id), RouteItemType::SpeedLimit, d, d);
  i.speed_limit = dmi::RouteItemSpeedLimit{kph};
  return i;
}
RouteMonitorItem signal(std::string id, double d) {
  auto i = item(std::move(id), RouteItemType::Signal, d, d);
  i.signal = dmi::RouteItemSignal{"Clear"};
  return i;
}
RouteMonitorItem tunnel(std::string id, double start, double end) {
  return item(std::move(id), RouteItemType::TunnelSector, start, end);
}
RouteMonitorItem gradient(std::string id, double start, double end, double permille) {
  auto i = item(std::move(id), RouteItemType::GradientSector, start, end);
  i.gradient = dmi::RouteItemGradient{permille, false};
  return i;
}

// Sets the signed and the unsigned speed to the same number, so a negative argument would make
// both negative.
dmi::DmiSpeed speed(double kph, std::optional<std::uint64_t> age = 40) {
  dmi::DmiSpeed s;
  s.kph = kph;
  s.signed_kph = kph;
  s.age_ms = age;
  return s;
}

// Returns a pointer into the given vector, valid until that vector is changed or passed through
// the memory again. Null means that the item was dropped from the list, which some tests expect.
const RouteMonitorItem* find(const std::vector<RouteMonitorItem>& items, const std::string& id) {
  for (const auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

// With nothing remembered, the first sectors are taken over at once, without a wait as candidate.
TEST(RouteMonitorMemory, FirstSectorsAreShownUnchangedAndRemembered) {
  RouteMonitorMemory memory;
  std::vector items{limit("l", 900), tunnel("t", 100, 600), gradient("g", 0, 700, 4)};
  apply_route_monitor_memory(memory, items, kT, FreshnessState::Fresh, speed(0));
  ASSERT_TRUE(memory.sector_memory);
  EXPECT_EQ(memory.sector_memory->travelled_m, 0.0);
  // Each sector is written as kind, id, rounded start and end, ten times the gradient in permille,
  // and a flag, so 4 permille becomes 40. The speed limit is left out. The tunnel stands first as
  // in the input, although the sorted list below begins with the gradient, which starts at 0.
  EXPECT_EQ(memory.sector_memory->sector_signature,
            "tunnel_sector:t:100:600:0:false|gradient_sector:g:0:700:40:false");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "g");
  EXPECT_EQ(items[1].id, "t");
  EXPECT_EQ(find(items, "t")->distance_end_m, 600.0);
}

// At 144 km/h the train runs 40 m in one second, and both anchors agree: 900 to 860 and 1200 to
// 1160. The tunnel's own distances have changed too, so its signature differs from the remembered
// one and it becomes a candidate.
TEST(RouteMonitorMemory, MovedSectorsWaitAsCandidateWhileTheMemoryMovesByTheAnchors) {
  RouteMonitorMemory memory;
  std::vector first{limit("l", 900), signal("s", 1200), tunnel("t", 100, 600)};
  apply_route_monitor_memory(memory, first, kT, FreshnessState::Fresh, speed(144));
  std::vector second{limit("l", 860), signal("s", 1160), tunnel("t", 60, 560)};
  apply_route_monitor_memory(memory, second, kT + 1000, FreshnessState::Fresh, speed(144));
  ASSERT_TRUE(memory.sector_candidate);
  EXPECT_EQ(memory.sector_candidate->candidate_since_ms, kT + 1000);
  EXPECT_DOUBLE_EQ(memory.sector_memory->travelled_m, 40.0);
  // The shown tunnel is the remembered one moved by the odometer, 100 - 40 = 60, while the new
  // layout is still waiting.
  EXPECT_DOUBLE_EQ(find(second, "t")->distance_start_m, 60.0);

  // The same moved layout, still unchanged 2.5 s after it was first seen, replaces the memory.
  std::vector third{limit("l", 860), signal("s", 1160), tunnel("t", 60, 560)};
  // The candidate dates from kT + 1000, so this call comes 2499 ms later, one millisecond short of
  // the wait. The call at kT + 3500 reaches exactly 2500 ms, which is enough.
  apply_route_monitor_memory(memory, third, kT + 3499, FreshnessState::Fresh, speed(0));
  EXPECT_TRUE(memory.sector_candidate);
  // Copies the list after the call has rewritten it. This works because the shown tunnel still
  // lies at 60 to 560, so its signature equals the candidate's and the wait is not restarted.
  std::vector fourth = third;
  apply_route_monitor_memory(memory, fourth, kT + 3500, FreshnessState::Fresh, speed(0));
  EXPECT_FALSE(memory.sector_candidate);
  // Accepting a layout starts the odometer again at 0, since the new distances already include
  // what was run before.
  EXPECT_EQ(memory.sector_memory->travelled_m, 0.0);
  EXPECT_EQ(memory.sector_memory->sector_signature, "tunnel_sector:t:60:560:0:false");
}

// The speed is 0, so the 30 m can come from nothing but the limit moving from 900 to 870. The
// tunnel's end then lies at 30 - 30 = 0 and the sector is removed, although the incoming list
// still holds it.
TEST(RouteMonitorMemory, ARememberedSectorBehindTheTrainDisappears) {
  RouteMonitorMemory memory;
  std::vector first{limit("l", 900), tunnel("t", 0, 30)};
  apply_route_monitor_memory(memory, first, kT, FreshnessState::Fresh, speed(0));
  // The simulator still reports the tunnel where it was; the anchor shows 30 m run.
  std::vector second{limit("l", 870), tunnel("t", 0, 30)};
  apply_route_monitor_memory(memory, second, kT + 500, FreshnessState::Fresh, speed(0));
  EXPECT_EQ(find(second, "t"), nullptr);
  EXPECT_NE(find(second, "l"), nullptr);
}

// Calls the odometer directly with no anchors at all, so distance is speed times elapsed time.
TEST(RouteMonitorMemory, DeadReckoningWithoutCommonAnchors) {
  const struct {
    double kph;
    std::uint64_t gap_ms;
    double want_m;
  } cases[] = {{72, 1000, 20}, {72, 9000, 100}, {1.5, 1000, 0}, {-72, 1000, 20}};
  for (const auto& c : cases) {
    SectorMemory m;
    m.updated_at_ms = kT;
    advance_sector_odometer(m, {}, true, c.kph, kT + c.gap_ms, true);
    EXPECT_DOUBLE_EQ(m.travelled_m, c.want_m) << c.kph << " km/h for " << c.gap_ms << " ms";
    EXPECT_EQ(m.updated_at_ms, kT + c.gap_ms);
  }
  SectorMemory unusable;
  unusable.updated_at_ms = kT;
  // With the last argument false no distance is added, but the time still moves on. Otherwise the
  // next usable call would count this second as well.
  advance_sector_odometer(unusable, {}, true, 72, kT + 1000, false);
  EXPECT_EQ(unusable.travelled_m, 0.0);
  EXPECT_EQ(unusable.updated_at_ms, kT + 1000);
}

// An anchor's decrease is its remembered distance minus its present one. The median keeps a single
// anchor that leaps, like the 50 in the first case, from moving all the sectors.
TEST(RouteMonitorMemory, AnchorDecreasesGiveTheUpperMedianAndNeverGoBack) {
  const struct {
    std::vector<double> now;
    double want_m;
  } cases[] = {
      {{990, 988, 950}, 12},    // decreases 10, 12, 50
      {{990, 988}, 12},         // 10 and 12: the upper middle
      {{1005, 1002, 1001}, 0},  // -5 ignored; -2 and -1 count as 0
  };
  for (const auto& c : cases) {
    SectorMemory m;
    m.anchors = {{"a", 1000}, {"b", 1000}, {"c", 1000}};
    std::vector<RouteAnchor> current;
    const char* ids[] = {"a", "b", "c"};
    // Takes as many ids as the case has distances. In the second case c is remembered but not
    // present, so it must not take part.
    for (std::size_t i = 0; i < c.now.size(); ++i) current.emplace_back(ids[i], c.now[i]);
    advance_sector_odometer(m, current, false, 0, kT, false);
    EXPECT_DOUBLE_EQ(m.travelled_m, c.want_m);
  }
  // The anchor says 10 m while 30 m are already on the odometer. The result stays 30: the decrease
  // is measured from the remembered position, so it is neither added to the old value nor allowed
  // to pull it back.
  SectorMemory ahead;
  ahead.travelled_m = 30;
  ahead.anchors = {{"a", 1000}};
  advance_sector_odometer(ahead, {{"a", 990}}, false, 0, kT, false);
  EXPECT_DOUBLE_EQ(ahead.travelled_m, 30.0);
}

// The second snapshot moves limit and tunnel by 10 m and so opens a candidate. In the third the
// limit stands 200 m farther than remembered and the tunnel is back at its first place; the
// candidate goes, and the remembered signature is unchanged.
TEST(RouteMonitorMemory, AJumpedAnchorKeepsTheMemoryAndDropsTheCandidate) {
  RouteMonitorMemory memory;
  std::vector first{limit("l", 900), tunnel("t", 100, 600)};
  apply_route_monitor_memory(memory, first, kT, FreshnessState::Fresh, speed(0));
  std::vector moved{limit("l", 890), tunnel("t", 90, 590)};
  apply_route_monitor_memory(memory, moved, kT + 100, FreshnessState::Fresh, speed(0));
  ASSERT_TRUE(memory.sector_candidate);
  std::vector jumped{limit("l", 1100), tunnel("t", 100, 600)};
  apply_route_monitor_memory(memory, jumped, kT + 200, FreshnessState::Fresh, speed(0));
  EXPECT_FALSE(memory.sector_candidate);
  EXPECT_EQ(memory.sector_memory->sector_signature, "tunnel_sector:t:100:600:0:false");
}

// Once a station has been reached it is shown at 0 by its id, so that small movements of the
// reported distance do not make it reappear ahead.
TEST(RouteMonitorMemory, ReachedItemsArePinnedAtZeroUntilFarOrGone) {
  RouteMonitorMemory memory;
  auto station = [](double d) {
    auto i = item("st", RouteItemType::Station, d, d);
    i.station = dmi::RouteItemStation{"Düren"};
    return i;
  };
  std::vector a{station(1.2), signal("s", 1.0)};
  apply_route_monitor_memory(memory, a, kT, FreshnessState::Fresh, speed(0));
  EXPECT_EQ(find(a, "st")->distance_start_m, 0.0);
  EXPECT_EQ(find(a, "s")->distance_start_m, 1.0);  // signals are never latched
  // A reported 30 m is still near enough to keep the pin, and both start and end are set to 0. The
  // 260 m below are too far: the id is released and the reported distance shown again.
  std::vector b{station(30)};
  apply_route_monitor_memory(memory, b, kT + 100, FreshnessState::Fresh, speed(0));
  EXPECT_EQ(b[0].distance_start_m, 0.0);
  EXPECT_EQ(b[0].distance_end_m, 0.0);
  std::vector c{station(260)};
  apply_route_monitor_memory(memory, c, kT + 200, FreshnessState::Fresh, speed(0));
  EXPECT_EQ(c[0].distance_start_m, 260.0);
  EXPECT_FALSE(memory.latched_item_ids.contains("st"));
  // Pins the station once more, so that the empty list after it has an id to clear; a vanished
  // item must not leave its id behind.
  std::vector d{station(1.0)};
  apply_route_monitor_memory(memory, d, kT + 300, FreshnessState::Fresh, speed(0));
  std::vector<RouteMonitorItem> gone;
  apply_route_monitor_memory(memory, gone, kT + 400, FreshnessState::Fresh, speed(0));
  EXPECT_TRUE(memory.latched_item_ids.empty());
}

// All but two items lie at 100 m, so the kind decides between them: platform, limit, signal,
// marker, station, brake. The two limits there are then ordered by id.
TEST(RouteMonitorMemory, SortsByDistanceThenKindThenId) {
  auto platform = item("p", RouteItemType::Platform, 100, 300);
  auto station = item("st", RouteItemType::Station, 100, 100);
  auto brake = item("b", RouteItemType::BrakeMarker, 100, 100);
  auto marker = item("m", RouteItemType::RouteMarker, 100, 100);
  std::vector items{brake,
                    station,
                    marker,
                    signal("s", 100),
                    limit("l2", 100),
                    limit("l1", 100),
                    platform,
                    limit("near", 50),
                    limit("nan", std::numeric_limits<double>::quiet_NaN())};
  // The NaN distance must have a fixed place, here last. Compared with a plain less-than it would
  // seem equal to every other distance, which breaks the ordering that a standard sort relies on.
  sort_route_items(items);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.id);
  // The parentheses around the vector keep the macro from splitting its argument at the commas in
  // the braces.
  EXPECT_EQ(ids, (std::vector<std::string>{"near", "p", "l1", "l2", "s", "m", "st", "b", "nan"}));
}

// A snapshot that has a limit but no sector clears the sector memory at once, and the limit itself
// passes through.
TEST(RouteMonitorMemory, SnapshotsWithoutSectorsForgetTheMemory) {
  RouteMonitorMemory memory;
  std::vector first{tunnel("t", 100, 600)};
  apply_route_monitor_memory(memory, first, kT, FreshnessState::Fresh, speed(0));
  std::vector<RouteMonitorItem> none{limit("l", 500)};
  apply_route_monitor_memory(memory, none, kT + 100, FreshnessState::Fresh, speed(0));
  EXPECT_FALSE(memory.sector_memory);
  EXPECT_EQ(none.size(), 1u);
}

// Games report sector distances far beyond any integer type; each still rounds to its own text.
TEST(RouteMonitorMemory, SignaturesRoundDistancesOfAnySizeAndZeroWhatIsNotFinite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double start, end, permille;
    const char* sector;
  };
  // Halves round away from zero: 99.5 gives 100, and -1.25 permille times ten is -12.5 and gives
  // -13. A result of zero is written without a sign, as for -0.4. 2e19 is more than an unsigned
  // 64-bit integer can hold, so the text cannot be made by way of one. Infinity and NaN become 0.
  const Case cases[] = {
      {99.5, -0.4, -1.25, "gradient_sector:g:100:0:-13:false"},
      {0x1p70, -0x1p70, 0,
       "gradient_sector:g:1180591620717411303424:-1180591620717411303424:0:false"},
      {1e19, 2e19, 0, "gradient_sector:g:10000000000000000000:20000000000000000000:0:false"},
      {kInf, -kInf, kNaN, "gradient_sector:g:0:0:0:false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sector_signature({gradient("g", c.start, c.end, c.permille)}), c.sector) << c.start;
  }
  // The number is the speed limit, 2 to the power 100. The distance of 1e300 does not appear, so a
  // context signature stays the same while the train merely comes nearer.
  EXPECT_EQ(context_signature({limit("l", 1e300, 0x1p100)}),
            "speed_limit:l:1267650600228229401496703205376");
}

}  // namespace
}  // namespace engine::dmi
