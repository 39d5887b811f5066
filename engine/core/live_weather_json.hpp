// The JSON form of the live weather status: the status command's answer, and what the dashboard
// and DMI snapshots carry whole under "weather". Times as RFC 3339 texts, absent members as null.
#pragma once

#include "codec/record.hpp"
#include "engine/core/live_weather_status.hpp"

namespace engine::core {
const codec::Record<LiveWeatherValues>& codec_describe(const LiveWeatherValues*);
const codec::Enum<LiveWeatherState>& codec_describe(const LiveWeatherState*);
const codec::Enum<LiveWeatherErrorKind>& codec_describe(const LiveWeatherErrorKind*);
const codec::Record<LiveWeatherStatus>& codec_describe(const LiveWeatherStatus*);
}  // namespace engine::core
