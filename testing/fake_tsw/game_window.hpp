// A window that stands in for the game's own on the X display, so that a game session waiting for
// Train Sim World's window finds one while the fake server answers for the game.
#pragma once

#include <memory>
#include <string>

namespace fake_tsw {

// The title and class the game's window has, which the window tracker looks for.
inline constexpr const char* kGameWindowTitle = "Train Sim World 6";
inline constexpr const char* kGameWindowClass = "UnrealWindow";

class GameWindow {
 public:
  // Opens the window on `display` ($DISPLAY when empty); none, with the reason, when there is no
  // such display.
  static std::unique_ptr<GameWindow> open(const std::string& display, std::string* error);
  ~GameWindow();
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

 private:
  struct State;
  explicit GameWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace fake_tsw
