// The pieces a tick loop works with, small and observable: a dispatcher posting keys to a fake
// injector, a fake game for direct writes, a fake clock, an event bus with a receiver, and a
// mapper whose bindings each test installs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "dispatcher/tests/tsw_fixture.hpp"
#include "engine/bridge_tasks/tick_loop.hpp"
#include "engine/tests/bus_log.hpp"
#include "input_keyboard/sender.hpp"
#include "platform/fake/fake_keyboard.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"
#include "tsw_client/client.hpp"

namespace bridge_test {

using namespace std::chrono_literals;
using engine::bridge_tasks::TickLoop;
using engine::bridge_tasks::TickLoopHandles;

inline const std::string kSdl = "sdl:030000005e0400008e02000014010000";
inline const std::string kRailDriver = "raildriver:05f3:00d2";
inline constexpr platform::WindowHandle kWindow = 0x42;

using dispatcher_test::node_at;
using engine_test::eventually;

inline mapper::CompiledBinding button_binding(std::uint32_t id, const std::string& device,
                                              std::uint16_t index, std::string action) {
  mapper::CompiledBinding b;
  b.id = id;
  b.source = profiles::BindingSource{device, profiles::source_kind::Button{index}};
  b.mode = mapper::mode::compiled::Momentary{};
  b.action = action;
  b.canonical = std::move(action);
  return b;
}

inline mapper::CompiledBinding virtual_button_binding(std::uint32_t id, const std::string& input,
                                                      std::string action) {
  auto b = button_binding(id, "virtual", 0, std::move(action));
  b.source = profiles::BindingSource{"virtual", profiles::source_kind::VirtualButton{input}};
  return b;
}

// A runtime whose only worker is kept busy from its creation until `let_go` (or its end), so
// that a task spawned on it first runs after what the test does in between.
class HeldRuntime {
 public:
  HeldRuntime()
      : rt_(runtime::Runtime::create(1).value()),
        hold_(rt_->spawn(hold(holding_, opening_.get_future()))) {
    holding_.get_future().wait();
  }
  // Opened before the runtime is taken down, however the test ends.
  ~HeldRuntime() { let_go(); }
  HeldRuntime(const HeldRuntime&) = delete;
  HeldRuntime& operator=(const HeldRuntime&) = delete;

  void let_go() {
    if (!std::exchange(open_, true)) opening_.set_value();
  }
  runtime::Runtime& operator*() const { return *rt_; }
  runtime::Runtime* get() const { return rt_.get(); }

 private:
  static runtime::Task<void> hold(std::promise<void>& holding, std::future<void> opened) {
    holding.set_value();
    opened.wait();
    co_return;
  }

  std::promise<void> opening_;
  bool open_ = false;
  std::promise<void> holding_;
  std::unique_ptr<runtime::Runtime> rt_;
  runtime::JoinHandle<void> hold_;
};

class BridgeTest : public ::testing::Test {
 protected:
  // `workers` threads run the runtime.
  explicit BridgeTest(std::size_t workers = 2) : rt(runtime::Runtime::create(workers).value()) {
    server.clear_tree();
    auto window = std::make_shared<input_keyboard::sender::TrackedWindow>();
    window->exchange(kWindow);
    input_keyboard::action_map::KeyboardActionMap keys;
    keys.emplace("horn", input_keyboard::action_map::KeyAction{
                             input_keyboard::KeyChord{{}, input_keyboard::KeyCode::KeyH},
                             std::nullopt, 8.0f, input_keyboard::KeyboardButtonBehavior::Hold});
    dispatcher->with_key_senders(
        std::make_shared<const input_keyboard::sender::KeySender>(
            input_keyboard::sender::KeySender{injector, window}),
        std::make_shared<const input_keyboard::action_map::KeyboardActionMap>(std::move(keys)));
    dispatcher->set_output_target(dispatcher::OutputTarget::Tsw6PostMessage);
  }

  void bind(std::vector<mapper::CompiledBinding> bindings) {
    mapper->value.hot_swap({std::move(bindings), false});
  }

  TickLoopHandles handles(std::vector<input_events::InputReceiver> receivers = {}) {
    return {std::move(receivers), devices,    bus,    calibrations, rules, mapper,
            dispatcher,           direct_map, writer, accumulators, clock};
  }

  template <class T>
  T run(runtime::Task<T> task) {
    auto result = rt->spawn(std::move(task)).wait_for(20s);
    if (!result) throw std::runtime_error("task did not finish: " + result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Every event of kind E on the bus so far.
  template <class E>
  std::vector<E> published() {
    for (;;) {
      auto r = rx.try_recv();
      if (!r && r.error().kind == runtime::ErrorKind::Empty) break;
      if (r) seen.push_back(std::move(*r));
    }
    std::vector<E> out;
    for (const auto& e : seen)
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }

  std::vector<platform::fake::PostedMessage> key_posts() const { return injector->posted(); }

  // The values written to an endpoint with /set, in order.
  std::vector<double> set_values(const std::string& endpoint) const {
    std::vector<double> out;
    for (const auto& r : server.requests()) {
      if (r.method != "PATCH" || r.path != "/set/" + endpoint) continue;
      if (auto v = r.query_value("Value")) out.push_back(std::stod(*v));
    }
    return out;
  }

  std::unique_ptr<runtime::Runtime> rt;
  std::shared_ptr<common::FakeClock> clock = std::make_shared<common::FakeClock>();
  fake_tsw::Server server;
  // A hung request ends when its test aborts it, not by a time-out that a loaded machine can
  // reach while the test still looks at it.
  std::shared_ptr<const tsw_client::TswClient> client =
      tsw_client::TswClient::create(rt->executor(),
                                    {server.host(), server.port(), 10000, server.api_key(), {}})
          .value();
  std::shared_ptr<platform::fake::FakeKeyInjector> injector =
      std::make_shared<platform::fake::FakeKeyInjector>();
  std::shared_ptr<dispatcher::Dispatcher> dispatcher = dispatcher::Dispatcher::create(*rt);
  std::shared_ptr<calibration::CalibrationStore> calibrations =
      std::make_shared<calibration::CalibrationStore>("/nonexistent");
  engine::core::AsyncMutex<mapper::Mapper> mapper = engine::core::make_async_mutex<mapper::Mapper>(
      mapper::profile::CompiledBindingSet{}, calibrations);
  engine::core::AsyncMutex<mapper::InputRuleEngine> rules =
      engine::core::make_async_mutex<mapper::InputRuleEngine>();
  engine::bridge_tasks::DeviceState devices;
  engine::core::EventBus bus = engine::core::EventBus::create();
  engine::core::EventReceiver rx = bus.subscribe();
  std::vector<engine::core::EngineEvent> seen;
  engine::bridge_tasks::DirectInputMapLock direct_map =
      engine::core::make_async_lock<dispatcher::DirectInputMap>();
  std::shared_ptr<dispatcher::DirectInputWriter> writer =
      std::make_shared<dispatcher::DirectInputWriter>(client);
  engine::bridge_tasks::VirtualAccumulatorLock accumulators =
      engine::core::make_async_mutex<engine::live_devices::VirtualAccumulators>();
};

}  // namespace bridge_test
