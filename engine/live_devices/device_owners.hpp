// The owners under which views count in the device monitor's streaming count.
#pragma once

#include <string>
#include <string_view>

namespace engine::live_devices {

// The desktop page's views, given back all at once when the page is loaded anew.
inline constexpr std::string_view kDesktopPage = "desktop";

// A companion device's views, given back when the device's last event stream ends.
inline std::string companion_owner(std::string_view device_id) {
  std::string owner = "companion:";
  owner += device_id;
  return owner;
}

}  // namespace engine::live_devices
