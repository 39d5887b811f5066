/*
 * Gives the codec the stored names and members of a profile's train controls, in records built on
 * first use and then shared, so that one description serves both reading and writing.
 */
#include "profiles/profile_control.hpp"

namespace profiles {

const codec::Enum<ProfileControlType>& codec_describe(const ProfileControlType*) {
  static const codec::Enum<ProfileControlType> e(
      "ProfileControlType",
      {{"axis", ProfileControlType::Axis}, {"button", ProfileControlType::Button}});
  return e;
}

const codec::Record<AxisKeys>& codec_describe(const AxisKeys*) {
  static const auto r = codec::Record<AxisKeys>("AxisKeys")
                            .declared_as("ProfileControlAxisKeys")
                            .field("increase", &AxisKeys::increase)
                            .field("decrease", &AxisKeys::decrease);
  return r;
}

const codec::Record<ProfileControl>& codec_describe(const ProfileControl*) {
  // id, name and type carry no optional mark, in line with the schema's required list for a
  // control. The row order is also that of the array form, id first and key last.
  static const auto r = codec::Record<ProfileControl>("ProfileControl")
                            .field("id", &ProfileControl::id)
                            .field("name", &ProfileControl::name)
                            .field("type", &ProfileControl::type)
                            .field("endpoint", &ProfileControl::endpoint, codec::optional)
                            .field("keys", &ProfileControl::keys, codec::optional)
                            .field("key", &ProfileControl::key, codec::optional);
  return r;
}

}  // namespace profiles
