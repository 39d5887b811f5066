// One train control of a profile: what it is called, whether it is an axis or a button, and how
// the simulator is reached for it (an endpoint, one key, or a pair of keys).
//
// Read and written through the codec: codec::from_yaml<ProfileControl>(text) (mapping only),
// codec::from_json_text / codec::from_json (object, or the array [id, name, type, endpoint,
// keys, key]); codec::to_json_text(controls) keeps the member order above, codec::to_json_value
// sorts the members by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.hpp"

namespace profiles {

enum class ProfileControlType : std::uint8_t { Axis, Button };
const codec::Enum<ProfileControlType>& codec_describe(const ProfileControlType*);

// Key hints of the keys that move a control up and down; their syntax is the keyboard output's.
struct AxisKeys {
  std::string increase;
  std::string decrease;
  friend bool operator==(const AxisKeys&, const AxisKeys&) = default;
};
const codec::Record<AxisKeys>& codec_describe(const AxisKeys*);

struct ProfileControl {
  std::string id;
  std::string name;
  ProfileControlType type = ProfileControlType::Axis;
  std::optional<std::string> endpoint;
  std::optional<AxisKeys> keys;
  std::optional<std::string> key;

  // Whether the simulator can be reached for it at all.
  bool has_output() const { return endpoint || keys || key; }
  friend bool operator==(const ProfileControl&, const ProfileControl&) = default;
};
const codec::Record<ProfileControl>& codec_describe(const ProfileControl*);

}  // namespace profiles
