#pragma once

#include <string_view>

namespace app::shell {

// Injected at document start into the top frame of every page: gives the page
// window.__KESTRELINK_SHELL__ with invoke, listen, unlisten and convertFileSrc, and hands
// link clicks that leave the page to the opener.
std::string_view bridge_script();

}  // namespace app::shell
