/*
 * Brings a settings document up to the newest schema by editing the Settings object in place,
 * right after parse_settings_text has decoded it. Settings::migrate walks a table of steps in
 * ascending order, and the helpers before it do the larger edits to the audio rule map. Each step
 * sees what the steps before it left behind, so the rule names used by neighbouring helpers have
 * to agree.
 */
#include "engine/settings/settings.hpp"

namespace engine::settings {
namespace {

AudioRuleConfig buzzer_rule() { return {true, "builtin.buzzer", 1.0f, 3000}; }
AudioRuleConfig silent_rule() { return {false, "none", 1.0f, 3000}; }

// Copies the overspeed_enter rule, or the buzzer rule if there is none, to the new event.
// try_emplace leaves a rule already stored for that event alone, while overspeed_enter is silenced
// whatever it held.
void step_4_to_5(AudioRules& rules) {
  auto it = rules.find("overspeed_enter");
  AudioRuleConfig carried = it != rules.end() ? it->second : buzzer_rule();
  rules.try_emplace("overspeed_intervention_enter", std::move(carried));
  rules.insert_or_assign("overspeed_enter", silent_rule());
}

void step_5_to_6(AudioRules& rules) {
  AudioRuleConfig carried = buzzer_rule();
  if (auto it = rules.find("overspeed_intervention_enter"); it != rules.end()) {
    // The rule is moved out before the erase, which destroys the entry that `it` points to.
    carried = std::move(it->second);
    rules.erase(it);
  }
  rules.try_emplace("overspeed_severe_enter", std::move(carried));
}

void step_6_to_7(AudioRules& rules) {
  for (const char* retired : {"overspeed_enter", "overspeed_severe_enter", "wheel_slip_enter",
                              "overspeed_intervention_enter"})
    rules.erase(retired);
  // at() has no fallback, so each event listed below must have an entry in the defaults.
  const AudioRules defaults = default_audio_rules();
  for (const char* event :
       {"button_press", "etcs_s1_overspeed", "wheel_slip_warning", "overspeed_clear",
        "signal_changed_clear", "signal_changed_caution", "signal_changed_stop",
        "signal_passed_clear", "connection_restored", "connection_lost"})
    rules.insert_or_assign(event, defaults.at(event));
}

void step_8_to_9(AudioRules& rules) {
  auto it = rules.find("signal_passed_clear");
  if (it == rules.end()) return;
  AudioRuleConfig& r = it->second;
  // Only a rule that matches these four values exactly is switched on; one with volume 0.8, say,
  // stays disabled.
  if (!r.enabled && r.sound_id == "builtin.etcs_info" && r.volume == 1.0f && r.cooldown_ms == 1500)
    r.enabled = true;
}

}  // namespace

void Settings::migrate() {
  // Each step runs when the document is at its "from" version, then moves it to the next.
  const struct {
    std::uint32_t from;
    void (*apply)(Settings&);
  } steps[] = {
      {1, [](Settings&) {}},
      {2, [](Settings&) {}},
      {3, [](Settings&) {}},
      {4, [](Settings& s) { step_4_to_5(s.audio.rules); }},
      {5, [](Settings& s) { step_5_to_6(s.audio.rules); }},
      {6, [](Settings& s) { step_6_to_7(s.audio.rules); }},
      {7, [](Settings&) {}},
      {8, [](Settings& s) { step_8_to_9(s.audio.rules); }},
      {9,
       [](Settings& s) {
         if (s.live_weather.transition_secs == 0) s.live_weather.transition_secs = 60;
       }},
      {10, [](Settings& s) { s.input.injection_mode = "post_message"; }},
      {11, [](Settings&) {}},
      {12,
       [](Settings& s) {
         auto& hz = s.performance.subscription_rates.mapping_feedback_hz;
         if (hz == 2) hz = 10;
       }},
      {13,
       [](Settings& s) {
         auto& mode = s.ui.supplementary_right_mode;
         if (mode == "acceleration_traction" || mode == "acceleration") mode = "brakes";
         s.ui.accelerometer_panel = true;
       }},
      {14, [](Settings&) {}},
      {15,
       [](Settings& s) {
         if (s.ui.route_canvas_area_d_mode == "route") s.ui.route_canvas_area_d_mode = "auto";
       }},
      {16,
       [](Settings& s) {
         s.audio.rules.try_emplace("etcs_s2_intervention",
                                   AudioRuleConfig{true, "builtin.etcs_s2_warning", 1.0f, 2500});
       }},
      {17, [](Settings&) {}},
  };
  if (schema_version == 0) schema_version = 1;  // version 0 enters the chain like version 1
  // One pass is enough because the steps ascend: a document at 12 skips eleven entries, runs 12 to
  // 17 and ends at 18. A version of 18 or more matches no entry and is left unchanged.
  for (const auto& step : steps) {
    if (schema_version != step.from) continue;
    step.apply(*this);
    schema_version = step.from + 1;
  }
}

}  // namespace engine::settings
