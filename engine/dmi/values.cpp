/*
 * Gives each ValueSource its text for the codec, from one table built on the first call and shared
 * by later ones; the pointer argument only selects the overload.
 */
#include "engine/dmi/values.hpp"

namespace engine::dmi {

const codec::Enum<ValueSource>& codec_describe(const ValueSource*) {
  static const codec::Enum<ValueSource> e("ValueSource",
                                          {{"tsw_api", ValueSource::TswApi},
                                           {"bundled_metadata", ValueSource::BundledMetadata},
                                           {"derived", ValueSource::Derived},
                                           {"unknown", ValueSource::Unknown}});
  return e;
}

}  // namespace engine::dmi
