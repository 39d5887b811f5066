// The owners under which views count in the device monitor's streaming count.
#pragma once

#include <string_view>

namespace engine::devices {

// The desktop page's views, given back all at once when the page is loaded anew.
inline constexpr std::string_view kDesktopPage = "desktop";

}  // namespace engine::devices
