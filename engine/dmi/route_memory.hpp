// The route monitor's memory across snapshots: the gradient and tunnel sectors of the last
// accepted layout keep being shown, moved along by the distance the train has run, until a
// different layout has been reported unchanged for 2.5 s; and speed limits, route markers,
// stations and brake markers that the train has reached stay pinned at 0 until they lie more
// than 250 m away or are gone. The list is then sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/dashboard_feed/freshness.hpp"
#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

inline constexpr std::uint64_t kSectorLayoutSettleMs = 2500;
inline constexpr double kLatchReachedM = 1.5;
inline constexpr double kLatchReleaseM = 250.0;

// One anchor: the id and start distance of a limit, signal, marker, station or brake marker.
using RouteAnchor = std::pair<std::string, double>;

struct SectorMemory {
  std::vector<dmi::RouteMonitorItem> sectors;
  std::vector<RouteAnchor> anchors;
  std::string context_signature;
  std::string sector_signature;
  double travelled_m = 0.0;
  std::uint64_t updated_at_ms = 0;
  std::uint64_t candidate_since_ms = 0;  // for the candidate only
};

struct RouteMonitorMemory {
  std::optional<SectorMemory> sector_memory;
  std::optional<SectorMemory> sector_candidate;
  std::unordered_set<std::string> latched_item_ids;
};

// Moves the memory's odometer on: by the median decrease of the anchors both lists share, else
// by dead reckoning from a usable speed (at most 5 s at a time).
void advance_sector_odometer(SectorMemory& memory, const std::vector<RouteAnchor>& current,
                             bool signed_speed_present, double signed_kph, std::uint64_t now_ms,
                             bool speed_usable);

// The memory step, on every snapshot: changes `items` in place.
void apply_route_monitor_memory(RouteMonitorMemory& memory,
                                std::vector<dmi::RouteMonitorItem>& items, std::uint64_t now_ms,
                                dashboard_feed::FreshnessState freshness,
                                const dmi::DmiSpeed& speed);

// The stable order of the list: distance, then kind rank, then id.
void sort_route_items(std::vector<dmi::RouteMonitorItem>& items);

std::string sector_signature(const std::vector<dmi::RouteMonitorItem>& sectors);
std::string context_signature(const std::vector<dmi::RouteMonitorItem>& items);

}  // namespace engine::dmi
