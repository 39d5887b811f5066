// How current a simulator value is, and one endpoint's raw value with its freshness. Both
// travel unchanged to the interface, the event stream and the companion display, so their
// member names, order and nulls are part of the external interface.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.hpp"

namespace engine::dashboard_feed {

enum class FreshnessState : std::uint8_t { Fresh, Stale, Disconnected, Unavailable };

// "fresh", "stale", "disconnected", "unavailable"
std::string_view freshness_state_text(FreshnessState state);

// A value observed at most this long before the read is fresh; one older is stale.
inline constexpr std::uint64_t kFreshAgeMs = 2000;

struct Freshness {
  FreshnessState state = FreshnessState::Unavailable;
  std::optional<std::uint64_t> observed_at_ms;  // wall clock, ms since the Unix epoch
  std::optional<std::uint64_t> age_ms;          // read time minus observed_at_ms, never negative

  bool operator==(const Freshness&) const = default;
};

// The read time minus the observation time, 0 for an observation in the future.
std::uint64_t age_of(std::uint64_t observed_at_ms, std::uint64_t now_ms);

// The freshness of a value observed at `observed_at_ms` (absent: no time known), read at
// `now_ms` while the simulator connection is up or not.
Freshness freshness_of(std::optional<std::uint64_t> observed_at_ms, std::uint64_t now_ms,
                       bool connected);

// The freshness of a value that was not found: unavailable while connected, else disconnected.
Freshness not_found_freshness(bool connected);

struct FeedValue {
  Freshness freshness;
  std::string endpoint;  // for a node read through its children, the node's path
  nlohmann::json value;  // as read, numbers keeping their kind

  bool operator==(const FeedValue&) const = default;
};

// Written as "endpoint", "value", "freshness": the freshness comes last.
const codec::Enum<FreshnessState>& codec_describe(const FreshnessState*);
const codec::Record<Freshness>& codec_describe(const Freshness*);
const codec::Record<FeedValue>& codec_describe(const FeedValue*);

// The feed value as a value tree (objects with sorted keys) and as JSON text.
nlohmann::json feed_value_to_value(const FeedValue& value);
std::string feed_value_json(const FeedValue& value);

}  // namespace engine::dashboard_feed
