// The input tick loop: every 2 ms while events flow it drains the input channels (SDL first,
// then RailDriver); with no device open, or once the open ones have been still for a moment, it
// waits for the next event instead. It takes each event
// through the device state, calibration, the input rules and the mapper; every 16 ms, while a
// rule timer runs or a rate write is pending, it runs the rule timers and re-arms rate writes;
// every 33 ms, while the device monitor streams, it publishes the monitor. A pass that would find
// nothing to do is not scheduled, so an idle loop sleeps until an input event arrives or
// streaming is switched on. Each output action is announced as binding_triggered and routed by
// its binding's output mode: to the dispatcher, as a direct write to the driver-input controls
// (through the target's one writer, which takes the latest value), or as rate write steps of a
// virtual accumulator.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calibration/calibration.hpp"
#include "common/clock.hpp"
#include "dispatcher/direct_input.hpp"
#include "dispatcher/direct_writer.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/device_state.hpp"
#include "engine/bridge_tasks/direct_writes.hpp"
#include "engine/core/event_bus.hpp"
#include "engine/core/shared.hpp"
#include "engine/live_devices/devices.hpp"
#include "input_events/input_service.hpp"
#include "mapper/input_rule_engine.hpp"
#include "mapper/mapper.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/runtime.hpp"

namespace engine::bridge_tasks {

inline constexpr auto kDrainPeriod = std::chrono::milliseconds(2);
inline constexpr auto kRuleTimerPeriod = std::chrono::milliseconds(16);
inline constexpr auto kDeviceMonitorPeriod = std::chrono::milliseconds(33);
// How long the drain keeps its cadence after the last event before it waits for the next one.
inline constexpr auto kDrainQuietAfter = std::chrono::milliseconds(250);

using DirectInputMapLock = core::AsyncLock<dispatcher::DirectInputMap>;
using VirtualAccumulatorLock = core::AsyncMutex<live_devices::VirtualAccumulators>;

// What the loop is handed; shared handles are clones of the engine handle's.
struct TickLoopHandles {
  std::vector<input_events::InputReceiver> receivers;  // drained in this order
  DeviceState devices;
  core::EventBus events;
  std::shared_ptr<calibration::CalibrationStore> calibrations;
  core::AsyncMutex<mapper::InputRuleEngine> input_rules;
  core::AsyncMutex<mapper::Mapper> mapper;
  std::shared_ptr<dispatcher::Dispatcher> dispatcher;
  DirectInputMapLock direct_input_map;
  std::shared_ptr<dispatcher::DirectInputWriter> direct_input;
  VirtualAccumulatorLock virtual_accumulators;
  // Monotonic instants for the input rules and the accumulators.
  std::shared_ptr<const common::Clock> clock;
};

// What one rate write step needs, copied from its action (its texts shared).
struct RateWriteRequest {
  common::SharedText action;
  common::SharedText source_device;
  std::optional<common::SharedText> target;
  std::optional<common::SharedText> canonical_control;
  float value = 0.0f;
  float accumulation_rate = 0.0f;
  profiles::DispatchPriorityYaml priority = profiles::DispatchPriorityYaml::Interactive;
};

// The system's clock as a shared handle.
std::shared_ptr<const common::Clock> system_clock();

// "bulk", "interactive" or "emergency".
std::string_view priority_name(profiles::DispatchPriorityYaml priority);

// The action's value as a number: a JSON number, anything else 0.
float numeric_value(const nlohmann::json& value);

// The binding_triggered event of an action.
core::events::BindingTriggered binding_triggered(const mapper::OutputAction& action);

class TickLoop {
 public:
  TickLoop(runtime::Runtime& rt, TickLoopHandles handles);

  // Forever: the completion channel, the wake of an input channel or of the monitor switch, and
  // the earliest due pass; the first examined chosen at random on every pass.
  runtime::Task<void> run();

  // Empties every channel in order, each event taken completely before the next receive.
  runtime::Task<void> drain();
  // The road of one drained event.
  runtime::Task<void> process(input_events::InputEvent event);
  // Rule timers, then rate write re-arming.
  runtime::Task<void> rule_timer_pass();
  runtime::Task<void> monitor_tick();

  // Announces the action and sends it down the road of its output mode.
  runtime::Task<void> route_output_action(const mapper::OutputAction& action);
  // Starts one rate write step for the binding unless one is running.
  void spawn_rate_write(std::uint32_t binding_id, const RateWriteRequest& request);
  void on_rate_write_done(std::uint32_t binding_id);
  void rearm_rate_writes();
  // Takes every completion that has arrived, without waiting.
  void take_completions();

  const std::unordered_map<std::uint32_t, RateWriteRequest>& pending_rate_writes() const {
    return pending_;
  }
  const std::unordered_set<std::uint32_t>& rate_writes_in_flight() const { return in_flight_; }
  // How many input drains have run; shows whether the loop polls.
  std::uint64_t drain_count() const { return drains_.load(std::memory_order_relaxed); }
  // How often the loop has woken from its wait; shows whether it sleeps when idle.
  std::uint64_t wake_count() const { return wakes_.load(std::memory_order_relaxed); }

 private:
  using CompletionChannel =
      std::pair<runtime::mpsc::Sender<std::uint32_t>, runtime::mpsc::Receiver<std::uint32_t>>;
  TickLoop(runtime::Runtime& rt, TickLoopHandles handles, CompletionChannel channel);
  runtime::Task<void> run_mapper(const std::vector<mapper::MapperEvent>& first,
                                 const std::vector<mapper::MapperEvent>& second);
  runtime::Task<void> route_all();
  // binding_triggered for the action.
  void announce(const mapper::OutputAction& action);
  // The keyboard and virtual roads, which never wait.
  void route_at_once(const mapper::OutputAction& action);
  // What wakes the loop from its wait: rings the wake channel.
  std::function<void()> waker();
  // Asks every channel to wake the loop at its next event; false when one already holds one.
  bool arm_wakes();
  // Asks the rule engine afresh whether its timers run, after an installation may have changed it.
  runtime::Task<void> look_at_rule_timers();
  // Whether the 16 ms pass has anything to do: a rule timer runs or a rate write is pending.
  bool rule_pass_wanted() const { return rule_timers_running_ || !pending_.empty(); }

  runtime::Runtime& rt_;
  TickLoopHandles h_;
  std::unordered_map<std::uint32_t, RateWriteRequest> pending_;
  std::unordered_set<std::uint32_t> in_flight_;
  runtime::mpsc::Sender<std::uint32_t> done_tx_;
  runtime::mpsc::Receiver<std::uint32_t> done_rx_;
  // Rung by an input channel at its first event while nothing is open.
  std::pair<runtime::mpsc::Sender<bool>, runtime::mpsc::Receiver<bool>> wake_ =
      runtime::mpsc::channel<bool>(1);
  bool armed_ = false;
  // What the rule engine said at the loop's last call: a later tick can still fire something.
  // Only the loop's own calls start rule timers; an install elsewhere only ends them.
  bool rule_timers_running_ = false;
  std::unordered_set<std::string> open_devices_;
  // When a drain last took an event.
  std::chrono::steady_clock::time_point last_input_{};
  std::atomic<std::uint64_t> drains_{0};
  std::atomic<std::uint64_t> wakes_{0};
  // Reused from event to event, so that the steady road allocates nothing.
  std::vector<mapper::MapperEvent> passed_;
  std::vector<mapper::MapperEvent> timer_events_;
  mapper::ActionBuffer actions_;
  std::vector<std::pair<std::uint32_t, RateWriteRequest>> rearm_;
  // Made from h_'s writer; its writers end when the loop goes.
  DirectTargetWriters direct_writers_;
};

// Starts the loop on `rt` and returns at once.
runtime::JoinHandle<void> spawn_tick_loop(runtime::Runtime& rt, TickLoopHandles handles);

// One rate write step: advances the binding's accumulator and writes it to the binding's
// controls for the direct writer's `output` (none: the one open then), or hands it to a native
// simulator link; then reports its end on `done`.
runtime::Task<void> rate_write_step(std::uint32_t binding_id, RateWriteRequest request,
                                    DirectInputMapLock map, VirtualAccumulatorLock accumulators,
                                    std::shared_ptr<dispatcher::DirectInputWriter> writer,
                                    std::shared_ptr<dispatcher::Dispatcher> dispatcher,
                                    std::shared_ptr<const common::Clock> clock,
                                    runtime::mpsc::Sender<std::uint32_t> done,
                                    std::optional<std::uint64_t> output = std::nullopt);

}  // namespace engine::bridge_tasks
