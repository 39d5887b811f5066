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
  return codec_describe(static_cast<const FreshnessState*>(nullptr)).name_of(state);
}

void serialize_freshness_state(codec::Sink& out, std::string_view name, FreshnessState state) {
  out.key(name);
  codec::encode(out, state);
}

void serialize_freshness(codec::Sink& out, const Freshness& freshness) {
  out.key("freshness");
  codec::encode(out, freshness);
}

void serialize_feed_value(codec::Sink& out, const FeedValue& value) { codec::encode(out, value); }

void freshness_to_value(nlohmann::json& object, const Freshness& freshness) {
  object["freshness"] = codec::to_json_value(freshness);
}

nlohmann::json feed_value_to_value(const FeedValue& value) { return codec::to_json_value(value); }

}  // namespace engine::dashboard_feed
