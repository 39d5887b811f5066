/*
 * Tells the codec which key belongs to which member of the two records. Each description is built
 * on the first call and shared afterwards; the pointer argument only selects the overload, and its
 * value is not used.
 */
#include "profiles/loco_match.hpp"

namespace profiles {

const codec::Record<LocoMatch>& codec_describe(const LocoMatch*) {
  static const auto r =
      codec::Record<LocoMatch>("LocoMatch")
          .field("object_class_exact", &LocoMatch::object_class_exact, codec::defaulted)
          .field("object_class_contains", &LocoMatch::object_class_contains, codec::defaulted)
          .field("object_class_regex", &LocoMatch::object_class_regex, codec::defaulted);
  return r;
}

const codec::Record<FeatureFlags>& codec_describe(const FeatureFlags*) {
  static const auto r =
      codec::Record<FeatureFlags>("FeatureFlags")
          .field("single_release_brake", &FeatureFlags::single_release_brake, codec::defaulted);
  return r;
}

}  // namespace profiles
