// Scripting the fake plug-in library from a test. The test opens the same file that the client
// loads, so both reach one copy of the library and its script.
//
//   testing_support::FakePlugin plugin;
//   plugin.set_controller_list("Regulator::Reverser");
//   ... tsc_client::connect(testing_support::FakePlugin::path()) ...
//   EXPECT_THAT(plugin.calls(), Contains("SetRailSimConnected(1)"));
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"

namespace testing_support {

class FakePlugin {
 public:
  static const char* path() { return FAKE_RAILDRIVER_PATH; }
  // A build without GetRailSimLocoChanged and every later entry point.
  static const char* partial_path() { return FAKE_RAILDRIVER_PARTIAL_PATH; }

  FakePlugin() : lib_(platform::DynamicLibrary::open(path()).value()) {
    call<void>("FakeRailDriver_Reset");
  }
  ~FakePlugin() { call<void>("FakeRailDriver_Reset"); }

  // Null makes GetControllerList return null.
  void set_controller_list(const char* text) {
    call<void, const char*>("FakeRailDriver_SetControllerList", text);
  }
  void set_loco_name(const char* text) {
    call<void, const char*>("FakeRailDriver_SetLocoName", text);
  }
  void set_value(std::int32_t id, std::int32_t kind, float value) {
    call<void, std::int32_t, std::int32_t, float>("FakeRailDriver_SetValue", id, kind, value);
  }
  // The next `times` locomotive-change queries answer true; -1: every one.
  void set_loco_changed(int times) { call<void, int>("FakeRailDriver_SetLocoChanged", times); }
  // The entry point (e.g. "GetControllerList") throws std::runtime_error; null: none does.
  void set_throwing(const char* entry) {
    call<void, const char*>("FakeRailDriver_SetThrowing", entry);
  }
  // While held, GetControllerValue does not return.
  void set_hold(bool hold) { call<void, int>("FakeRailDriver_SetHold", hold ? 1 : 0); }
  // Whether a call is waiting on the hold, within `timeout_ms`.
  bool wait_held(int timeout_ms) {
    return call<int, int>("FakeRailDriver_WaitHeld", timeout_ms) != 0;
  }

  std::vector<std::string> calls() const {
    std::istringstream text(call<const char*>("FakeRailDriver_CallLog"));
    std::vector<std::string> out;
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }
  void clear_calls() { call<void>("FakeRailDriver_ClearLog"); }

 private:
  template <class R, class... A>
  R call(const char* name, A... args) const {
    auto fn = reinterpret_cast<R (*)(A...)>(lib_.symbol(name).value());
    return fn(args...);
  }

  platform::DynamicLibrary lib_;
};

}  // namespace testing_support
