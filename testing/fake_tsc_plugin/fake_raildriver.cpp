// The fake plug-in library. Its script (controller list, locomotive name, values, the
// locomotive-changed answers, an entry point that throws, a held GetControllerValue) is set
// through the FakeRailDriver_* functions, and every call of the seven entry points is logged as
// one line, for example "GetControllerValue(2,1)".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Script {
  std::mutex mutex;
  std::optional<std::string> controller_list;
  std::optional<std::string> loco_name;
  std::map<std::pair<std::int32_t, std::int32_t>, float> values;
  // How many of the next queries answer true; below 0, all of them.
  int loco_changes = 0;
  // The entry point that throws instead of answering.
  std::string throwing;
  // While set, GetControllerValue waits until it is cleared.
  bool hold = false;
  int held_calls = 0;
  std::condition_variable changed;
  std::string log;
  std::string log_copy;
};

Script& script() {
  static Script s;
  return s;
}

void record(const std::string& line) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.log += line;
  s.log += '\n';
}

void maybe_throw(const char* entry) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  if (s.throwing == entry) throw std::runtime_error(std::string(entry) + " failed");
}

}  // namespace

FAKE_EXPORT void FakeRailDriver_Reset() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.controller_list.reset();
  s.loco_name.reset();
  s.values.clear();
  s.loco_changes = 0;
  s.throwing.clear();
  s.hold = false;
  s.changed.notify_all();
  s.log.clear();
}

FAKE_EXPORT void FakeRailDriver_SetThrowing(const char* entry) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.throwing = entry ? entry : "";
}

// Held: GetControllerValue waits; released: the waiting calls return.
FAKE_EXPORT void FakeRailDriver_SetHold(int hold) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.hold = hold != 0;
  s.changed.notify_all();
}

// 1 once a call is waiting on the hold, 0 when none is within `timeout_ms`.
FAKE_EXPORT int FakeRailDriver_WaitHeld(int timeout_ms) {
  Script& s = script();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return s.held_calls > 0; })
             ? 1
             : 0;
}

// Null makes the entry point return null.
FAKE_EXPORT void FakeRailDriver_SetControllerList(const char* text) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.controller_list = text ? std::optional<std::string>(text) : std::nullopt;
}

FAKE_EXPORT void FakeRailDriver_SetLocoName(const char* text) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.loco_name = text ? std::optional<std::string>(text) : std::nullopt;
}

FAKE_EXPORT void FakeRailDriver_SetValue(std::int32_t id, std::int32_t kind, float value) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.values[{id, kind}] = value;
}

FAKE_EXPORT void FakeRailDriver_SetLocoChanged(int times) {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.loco_changes = times;
}

// The lines logged so far; valid until the next call of this function.
FAKE_EXPORT const char* FakeRailDriver_CallLog() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.log_copy = s.log;
  return s.log_copy.c_str();
}

FAKE_EXPORT void FakeRailDriver_ClearLog() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.log.clear();
}

FAKE_EXPORT void SetRailSimConnected(std::uint8_t connected) {
  maybe_throw("SetRailSimConnected");
  record("SetRailSimConnected(" + std::to_string(connected) + ")");
}

FAKE_EXPORT void SetRailDriverConnected(std::uint8_t connected) {
  maybe_throw("SetRailDriverConnected");
  record("SetRailDriverConnected(" + std::to_string(connected) + ")");
}

#ifndef FAKE_RAILDRIVER_PARTIAL

FAKE_EXPORT std::uint8_t GetRailSimLocoChanged() {
  record("GetRailSimLocoChanged()");
  Script& s = script();
  std::lock_guard lock(s.mutex);
  if (s.loco_changes == 0) return 0;
  if (s.loco_changes > 0) --s.loco_changes;
  return 1;
}

FAKE_EXPORT const char* GetLocoName() {
  record("GetLocoName()");
  Script& s = script();
  std::lock_guard lock(s.mutex);
  return s.loco_name ? s.loco_name->c_str() : nullptr;
}

FAKE_EXPORT const char* GetControllerList() {
  record("GetControllerList()");
  maybe_throw("GetControllerList");
  Script& s = script();
  std::lock_guard lock(s.mutex);
  return s.controller_list ? s.controller_list->c_str() : nullptr;
}

FAKE_EXPORT float GetControllerValue(std::int32_t id, std::int32_t kind) {
  record("GetControllerValue(" + std::to_string(id) + "," + std::to_string(kind) + ")");
  maybe_throw("GetControllerValue");
  Script& s = script();
  std::unique_lock lock(s.mutex);
  if (s.hold) {
    ++s.held_calls;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.hold; });
    --s.held_calls;
  }
  auto it = s.values.find({id, kind});
  return it == s.values.end() ? 0.0f : it->second;
}

FAKE_EXPORT void SetControllerValue(std::int32_t id, float value) {
  std::ostringstream line;
  line << "SetControllerValue(" << id << "," << value << ")";
  record(line.str());
}

#endif
