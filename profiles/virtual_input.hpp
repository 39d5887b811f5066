// Virtual inputs: buttons and axes that exist only inside a profile or game session, driven by
// input rules and taken by bindings as sources.
//
// Read and written through the codec: codec::from_yaml<VirtualInput>(text) (the type may also
// be a tag, "!axis"), codec::from_json<std::vector<VirtualInput>>(value) (map or array form),
// codec::to_json_text(list), codec::to_json_value(v), codec::to_yaml(v).
#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.hpp"

namespace profiles {

enum class VirtualInputType : std::uint8_t { Button, Axis };
const codec::Enum<VirtualInputType>& codec_describe(const VirtualInputType*);

struct VirtualInput {
  std::string id;
  std::string name;
  VirtualInputType type = VirtualInputType::Button;
  friend bool operator==(const VirtualInput&, const VirtualInput&) = default;
};
const codec::Record<VirtualInput>& codec_describe(const VirtualInput*);

}  // namespace profiles
