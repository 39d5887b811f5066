/*
 * Turns mapped actions into simulator input. dispatch_output tries the link that suits the current
 * target and otherwise goes on to keyboard_route, which holds, taps or pulses a key, or merely
 * records a lever target. Recorded targets are worked off by axis_pulse_tick, which runs
 * axis_pulse_step until no lever is off target and then parks until it is woken. Timed presses run
 * as separate key_pulse tasks that own what they use. Shared pointers to the map and the links are
 * copied out under their locks and used after unlocking. Held keys must be released before the
 * target or the map changes, because both decide how a key up is sent.
 */
#include "dispatcher/dispatcher.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cmath>

#include "games/games.hpp"
#include "logging/logging.hpp"
#include "runtime/timer.hpp"

namespace dispatcher {

namespace {

constexpr std::string_view kTarget = "dispatcher";

using input_keyboard::KeyboardButtonBehavior;
using input_keyboard::KeyChord;
using input_keyboard::action_map::AxisAction;
using input_keyboard::action_map::KeyAction;

// From this value up a key goes down and stays down; values between 0 and this one leave a held
// key as it is.
constexpr double kFull = 0.999;
// Taps and pulses need a value strictly above this, so exactly 0.5 sends nothing.
constexpr double kHalf = 0.5;

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so an id shorter than the prefix compares unequal instead
  // of reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// Whether the control id is one of the game's own.
bool game_id(games::Game game, std::string_view id) {
  return starts_with(id, games::row(game).control_prefix);
}

// Ids of the games whose keys Train Sim World must never receive.
bool other_game_id(std::string_view id) {
  for (const games::GameRow& row : games::kGames) {
    if (row.kept_from_tsw && game_id(row.game, id)) return true;
  }
  return false;
}

// Null both for an unknown id and for an id that is a key entry. The pointer leads into the map,
// so the caller must keep its shared pointer to the map while using it.
const AxisAction* find_axis(const KeyboardActionMap& map, std::string_view id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : std::get_if<AxisAction>(&it->second);
}

// A JSON number as a double; anything else is 0.0.
double key_value(const nlohmann::json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

// An axis target inside the lever's range, so that the pulses always come to rest. A value
// that is no number at all counts as 0, like a non-numeric action value.
float axis_target(double v) {
  // Clamping would let NaN through, since its comparisons are all false, and the dead zone test in
  // axis_pulse_step would then never stop the pulses.
  if (std::isnan(v)) return 0.0f;
  // A request of 1.7 becomes 1.0. The tracked position is clamped to the same range, so a target
  // outside it could never be reached.
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// The parameters are taken by value so that they live in the coroutine frame; the caller's own
// objects may be gone before the delay is over.
runtime::Task<void> key_pulse(std::shared_ptr<runtime::Sleeper> sleeper, SharedKeySender sender,
                              KeyChord chord, Duration hold, Duration delay) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  // Rounding up means that a wait is never cut short: 1.2 ms becomes 2 ms. With no delay the key
  // goes down as soon as the task runs.
  if (delay > Duration::zero()) co_await sleeper->sleep_for(ceil<milliseconds>(delay));
  // This comes before the guard is built, so a task destroyed during its delay sends no key up for
  // a key it never pressed.
  input_keyboard::sender::send_input_key_down(*sender, chord);
  // Also when the task is torn down while the key is down: no key is left pressed.
  struct KeyUp {
    // The references point at the coroutine's own parameters, which outlive this local object, so
    // they still hold when the destructor runs.
    const KeySender& sender;
    const KeyChord& chord;
    ~KeyUp() { input_keyboard::sender::send_input_key_up(sender, chord); }
  } key_up{*sender, chord};
  co_await sleeper->sleep_for(ceil<milliseconds>(hold));
}

}  // namespace

std::string_view output_target_name(OutputTarget target) {
  switch (target) {
    case OutputTarget::None:
      return "None";
    case OutputTarget::Tsw6PostMessage:
      return "Tsw6PostMessage";
    case OutputTarget::Tsw6SendInput:
      return "Tsw6SendInput";
    case OutputTarget::RunningTrain:
      return "RunningTrain";
    case OutputTarget::SimRail:
      return "SimRail";
    case OutputTarget::DerailValley:
      return "DerailValley";
    case OutputTarget::TscRailDriverDll:
      return "TscRailDriverDll";
    case OutputTarget::Run8Udp:
      return "Run8Udp";
    case OutputTarget::OpenRailsHttp:
      return "OpenRailsHttp";
    case OutputTarget::CustomSendInput:
      return "CustomSendInput";
  }
  return "None";
}

// For example, 5 becomes 10, 400 becomes 250, and 75 stays as it is.
std::uint32_t clamp_axis_pulse_hold_ms(std::uint32_t ms) { return std::clamp(ms, 10u, 250u); }

void spawn_key_pulse(runtime::Runtime& runtime, std::shared_ptr<runtime::Sleeper> sleeper,
                     SharedKeySender sender, KeyChord chord, Duration hold, Duration delay) {
  // The handle is dropped: the pulse runs on its own.
  (void)runtime.spawn(key_pulse(std::move(sleeper), std::move(sender), chord, hold, delay));
}

// --- Construction and set-up -----------------------------------------------------------

Dispatcher::Dispatcher(runtime::Runtime& runtime, std::shared_ptr<const common::Clock> clock,
                       std::shared_ptr<runtime::Sleeper> sleeper)
    : runtime_(runtime),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const common::Clock>(&common::SystemClock::instance(),
                                                          [](const common::Clock*) {})),
      sleeper_(sleeper ? std::move(sleeper) : runtime::SteadySleeper::shared()),
      // The first receiver goes at once: events sent before anyone subscribes are dropped.
      events_(runtime::broadcast::channel<DispatcherEvent>(kEventCapacity).first),
      keyboard_outputs_(input_keyboard::action_map::shared_catalog_action_map()) {}

std::shared_ptr<Dispatcher> Dispatcher::create(runtime::Runtime& runtime,
                                               std::shared_ptr<const common::Clock> clock,
                                               std::shared_ptr<runtime::Sleeper> sleeper) {
  // The constructor is private, which rules out make_shared, so the object is allocated here and
  // handed straight to its owner.
  return std::shared_ptr<Dispatcher>(new Dispatcher(runtime, std::move(clock), std::move(sleeper)));
}

void Dispatcher::set_axis_pulse_hold_ms(std::uint32_t ms) {
  // Pulses that are already spawned keep the hold they were given; the new value applies from the
  // next one.
  axis_pulse_hold_ms_.store(clamp_axis_pulse_hold_ms(ms));
}

void Dispatcher::with_key_senders(SharedKeySender primary, SharedActionMap map) {
  // Built before the move below empties `primary`. A null primary leaves both senders null.
  send_input_sender_ =
      primary ? std::make_shared<const KeySender>(KeySender{primary->injector, nullptr}) : nullptr;
  primary_sender_ = std::move(primary);
  {
    std::lock_guard lock(map_mutex_);
    keyboard_outputs_ = std::move(map);
  }
  // The new map may make an axis that already has a state reachable by keys, so a parked task has
  // to look again.
  wake_axis_pulse_task();
}

// --- Target, release and slots ---------------------------------------------------------

void Dispatcher::set_output_target(OutputTarget target) {
  // Must come before the store, because the key ups pick their sender by the current target. A key
  // pressed through send_input_sender_ under Tsw6SendInput would otherwise be released through
  // whatever the new target selects.
  release_outputs();
  output_target_.store(target);
  LOG_INFO(kTarget, "runtime output target changed",
           {{"target", std::string(output_target_name(target))}});
}

OutputTarget Dispatcher::output_target() const { return output_target_.load(); }

void Dispatcher::release_outputs() {
  release_held_keys();
  {
    std::lock_guard lock(axis_mutex_);
    // Believed positions go too, so an axis used again later starts from 0. A step running at the
    // same time looks its entry up again before writing and skips one that is gone.
    axis_states_.clear();
  }
  pulse_busy_until_.clear();
}

void Dispatcher::release_held_keys() {
  // Both senders are null when the primary is, so no key can have been pressed.
  if (!primary_sender_) return;
  // Taken before any shard lock, which keeps the map mutex and the shard locks from being held
  // together.
  const SharedActionMap map = keyboard_output_map();
  // Entries stay (as not held), so that the next press of an id allocates nothing.
  held_keys_.for_each_shard([&](auto& shard) {
    for (auto& [id, held] : shard) {
      if (!held) continue;
      held = false;
      const KeyAction* key =
          map ? input_keyboard::action_map::find_catalog_control(*map, id) : nullptr;
      if (!key) continue;
      SharedKeySender sender = select_key_sender(id);
      // The current target may serve no sender for this id; the primary then sends the key up, so
      // that the key doesn't stay down.
      if (!sender) sender = primary_sender_;
      input_keyboard::sender::send_input_key_up(*sender, key->chord);
    }
  });
}

void Dispatcher::set_keyboard_output_map(SharedActionMap map) {
  // Key ups find their chord by id in the installed map. If the new map came first and bound the
  // id to another chord, the chord really pressed would stay down.
  release_held_keys();
  std::lock_guard lock(map_mutex_);
  keyboard_outputs_ = std::move(map);
}

SharedActionMap Dispatcher::keyboard_output_map() const {
  std::lock_guard lock(map_mutex_);
  return keyboard_outputs_;
}

void Dispatcher::set_tsc_connector(std::shared_ptr<TscConnector> connector) {
  // Declared before the lock, so it is destroyed after the lock is released: if this was the last
  // owner, the old connector's destructor runs outside the mutex.
  std::shared_ptr<TscConnector> previous;
  std::lock_guard lock(tsc_mutex_);
  previous = std::exchange(tsc_, std::move(connector));
}

void Dispatcher::set_run8_sender(std::shared_ptr<SimulatorLink> sender) {
  // Outlives the lock for the same reason as in set_tsc_connector.
  std::shared_ptr<SimulatorLink> previous;
  std::lock_guard lock(run8_mutex_);
  previous = std::exchange(run8_, std::move(sender));
}

void Dispatcher::set_open_rails_client(std::shared_ptr<const OpenRailsClient> client) {
  std::shared_ptr<const OpenRailsClient> previous;
  std::lock_guard lock(open_rails_mutex_);
  previous = std::exchange(open_rails_, std::move(client));
}

common::Result<std::vector<tsc_client::TscController>, Error> Dispatcher::tsc_controls() const {
  // The copy keeps the connector alive through the call even if the slot is replaced meanwhile,
  // and the call itself runs without the mutex.
  std::shared_ptr<TscConnector> connector;
  {
    std::lock_guard lock(tsc_mutex_);
    connector = tsc_;
  }
  if (!connector) return common::unexpected(Error{ErrorKind::TscNotActive});
  auto list = connector->controller_list();
  if (!list) return common::unexpected(Error{ErrorKind::Tsc, std::move(list).error()});
  return std::move(*list);
}

runtime::broadcast::Receiver<DispatcherEvent> Dispatcher::subscribe() const {
  return events_.subscribe();
}

void Dispatcher::send_event(common::SharedText output, double value) {
  // Nobody listening is fine.
  (void)events_.send(DispatcherEvent{std::move(output), value});
}

// --- Views ---------------------------------------------------------------------------------

std::optional<AxisState> Dispatcher::axis_state(std::string_view output_id) const {
  std::lock_guard lock(axis_mutex_);
  auto it = axis_states_.find(output_id);
  if (it == axis_states_.end()) return std::nullopt;
  // A copy, which may be out of date once the lock is released.
  return it->second;
}

bool Dispatcher::is_held(std::string_view output_id) const {
  // An id that was never pressed has no entry and counts as not held.
  return held_keys_.get(output_id).value_or(false);
}

std::optional<MonoInstant> Dispatcher::pulse_busy_until(std::string_view output_id) const {
  return pulse_busy_until_.get(output_id);
}

// --- Routing -------------------------------------------------------------------------------

SharedKeySender Dispatcher::select_key_sender(std::string_view id) const {
  const SharedKeySender* sender = key_sender_for(id);
  return sender ? *sender : nullptr;
}

const SharedKeySender* Dispatcher::key_sender_for(std::string_view id) const {
  // The senders are set before the dispatcher is shared and never change: a pointer to one
  // stays good, and needs no count of its own.
  auto either = [](const SharedKeySender& first, const SharedKeySender& second) {
    return first ? &first : (second ? &second : nullptr);
  };
  auto primary_if = [&](bool ok) { return ok && primary_sender_ ? &primary_sender_ : nullptr; };
  // The two Tsw6 targets accept ids unless they belong to a game kept from them, the single-game
  // targets accept only their own prefix, and CustomSendInput accepts any id. A refused id ends as
  // NoKeySender in keyboard_route.
  switch (output_target()) {
    case OutputTarget::None:
      return nullptr;
    case OutputTarget::Tsw6PostMessage:
      return primary_if(!other_game_id(id));
    case OutputTarget::Tsw6SendInput:
      if (other_game_id(id)) return nullptr;
      // The focused-window sender comes first here, while TscRailDriverDll below prefers the
      // primary.
      return either(send_input_sender_, primary_sender_);
    case OutputTarget::RunningTrain:
      return primary_if(game_id(games::Game::RunningTrain, id));
    case OutputTarget::SimRail:
      return primary_if(game_id(games::Game::SimRail, id));
    case OutputTarget::DerailValley:
      return primary_if(game_id(games::Game::DerailValley, id));
    case OutputTarget::TscRailDriverDll:
      if (!game_id(games::Game::TrainSimulatorClassic, id)) return nullptr;
      return either(primary_sender_, send_input_sender_);
    case OutputTarget::Run8Udp:
      return primary_if(game_id(games::Game::Run8, id));
    case OutputTarget::OpenRailsHttp:
      return primary_if(game_id(games::Game::OpenRails, id));
    case OutputTarget::CustomSendInput:
      return primary_if(true);
  }
  return nullptr;
}

double Dispatcher::output_value(const mapper::OutputAction& action) const {
  if (action.canonical_control) {
    const SharedActionMap map = keyboard_output_map();
    if (const AxisAction* axis = map ? find_axis(*map, *action.canonical_control) : nullptr) {
      // The button's own number is ignored for a split output: pressing the decrease side with
      // value 1.0 writes 0.0 to the lever, its low end.
      if (action.action_id == axis->decrease_output) return 0.0;
      if (action.action_id == axis->increase_output) return 1.0;
    }
  }
  return key_value(action.value);
}

// Shared by the links that answer at once. False means that nothing was written and no event was
// sent, so the caller can go on to the keyboard, which does its own reporting.
template <class Link>
bool Dispatcher::try_native_write(const mapper::OutputAction& action, std::mutex& slot_mutex,
                                  const std::shared_ptr<Link>& slot,
                                  std::string_view failure_message) {
  auto name = native_target_name(action);
  if (!name) return false;
  const double value = output_value(action);
  std::shared_ptr<Link> link;
  {
    // Only the pointer is copied under the lock, so a slow write doesn't block a thread that is
    // replacing the link.
    std::lock_guard lock(slot_mutex);
    link = slot;
  }
  if (!link) return false;
  const common::Result<void, std::string> written = link->write_control(*name, value);
  if (written) {
    // The name is moved only now, since the write above still needed it.
    send_event(std::move(*name), value);
    return true;
  }
  LOG_WARN(kTarget, std::string(failure_message),
           {{"error", written.error()}, {"action", action.action_id}});
  return false;
}

std::string_view dispatch_route_name(DispatchRoute route) {
  switch (route) {
    case DispatchRoute::Native:
      return "native";
    case DispatchRoute::OpenRails:
      return "open_rails";
    case DispatchRoute::Keyboard:
      return "keyboard";
    case DispatchRoute::NoKeySender:
      return "no_key_sender";
    case DispatchRoute::NotInKeyboardMap:
      return "not_in_keyboard_map";
  }
  return "keyboard";
}

// Leaving the switch by `break` means falling back to the keyboard, so each case returns only once
// its native way has taken the action.
DispatchRoute Dispatcher::dispatch_output(const mapper::OutputAction& action) {
  switch (output_target()) {
    case OutputTarget::TscRailDriverDll: {
      if (action.output_mode != mapper::BindingOutputMode::Direct) break;
      if (action.momentary && action.canonical_control) {
        // A held split button of an axis steps the lever by keys instead of writing its end.
        const SharedActionMap map = keyboard_output_map();
        const AxisAction* axis = map ? find_axis(*map, *action.canonical_control) : nullptr;
        if (axis && (axis->increase_output == action.action_id ||
                     axis->decrease_output == action.action_id)) {
          break;
        }
      }
      if (try_native_write(action, tsc_mutex_, tsc_, "TSC native write failed; keyboard fallback"))
        return DispatchRoute::Native;
      break;
    }
    case OutputTarget::Run8Udp:
      if (try_native_write(action, run8_mutex_, run8_,
                           "Run 8 native write failed; keyboard fallback"))
        return DispatchRoute::Native;
      break;
    case OutputTarget::OpenRailsHttp: {
      auto name = native_target_name(action);
      if (!name) break;
      // Worked out before the task starts, so a later change of the map can't alter the value
      // being written.
      const double value = output_value(action);
      std::shared_ptr<const OpenRailsClient> client;
      {
        std::lock_guard lock(open_rails_mutex_);
        client = open_rails_;
      }
      if (!client) break;
      (void)runtime_.spawn(
          open_rails_write_controls(std::move(*name), std::move(client), events_, value));
      // The write may still be running, so this result says that it was handed over, not that it
      // succeeded, and a failure can't lead back to the keyboard from here.
      return DispatchRoute::OpenRails;
    }
    default:
      break;
  }
  return keyboard_route(action);
}

DispatchRoute Dispatcher::keyboard_route(const mapper::OutputAction& action) {
  const common::SharedText& id = action.action_id;
  const SharedKeySender* selected = key_sender_for(id);
  if (!selected) return DispatchRoute::NoKeySender;
  const SharedKeySender& sender = *selected;
  const SharedActionMap map = keyboard_output_map();
  // The keyboard uses the action's plain number; the 0.0 or 1.0 that output_value gives split
  // outputs is for native writes.
  const double v = key_value(action.value);

  // Without a map this is an empty iterator that must not be compared; the test below checks `map`
  // first.
  auto entry = map ? map->find(id) : KeyboardActionMap::const_iterator{};
  if (!map || entry == map->end()) {
    LOG_WARN(kTarget, "keyboard action not found in map — dropped", {{"action", id}});
    return DispatchRoute::NotInKeyboardMap;
  }
  if (std::holds_alternative<AxisAction>(entry->second)) {
    {
      std::lock_guard lock(axis_mutex_);
      auto it = axis_states_.find(id);
      if (it == axis_states_.end()) {
        // A new axis is taken to stand at 0, with its last step now, so its first pulse comes one
        // full interval later: 100 ms at 10 Hz.
        it = axis_states_.emplace(std::string(id), AxisState{clock_->now_mono(), 0.0f, 0.0f}).first;
      }
      // Only the target changes. Position and step time stay, so a new request in mid-travel goes
      // on from the believed position at the same pace.
      it->second.target = axis_target(v);
    }
    // Must follow the store of the target: the task, once woken, has to find it. No event is sent
    // here, because axis_pulse_step reports each pulse.
    wake_axis_pulse_task();
    return DispatchRoute::Keyboard;
  }

  // The entry lives as long as `map`, which this call holds.
  const KeyAction& key = std::get<KeyAction>(entry->second);
  const KeyChord& chord = key.chord;
  const bool pulse = action.hold_ms.has_value();
  switch (key.behavior) {
    case KeyboardButtonBehavior::Repeat:
      // Without a hold time the key follows the value like a held key. With one, each value above
      // 0.5 gives one timed press and lower values are ignored.
      if (!pulse) {
        if (held_key_rule(id, *sender, chord, v) == HeldChange::Down) send_event(id, v);
      } else if (v > kHalf) {
        timed_pulse(id, sender, chord, *action.hold_ms);
        send_event(id, v);
      }
      return DispatchRoute::Keyboard;
    case KeyboardButtonBehavior::Hold:
      // A hold time in the action has no effect for this behavior; the key stays down until the
      // value falls to 0.
      if (held_key_rule(id, *sender, chord, v) == HeldChange::Down) send_event(id, v);
      return DispatchRoute::Keyboard;
    case KeyboardButtonBehavior::Tap:
      break;
  }

  // Tap keys reach this point. A momentary action holds the key at full value, so 1.0 presses it
  // and a later 0 releases it.
  if (action.momentary) {
    switch (held_key_rule(id, *sender, chord, v)) {
      case HeldChange::Down:
        send_event(id, v);
        return DispatchRoute::Keyboard;
      case HeldChange::Up:
        return DispatchRoute::Keyboard;
      case HeldChange::None:
        break;
    }
    // A partial press such as 0.7 gives a single tap. A full value gets this far only when the key
    // is already down, and the upper bound keeps it from being tapped.
    if (v > kHalf && v < kFull) {
      input_keyboard::sender::send_input_tap(*sender, chord);
      send_event(id, v);
      return DispatchRoute::Keyboard;
    }
  }
  if (pulse) {
    if (v > kHalf) {
      timed_pulse(id, sender, chord, *action.hold_ms);
      send_event(id, v);
    }
    return DispatchRoute::Keyboard;
  }
  // No hold time was given, so the press lasts for the configured axis hold.
  if (!action.momentary && v > kHalf) {
    plain_pulse(sender, chord);
    send_event(id, v);
  }
  return DispatchRoute::Keyboard;
}

Dispatcher::HeldChange Dispatcher::held_key_rule(std::string_view id, const KeySender& sender,
                                                 const KeyChord& chord, double v) {
  // Partial values return before the shard lock is taken, and create no entry for an id that has
  // none.
  if (v < kFull && v > 0.0) return HeldChange::None;
  return held_keys_.update(id, [&](bool& held) {
    // Repeated full values press only once. The series 1.0, 0.6, 1.0, 0.0 gives Down, None, None,
    // Up.
    if (v >= kFull && !held) {
      input_keyboard::sender::send_input_key_down(sender, chord);
      held = true;
      return HeldChange::Down;
    }
    if (held && v <= 0.0) {
      input_keyboard::sender::send_input_key_up(sender, chord);
      held = false;
      return HeldChange::Up;
    }
    return HeldChange::None;
  });
}

void Dispatcher::timed_pulse(std::string_view id, const SharedKeySender& sender,
                             const KeyChord& chord, std::uint32_t pulse_ms) {
  const MonoInstant now = clock_->now_mono();
  // A schedule that already lies in the past is replaced by now, so the delay is never negative. A
  // 50 ms pulse at 1000 ms books the output until 1080 ms; a second one at 1010 ms then starts at
  // 1080 ms, 70 ms later, and books until 1160 ms.
  const MonoInstant start = std::max(now, pulse_busy_until_.get(id).value_or(now));
  const Duration hold = std::chrono::milliseconds(pulse_ms);
  pulse_busy_until_.set(id, start + hold + kTimedPulseGap);
  spawn_key_pulse(runtime_, sleeper_, sender, chord, hold, start - now);
}

void Dispatcher::plain_pulse(const SharedKeySender& sender, const KeyChord& chord) {
  const Duration hold = std::chrono::milliseconds(std::max<std::uint32_t>(axis_pulse_hold_ms(), 1));
  // Unlike timed_pulse this starts without delay and books no time for the output.
  spawn_key_pulse(runtime_, sleeper_, sender, chord, hold, Duration::zero());
}

// --- Axis emulation ------------------------------------------------------------------------

void Dispatcher::spawn_axis_pulse_task(const std::shared_ptr<Dispatcher>& dispatcher) {
  // The tick loop ends itself without a primary sender, so no task is started for it.
  if (!dispatcher->primary_sender_) return;
  (void)dispatcher->runtime_.spawn(axis_pulse_tick(dispatcher));
}

void Dispatcher::axis_pulse_step() {
  const MonoInstant now = clock_->now_mono();
  const SharedActionMap map = keyboard_output_map();
  if (!map) return;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(axis_mutex_);
    ids.reserve(axis_states_.size());
    // The ids are copied so that the lock is free while keys are spawned and events are sent
    // below.
    for (const auto& [id, state] : axis_states_) ids.push_back(id);
  }
  const Duration hold = std::chrono::milliseconds(std::max<std::uint32_t>(axis_pulse_hold_ms(), 1));

  for (const std::string& id : ids) {
    const AxisAction* axis = find_axis(*map, id);
    if (!axis) continue;
    // Read afresh, since a release may have cleared the entry after the ids were copied.
    std::optional<AxisState> state = axis_state(id);
    if (!state) continue;

    // A rate of 0, below 0 or NaN gives one pulse every 10 s.
    const float rate = axis->increase.repeat_rate_hz > 0.1f ? axis->increase.repeat_rate_hz : 0.1f;
    const float seconds = 1.0f / rate;
    // At 4 Hz the period is 0.25 s, which is 250,000,000 ns.
    const auto interval =
        std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(seconds) * 1e9));
    if (now - state->last_step_at < interval) continue;

    const float diff = state->target - state->position;
    // A difference equal to the dead zone counts as reached. axis_pulse_needed draws the line at
    // the same place; if the two differed, the task could tick on without pulsing or park too
    // early.
    if (axis->deadzone >= std::fabs(diff)) continue;
    const bool up = diff > 0.0f;
    const std::string& output = up ? axis->increase_output : axis->decrease_output;
    // With step 0.1 and dead zone 0.05, a lever at 0.5 with target 0.8 goes to 0.6, 0.7 and 0.8
    // and then rests.
    const float next = up ? state->position + axis->step_size : state->position - axis->step_size;

    // When the map has no key for this output, no key is sent but the position still advances, so
    // the axis comes to rest instead of keeping the task awake.
    if (const KeyAction* key = input_keyboard::action_map::find_catalog_control(*map, output)) {
      SharedKeySender sender = select_key_sender(output);
      if (!sender) continue;  // tried again at the next tick
      spawn_key_pulse(runtime_, sleeper_, std::move(sender), key->chord, hold, Duration::zero());
      // The event carries the target being approached, not the position after this pulse.
      send_event(output, static_cast<double>(state->target));
    }

    std::lock_guard lock(axis_mutex_);
    // Looked up again because the entry may have been erased since it was read. Only position and
    // step time are written, so a target set in the meantime survives.
    auto it = axis_states_.find(id);
    if (it == axis_states_.end()) continue;
    // A step past the end stops there: 0.95 plus 0.1 gives 1.0.
    it->second.position = std::clamp(next, 0.0f, 1.0f);
    it->second.last_step_at = now;
  }
}

bool Dispatcher::axis_pulse_needed() const {
  const SharedActionMap map = keyboard_output_map();
  if (!map) return false;
  std::lock_guard lock(axis_mutex_);
  // Pulse intervals play no part here, so the task keeps ticking while an axis waits for its next
  // pulse. Ids that the map doesn't know as an axis are skipped and can't keep it awake.
  return std::any_of(axis_states_.begin(), axis_states_.end(), [&](const auto& entry) {
    const AxisAction* axis = find_axis(*map, entry.first);
    return axis && axis->deadzone < std::fabs(entry.second.target - entry.second.position);
  });
}

void Dispatcher::wake_axis_pulse_task() {
  // The exchange lets just one of several callers ring, and while the task is ticking this does
  // nothing.
  if (axis_task_waiting_.exchange(false)) (void)axis_wake_.first.try_send(true);
}

runtime::Task<void> Dispatcher::wait_for_axis_pulse() {
  // The flag must go up before the check. In the other order, a target set between the two would
  // find the flag down, ring nothing and leave the task parked.
  axis_task_waiting_.store(true);
  // A target set before the flag was up is seen here; one set after it rings the channel.
  if (axis_pulse_needed()) {
    // A caller may have taken the flag already and left a ring in the channel. The next wait then
    // returns early, which costs one extra tick, as the loop checks again.
    axis_task_waiting_.store(false);
    co_return;
  }
  (void)co_await axis_wake_.second.recv();
}

// The task holds a share of the dispatcher, so the object lives at least as long as this loop
// runs.
runtime::Task<void> axis_pulse_tick(std::shared_ptr<Dispatcher> dispatcher) {
  const auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    // Made anew after each sleep, so that the time spent parked doesn't count as missed ticks.
    auto interval =
        runtime::Interval::create(ex, kAxisPulsePeriod, runtime::MissedTickBehavior::Delay);
    if (!interval) co_return;
    // The step runs at least once after each wake, before the need is tested.
    do {
      co_await interval->tick();
      if (!dispatcher->has_primary_sender()) co_return;
      dispatcher->axis_pulse_step();
    } while (dispatcher->axis_pulse_needed());
    co_await dispatcher->wait_for_axis_pulse();
  }
}

}  // namespace dispatcher
