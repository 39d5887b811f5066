/*
 * Tells the codec how the live weather values, state and status look in their encoded form. Each
 * `codec_describe` overload is chosen by the type of its pointer parameter and returns one table
 * that pairs a field or enumerator with its outside name. The tables are function-local statics,
 * built on the first call and shared by later ones.
 */
#include "engine/live_weather_json.hpp"

namespace engine {

// The pointer only selects the overload: it has no name and is not read, so a null pointer of the
// right type is enough.
const codec::Record<LiveWeatherValues>& codec_describe(const LiveWeatherValues*) {
  using V = LiveWeatherValues;
  static const auto r = codec::Record<V>("LiveWeatherValues")
                            .field("temperature", &V::temperature)
                            .field("cloudiness", &V::cloudiness)
                            .field("precipitation", &V::precipitation)
                            .field("wetness", &V::wetness)
                            .field("ground_snow", &V::ground_snow)
                            .field("piled_snow", &V::piled_snow)
                            .field("fog_density", &V::fog_density);
  return r;
}

}  // namespace engine

namespace engine::live_weather {

const codec::Enum<LiveWeatherState>& codec_describe(const LiveWeatherState*) {
  using S = LiveWeatherState;
  // The names are plain strings, so renaming an enumerator leaves the encoded form as it was. A
  // new state needs its own pair here: this list is not derived from the enum.
  static const codec::Enum<S> e("LiveWeatherState", {{"disabled", S::Disabled},
                                                     {"waiting", S::Waiting},
                                                     {"waiting_for_location", S::WaitingForLocation},
                                                     {"fetching", S::Fetching},
                                                     {"transitioning", S::Transitioning},
                                                     {"live", S::Live},
                                                     {"retrying", S::Retrying},
                                                     {"error", S::Error}});
  return e;
}

const codec::Record<LiveWeatherStatus>& codec_describe(const LiveWeatherStatus*) {
  using W = LiveWeatherStatus;
  // A removed member breaks the build here, but a newly added one stays out of the encoded status
  // until it gets a line.
  static const auto r = codec::Record<W>("LiveWeatherStatus")
                            .field("enabled", &W::enabled)
                            .field("state", &W::state)
                            .field("message", &W::message)
                            .field("last_attempt_at", &W::last_attempt_at)
                            .field("next_retry_at", &W::next_retry_at)
                            .field("last_poll_at", &W::last_poll_at)
                            .field("last_lat", &W::last_lat)
                            .field("last_lon", &W::last_lon)
                            .field("last_applied", &W::last_applied)
                            .field("transition_started_at", &W::transition_started_at)
                            .field("transition_ends_at", &W::transition_ends_at)
                            .field("transition_progress", &W::transition_progress)
                            .field("last_error", &W::last_error);
  return r;
}

}  // namespace engine::live_weather
