// The input rule engine: runs the active game session's input rules over every physical input
// event and turns them into presses and moves of virtual buttons and axes. It has no thread or
// clock of its own: every call is given the current monotonic instant, and the owner keeps it
// behind one lock held for each whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/record.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "mapper/mapper_error.hpp"
#include "mapper/mapper_event.hpp"
#include "profiles/input_rule.hpp"
#include "profiles/virtual_input.hpp"

namespace mapper {

enum class InputRuleStatus : std::uint8_t { Idle, Armed, Active, Fired, CoolingDown, Blocked };

// "idle", "armed", "active", "fired", "cooling_down", "blocked".
std::string_view input_rule_status_name(InputRuleStatus status);
const codec::Enum<InputRuleStatus>& codec_describe(const InputRuleStatus*);

// A stored rule with what the engine keeps of it between calls.
struct ActiveInputRule {
  profiles::InputRule rule;
  std::optional<common::MonoInstant> held_since;
  bool held_fired = false;
  std::optional<common::MonoInstant> cooldown_until;
  std::optional<common::MonoInstant> sequence_deadline;
  std::optional<common::MonoInstant> step_started;
  std::size_t sequence_index = 0;
  bool latched = false;
  bool output_held = false;
  bool toggled = false;
  bool modifier_down = false;
  std::optional<bool> last_pressed;
  std::optional<InputRuleStatus> status;
};

struct PendingTapRelease {
  std::string virtual_input_id;
  common::MonoInstant due;
};

// One row of the rule monitor; a rule not yet evaluated shows idle.
struct InputRuleMonitorEntry {
  std::string rule_id;
  std::string name;
  InputRuleStatus state = InputRuleStatus::Idle;
  friend bool operator==(const InputRuleMonitorEntry&, const InputRuleMonitorEntry&) = default;
};
// {"rule_id", "name", "state"}, as the rule monitor's command answers it.
const codec::Record<InputRuleMonitorEntry>& codec_describe(const InputRuleMonitorEntry*);

// What an installation gives back. `events` are the releases of the rules it cleared and must
// be delivered to the mapper whether or not the installation succeeded, so that nothing the old
// rules held stays down.
struct RuleInstallation {
  std::vector<MapperEvent> events;
  common::Result<void, MapperError> status;
};

class InputRuleEngine {
 public:
  // Installs a rule set: resets the engine, reads the virtual inputs and rules from their JSON
  // values, validates them and takes them over. On failure the engine stays empty.
  static RuleInstallation create(InputRuleEngine& engine,
                                 const std::vector<nlohmann::json>& virtual_inputs,
                                 const std::vector<nlohmann::json>& input_rules);

  // Appends to `out`: the due tap releases, the event itself (a physical event that no
  // modifier combination consumed), then what the rules generate, in rule order.
  void process_event(MapperEvent event, common::MonoInstant now, std::vector<MapperEvent>& out);
  std::vector<MapperEvent> process_event(MapperEvent event, common::MonoInstant now);

  // Appends the due tap releases, then the firings of held-button rules.
  void tick(common::MonoInstant now, std::vector<MapperEvent>& out);
  std::vector<MapperEvent> tick(common::MonoInstant now);
  // Whether a later tick can still do anything: a tap release is pending, a held-button rule is
  // held and has not fired, or a disabled rule is not yet shown blocked. While false a tick
  // neither emits nor changes a status, so the owner need not call it until the next event.
  bool needs_tick() const;
  // `wake` runs, under the caller's lock, at the end of an installation after which a tick has
  // something to do, so that an owner that has stopped ticking looks again; it is kept across
  // installations.
  void wake_on_install(std::function<void()> wake);

  // Releases everything the rules still drive and empties the engine.
  std::vector<MapperEvent> reset();

  const std::vector<ActiveInputRule>& rules() const { return rules_; }
  const std::vector<PendingTapRelease>& pending_taps() const { return pending_taps_; }
  std::vector<InputRuleMonitorEntry> monitor_entries() const;

 private:
  void deliver_due_taps(common::MonoInstant now, std::vector<MapperEvent>& out);

  std::vector<ActiveInputRule> rules_;
  std::vector<PendingTapRelease> pending_taps_;
  std::unordered_map<std::string, profiles::VirtualInputType> virtual_input_types_;
  // Reused for the generated events of one call.
  std::vector<MapperEvent> generated_;
  std::function<void()> on_install_;
};

// The name the engine's session code uses.
namespace input_rules {
using mapper::InputRuleEngine;
}  // namespace input_rules

}  // namespace mapper
