/*
 * Describes the JSON form of the live weather status, its applied values and its two enums. The
 * descriptions are built once, on first use, and then shared by reference. Times take a path of
 * their own: the status record passes them through read_time and write_time, so that they all come
 * out in one fixed format, while the other members use the codec's standard handling.
 */
#include "engine/core/live_weather_json.hpp"

namespace engine::core {

const codec::Record<LiveWeatherValues>& codec_describe(const LiveWeatherValues*) {
  using V = LiveWeatherValues;
  // The order of the field calls is the order of the members in the JSON, and the quoted names are
  // what its readers look for.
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

namespace {

// Timestamps of the status end in "+00:00", with the fewest of 0, 3, 6 or 9 exact digits.
void write_time(codec::Sink& out, const std::optional<common::UtcTime>& t) {
  // An unset time becomes an explicit null, so its member stays in the object.
  if (!t) {
    out.null();
    return;
  }
  // A time on the whole second ends in "00+00:00" and one with 250 milliseconds in ".250+00:00";
  // zulu = false is what keeps the offset from being written as "Z".
  out.text(common::format_rfc3339(*t, {.fraction_digits = -1, .zulu = false}));
}

codec::Status read_time(const codec::Value& v, codec::Ctx& ctx, std::optional<common::UtcTime>& t) {
  // Reading needs no special format and goes to the codec's own decoder, whose status is returned
  // unchanged. The function exists because field_with takes a reader and a writer together.
  return codec::decode(v, ctx, t);
}

}  // namespace

const codec::Enum<LiveWeatherState>& codec_describe(const LiveWeatherState*) {
  using S = LiveWeatherState;
  // Texts are tied to enumerators by name, not by position, so the enum can be reordered without
  // changing the JSON.
  static const codec::Enum<S> e("LiveWeatherState",
                                {{"disabled", S::Disabled},
                                 {"waiting", S::Waiting},
                                 {"waiting_for_location", S::WaitingForLocation},
                                 {"fetching", S::Fetching},
                                 {"transitioning", S::Transitioning},
                                 {"live", S::Live},
                                 {"retrying", S::Retrying},
                                 {"error", S::Error}});
  return e;
}

const codec::Enum<LiveWeatherErrorKind>& codec_describe(const LiveWeatherErrorKind*) {
  using K = LiveWeatherErrorKind;
  // These texts appear in last_error_kind, beside the separate last_error member, so a reader can
  // branch on the kind without parsing a message.
  static const codec::Enum<K> e("LiveWeatherErrorKind",
                                {{"no_http_client", K::NoHttpClient},
                                 {"forecast_request_failed", K::ForecastRequestFailed},
                                 {"forecast_refused", K::ForecastRefused},
                                 {"forecast_unreadable", K::ForecastUnreadable},
                                 {"position_unreadable", K::PositionUnreadable},
                                 {"game_weather_unreadable", K::GameWeatherUnreadable},
                                 {"game_weather_not_written", K::GameWeatherNotWritten}});
  return e;
}

const codec::Record<LiveWeatherStatus>& codec_describe(const LiveWeatherStatus*) {
  using W = LiveWeatherStatus;
  // All five time members go through field_with. A new time added with plain field would bypass
  // write_time and could come out in a different format from its neighbours.
  static const auto r =
      codec::Record<W>("LiveWeatherStatus")
          .field("enabled", &W::enabled)
          .field("state", &W::state)
          .field("message", &W::message)
          .field_with("last_attempt_at", &W::last_attempt_at, codec::required, read_time,
                      write_time)
          .field_with("next_retry_at", &W::next_retry_at, codec::required, read_time, write_time)
          .field_with("last_poll_at", &W::last_poll_at, codec::required, read_time, write_time)
          .field("last_lat", &W::last_lat)
          .field("last_lon", &W::last_lon)
          .field("last_applied", &W::last_applied)
          .field_with("transition_started_at", &W::transition_started_at, codec::required,
                      read_time, write_time)
          .field_with("transition_ends_at", &W::transition_ends_at, codec::required, read_time,
                      write_time)
          .field("transition_progress", &W::transition_progress)
          .field("last_error", &W::last_error)
          .field("last_error_kind", &W::last_error_kind);
  return r;
}

}  // namespace engine::core
