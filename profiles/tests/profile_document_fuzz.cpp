// Any bytes through the profile document readers (the YAML file and the JSON form): no crash,
// and every profile that reads is written back to a text that reads as the same profile.
// A profile holding a number that is not finite (".nan" reads as one) is refused before it is
// ever stored, and NaN equals nothing, not even itself: such a profile is read but not compared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/profile.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto profile = profiles::library::parse_profile_yaml(text);
      profile && profiles::library::check_finite_numbers(*profile)) {
    // A profile whose texts the emitter refuses is not written at all, which is the writer's
    // own error rather than a fault.
    if (auto written = profiles::library::profile_yaml_text(*profile)) {
      auto again = profiles::library::parse_profile_yaml(*written);
      if (!again || !(*again == *profile)) std::abort();
    }
  }
  if (auto profile = profiles::profile_from_json_text(text);
      profile && profiles::library::check_finite_numbers(*profile)) {
    auto again = profiles::profile_from_json_text(profiles::profile_to_json_text(*profile));
    if (!again || !(*again == *profile)) std::abort();
  }
  return 0;
}
