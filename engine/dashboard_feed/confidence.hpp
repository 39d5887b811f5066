// How sure a value is and how it was obtained: one pair for the typed dashboard and the DMI
// snapshot, which hands the dashboard's tags on unchanged.
#pragma once

#include <cstdint>

#include "codec/record.hpp"

namespace engine::dashboard_feed {

enum class Confidence : std::uint8_t { Confirmed, Probable, Unknown };
enum class Provenance : std::uint8_t {
  Observed,
  Calculated,
  Advisory,
  Unavailable,
  BundledMetadata
};

// "confirmed", "probable", "unknown"; "observed", "calculated", "advisory", "unavailable",
// "bundled_metadata".
const codec::Enum<Confidence>& codec_describe(const Confidence*);
const codec::Enum<Provenance>& codec_describe(const Provenance*);

}  // namespace engine::dashboard_feed
