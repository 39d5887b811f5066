// The fake plug-in library. Its script (controller list, locomotive name, values, the
// locomotive-changed answers) is set through the FakeRailDriver_* functions, and every call of
// the seven entry points is logged as one line, for example "GetControllerValue(2,1)".
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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

}  // namespace

FAKE_EXPORT void FakeRailDriver_Reset() {
  Script& s = script();
  std::lock_guard lock(s.mutex);
  s.controller_list.reset();
  s.loco_name.reset();
  s.values.clear();
  s.loco_changes = 0;
  s.log.clear();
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
  record("SetRailSimConnected(" + std::to_string(connected) + ")");
}

FAKE_EXPORT void SetRailDriverConnected(std::uint8_t connected) {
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
  Script& s = script();
  std::lock_guard lock(s.mutex);
  return s.controller_list ? s.controller_list->c_str() : nullptr;
}

FAKE_EXPORT float GetControllerValue(std::int32_t id, std::int32_t kind) {
  record("GetControllerValue(" + std::to_string(id) + "," + std::to_string(kind) + ")");
  Script& s = script();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find({id, kind});
  return it == s.values.end() ? 0.0f : it->second;
}

FAKE_EXPORT void SetControllerValue(std::int32_t id, float value) {
  std::ostringstream line;
  line << "SetControllerValue(" << id << "," << value << ")";
  record(line.str());
}

#endif
