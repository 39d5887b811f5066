// A stick's axis on a Train Sim World throttle, as a session's game profile holds it: the axis
// control of the throttle, with the keys every axis control has, and the binding that drives it
// directly.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "game_sessions/records.hpp"

namespace engine_test {

// The control "power" on the game's "Throttle", A and D its keys.
inline game_sessions::GameProfileControl throttle_control() {
  game_sessions::GameProfileControl power;
  power.id = "power";
  power.name = "Throttle";
  power.control_type = game_sessions::GameProfileControlType::Axis;
  power.endpoint = "Throttle";
  game_sessions::AxisKeys keys;
  keys.increase = {{}, input_keyboard::KeyCode::KeyA};
  keys.decrease = {{}, input_keyboard::KeyCode::KeyD};
  keys.increase_target = "power_up";
  keys.decrease_target = "power_down";
  power.keys = keys;
  return power;
}

// Axis 0 of `device` on that control, written straight to the game.
inline nlohmann::json direct_throttle_binding(const std::string& device) {
  return {{"source", {{"device", device}, {"axis", 0}}},
          {"target", "power"},
          {"control", "power"},
          {"mode", {{"type", "direct_absolute"}}},
          {"output_mode", "direct"}};
}

}  // namespace engine_test
