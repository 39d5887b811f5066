// The output dispatcher: the one place where output actions leave the engine. Each action goes,
// by the output target of the running session, to a native simulator write (Train Simulator
// Classic, Run 8, Open Rails) or to the keyboard: a key held, tapped or pulsed through a key
// sender, or a requested axis position that the axis pulse task (every 16 ms while an axis is
// away from its target, asleep otherwise) reaches by key pulses. Everything sent is reported on a
// broadcast channel of DispatcherEvent.
//
//   auto d = dispatcher::Dispatcher::create(runtime);
//   d->set_axis_pulse_hold_ms(settings.axis_pulse_hold_ms);  // clamped to 10..250
//   d->with_key_senders(primary_sender, action_map);         // before the dispatcher is shared
//   dispatcher::Dispatcher::spawn_axis_pulse_task(d);
//   d->set_output_target(dispatcher::OutputTarget::Tsw6PostMessage);
//   d->dispatch_output(action);
//
// Every operation after set-up may be called from any thread or task at once. No lock is held
// across a key injection, a native write or a wait, and no two locks are held together; the
// one exception is a held key: its key down or up is sent under the write lock of its shard of
// the held-key map, together with the change of its held flag, so that a release of held keys
// and a press on another thread never lose a key between them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/shared_text.hpp"
#include "dispatcher/error.hpp"
#include "dispatcher/event.hpp"
#include "dispatcher/links.hpp"
#include "dispatcher/open_rails.hpp"
#include "input_keyboard/action_map.hpp"
#include "input_keyboard/sender.hpp"
#include "mapper/output_action.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleeper.hpp"

namespace dispatcher {

using KeyboardActionMap = input_keyboard::action_map::KeyboardActionMap;
using SharedActionMap = std::shared_ptr<const KeyboardActionMap>;
using KeySender = input_keyboard::sender::KeySender;
using SharedKeySender = std::shared_ptr<const KeySender>;
using Duration = std::chrono::steady_clock::duration;
using common::MonoInstant;

// The back end of the running session, in this order.
enum class OutputTarget : std::uint8_t {
  None,
  Tsw6PostMessage,
  Tsw6SendInput,
  RunningTrain,
  SimRail,
  DerailValley,
  TscRailDriverDll,
  Run8Udp,
  OpenRailsHttp,
  CustomSendInput,
};

// The variant's name as logs print it, e.g. "Tsw6PostMessage".
std::string_view output_target_name(OutputTarget target);

// One lever emulated by key pulses.
struct AxisState {
  MonoInstant last_step_at{};
  // Where the game's lever is believed to be, kept in 0..1.
  float position = 0.0f;
  // The position last requested, clamped to 0..1.
  float target = 0.0f;

  friend bool operator==(const AxisState&, const AxisState&) = default;
};

inline constexpr std::size_t kEventCapacity = 256;
inline constexpr std::uint32_t kDefaultAxisPulseHoldMs = 75;
inline constexpr std::chrono::milliseconds kAxisPulsePeriod{16};
// Consecutive timed pulses of one output are at least this far apart.
inline constexpr std::chrono::milliseconds kTimedPulseGap{30};

// The hold time that start-up hands the dispatcher: the setting clamped to 10..250 ms.
std::uint32_t clamp_axis_pulse_hold_ms(std::uint32_t ms);

namespace detail {

using IdHash = common::TextHash;

// A hash map from output id split into shards, each under its own lock, so that dispatches of
// different ids rarely meet on one lock.
template <class V>
class ShardedMap {
 public:
  using Map = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

  std::optional<V> get(std::string_view id) const {
    const Shard& s = shard(id);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(id);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  void set(std::string_view id, V value) {
    Shard& s = shard(id);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(id);
    if (it != s.map.end()) {
      it->second = std::move(value);
    } else {
      s.map.emplace(std::string(id), std::move(value));
    }
  }

  void clear() {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mutex);
      s.map.clear();
    }
  }

  // Calls `f` with the id's value (made when absent) under its shard's write lock, so that a
  // test of the value and what follows from it are one step.
  template <class F>
  decltype(auto) update(std::string_view id, F&& f) {
    Shard& s = shard(id);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(id);
    if (it == s.map.end()) it = s.map.emplace(std::string(id), V{}).first;
    return f(it->second);
  }

  // Calls `f` with each shard's map while holding that shard's write lock.
  template <class F>
  void for_each_shard(F&& f) {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mutex);
      f(s.map);
    }
  }

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    Map map;
  };
  Shard& shard(std::string_view id) { return shards_[IdHash{}(id) % kShards]; }
  const Shard& shard(std::string_view id) const { return shards_[IdHash{}(id) % kShards]; }
  std::array<Shard, kShards> shards_;
};

}  // namespace detail

// Where dispatch_output sent one action, or why it was dropped.
enum class DispatchRoute : std::uint8_t {
  Native,            // written through the simulator's own link
  OpenRails,         // handed to the Open Rails write task
  Keyboard,          // keys pressed, held, released or an axis target set
  NoKeySender,       // no key sender serves the action
  NotInKeyboardMap,  // the keyboard output map has no such action
};
// "native", "open_rails", "keyboard", "no_key_sender", "not_in_keyboard_map".
std::string_view dispatch_route_name(DispatchRoute route);
// Whether the route reached the simulator or its keys.
inline bool dispatch_applied(DispatchRoute route) {
  return route == DispatchRoute::Native || route == DispatchRoute::OpenRails ||
         route == DispatchRoute::Keyboard;
}

class Dispatcher {
 public:
  // No senders, no links, target None, hold 75 ms, and the action map of the built-in catalog.
  // Pulses, Open Rails writes and the axis task run on `runtime`, which must outlive them;
  // instants come from `clock` (the system's monotonic clock when null), and key pulses wait
  // their delay and hold on `sleeper` (real time when null). A test that moves one by hand
  // moves both: they must tell the same time.
  static std::shared_ptr<Dispatcher> create(runtime::Runtime& runtime,
                                            std::shared_ptr<const common::Clock> clock = nullptr,
                                            std::shared_ptr<runtime::Sleeper> sleeper = nullptr);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Set-up, before the dispatcher is shared. The hold is clamped to 10..250 ms.
  void set_axis_pulse_hold_ms(std::uint32_t ms);
  // The primary sender, a sender for the focused window on the same injector, and the map.
  void with_key_senders(SharedKeySender primary, SharedActionMap map);

  // Releases every output first, so keys held under the old target go out through its senders.
  void set_output_target(OutputTarget target);
  OutputTarget output_target() const;

  // Releases held keys, then forgets every axis state and pulse schedule.
  void release_outputs();
  // Key ups for every held id that the current map has as a key entry; then forgets them all.
  void release_held_keys();
  // Releases held keys against the old map, then installs the new one.
  void set_keyboard_output_map(SharedActionMap map);
  SharedActionMap keyboard_output_map() const;

  // Each replaces its slot; null clears it.
  void set_tsc_connector(std::shared_ptr<TscConnector> connector);
  void set_run8_sender(std::shared_ptr<SimulatorLink> sender);
  void set_open_rails_client(std::shared_ptr<const OpenRailsClient> client);

  // The RailDriver controller list; TscNotActive without a connector, Tsc with its error text.
  common::Result<std::vector<tsc_client::TscController>, Error> tsc_controls() const;

  // A receiver of every event sent from now on.
  runtime::broadcast::Receiver<DispatcherEvent> subscribe() const;

  // Starts the axis pulse task when there is a primary sender; otherwise does nothing.
  static void spawn_axis_pulse_task(const std::shared_ptr<Dispatcher>& dispatcher);
  // One tick of the axis pulse task: one key pulse for every axis whose target is away from
  // its position by more than the dead zone and whose pulse interval has passed.
  void axis_pulse_step();
  // Whether some axis is away from its target by more than its dead zone.
  bool axis_pulse_needed() const;
  // Returns once an axis may need pulses: at once when one does, else at the next new target
  // or action map. For the axis pulse task alone.
  runtime::Task<void> wait_for_axis_pulse();

  // The key sender for an output id under the current target, or null.
  SharedKeySender select_key_sender(std::string_view output_id) const;
  // The value of a native write: 0.0 or 1.0 for the split outputs of an axis control, else
  // the action's number (0.0 when it is none).
  double output_value(const mapper::OutputAction& action) const;
  // Routes one action; returns after the decision, without waiting for pulses or writes, with
  // the road it took or why it was dropped.
  DispatchRoute dispatch_output(const mapper::OutputAction& action);

  // Read-only views, for commands and tests.
  std::uint32_t axis_pulse_hold_ms() const { return axis_pulse_hold_ms_.load(); }
  bool has_primary_sender() const { return primary_sender_ != nullptr; }
  // The sender made from the injection setting, and the one for the focused window.
  const SharedKeySender& primary_sender() const { return primary_sender_; }
  const SharedKeySender& send_input_sender() const { return send_input_sender_; }
  std::optional<AxisState> axis_state(std::string_view output_id) const;
  bool is_held(std::string_view output_id) const;
  std::optional<MonoInstant> pulse_busy_until(std::string_view output_id) const;
  // Whether the axis pulse task is parked until a new target, reading no clock meanwhile.
  bool axis_pulse_task_asleep() const { return axis_task_waiting_.load(); }
  const common::Clock& clock() const { return *clock_; }

 private:
  Dispatcher(runtime::Runtime& runtime, std::shared_ptr<const common::Clock> clock,
             std::shared_ptr<runtime::Sleeper> sleeper);

  template <class Link>
  bool try_native_write(const mapper::OutputAction& action, std::mutex& slot_mutex,
                        const std::shared_ptr<Link>& slot, std::string_view failure_message);
  DispatchRoute keyboard_route(const mapper::OutputAction& action);
  enum class HeldChange : std::uint8_t { None, Down, Up };
  // A key down at a full value when not held, a key up at 0 when held.
  HeldChange held_key_rule(std::string_view id, const KeySender& sender,
                           const input_keyboard::KeyChord& chord, double v);
  void timed_pulse(std::string_view id, const SharedKeySender& sender,
                   const input_keyboard::KeyChord& chord, std::uint32_t pulse_ms);
  void plain_pulse(const SharedKeySender& sender, const input_keyboard::KeyChord& chord);
  void send_event(common::SharedText output, double value);
  // What select_key_sender answers, as a pointer to the member that holds it.
  const SharedKeySender* key_sender_for(std::string_view output_id) const;
  void wake_axis_pulse_task();

  runtime::Runtime& runtime_;
  std::shared_ptr<const common::Clock> clock_;
  std::shared_ptr<runtime::Sleeper> sleeper_;

  runtime::broadcast::Sender<DispatcherEvent> events_;
  detail::ShardedMap<bool> held_keys_;
  mutable std::mutex axis_mutex_;
  std::unordered_map<std::string, AxisState, detail::IdHash, std::equal_to<>> axis_states_;
  detail::ShardedMap<MonoInstant> pulse_busy_until_;
  // Set while the axis pulse task sleeps; whoever gives an axis a target then wakes it.
  std::atomic<bool> axis_task_waiting_{false};
  std::pair<runtime::mpsc::Sender<bool>, runtime::mpsc::Receiver<bool>> axis_wake_ =
      runtime::mpsc::channel<bool>(1);

  // Written only during set-up.
  SharedKeySender primary_sender_;
  SharedKeySender send_input_sender_;

  mutable std::mutex map_mutex_;
  SharedActionMap keyboard_outputs_;
  mutable std::mutex run8_mutex_;
  std::shared_ptr<SimulatorLink> run8_;
  mutable std::mutex open_rails_mutex_;
  std::shared_ptr<const OpenRailsClient> open_rails_;
  mutable std::mutex tsc_mutex_;
  std::shared_ptr<TscConnector> tsc_;

  std::atomic<std::uint32_t> axis_pulse_hold_ms_{kDefaultAxisPulseHoldMs};
  std::atomic<OutputTarget> output_target_{OutputTarget::None};
};

// Presses the chord after `delay`, holds it for `hold` and releases it, in a task of its own
// on `runtime`, waiting on `sleeper` (each wait rounded up to whole milliseconds); the pulse
// cannot be cancelled and always ends with its key up.
void spawn_key_pulse(runtime::Runtime& runtime, std::shared_ptr<runtime::Sleeper> sleeper,
                     SharedKeySender sender, input_keyboard::KeyChord chord, Duration hold,
                     Duration delay);

// The body of the axis pulse task: axis_pulse_step every 16 ms (a late tick moves the
// schedule, nothing is made up) while an axis needs pulses, until the dispatcher has no
// primary sender; with nothing to pulse it sleeps until a target is set.
runtime::Task<void> axis_pulse_tick(std::shared_ptr<Dispatcher> dispatcher);

}  // namespace dispatcher
