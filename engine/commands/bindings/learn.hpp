// Learn mode: a session copies the live input state when it starts, and each poll compares the
// live state with that copy to find the control the user moved or pressed, alone or while
// holding a button. The polls decide from state already held; nothing waits for input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/bindings/parts.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::bindings {

using live_devices::DetectedInput;
using live_devices::LearnCandidate;
using live_devices::LearnCommit;
using live_devices::LearnSession;
using live_devices::LearnSessions;

// device + ":axis:" + index, ":button:" + index, or ":hat:" + index + ":" + direction.
std::string learn_input_identity(const DetectedInput& input);

// Overwrites the candidate of the same input in place, else appends.
void learn_record_candidate(LearnSession& session, LearnCandidate candidate);
void learn_record_button(LearnSession& session, std::string_view device, std::uint16_t index,
                         bool pressed);
// Clears `held` on the first candidate of that button.
void learn_mark_released(std::vector<LearnCandidate>& candidates, std::string_view device,
                         std::uint16_t index);
// Records every button pressed, or pressed again, since the session began; forgets the held
// state of those released since.
void learn_update_buttons(LearnSession& session, const live_devices::ButtonMonitorMap& buttons,
                          const live_devices::PressCountMap& counts);
// A hat pushed away from where it started (a hat absent at the start counts as centred).
std::optional<DetectedInput> learn_hat_commit(const live_devices::HatMonitorMap& hats,
                                              const live_devices::HatMonitorMap& baseline);
// The earliest button candidate modifies the latest candidate of another input; else the
// latest candidate alone. `candidates` is not empty.
LearnCommit learn_choose_button_commit(const std::vector<LearnCandidate>& candidates);

// The four device monitor tables as of one moment each.
struct LiveInputs {
  live_devices::AxisMonitorMap axes;
  live_devices::ButtonMonitorMap buttons;
  live_devices::PressCountMap press_counts;
  live_devices::HatMonitorMap hats;
};
// Copies each table under its own read lock, one after the other.
runtime::Task<LiveInputs> copy_live_inputs(BindingCommandParts engine);

struct LearnPoll {
  enum class Status : std::uint8_t { Listening, Committed, Expired };
  Status status = Status::Listening;
  std::vector<LearnCandidate> candidates;  // listening
  std::optional<LearnCommit> commit;       // committed
};

// One poll of a session at `now`; sets `finished` when it commits or finds the window over.
LearnPoll learn_poll(LearnSession& session, const LiveInputs& live, common::MonoInstant now);

// {"status": "listening", "candidates": [...]}, {"status": "committed", "commit": {...}} or
// {"status": "expired"}.
std::string learn_poll_json(const LearnPoll& poll);

// Adds a session under a new random id. Sessions whose window has passed end first; when the
// table is full, a finished session makes room, else the one started first.
std::string learn_open(LearnSessions& table, LearnSession session, common::MonoInstant now);
// Polls a session; one whose window has passed leaves the table, and its id answers expired
// from then on (a committed one answers expired at once). "unknown learn session: {id}" for an id
// the table never had (or has forgotten).
common::Result<LearnPoll, std::string> learn_poll_session(LearnSessions& table,
                                                          const std::string& id,
                                                          const LiveInputs& live,
                                                          common::MonoInstant now);

// The input that differs most plainly from the session's start: the axis moved furthest
// beyond the threshold, else a button pressed since (by its count, then held now), else a hat
// pushed to a new direction; none when nothing differs.
std::optional<DetectedInput> learn_detect(const LearnSession& session,
                                          const live_devices::AxisMonitorMap& axes,
                                          const live_devices::ButtonMonitorMap& buttons,
                                          const live_devices::PressCountMap& counts,
                                          const live_devices::HatMonitorMap& hats);
// A copy of the open session; none for one that has ended; "unknown learn session: {id}" for
// an id the table never had (or has forgotten).
common::Result<std::optional<LearnSession>, std::string> learn_find_session(
    const LearnSessions& table, const std::string& id);

// The new session's id as a JSON string.
runtime::Task<Answer> start_learn_mode(BindingCommandParts engine, std::uint32_t window_ms);
runtime::Task<Answer> poll_learn_commit(BindingCommandParts engine, std::string session);
// The detected input as a JSON object, or null when nothing differs yet or the window is over.
// Changes nothing.
runtime::Task<Answer> poll_learn_result(BindingCommandParts engine, std::string session);

}  // namespace engine::commands::bindings
