/*
 * Grades an observed value by its age at the read time and by the connection, and describes the
 * result and the value it belongs to for JSON. A missing observation time or a lost connection
 * settles the state before any age is compared. Each description is a static built on first use,
 * and the text of a state is taken from the same table that its codec uses.
 */
#include "engine/dashboard_feed/freshness.hpp"

namespace engine::dashboard_feed {

const codec::Enum<FreshnessState>& codec_describe(const FreshnessState*) {
  static const codec::Enum<FreshnessState> e("FreshnessState",
                                             {{"fresh", FreshnessState::Fresh},
                                              {"stale", FreshnessState::Stale},
                                              {"disconnected", FreshnessState::Disconnected},
                                              {"unavailable", FreshnessState::Unavailable}});
  return e;
}

const codec::Record<Freshness>& codec_describe(const Freshness*) {
  static const auto r = codec::Record<Freshness>("Freshness")
                            .field("state", &Freshness::state)
                            .field("observed_at_ms", &Freshness::observed_at_ms)
                            .field("age_ms", &Freshness::age_ms);
  return r;
}

const codec::Record<FeedValue>& codec_describe(const FeedValue*) {
  static const auto r = codec::Record<FeedValue>("FeedValue")
                            .field("endpoint", &FeedValue::endpoint)
                            .field("value", &FeedValue::value)
                            .field("freshness", &FeedValue::freshness);
  return r;
}

std::string_view freshness_state_text(FreshnessState state) {
  // The null pointer only picks the overload; codec_describe does not read it.
  return codec_describe(static_cast<const FreshnessState*>(nullptr)).name_of(state);
}

nlohmann::json feed_value_to_value(const FeedValue& value) { return codec::to_json_value(value); }

std::string feed_value_json(const FeedValue& value) { return codec::to_json_text(value); }

std::uint64_t age_of(std::uint64_t observed_at_ms, std::uint64_t now_ms) {
  // Unsigned subtraction would wrap to a huge age if the clock was set back: observed 5000 and
  // read at 4000 gives 0.
  return now_ms > observed_at_ms ? now_ms - observed_at_ms : 0;
}

Freshness freshness_of(std::optional<std::uint64_t> observed_at_ms, std::uint64_t now_ms,
                       bool connected) {
  Freshness f;
  if (observed_at_ms) {
    f.observed_at_ms = observed_at_ms;
    f.age_ms = age_of(*observed_at_ms, now_ms);
    // A lost connection outranks the age, but the time and age stay filled in for display.
    if (!connected) {
      f.state = FreshnessState::Disconnected;
    } else {
      // An age of exactly 2000 ms is still fresh, 2001 is stale.
      f.state = *f.age_ms > kFreshAgeMs ? FreshnessState::Stale : FreshnessState::Fresh;
    }
  } else {
    f.state = connected ? FreshnessState::Unavailable : FreshnessState::Disconnected;
  }
  return f;
}

// The 0 is not used, since without an observation time no age is worked out.
Freshness not_found_freshness(bool connected) { return freshness_of(std::nullopt, 0, connected); }

}  // namespace engine::dashboard_feed
