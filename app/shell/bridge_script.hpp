#pragma once

#include <string>
#include <string_view>

namespace app::shell {

// Where the bridge posts the page's messages, and where it reads the shell's answers and events
// as one stream: paths of the application scheme that no page file has. WebKit's script
// messages, and script that the shell evaluates in the page, would start a JavaScript engine in
// the program's own process to hand over their values; requests of the scheme need none.
inline constexpr std::string_view kCallUrl = "kestrelink://localhost/.shell/call";
inline constexpr std::string_view kCallPath = "/.shell/call";
inline constexpr std::string_view kStreamUrl = "kestrelink://localhost/.shell/stream";
inline constexpr std::string_view kStreamPath = "/.shell/stream";

// Injected at document start into the top frame of every page: gives the page
// window.__KESTRELINK_SHELL__ with invoke, listen, unlisten and convertFileSrc, and hands
// link clicks that leave the page to the opener. Its `updatesOff` says that the build carries
// no release key, so the page can say so before any view has asked for a check.
std::string bridge_script(bool updates_off);

}  // namespace app::shell
