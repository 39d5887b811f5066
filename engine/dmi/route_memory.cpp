/*
 * Steadies the route monitor between updates. Gradient and tunnel sectors are not shown as they
 * arrive: a remembered layout is moved by the distance run since it was taken, and a different
 * layout replaces it only after staying unchanged for a settling time. Distance comes from items
 * seen both then and now, or else from speed and time. Reached items are then latched at distance
 * 0 until they are clearly ahead again or vanish. All state lives in the caller's
 * RouteMonitorMemory.
 */
#include "engine/dmi/route_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

namespace engine::dmi {

using dashboard_feed::FreshnessState;
using dmi::RouteItemType;
using dmi::RouteMonitorItem;

namespace {

bool is_sector(const RouteMonitorItem& item) {
  return item.type == RouteItemType::GradientSector || item.type == RouteItemType::TunnelSector;
}

// Kinds whose distance can measure travel. Platforms are left out: their start is held at 0 once
// the train is alongside, so it stops shrinking.
bool is_anchor_kind(RouteItemType type) {
  return type == RouteItemType::SpeedLimit || type == RouteItemType::Signal ||
         type == RouteItemType::RouteMarker || type == RouteItemType::Station ||
         type == RouteItemType::BrakeMarker;
}

// The anchor kinds without signals, so a signal keeps its reported distance.
bool is_latch_kind(RouteItemType type) {
  return type == RouteItemType::SpeedLimit || type == RouteItemType::RouteMarker ||
         type == RouteItemType::Station || type == RouteItemType::BrakeMarker;
}

std::string_view kind_word(RouteItemType type) {
  switch (type) {
    case RouteItemType::SpeedLimit:
      return "speed_limit";
    case RouteItemType::Signal:
      return "signal";
    case RouteItemType::RouteMarker:
      return "route_marker";
    case RouteItemType::Station:
      return "station";
    case RouteItemType::Platform:
      return "platform";
    case RouteItemType::GradientSector:
      return "gradient_sector";
    case RouteItemType::TunnelSector:
      return "tunnel_sector";
    case RouteItemType::BrakeMarker:
      return "brake_marker";
  }
  return "";
}

// Order of items at the same distance: sectors come first, then platforms, then the point items.
int kind_rank(RouteItemType type) {
  switch (type) {
    case RouteItemType::GradientSector:
    case RouteItemType::TunnelSector:
      return 0;
    case RouteItemType::Platform:
      return 1;
    case RouteItemType::SpeedLimit:
      return 2;
    case RouteItemType::Signal:
      return 3;
    case RouteItemType::RouteMarker:
      return 4;
    case RouteItemType::Station:
      return 5;
    case RouteItemType::BrakeMarker:
      return 6;
  }
  return 7;
}

// Halves away from zero, as text: a game may report distances far beyond any integer type.
// A number that is not finite counts as 0, and so does a negative zero.
std::string whole(double v) {
  if (!std::isfinite(v)) return "0";
  // std::round(-0.4) gives a negative zero, which would print as "-0"; adding 0.0 removes the
  // sign.
  return fmt::format("{:.0f}", std::round(v) + 0.0);
}

std::vector<RouteAnchor> anchors_of(const std::vector<RouteMonitorItem>& items) {
  std::vector<RouteAnchor> out;
  for (const auto& item : items)
    if (is_anchor_kind(item.type) && std::isfinite(item.distance_start_m))
      out.emplace_back(item.id, item.distance_start_m);
  return out;
}

// With duplicate ids the first entry counts. The pointer is into current and lasts only as long as
// that list is unchanged.
const RouteAnchor* partner(const std::vector<RouteAnchor>& current, const std::string& id) {
  for (const auto& a : current)
    if (a.first == id) return &a;
  return nullptr;
}

// A stale speed still counts up to an age of 2000 ms, but not when its age is unknown.
bool speed_usable(FreshnessState freshness, const dmi::DmiSpeed& speed) {
  if (!speed.signed_kph) return false;
  if (freshness == FreshnessState::Fresh) return true;
  return freshness == FreshnessState::Stale && speed.age_ms && *speed.age_ms < 2001;
}

SectorMemory layout_of(std::vector<RouteMonitorItem> sectors, std::vector<RouteAnchor> anchors,
                       std::string context, std::string signature, std::uint64_t now) {
  SectorMemory m;
  m.sectors = std::move(sectors);
  m.anchors = std::move(anchors);
  m.context_signature = std::move(context);
  m.sector_signature = std::move(signature);
  m.travelled_m = 0.0;
  m.updated_at_ms = now;
  m.candidate_since_ms = now;
  return m;
}

}  // namespace

// Text identity of a sector layout. Distances are included in whole metres, so a start going from
// 100.4 to 100.6 reads as 100 and then 101 and counts as a different layout.
std::string sector_signature(const std::vector<RouteMonitorItem>& sectors) {
  std::string out;
  for (const auto& s : sectors) {
    if (!out.empty()) out += '|';
    const double permille = s.gradient ? s.gradient->permille * 10.0 : 0.0;
    const bool tunnel = s.gradient ? s.gradient->tunnel : false;
    out += fmt::format("{}:{}:{}:{}:{}:{}", kind_word(s.type), s.id, whole(s.distance_start_m),
                       whole(s.distance_end_m), whole(permille), tunnel);
  }
  return out;
}

// Identity of the surroundings without their distances, so approaching an item does not change it.
// Sectors and brake markers fall to the default branch and are left out.
std::string context_signature(const std::vector<RouteMonitorItem>& items) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    std::string payload;
    switch (item.type) {
      case RouteItemType::SpeedLimit:
        if (item.speed_limit) payload = fmt::format("{}", whole(item.speed_limit->kph));
        break;
      case RouteItemType::Signal:
        if (item.signal) payload = item.signal->aspect;
        break;
      case RouteItemType::RouteMarker:
        if (item.marker)
          payload =
              fmt::format("{}:{}", item.marker->label.value_or(""), item.marker->kind.value_or(""));
        break;
      case RouteItemType::Station:
        if (item.station) payload = item.station->name.value_or("");
        break;
      case RouteItemType::Platform:
        if (item.platform)
          payload = fmt::format("{}:{}", item.platform->label.value_or(""),
                                whole(item.platform->length_m));
        break;
      default:
        continue;
    }
    if (!first) out += '|';
    first = false;
    out += fmt::format("{}:{}:{}", kind_word(item.type), item.id, payload);
  }
  return out;
}

void sort_route_items(std::vector<RouteMonitorItem>& items) {
  std::stable_sort(
      items.begin(), items.end(), [](const RouteMonitorItem& a, const RouteMonitorItem& b) {
        // A total order over all doubles, NaN included; a plain < would break the sort's ordering
        // rules if a NaN appeared.
        const auto by_distance = std::strong_order(a.distance_start_m, b.distance_start_m);
        if (by_distance != 0) return by_distance < 0;
        const int ra = kind_rank(a.type);
        const int rb = kind_rank(b.type);
        if (ra != rb) return ra < rb;
        return a.id < b.id;
      });
}

// Updates travelled_m, the distance run since the layout was taken. Shared anchors take priority,
// and speed is used only when none gives a usable decrease. Neither way lowers the value.
void advance_sector_odometer(SectorMemory& memory, const std::vector<RouteAnchor>& current,
                             bool signed_speed_present, double signed_kph, std::uint64_t now_ms,
                             bool usable) {
  if (!memory.anchors.empty() && !current.empty()) {
    std::vector<double> decreases;
    for (const auto& remembered : memory.anchors) {
      const RouteAnchor* now_anchor = partner(current, remembered.first);
      if (!now_anchor) continue;
      const double decrease = remembered.second - now_anchor->second;
      // Up to 3 m of growth is treated as jitter and counts as 0; an anchor that moved away
      // further has no vote.
      if (std::isfinite(decrease) && decrease >= -3.0) decreases.push_back(std::max(decrease, 0.0));
    }
    if (!decreases.empty()) {
      std::sort(decreases.begin(), decreases.end());
      // The median resists single odd anchors: 900, 700 and 500 m that now read 850, 648 and 452
      // give 50, 52 and 48, so 50. With an even count the upper middle value is taken. This is the
      // whole distance since the layout, so it is assigned and not added.
      const double median = decreases[decreases.size() / 2];
      // Never backwards; a median that is not a number changes nothing.
      if (median > memory.travelled_m) memory.travelled_m = median;
      memory.updated_at_ms = now_ms;
      return;
    }
  }
  if (usable && now_ms > memory.updated_at_ms) {
    // A long pause between updates counts as at most 5 s. At 72 km/h, 500 ms adds 20 m/s times 0.5
    // s, which is 10 m.
    const double dt_ms =
        static_cast<double>(std::min<std::uint64_t>(now_ms - memory.updated_at_ms, 5000));
    if (signed_speed_present && std::abs(signed_kph) > 2.0)
      memory.travelled_m += std::abs(signed_kph) / 3.6 * dt_ms / 1000.0;
  }
  // Moves on even without a usable speed, so that time is not charged later at some other speed.
  memory.updated_at_ms = now_ms;
}

void apply_route_monitor_memory(RouteMonitorMemory& memory, std::vector<RouteMonitorItem>& items,
                                std::uint64_t now_ms, FreshnessState freshness,
                                const dmi::DmiSpeed& speed) {
  std::vector<RouteMonitorItem> sectors;
  for (const auto& item : items)
    if (is_sector(item)) sectors.push_back(item);

  // Without incoming sectors both memories are dropped, so the next layout to arrive is taken at
  // once, without settling.
  if (sectors.empty()) {
    memory.sector_memory.reset();
    memory.sector_candidate.reset();
  } else {
    const bool present = speed.signed_kph.has_value();
    const double v = speed.signed_kph.value_or(0.0);
    const bool usable = speed_usable(freshness, speed);
    // Signatures and anchors must be taken before the incoming sectors are replaced in items
    // further down.
    std::string signature = sector_signature(sectors);
    std::string context = context_signature(items);
    std::vector<RouteAnchor> anchors = anchors_of(items);

    if (!memory.sector_memory) {
      memory.sector_memory = layout_of(sectors, anchors, context, signature, now_ms);
      memory.sector_candidate.reset();
    } else {
      SectorMemory& mem = *memory.sector_memory;
      // An empty context on either side is not held against the layout, since there is nothing to
      // compare.
      const bool same_layout =
          signature == mem.sector_signature &&
          (context.empty() || mem.context_signature.empty() || context == mem.context_signature);
      bool changed = !same_layout;
      if (same_layout && !mem.anchors.empty() && !anchors.empty()) {
        bool jumped = false;
        std::size_t partners = 0;
        for (const auto& remembered : mem.anchors) {
          const RouteAnchor* now_anchor = partner(anchors, remembered.first);
          if (!now_anchor) continue;
          ++partners;
          // Compared with the distance when the layout was taken: 400 m then and 530 m now is a
          // jump, 510 m is not. Sharing no anchor at all also counts as a change.
          if (now_anchor->second - remembered.second > 120.0) jumped = true;
        }
        changed = jumped || partners == 0;
      }
      if (!changed) {
        memory.sector_candidate.reset();
        advance_sector_odometer(mem, anchors, present, v, now_ms, usable);
        if (mem.context_signature.empty() && !context.empty()) mem.context_signature = context;
        // Late anchors are accepted only while nothing has been travelled, because anchor
        // distances must date from the layout's zero point.
        if (mem.anchors.empty() && !anchors.empty() && mem.travelled_m == 0.0)
          mem.anchors = anchors;
      } else {
        advance_sector_odometer(mem, anchors, present, v, now_ms, usable);
        // A new context or a jump with the same sectors does not replace the layout; only a
        // different sector signature starts the wait.
        if (signature == mem.sector_signature) {
          memory.sector_candidate.reset();
        } else {
          // Read before the candidate is overwritten. The same signature keeps its first-seen
          // time, and any other restarts the wait.
          const std::uint64_t since =
              memory.sector_candidate && memory.sector_candidate->sector_signature == signature
                  ? memory.sector_candidate->candidate_since_ms
                  : now_ms;
          // Rebuilt at each update, so a candidate that settles brings current distances and
          // anchors, matching a travelled distance of 0.
          memory.sector_candidate = layout_of(sectors, anchors, context, signature, now_ms);
          memory.sector_candidate->candidate_since_ms = since;
          const std::uint64_t waited = now_ms > since ? now_ms - since : 0;
          if (waited >= kSectorLayoutSettleMs) {
            memory.sector_memory = std::move(*memory.sector_candidate);
            memory.sector_memory->travelled_m = 0.0;
            memory.sector_memory->updated_at_ms = now_ms;
            // Moving out of the optional leaves it engaged, so the candidate has to be cleared
            // explicitly.
            memory.sector_candidate.reset();
          }
        }
      }
    }

    // Show the remembered sectors, moved by the distance run since.
    const SectorMemory& shown = *memory.sector_memory;
    std::erase_if(items, is_sector);
    // Copies, so the memory keeps the original distances and the shift is not applied twice. After
    // 300 m a sector from 200 to 800 shows as -100 to 500; one that ends at or behind the train is
    // dropped.
    for (RouteMonitorItem sector : shown.sectors) {
      sector.distance_start_m -= shown.travelled_m;
      sector.distance_end_m -= shown.travelled_m;
      if (sector.distance_end_m > 0.0) items.push_back(std::move(sector));
    }
    sort_route_items(items);
  }

  // Latch what the train has reached.
  std::unordered_set<std::string> carried;
  for (const auto& item : items)
    if (is_latch_kind(item.type)) carried.insert(item.id);
  // Forgets ids no longer on the list, so an item that returns later has to be reached again.
  std::erase_if(memory.latched_item_ids,
                [&](const std::string& id) { return !carried.contains(id); });
  for (auto& item : items) {
    if (!is_latch_kind(item.type)) continue;
    // Two limits prevent flicker: at or below the first an item latches, above the second it is
    // released, and in between it keeps its earlier state.
    if (item.distance_start_m <= kLatchReachedM)
      memory.latched_item_ids.insert(item.id);
    else if (item.distance_start_m > kLatchReleaseM)
      memory.latched_item_ids.erase(item.id);
    if (memory.latched_item_ids.contains(item.id)) {
      item.distance_start_m = 0.0;
      item.distance_end_m = 0.0;
    }
  }
  // Latched items have just moved to 0, so the order must be restored.
  sort_route_items(items);
}

}  // namespace engine::dmi
