// Small operations shared by engine start-up and the interface commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "common/uuid.hpp"
#include "engine/error.hpp"

namespace engine {

// One profile library entry as the start-up layout pick sees it, in index order.
struct LayoutCandidate {
  common::Uuid id;
  common::UtcTime modified_at;
};

// The qualifying entry (its profile loads and has at least one binding) with the latest
// modified_at; on a tie the later entry in the index. `usable` answers whether a profile
// qualifies; a profile that fails to load simply does not.
std::optional<common::Uuid> pick_startup_layout(
    const std::vector<LayoutCandidate>& entries,
    const std::function<bool(const common::Uuid&)>& usable);

// "horn_low" -> "Horn Low": underscores become spaces, words split at Unicode white space,
// the first character of each word upper-cased (full mapping), joined by single spaces.
std::string humanize_action_id(std::string_view action_id);

enum class InputRuleMonitorState : std::uint8_t {
  Idle,
  Armed,
  Active,
  Fired,
  CoolingDown,
  Blocked
};
// "idle", "armed", "active", "fired", "cooling_down", "blocked"
std::string_view input_rule_monitor_state_name(InputRuleMonitorState state);

struct InputRuleMonitorEntry {
  std::string rule_id;
  std::string name;
  InputRuleMonitorState state = InputRuleMonitorState::Idle;
};

// One installed input rule as the monitor list needs it; no state yet means idle.
struct InputRuleView {
  std::string_view id;
  std::string_view name;
  std::optional<InputRuleMonitorState> state;
};
std::vector<InputRuleMonitorEntry> clone_input_rule_monitor_entries(
    const std::vector<InputRuleView>& rules);

namespace commands::diagnostics {

// Removes "<report_id>.json" directly inside the crash report folder. An id holding a slash,
// a backslash or a colon is refused; a report that is already gone is success.
common::Result<void, Error> discard_crash_file(const std::filesystem::path& crash_reports_dir,
                                               std::string_view report_id);

}  // namespace commands::diagnostics

}  // namespace engine
