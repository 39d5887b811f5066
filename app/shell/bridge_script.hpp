#pragma once

#include <string_view>

namespace app::shell {

// Where the bridge posts the page's messages: a path of the application scheme that no page
// file has. A message of WebKit's script-message channel would start a JavaScript engine in
// the program's own process to hand it over; a request of the scheme needs none.
inline constexpr std::string_view kCallUrl = "kestrelink://localhost/.shell/call";
inline constexpr std::string_view kCallPath = "/.shell/call";

// Injected at document start into the top frame of every page: gives the page
// window.__KESTRELINK_SHELL__ with invoke, listen, unlisten and convertFileSrc, and hands
// link clicks that leave the page to the opener.
std::string_view bridge_script();

}  // namespace app::shell
