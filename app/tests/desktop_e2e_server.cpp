// The desktop side of the interface's end-to-end tests of the desktop views in the browser: the
// real engine of the command table tests (a temporary home, the fake Train Sim World server,
// fake windows and keys, no input threads), its command table, and its engine events, over one
// JSON line at a time on standard input and output:
//   {"id": 1, "cmd": "list_nodes", "args": {"nodePath": "Root"}}
//   {"id": 2, "button": {"device": "sdl:x", "index": 3, "pressed": true}}  (as the tick loop
//                                                                          records a button)
//   {"id": 3, "window": {"handle": 120, "class": "UnrealWindow", "title": "Train Sim World 6"}}
//   {"id": 4, "streaming": {}}   (answers the device monitor's streaming count)
// Answers are {"id": 1, "ok": value} or {"id": 1, "err": text}; the engine's events, as the shell
// would send them to the page, are {"event": "engine_event", "payload": value}. The first line
// is {"ready": true} once the engine runs. End of input ends the program.
//
// The engine lists one joystick, "sdl:0300000000e2e0000000000000000000" (4 axes, 12 buttons,
// 1 hat); its inputs are whatever the button requests record.
#include <cstdlib>
#include <iostream>

#include "app/forwarder.hpp"
#include "command_fixture.hpp"
#include "input_events/input_service.hpp"
#include "line_protocol.hpp"

namespace {

using app_test::lines::answer;
using app_test::lines::write_line;
using nlohmann::json;

// The page's side of the shell: events become lines.
class LineShell final : public app::shell::Shell {
 public:
  void emit(std::string_view event, std::string payload) override {
    write_line({{"event", event}, {"payload", json::parse(payload, nullptr, false)}});
  }
  common::Result<void, std::string> set_transparent_background(std::string_view) override {
    return {};
  }
  common::Result<void, std::string> set_always_on_top(std::string_view, bool) override {
    return {};
  }
  bool has_window(std::string_view) const override { return true; }
};

runtime::Task<bool> record_button(engine::Engine& e, std::string device, std::uint16_t index,
                                  bool pressed) {
  bool was = false;
  {
    auto guard = co_await e.device_monitor.monitor_buttons->lock.write();
    auto& slot = e.device_monitor.monitor_buttons->value.pressed[{device, index}];
    was = slot;
    slot = pressed;
  }
  if (pressed && !was) {
    auto guard = co_await e.device_monitor.monitor_press_counts->lock.write();
    ++e.device_monitor.monitor_press_counts->value.counts[{device, index}];
  }
  co_return true;
}

}  // namespace

int main() {
  auto& shared = app_test::shared_engine();
  if (!shared.context->engine.load()) {
    std::cerr << "engine start failed\n";
    return 1;
  }
  engine::Engine& e = shared.engine();
  // A device list of one stick, as the SDL thread would keep it; nothing reads its channel.
  auto devices = std::make_shared<input_events::DeviceList>();
  devices->append({"sdl:0300000000e2e0000000000000000000", "E2E Stick", 0x045e, 0x028e, 4, 12, 1});
  e.input.input_services.add("sdl-input", std::make_shared<input_events::InputService>(
                                              input_events::make_input_channel().second,
                                              std::move(devices), std::jthread()));
  LineShell shell;
  (void)shared.rt->spawn(app::forward_engine_events(shell, e.basics.event_tx.subscribe(),
                                                    common::SystemClock::instance()));
  write_line({{"ready", true}});

  app_test::lines::serve(shared.context, [&](const json& request, const json& id) {
    if (request.contains("button")) {
      const json& b = request.at("button");
      auto done = shared.rt
                      ->spawn(record_button(e, b.value("device", ""), b.value("index", 0),
                                            b.value("pressed", false)))
                      .wait_for(std::chrono::seconds(30));
      answer(id, done.has_value(), nullptr);
      return true;
    }
    if (request.contains("streaming")) {
      answer(id, true, e.device_monitor.device_monitor_streaming->load());
      return true;
    }
    if (request.contains("window")) {
      const json& w = request.at("window");
      shared.windows->add(
          {w.value("handle", std::uint64_t{0x78}), w.value("class", ""), w.value("title", "")});
      answer(id, true, nullptr);
      return true;
    }
    return false;
  });
  // The engine is never taken down (its window tracker thread runs to the process's end), so
  // the process ends here, its temporary home removed first.
  std::cout.flush();
  shared.home.remove();
  std::_Exit(0);
}
