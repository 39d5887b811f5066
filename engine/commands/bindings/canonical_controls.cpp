/*
 * Holds the fixed table of train controls that a binding can name, and writes a list of such
 * controls as JSON text. The two functions share no state: the writer takes whatever list it is
 * given, in the order given, and does not consult the table itself. A control's group, suggested
 * mode and tier are plain data here, so changing one means editing its row.
 */
#include "engine/commands/bindings/canonical_controls.hpp"

#include "codec/codec.hpp"

namespace engine::commands::bindings {

std::vector<CanonicalControl> canonical_control_catalog() {
  // Each row fills the struct by position: id, display name, group, mode, advanced, tier. The
  // first four are all strings, so two swapped values would still compile. Rows run in rising
  // tier, and `advanced` is true only in the last six, all of tier 3.
  return {
      {"power", "Throttle / Power", "movement", "direct_absolute", false, 1},
      {"train_brake", "Train Brake", "braking", "direct_absolute", false, 1},
      {"emergency_brake", "Emergency Brake", "braking", "momentary", false, 1},
      {"reverser", "Reverser", "reverser", "snap_positions", false, 1},
      {"horn", "Horn", "auxiliary", "momentary", false, 1},
      {"safety_ack", "Safety Acknowledge", "safety", "momentary", false, 1},
      {"independent_brake", "Independent Brake", "braking", "direct_absolute", false, 2},
      {"dynamic_brake", "Dynamic Brake", "braking", "direct_absolute", false, 2},
      {"sander", "Sander", "auxiliary", "momentary", false, 2},
      {"doors_left", "Left Doors", "doors", "toggle", false, 2},
      {"doors_right", "Right Doors", "doors", "toggle", false, 2},
      {"doors_close", "Close All Doors", "doors", "momentary", false, 2},
      {"pantograph", "Pantograph", "cab", "toggle", false, 2},
      {"main_breaker", "Main Circuit Breaker", "cab", "toggle", false, 2},
      {"master_key", "Master Key", "cab", "toggle", false, 2},
      {"wipers", "Wipers", "cab", "incremental", false, 2},
      {"lights", "Lights", "cab", "incremental", false, 2},
      {"afb_speed", "AFB Controller", "cab", "direct_absolute", false, 3},
      {"power_mode", "Power Mode Changeover", "cab", "toggle", false, 3},
      {"cylinder_drains", "Cylinder Drains", "auxiliary", "toggle", false, 3},
      {"safety_release", "Safety Release", "safety", "momentary", true, 3},
      {"safety_override", "Safety Override", "safety", "momentary", true, 3},
      {"master_controller", "Master Controller", "movement", "direct_bipolar", true, 3},
      {"reverser_forward", "Reverser Forward", "reverser", "momentary", true, 3},
      {"reverser_neutral", "Reverser Neutral", "reverser", "momentary", true, 3},
      {"reverser_reverse", "Reverser Reverse", "reverser", "momentary", true, 3},
  };
}

std::string canonical_controls_json(const std::vector<CanonicalControl>& controls) {
  codec::JsonTextWriter w;
  // Fields come out in the order of these calls, and each key has to be written just before its
  // value. No controls gives an empty JSON list.
  w.begin_list();
  for (const auto& c : controls) {
    w.begin_map();
    w.key("id");
    w.text(c.id);
    w.key("display_name");
    w.text(c.display_name);
    w.key("group");
    w.text(c.group);
    w.key("recommended_mode");
    w.text(c.recommended_mode);
    w.key("advanced");
    w.boolean(c.advanced);
    w.key("tier");
    w.uinteger(c.tier);
    w.end_map();
  }
  w.end_list();
  return w.take();
}

}  // namespace engine::commands::bindings
