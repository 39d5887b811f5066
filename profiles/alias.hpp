// Aliases: where each control of a profile is found in the simulator. A map from alias name
// to a value that is a bare text (an endpoint path holding '/', or an action id) or a full
// record. The map is written in name order, so two saves of one profile give the same text.
//
// Read and written through the codec: codec::from_yaml<Aliases>(text), codec::to_yaml(aliases),
// and the same for one AliasValue.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "codec/codec.hpp"

namespace profiles {

namespace alias_value {
struct Full {
  std::optional<std::string> endpoint;
  std::optional<std::string> action;
  bool is_optional = false;
  std::optional<std::string> fallback;
  friend bool operator==(const Full&, const Full&) = default;
};
const codec::Record<Full>& codec_describe(const Full*);
}  // namespace alias_value

// Short (a text) or Full; tried in that order.
using AliasValue = std::variant<std::string, alias_value::Full>;
namespace alias_value {
const codec::Untagged<AliasValue>& codec_describe(const AliasValue*);
}

// A name given twice keeps its later value.
using Aliases = std::map<std::string, AliasValue>;

}  // namespace profiles
