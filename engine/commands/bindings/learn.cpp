/*
 * Works out which axis, button or hat a user means by comparing the live monitor tables with the
 * copy a session took at its start. Starting stores that baseline under a new id; each commit poll
 * then adds to the session's candidates until a hat, a released button chord or an axis decides
 * it. The result poll instead makes one comparison on a copy of the session and stores nothing.
 * Open sessions and the ids of ended ones sit in one table behind a mutex, which is never held
 * together with a monitor lock. The deciding functions take the state and the time as arguments,
 * so they neither lock nor read a clock.
 */
#include "engine/commands/bindings/learn.hpp"

#include <algorithm>
#include <cmath>

namespace engine::commands::bindings {

namespace {

using Status = LearnPoll::Status;
using live_devices::ControlKey;

// Motion is a distance from the baseline and must exceed 0.3; exactly 0.3 does not count. Rest is
// instead measured from zero, whatever the baseline was.
constexpr float kAxisMotion = 0.3f;
constexpr float kAxisRest = 0.08f;
constexpr auto kAxisSettle = std::chrono::milliseconds(500);

// Converts by number, so both enums must give each direction the same value.
profiles::HatDirection hat_name_of(input_events::HatDirection d) {
  return static_cast<profiles::HatDirection>(static_cast<std::uint8_t>(d));
}

// A null pointer tells an absent key from a stored zero or false. The pointer refers into the map
// and lasts only as long as that entry.
template <class V>
const V* find(const live_devices::ControlMap<V>& map, const ControlKey& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool is_button(const DetectedInput& input) {
  return std::holds_alternative<live_devices::detected::Button>(input);
}

std::int64_t elapsed_ms(common::MonoInstant from, common::MonoInstant to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void end_session(LearnSessions& table, std::map<std::string, LearnSession>::iterator it) {
  // The id is copied out before the erase destroys it. Only the latest kMaxEnded ids are kept; an
  // older one is answered as unknown instead of expired.
  table.ended.push_back(it->first);
  while (table.ended.size() > LearnSessions::kMaxEnded) table.ended.pop_front();
  table.open.erase(it);
}

// Sessions whose window has passed were abandoned: nobody polled them to the end.
void end_expired(LearnSessions& table, common::MonoInstant now) {
  for (auto it = table.open.begin(); it != table.open.end();) {
    // Ending a session erases `it`, so the next position has to be taken first.
    auto next = std::next(it);
    if (elapsed_ms(it->second.started_at, now) > it->second.window_ms) end_session(table, it);
    it = next;
  }
}

}  // namespace

std::string learn_input_identity(const DetectedInput& input) {
  return std::visit(
      [](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, live_devices::detected::Axis>) {
          return d.device + ":axis:" + std::to_string(d.index);
        } else if constexpr (std::is_same_v<D, live_devices::detected::Button>) {
          return d.device + ":button:" + std::to_string(d.index);
        } else {
          // The direction is part of a hat's identity, so two directions of one hat count as
          // different inputs, while an axis or button is known by device, kind and index alone.
          return d.device + ":hat:" + std::to_string(d.index) + ":" +
                 std::string(input_events::hat_direction_name(
                     static_cast<input_events::HatDirection>(d.direction)));
        }
      },
      input);
}

void learn_record_candidate(LearnSession& session, LearnCandidate candidate) {
  const std::string identity = learn_input_identity(candidate.input);
  for (auto& existing : session.candidates) {
    if (learn_input_identity(existing.input) == identity) {
      // Replacing in place keeps the position at which the input was first seen, and
      // learn_choose_button_commit decides by that order.
      existing = std::move(candidate);
      return;
    }
  }
  session.candidates.push_back(std::move(candidate));
}

void learn_record_button(LearnSession& session, std::string_view device, std::uint16_t index,
                         bool pressed) {
  // Stays set for the rest of the session, even after release: from here on learn_poll waits for
  // the buttons and no longer commits an axis by its settling.
  session.button_activity = true;
  ControlKey key{std::string(device), index};
  if (pressed) {
    session.held_buttons.insert(key);
  } else {
    session.held_buttons.erase(key);
  }
  learn_record_candidate(
      session, {live_devices::detected::Button{std::string(device), index}, pressed, std::nullopt});
}

void learn_mark_released(std::vector<LearnCandidate>& candidates, std::string_view device,
                         std::uint16_t index) {
  const std::string identity =
      learn_input_identity(live_devices::detected::Button{std::string(device), index});
  for (auto& candidate : candidates) {
    if (learn_input_identity(candidate.input) == identity) {
      candidate.held = false;
      return;
    }
  }
}

void learn_update_buttons(LearnSession& session, const live_devices::ButtonMonitorMap& buttons,
                          const live_devices::PressCountMap& counts) {
  auto pressed_now = [&](const ControlKey& key) {
    const bool* p = find(buttons.pressed, key);
    return p != nullptr && *p;
  };
  auto pressed_before = [&](const ControlKey& key) {
    const bool* p = find(session.baseline_buttons.pressed, key);
    return p != nullptr && *p;
  };
  // The baseline never moves, so a button pressed since the start stays `changed` on later polls
  // and its record is refreshed, including with a release. The second branch serves a button whose
  // count did not rise: once up it no longer looks changed, so its held state must be cleared
  // here.
  auto visit = [&](const ControlKey& key, bool changed) {
    const bool pressed = pressed_now(key);
    if (changed) {
      learn_record_button(session, key.device, key.index, pressed);
    } else if (!pressed && session.held_buttons.erase(key) > 0) {
      learn_mark_released(session.candidates, key.device, key.index);
    }
  };
  for (const auto& [key, count] : counts.counts) {
    const std::uint64_t* base = find(session.baseline_press_counts.counts, key);
    // The count catches a tap that began and ended between two polls: with 4 at the start and 5
    // now, the button is recorded though it is already up. A button held since before the start
    // has the same count and was pressed before, so it is ignored until pressed again.
    visit(key, count > (base ? *base : 0) || (pressed_now(key) && !pressed_before(key)));
  }
  for (const auto& [key, pressed] : buttons.pressed) {
    // Buttons with a count were visited above; this loop covers those known only by their pressed
    // state.
    if (counts.counts.contains(key)) continue;
    visit(key, pressed && !pressed_before(key));
  }
}

std::optional<DetectedInput> learn_hat_commit(const live_devices::HatMonitorMap& hats,
                                              const live_devices::HatMonitorMap& baseline) {
  using input_events::HatDirection;
  for (const auto& [key, direction] : hats.directions) {
    // Returning to centre is never a choice, so a hat held up at the start can be let go without
    // committing. If several hats have moved, the first in map order wins.
    if (direction == HatDirection::Center) continue;
    const HatDirection* before = find(baseline.directions, key);
    if ((before ? *before : HatDirection::Center) == direction) continue;
    return live_devices::detected::Hat{key.device, key.index, hat_name_of(direction)};
  }
  return std::nullopt;
}

LearnCommit learn_choose_button_commit(const std::vector<LearnCandidate>& candidates) {
  auto modifier = std::find_if(candidates.begin(), candidates.end(),
                               [](const auto& c) { return is_button(c.input); });
  if (modifier != candidates.end()) {
    const std::string identity = learn_input_identity(modifier->input);
    // Searching from the back finds the latest other input. Button 4 then axis 2 gives axis 2
    // modified by button 4, and so does axis 2 then button 4. Button 4 alone finds no partner and
    // falls through to the plain commit.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      if (learn_input_identity(it->input) != identity) return {it->input, modifier->input};
    }
  }
  return {candidates.back().input, std::nullopt};
}

runtime::Task<LiveInputs> copy_live_inputs(BindingCommandParts e) {
  LiveInputs live;
  {
    // Each guard ends with its block, so one monitor lock at a time is held and the tick loop is
    // kept waiting only for a single table copy.
    auto guard = co_await e.monitor_axes->lock.read();
    live.axes = e.monitor_axes->value;
  }
  {
    auto guard = co_await e.monitor_buttons->lock.read();
    live.buttons = e.monitor_buttons->value;
  }
  {
    auto guard = co_await e.monitor_press_counts->lock.read();
    live.press_counts = e.monitor_press_counts->value;
  }
  {
    auto guard = co_await e.monitor_hats->lock.read();
    live.hats = e.monitor_hats->value;
  }
  co_return live;
}

LearnPoll learn_poll(LearnSession& session, const LiveInputs& live, common::MonoInstant now) {
  // A session commits once: the poll that sets `finished` carries the result, and any later one
  // gets Expired.
  if (session.finished) return {Status::Expired, {}, {}};
  if (elapsed_ms(session.started_at, now) > session.window_ms) {
    session.finished = true;
    return {Status::Expired, {}, {}};
  }
  // Buttons go before axes so that, when both first show up in the same poll, the axis is the
  // later candidate and is the one a held button modifies.
  learn_update_buttons(session, live.buttons, live.press_counts);
  for (const auto& [key, value] : live.axes.values) {
    const float* base = find(session.baseline_axes.values, key);
    if (std::fabs(value - (base ? *base : 0.0f)) <= kAxisMotion) continue;
    // Renewed by each poll that finds an axis beyond the threshold, so the settling time counts
    // from the last such poll.
    session.last_motion_at = now;
    learn_record_candidate(session,
                           {live_devices::detected::Axis{key.device, key.index}, false, value});
  }
  // A hat commits at once and without a modifier, even while buttons are held.
  if (auto hat = learn_hat_commit(live.hats, session.baseline_hats)) {
    session.finished = true;
    return {Status::Committed, {}, LearnCommit{std::move(*hat), std::nullopt}};
  }
  if (session.button_activity) {
    // While a button is down the chord may still grow, so the choice waits until all are up. The
    // check for no candidates protects the chooser, which reads the last element.
    if (!session.held_buttons.empty() || session.candidates.empty()) {
      return {Status::Listening, session.candidates, {}};
    }
    session.finished = true;
    return {Status::Committed, {}, learn_choose_button_commit(session.candidates)};
  }
  auto axis = std::find_if(session.candidates.rbegin(), session.candidates.rend(),
                           [](const auto& c) { return !is_button(c.input); });
  if (axis != session.candidates.rend()) {
    const bool settled = session.last_motion_at && now - *session.last_motion_at >= kAxisSettle;
    // The value is the last one recorded beyond the threshold. An axis that started at 1.0 and now
    // reads 0.05 has moved 0.95 and lies within 0.08 of zero, so it commits at once; otherwise the
    // settling time must pass. Testing for a missing value first keeps the dereference valid.
    if (!axis->value || settled || std::fabs(*axis->value) <= kAxisRest) {
      session.finished = true;
      return {Status::Committed, {}, LearnCommit{axis->input, std::nullopt}};
    }
  }
  return {Status::Listening, session.candidates, {}};
}

std::string learn_poll_json(const LearnPoll& poll) {
  namespace form = live_devices::learn_form;
  // Expired is the starting value, so a committed poll that carries no commit is also written as
  // expired.
  form::Poll written = form::Expired{};
  if (poll.status == Status::Listening) {
    written = form::Listening{poll.candidates};
  } else if (poll.status == Status::Committed && poll.commit) {
    const LearnCommit& c = *poll.commit;
    // The written form takes the modifier first, the reverse of LearnCommit's order.
    written = form::Committed{c.modifier ? form::Commit{form::Modified{*c.modifier, c.input}}
                                         : form::Commit{form::Plain{c.input}}};
  }
  return codec::to_json_text(written);
}

std::string learn_open(LearnSessions& table, LearnSession session, common::MonoInstant now) {
  end_expired(table, now);
  while (table.open.size() >= LearnSessions::kMaxOpen) {
    // Finished sessions make room first, then the one started first.
    auto oldest =
        std::min_element(table.open.begin(), table.open.end(), [](const auto& a, const auto& b) {
          // False sorts before true, so the negated flag puts finished sessions first: one
          // finished and started at 20 goes before an unfinished one started at 10.
          return std::pair(!a.second.finished, a.second.started_at) <
                 std::pair(!b.second.finished, b.second.started_at);
        });
    end_session(table, oldest);
  }
  std::string id = common::Uuid::new_v4().to_string();
  table.open.insert_or_assign(id, std::move(session));
  return id;
}

common::Result<LearnPoll, std::string> learn_poll_session(LearnSessions& table,
                                                          const std::string& id,
                                                          const LiveInputs& live,
                                                          common::MonoInstant now) {
  auto it = table.open.find(id);
  if (it == table.open.end()) {
    if (std::find(table.ended.begin(), table.ended.end(), id) != table.ended.end()) {
      return LearnPoll{Status::Expired, {}, {}};
    }
    return common::unexpected("unknown learn session: " + id);
  }
  // The poll comes before the sweep because the sweep may erase the entry `it` points to. The
  // answer is already a separate value by then.
  LearnPoll poll = learn_poll(it->second, live, now);
  // A finished session stays until its window passes: the result poll still reads it.
  end_expired(table, now);
  return poll;
}

std::optional<DetectedInput> learn_detect(const LearnSession& session,
                                          const live_devices::AxisMonitorMap& axes,
                                          const live_devices::ButtonMonitorMap& buttons,
                                          const live_devices::PressCountMap& counts,
                                          const live_devices::HatMonitorMap& hats) {
  const ControlKey* moved = nullptr;
  // Starting at the threshold makes one comparison do both jobs: moves of 0.2, 0.4 and 0.7 skip
  // the first and end on the third. Equal moves keep the earlier key.
  float largest = kAxisMotion;
  for (const auto& [key, value] : axes.values) {
    const float* base = find(session.baseline_axes.values, key);
    const float delta = std::fabs(value - (base ? *base : 0.0f));
    if (delta > largest) {
      largest = delta;
      moved = &key;
    }
  }
  if (moved) return live_devices::detected::Axis{moved->device, moved->index};
  for (const auto& [key, count] : counts.counts) {
    const std::uint64_t* base = find(session.baseline_press_counts.counts, key);
    if (count > (base ? *base : 0)) return live_devices::detected::Button{key.device, key.index};
  }
  for (const auto& [key, pressed] : buttons.pressed) {
    const bool* before = find(session.baseline_buttons.pressed, key);
    if (pressed && !(before && *before))
      return live_devices::detected::Button{key.device, key.index};
  }
  return learn_hat_commit(hats, session.baseline_hats);
}

common::Result<std::optional<LearnSession>, std::string> learn_find_session(
    const LearnSessions& table, const std::string& id) {
  // Three outcomes: a copy of an open session, an empty optional for a remembered ended id, and an
  // error for any other id.
  if (auto it = table.open.find(id); it != table.open.end()) return it->second;
  if (std::find(table.ended.begin(), table.ended.end(), id) != table.ended.end())
    return std::optional<LearnSession>();
  return common::unexpected("unknown learn session: " + id);
}

runtime::Task<Answer> start_learn_mode(BindingCommandParts e, std::uint32_t window_ms) {
  LiveInputs live = co_await copy_live_inputs(e);
  LearnSession session;
  session.baseline_axes = std::move(live.axes);
  session.baseline_buttons = std::move(live.buttons);
  session.baseline_press_counts = std::move(live.press_counts);
  session.baseline_hats = std::move(live.hats);
  // The clock is read after the copy, so waiting for the monitor locks does not use up the window.
  const auto now = common::SystemClock::instance().now_mono();
  session.started_at = now;
  session.window_ms = window_ms;
  auto guard = co_await e.learn_sessions->mutex.lock();
  co_return json_string(learn_open(e.learn_sessions->value, std::move(session), now));
}

runtime::Task<Answer> poll_learn_commit(BindingCommandParts e, std::string id) {
  const auto now = common::SystemClock::instance().now_mono();
  // The tables are copied before the session mutex is taken, so other sessions are not held up by
  // the monitor locks.
  LiveInputs live = co_await copy_live_inputs(e);
  auto guard = co_await e.learn_sessions->mutex.lock();
  auto poll = learn_poll_session(e.learn_sessions->value, id, live, now);
  if (!poll) co_return failure(std::move(poll.error()));
  co_return learn_poll_json(*poll);
}

runtime::Task<Answer> poll_learn_result(BindingCommandParts e, std::string id) {
  std::optional<LearnSession> session;
  {
    auto guard = co_await e.learn_sessions->mutex.lock();
    auto found = learn_find_session(e.learn_sessions->value, id);
    if (!found) co_return failure(std::move(found.error()));
    // Working on a copy lets the mutex go before the monitor locks are awaited.
    session = std::move(*found);
  }
  const auto now = common::SystemClock::instance().now_mono();
  // The window is tested here too, since an overdue session stays in the table until a start or a
  // commit poll sweeps it out.
  if (!session || elapsed_ms(session->started_at, now) > session->window_ms)
    co_return null_answer();
  // Held together, taken in this order, so the answer reads one moment of the tick loop.
  auto axes_guard = co_await e.monitor_axes->lock.read();
  auto buttons_guard = co_await e.monitor_buttons->lock.read();
  auto counts_guard = co_await e.monitor_press_counts->lock.read();
  auto hats_guard = co_await e.monitor_hats->lock.read();
  auto input = learn_detect(*session, e.monitor_axes->value, e.monitor_buttons->value,
                            e.monitor_press_counts->value, e.monitor_hats->value);
  if (!input) co_return null_answer();
  co_return codec::to_json_text(*input);
}

}  // namespace engine::commands::bindings
