// What a subscription read gives the caches: the endpoint keys and values extracted from
// its entries, the rule that ties a cache key to an endpoint, the pruning of a group's keys,
// and the check that rebuilds the speed group when its endpoint keeps answering empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "tsw_client/subscriptions.hpp"
#include "tsw_subs/journaled_map.hpp"

namespace tsw_subs {

using tsw_client::SubscriptionEntry;
using tsw_client::SubscriptionValues;

// Endpoint key (a normalised endpoint path) to the latest JSON value. Both caches keep the order
// of their writes, so that the dashboard feed follows them by their changes alone.
using ValueCache = JournaledMap<nlohmann::json>;
// Endpoint key to the Unix milliseconds of its latest observation.
using ObservedCache = JournaledMap<std::uint64_t>;

using ExtractedValues = std::unordered_map<std::string, nlohmann::json>;

// Consecutive valid-but-empty reads per endpoint key, kept by one group task.
using EmptyStreaks = std::unordered_map<std::string, std::uint32_t>;

// The group whose speed endpoint is watched, and the endpoint itself.
inline constexpr std::uint32_t kCriticalGroupId = 10;
inline constexpr std::string_view kCriticalSpeedPath = "CurrentDrivableActor.Function.HUD_GetSpeed";
inline constexpr std::uint32_t kCriticalEmptyReads = 40;
inline constexpr std::chrono::seconds kCriticalRebuildSpacing{15};

// The entries' values under their endpoint keys; entries without values give none.
ExtractedValues extract_values(const std::vector<SubscriptionEntry>& entries);

// The key is the endpoint itself or one of its sub-keys ("A.B.Value" belongs to "A.B",
// "A.BC" does not).
bool belongs_to_endpoint(std::string_view key, std::string_view endpoint);
bool belongs_to_any_endpoint(std::string_view key, const std::vector<std::string>& endpoints);

// Removes every key that belongs to one of the endpoints.
template <class Cache>
void prune_endpoint_keys(Cache& cache, const std::vector<std::string>& endpoints) {
  std::vector<std::string> doomed;
  cache.for_each([&](const std::string& key, const auto&) {
    if (belongs_to_any_endpoint(key, endpoints)) doomed.push_back(key);
  });
  for (const auto& key : doomed) cache.remove(key);
}

// Removes every key that belongs to one of the endpoints and is not a fresh key.
template <class Cache>
void prune_stale_keys(Cache& cache, const std::vector<std::string>& endpoints,
                      const std::unordered_set<std::string>& fresh) {
  std::vector<std::string> doomed;
  cache.for_each([&](const std::string& key, const auto&) {
    if (!fresh.count(key) && belongs_to_any_endpoint(key, endpoints)) doomed.push_back(key);
  });
  for (const auto& key : doomed) cache.remove(key);
}

// True when the group must be rebuilt now: the speed endpoint of group 10 has answered valid
// but empty for the 40th time in a row and the last such rebuild lies 15 s or more back.
bool critical_empty_check(std::uint32_t group_id, const SubscriptionEntry& entry,
                          EmptyStreaks& streaks, std::optional<common::MonoInstant>& last_rebuild,
                          common::MonoInstant now);

// Equality of cached values: integers and floating-point numbers never equal each other
// (1 and 1.0 differ), object members compare regardless of order.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tsw_subs
