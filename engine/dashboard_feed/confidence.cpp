/*
 * Ties the text names of the two tag enums to their values for the codec. The pointer argument is
 * never read and serves only to select the overload by enum type. Each table is a function-local
 * static, built on the first call, so the returned reference stays valid for later callers.
 */
#include "engine/dashboard_feed/confidence.hpp"

namespace engine::dashboard_feed {

const codec::Enum<Confidence>& codec_describe(const Confidence*) {
  static const codec::Enum<Confidence> e("Confidence", {{"confirmed", Confidence::Confirmed},
                                                        {"probable", Confidence::Probable},
                                                        {"unknown", Confidence::Unknown}});
  return e;
}

const codec::Enum<Provenance>& codec_describe(const Provenance*) {
  static const codec::Enum<Provenance> e("Provenance",
                                         {{"observed", Provenance::Observed},
                                          {"calculated", Provenance::Calculated},
                                          {"advisory", Provenance::Advisory},
                                          {"unavailable", Provenance::Unavailable},
                                          {"bundled_metadata", Provenance::BundledMetadata}});
  return e;
}

}  // namespace engine::dashboard_feed
