// The saved state of each window (".window-state.json" in the roaming folder under the
// application identifier): size, position, maximised, visible, decorations, full screen.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using StateFile = std::map<std::string, WindowState, std::less<>>;

// <roaming>/<identifier>/.window-state.json; none without a roaming folder.
std::optional<std::filesystem::path> state_path(std::string_view identifier);

// An unreadable or damaged file reads as empty: the window then opens as configured.
StateFile load(const std::filesystem::path& path);
// Written through a sibling temporary file; false when it fails.
bool save(const std::filesystem::path& path, const StateFile& states);

}  // namespace app::window_state
