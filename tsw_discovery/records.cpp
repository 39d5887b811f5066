/*
 * Builds the depth-limit error and turns both kinds of discovery error into text, taken from the
 * held client error or else from the stored depth.
 */
#include "tsw_discovery/records.hpp"

namespace tsw_discovery::walk {

DiscoveryError DiscoveryError::depth_exceeded(std::uint32_t limit) {
  return DiscoveryError(DiscoveryErrorKind::DepthExceeded, limit);
}

std::string DiscoveryError::message() const {
  if (kind_ == DiscoveryErrorKind::Tsw6 && tsw_) return tsw_->message();
  return "Tree walk exceeded max depth (" + std::to_string(depth_) + ")";
}

std::string DiscoveryError::debug() const {
  if (kind_ == DiscoveryErrorKind::Tsw6 && tsw_) return "Tsw6(" + tsw_->debug() + ")";
  return "DepthExceeded(" + std::to_string(depth_) + ")";
}

}  // namespace tsw_discovery::walk
