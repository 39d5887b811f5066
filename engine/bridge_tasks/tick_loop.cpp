/*
 * Runs one coroutine that turns queued device input into key presses, direct control writes and
 * gradual control movements. It sleeps until an input wake, a finished rate write or the next due
 * pass. An event goes through drain and process into the device state, the rule engine and the
 * mapper, whose actions go to the dispatcher, the direct writers or a rate write. Rate writes run
 * as tasks of their own and report their end over a channel. pending_ holds what bindings still
 * want, in_flight_ which steps run; both rely on the loop awaiting one pass before it starts
 * another.
 */
#include "engine/bridge_tasks/tick_loop.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace engine::bridge_tasks {
namespace {

// Rate write completions waiting for the loop; at most one per binding is ever outstanding.
constexpr std::size_t kCompletionCapacity = 4096;
// The comparison is strict: a value of 0.000005 ends a binding's rate writes, while exactly
// 0.00001 still keeps them going.
constexpr float kRateZero = 0.00001f;

// NaN and infinite bounds are refused, and so is a reversed range. Equal bounds pass, which pins
// the value to one point.
bool usable_range(const dispatcher::DirectInputNode& n) {
  return std::isfinite(n.minimum_input_value) && std::isfinite(n.maximum_input_value) &&
         n.minimum_input_value <= n.maximum_input_value;
}

// For these targets a rate write step without mapped controls still sends its accumulator value
// through the dispatcher.
bool native_link(dispatcher::OutputTarget target) {
  using dispatcher::OutputTarget;
  return target == OutputTarget::TscRailDriverDll || target == OutputTarget::Run8Udp ||
         target == OutputTarget::OpenRailsHttp;
}

// The grid of one periodic pass; missed points are skipped, never made up.
struct Cadence {
  runtime::Duration period;
  // The next grid point not yet taken; a call at exactly this time already counts as due.
  common::MonoInstant next;
  // Takes the grid point when it is due.
  bool take_due(common::MonoInstant now) {
    if (now < next) return false;
    // With a 16 ms period and next at 0, a call at 50 ms moves next to 64 ms, so a late pass runs
    // once and not three more times to catch up.
    next = runtime::next_tick_deadline(next, period, now, runtime::MissedTickBehavior::Skip);
    return true;
  }
};

// Moves the device id out of the event, so the caller must finish reading the event first. It
// accepts an axis, a button or a hat.
template <class F>
mapper::MapperEvent to_mapper_event(input_events::InputEvent& event, F&& calibrate) {
  namespace ie = input_events;
  if (auto* axis = std::get_if<ie::Axis>(&event)) {
    // Calibration looks the axis up by its device id, so it has to run before the next line moves
    // that id away.
    const float v = calibrate(*axis);
    return mapper::event::Axis{std::move(axis->device), axis->index, v};
  }
  if (auto* button = std::get_if<ie::Button>(&event)) {
    return mapper::event::Button{std::move(button->device), button->index, button->pressed};
  }
  // std::get throws on another alternative, which is why process keeps added and removed devices
  // away from here.
  auto& hat = std::get<ie::Hat>(event);
  return mapper::event::Hat{std::move(hat.device), hat.index,
                            static_cast<std::uint8_t>(hat.direction)};
}

}  // namespace

// The clock is a static instance, so the deleter does nothing and the pointer owns nothing.
std::shared_ptr<const common::Clock> system_clock() {
  return {&common::SystemClock::instance(), [](const common::Clock*) {}};
}

std::string_view priority_name(profiles::DispatchPriorityYaml priority) {
  switch (priority) {
    case profiles::DispatchPriorityYaml::Bulk:
      return "bulk";
    case profiles::DispatchPriorityYaml::Emergency:
      return "emergency";
    case profiles::DispatchPriorityYaml::Interactive:
      break;
  }
  // Interactive ends up here, and so would a value outside the enumeration.
  return "interactive";
}

// Text, null and JSON booleans count as 0, so in virtual mode such a value ends the binding's rate
// writes.
float numeric_value(const nlohmann::json& value) {
  return value.is_number() ? static_cast<float>(value.get<double>()) : 0.0f;
}

core::events::BindingTriggered binding_triggered(const mapper::OutputAction& action) {
  return core::events::BindingTriggered{common::Uuid::nil(),
                                        action.binding_id,
                                        action.source_device,
                                        action.canonical_control,
                                        action.action_id,
                                        action.value,
                                        std::string(priority_name(action.priority))};
}

TickLoop::TickLoop(runtime::Runtime& rt, TickLoopHandles handles)
    : TickLoop(rt, std::move(handles), runtime::mpsc::channel<std::uint32_t>(kCompletionCapacity)) {
}

// Takes the channel as a pair so that both ends can be moved into members. direct_writers_ is
// built from h_ and not from the emptied parameter, so h_ has to be declared before it in the
// class.
TickLoop::TickLoop(runtime::Runtime& rt, TickLoopHandles handles, CompletionChannel channel)
    : rt_(rt),
      h_(std::move(handles)),
      done_tx_(std::move(channel.first)),
      done_rx_(std::move(channel.second)),
      direct_writers_(rt, h_.direct_input) {}

// The function holds its own copy of the sender and no pointer to the loop, so it does not depend
// on the loop's lifetime.
std::function<void()> TickLoop::waker() {
  // A wake already queued is as good as this one.
  return [tx = wake_.first]() mutable { (void)tx.try_send(true); };
}

// Stops at the first receiver that refuses. The caller must not go to sleep on false, but drain
// and try again.
bool TickLoop::arm_wakes() {
  for (auto& receiver : h_.receivers) {
    if (!receiver.wake_on_send(waker())) return false;
  }
  return true;
}

// A rule installation wakes the loop without bringing an event, so process, which otherwise
// refreshes this flag, may not run. Without this look, new timers could go unnoticed while the
// loop sleeps.
runtime::Task<void> TickLoop::look_at_rule_timers() {
  auto guard = co_await h_.input_rules->mutex.lock();
  rule_timers_running_ = h_.input_rules->value.needs_tick();
}

runtime::Task<void> TickLoop::run() {
  using SteadyClock = std::chrono::steady_clock;
  // Each pass keeps the grid of its period, and its first tick is due at once; while a pass has
  // nothing to do its grid points go by without a wake-up.
  const auto start = SteadyClock::now();
  Cadence drain_pass{kDrainPeriod, start};
  Cadence rule_pass{kRuleTimerPeriod, start};
  Cadence monitor_pass{kDeviceMonitorPeriod, start};
  // Streaming switched on and rules installed from outside wake the loop like an input event.
  h_.devices.streaming->on_start(waker());
  {
    // The guard ends with this block, because the passes below take the same mutex.
    auto guard = co_await h_.input_rules->mutex.lock();
    h_.input_rules->value.wake_on_install(waker());
  }
  for (;;) {
    // A device held still sends nothing; its next event wakes the loop as with none open.
    const bool draining =
        !open_devices_.empty() && SteadyClock::now() - last_input_ < kDrainQuietAfter;
    // Polling needs no wakes. Clearing the flag makes the first turn after polling arm the
    // receivers again before the loop sleeps.
    if (draining) {
      armed_ = false;
    } else if (!armed_) {
      armed_ = arm_wakes();
      if (!armed_) {
        // Sleeping with a receiver unarmed could leave its events lying, so the queues are emptied
        // and the turn starts over.
        co_await drain();
        continue;
      }
    }
    // Both conditions are read once per turn and then hold for the whole sleep; a change made
    // meanwhile takes effect through a wake.
    const bool rules_on = rule_pass_wanted();
    const bool monitor_on = h_.devices.streaming->load() > 0;
    std::optional<common::MonoInstant> next;
    const auto now = SteadyClock::now();
    for (auto [cadence, on] : {std::pair{&drain_pass, draining}, std::pair{&rule_pass, rules_on},
                               std::pair{&monitor_pass, monitor_on}}) {
      // A pass that is off gives up its due point here and sets no deadline. Among those that are
      // on the earliest wins: with the drain due in 2 ms and the rules in 16 ms, the loop sleeps 2
      // ms.
      if (!on) {
        (void)cadence->take_due(now);
      } else if (!next || cadence->next < *next) {
        next = cadence->next;
      }
    }

    // Branch 1 is the wake of an input channel while the drain waits, of the monitor switch or
    // of a rule installation.
    std::size_t branch = 0;
    std::optional<std::uint32_t> completed;
    if (next) {
      // One branch is handled per turn. A deadline that loses stays in its cadence and is due
      // again on the next turn.
      auto ready = co_await runtime::select(runtime::SelectOrder::Random, done_rx_, wake_.second,
                                            runtime::Deadline(*next));
      branch = ready.index();
      if (branch == 0) completed = std::get<0>(ready);
    } else {
      auto ready = co_await runtime::select(runtime::SelectOrder::Random, done_rx_, wake_.second);
      branch = ready.index();
      if (branch == 0) completed = std::get<0>(ready);
    }
    // Counts returns from the wait, not the drains after a failed arming. Relaxed order is enough,
    // as no other data depends on the counter.
    wakes_.fetch_add(1, std::memory_order_relaxed);
    switch (branch) {
      case 0:
        if (completed) on_rate_write_done(*completed);
        break;
      case 1:
        // The wake does not say who sent it, so the channels are drained and the rule timers
        // looked at in either case; the streaming count is read again at the top of the next turn.
        armed_ = false;
        co_await drain();
        co_await look_at_rule_timers();
        break;
      default: {
        // The time is read again because the earlier one dates from before the sleep. Input goes
        // first, so that rule timers and the monitor falling due in the same wake work with the
        // newest events.
        const auto at = SteadyClock::now();
        if (draining && drain_pass.take_due(at)) co_await drain();
        if (rules_on && rule_pass.take_due(at)) co_await rule_timer_pass();
        if (monitor_on && monitor_pass.take_due(at)) co_await monitor_tick();
        break;
      }
    }
  }
}

runtime::Task<void> TickLoop::drain() {
  drains_.fetch_add(1, std::memory_order_relaxed);
  input_events::InputEvent event;
  bool took = false;
  // A channel is emptied before the next one is looked at, so order holds within a channel but not
  // between them. An ended channel does not report Received and is passed over.
  for (auto& receiver : h_.receivers) {
    while (receiver.try_recv(event) == input_events::RecvStatus::Received) {
      took = true;
      co_await process(std::move(event));
    }
  }
  // An empty drain leaves the time alone; otherwise polling would keep itself alive and never
  // reach the quiet limit. The steady clock is used because run compares against it.
  if (took) last_input_ = std::chrono::steady_clock::now();
}

runtime::Task<void> TickLoop::process(input_events::InputEvent event) {
  // Recording comes first, as the conversion below takes the device id out of the event.
  co_await record_input_event(h_.devices, h_.events, event);
  if (const auto* added = std::get_if<input_events::DeviceAdded>(&event)) {
    open_devices_.insert(added->device.id);
  } else if (const auto* removed = std::get_if<input_events::DeviceRemoved>(&event)) {
    open_devices_.erase(removed->device.str());
  }
  // These vectors and actions_ are members, reused from pass to pass. A second pass started before
  // this one ends would overwrite them.
  passed_.clear();
  timer_events_.clear();
  const bool device_event = std::holds_alternative<input_events::DeviceAdded>(event) ||
                            std::holds_alternative<input_events::DeviceRemoved>(event);
  if (!device_event) {
    auto mapped = to_mapper_event(event, [&](const input_events::Axis& axis) {
      return h_.calibrations->normalise(axis.device, axis.index, axis.value);
    });
    auto guard = co_await h_.input_rules->mutex.lock();
    h_.input_rules->value.process_event(std::move(mapped), h_.clock->now_mono(), passed_);
  }
  {
    // The tick also follows device events. Its results are kept apart from passed_, so that the
    // mapper sees the event itself before what the timers produced.
    auto guard = co_await h_.input_rules->mutex.lock();
    h_.input_rules->value.tick(h_.clock->now_mono(), timer_events_);
    rule_timers_running_ = h_.input_rules->value.needs_tick();
  }
  co_await run_mapper(passed_, timer_events_);
  co_await route_all();
}

// Replaces the contents of actions_, and leaves it empty without taking the lock when there is no
// event. The mapper's lock is released on return, so routing does not hold it.
runtime::Task<void> TickLoop::run_mapper(const std::vector<mapper::MapperEvent>& first,
                                         const std::vector<mapper::MapperEvent>& second) {
  actions_.clear();
  if (first.empty() && second.empty()) co_return;
  auto guard = co_await h_.mapper->mutex.lock();
  for (const auto& e : first) h_.mapper->value.process_event(e, actions_);
  for (const auto& e : second) h_.mapper->value.process_event(e, actions_);
}

runtime::Task<void> TickLoop::route_all() {
  for (const auto& action : actions_) {
    // Only the direct road can wait (for the direct input map); the others need no frame.
    if (action.output_mode == profiles::BindingOutputMode::Direct) {
      co_await route_output_action(action);
    } else {
      route_at_once(action);
    }
  }
  actions_.clear();
}

runtime::Task<void> TickLoop::rule_timer_pass() {
  timer_events_.clear();
  {
    auto guard = co_await h_.input_rules->mutex.lock();
    h_.input_rules->value.tick(h_.clock->now_mono(), timer_events_);
    rule_timers_running_ = h_.input_rules->value.needs_tick();
  }
  if (!timer_events_.empty()) {
    // passed_ still holds what the last input event produced; without clearing it the mapper would
    // process that event again.
    passed_.clear();
    co_await run_mapper(passed_, timer_events_);
    co_await route_all();
  }
  // Runs even when no timer fired. A held button sends no further events, so this is what keeps
  // its virtual binding moving.
  rearm_rate_writes();
}

runtime::Task<void> TickLoop::monitor_tick() {
  co_await publish_device_monitor_tick(h_.devices, h_.events, *h_.calibrations);
}

void TickLoop::announce(const mapper::OutputAction& action) {
  // With nobody listening the event would be dropped anyway; building it is skipped.
  if (h_.events.receiver_count() > 0) (void)h_.events.send(binding_triggered(action));
}

runtime::Task<void> TickLoop::route_output_action(const mapper::OutputAction& action) {
  if (action.output_mode != profiles::BindingOutputMode::Direct) {
    route_at_once(action);
    co_return;
  }
  announce(action);
  bool handed_over = false;
  if (action.direct_control) {
    // The read lock is held across the write call, because the control list passed to it is a
    // reference into the map.
    auto guard = co_await h_.direct_input_map->lock.read();
    const auto& map = h_.direct_input_map->value;
    // An entry without controls has no range to scale into: the dispatcher decides.
    if (auto it = map.find(*action.direct_control); it != map.end() && !it->second.empty()) {
      direct_writers_.write(*action.direct_control, it->second, numeric_value(action.value),
                            action.sensitivity);
      handed_over = true;
    }
  }
  // Reached without a target, with a target missing from the map, or with an empty entry. The
  // map's lock is already released here.
  if (!handed_over) h_.dispatcher->dispatch_output(action);
}

void TickLoop::route_at_once(const mapper::OutputAction& action) {
  announce(action);
  switch (action.output_mode) {
    case profiles::BindingOutputMode::Keyboard:
    // Direct actions come through route_output_action; one that did not would be one the map
    // cannot take, which the dispatcher decides.
    case profiles::BindingOutputMode::Direct:
      h_.dispatcher->dispatch_output(action);
      break;
    case profiles::BindingOutputMode::Virtual: {
      const float v = numeric_value(action.value);
      // Only the pending request goes. A step already running finishes and stays in in_flight_
      // until it reports.
      if (std::fabs(v) < kRateZero) {
        pending_.erase(action.binding_id);
        break;
      }
      // One entry per binding, where the newest request wins: after 0.5 and then 0.8 it holds 0.8,
      // while a step started with 0.5 keeps its own copy.
      auto& request = pending_[action.binding_id];
      request.action = action.action_id;
      request.source_device = action.source_device;
      request.target = action.direct_control;
      request.canonical_control = action.canonical_control;
      request.value = v;
      request.accumulation_rate = action.accumulation_rate;
      request.priority = action.priority;
      spawn_rate_write(action.binding_id, request);
      break;
    }
  }
}

// The insertion into in_flight_ is the gate that keeps two steps of a binding from running
// together. It opens again when the step's completion is taken.
void TickLoop::spawn_rate_write(std::uint32_t binding_id, const RateWriteRequest& request) {
  // The running step finishes; the next re-arm starts one with the newest request.
  if (!in_flight_.insert(binding_id).second) return;
  // A step writes for the direct writer's output of its start, never for a later one.
  (void)rt_.spawn(rate_write_step(binding_id, request, h_.direct_input_map, h_.virtual_accumulators,
                                  h_.direct_input, h_.dispatcher, h_.clock, done_tx_,
                                  h_.direct_input->output()));
}

// pending_ is left as it is, so a binding that still wants to move gets its next step at the
// following re-arm.
void TickLoop::on_rate_write_done(std::uint32_t binding_id) { in_flight_.erase(binding_id); }

void TickLoop::rearm_rate_writes() {
  // Works on a snapshot of pending_. Bindings whose step is still running are turned away by
  // spawn_rate_write.
  rearm_.assign(pending_.begin(), pending_.end());
  for (const auto& [id, request] : rearm_) spawn_rate_write(id, request);
  rearm_.clear();
}

// Takes the waiting completions without suspending, where run receives them one by one in its
// wait.
void TickLoop::take_completions() {
  while (auto id = done_rx_.try_recv()) on_rate_write_done(*id);
}

// Moves one binding's accumulator once and sends the result out. The parameters are taken by value
// because the task outlives the call that spawned it, and it reaches the loop through the channel
// alone.
runtime::Task<void> rate_write_step(std::uint32_t binding_id, RateWriteRequest request,
                                    DirectInputMapLock map, VirtualAccumulatorLock accumulators,
                                    std::shared_ptr<dispatcher::DirectInputWriter> writer,
                                    std::shared_ptr<dispatcher::Dispatcher> dispatcher,
                                    std::shared_ptr<const common::Clock> clock,
                                    runtime::mpsc::Sender<std::uint32_t> done,
                                    std::optional<std::uint64_t> output) {
  // Told on every way out, so that the binding's next step can start. At most one completion
  // per binding waits, so the channel always has room.
  struct ReportEnd {
    std::uint32_t binding_id;
    // Refers to the coroutine's own parameter, which is destroyed after its locals.
    runtime::mpsc::Sender<std::uint32_t>& done;
    // The loop may be gone; then there is nobody to tell.
    ~ReportEnd() { (void)done.try_send(binding_id); }
  } report{binding_id, done};
  // The controls are copied so that the map's lock is free again before the accumulator and the
  // write are awaited.
  std::optional<std::vector<dispatcher::DirectInputNode>> targets;
  if (request.target) {
    auto guard = co_await map->lock.read();
    if (auto it = map->value.find(*request.target); it != map->value.end()) targets = it->second;
  }
  // Without a usable control range the accumulator moves within 0..1 from 0.
  dispatcher::DirectInputNode range;
  // A binding has one accumulator even with several controls, so the first control's range and
  // default govern it.
  if (targets && !targets->empty() && usable_range(targets->front())) range = targets->front();

  float v = 0.0f;
  {
    auto guard = co_await accumulators->mutex.lock();
    // The entry outlives the step, so the next one goes on from it. With input 1, rate 0.5 and
    // range 0..1, 16 ms add 0.5 * 0.016 = 0.008; a pause of 2 s counts as 0.1 s and adds 0.05.
    v = dispatcher::advance_virtual_accumulator(accumulators->value.entries, binding_id,
                                                request.value, 0.0f, request.accumulation_rate,
                                                false, range, clock->now_mono());
  }

  // v is already in the control's own units: in a range of 0..2 with default 1, 100 ms at rate 0.5
  // give 1.05, written as such. With neither mapped controls nor a native link, the step just
  // moves the accumulator.
  if (targets) {
    co_await writer->apply_value(std::move(*targets), v, output);
  } else if (native_link(dispatcher->output_target())) {
    mapper::OutputAction action;
    action.action_id = std::move(request.action);
    action.source_device = std::move(request.source_device);
    action.direct_control = std::move(request.target);
    action.canonical_control = std::move(request.canonical_control);
    // JSON has no NaN or infinity, so such a value goes out as null.
    action.value = std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json();
    action.binding_id = binding_id;
    action.sensitivity = 1.0f;
    action.accumulation_rate = request.accumulation_rate;
    action.priority = request.priority;
    action.output_mode = profiles::BindingOutputMode::Direct;
    dispatcher->dispatch_output(action);
  }
}

runtime::JoinHandle<void> spawn_tick_loop(runtime::Runtime& rt, TickLoopHandles handles) {
  auto loop = std::make_shared<TickLoop>(rt, std::move(handles));
  // The loop is passed as a parameter, not captured: the parameter lives in the coroutine frame,
  // while a capture would die with the temporary lambda. run has no exit of its own, so the task
  // is ended through the returned handle.
  return rt.spawn([](std::shared_ptr<TickLoop> l) -> runtime::Task<void> {
    co_await l->run();
  }(std::move(loop)));
}

}  // namespace engine::bridge_tasks
