/*
 * Describes an alias value to the codec as a bare text first and a Full record second, so a list
 * fits neither form.
 */
#include "profiles/alias.hpp"

namespace profiles::alias_value {

const codec::Record<Full>& codec_describe(const Full*) {
  static const auto r = codec::Record<Full>("Full")
                            .field("endpoint", &Full::endpoint, codec::optional)
                            .field("action", &Full::action, codec::optional)
                            .field("is_optional", &Full::is_optional, codec::defaulted)
                            .field("fallback", &Full::fallback, codec::optional)
                            .without_list_form();
  return r;
}

// Stays in alias_value because argument-dependent lookup on the variant searches the namespaces of
// its alternatives, and profiles is not one of them.
const codec::Untagged<AliasValue>& codec_describe(const AliasValue*) {
  static const auto u =
      codec::Untagged<AliasValue>("AliasValue").alternative<std::string>().alternative<Full>();
  return u;
}

}  // namespace profiles::alias_value
