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

struct Freshness {
  FreshnessState state = FreshnessState::Unavailable;
  std::optional<std::uint64_t> observed_at_ms;  // wall clock, ms since the Unix epoch
  std::optional<std::uint64_t> age_ms;          // read time minus observed_at_ms, never negative

  bool operator==(const Freshness&) const = default;
};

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

// Writers into the object the caller has open: one member each.
void serialize_freshness_state(codec::Sink& out, std::string_view name, FreshnessState state);
void serialize_freshness(codec::Sink& out, const Freshness& freshness);
// The feed value object.
void serialize_feed_value(codec::Sink& out, const FeedValue& value);

// The value-tree forms (objects with sorted keys).
void freshness_to_value(nlohmann::json& object, const Freshness& freshness);
nlohmann::json feed_value_to_value(const FeedValue& value);

}  // namespace engine::dashboard_feed
