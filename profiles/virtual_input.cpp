/*
 * Describes virtual inputs to the codec, giving the names used in text; each description is built
 * on the first call and then shared.
 */
#include "profiles/virtual_input.hpp"

namespace profiles {

const codec::Enum<VirtualInputType>& codec_describe(const VirtualInputType*) {
  static const codec::Enum<VirtualInputType> e(
      "VirtualInputType", {{"button", VirtualInputType::Button}, {"axis", VirtualInputType::Axis}});
  return e;
}

const codec::Record<VirtualInput>& codec_describe(const VirtualInput*) {
  // Field order matters: the array form is read by position.
  static const auto r = codec::Record<VirtualInput>("VirtualInput")
                            .field("id", &VirtualInput::id)
                            .field("name", &VirtualInput::name)
                            .field("type", &VirtualInput::type);
  return r;
}

}  // namespace profiles
