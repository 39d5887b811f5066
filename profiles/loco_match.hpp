// The `match` and `feature_flags` sections of a profile: the locomotive object classes it is
// meant for (carried, never evaluated here) and the mapper's behaviour switches.
//
// Read and written through the codec; both records are always written whole.
#pragma once

#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace profiles {

struct LocoMatch {
  std::vector<std::string> object_class_exact;
  std::vector<std::string> object_class_contains;
  std::vector<std::string> object_class_regex;
  friend bool operator==(const LocoMatch&, const LocoMatch&) = default;
};
const codec::Record<LocoMatch>& codec_describe(const LocoMatch*);

struct FeatureFlags {
  // One release of the brake handle releases fully (train, independent and dynamic brake).
  bool single_release_brake = false;
  friend bool operator==(const FeatureFlags&, const FeatureFlags&) = default;
};
const codec::Record<FeatureFlags>& codec_describe(const FeatureFlags*);

}  // namespace profiles
