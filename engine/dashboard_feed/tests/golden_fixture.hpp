// The recorded-style locomotives of the golden tests: the fixture files and the one reading
// pass that turns a fixture into its dashboard snapshot.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

#include "engine/dashboard_feed/feed_state.hpp"

namespace engine::dashboard_feed::golden {

namespace fs = std::filesystem;

// Turns "<name>.fixture.json" into the caches, clock, connection and controls that one reading
// pass needs, and runs that pass. load spreads each recorded answer over the keys, and
// read_fixture hands the result to read_dashboard_snapshot_from. The directory comes from the
// build as a macro.
inline const fs::path kGolden = DASHBOARD_GOLDEN_DIR;

// A file that can't be opened reads as an empty string: a golden comparison then fails, and load
// throws when it parses the text.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Fixture {
  std::uint64_t now_ms = 0;
  bool connected = false;
  std::unordered_map<std::string, nlohmann::json> values;
  std::unordered_map<std::string, std::uint64_t> observed;
  DirectControlMap controls;
};

inline Fixture load(const std::string& name) {
  const auto doc = nlohmann::json::parse(read_file(kGolden / (name + ".fixture.json")));
  Fixture f;
  f.now_ms = doc.at("now_ms").get<std::uint64_t>();
  f.connected = doc.at("connected").get<bool>();
  for (const auto& [path, answer] : doc.at("answers").items()) {
    // The subtraction is unsigned, so age_ms must not exceed now_ms.
    const auto at = f.now_ms - answer.at("age_ms").get<std::uint64_t>();
    const auto& members = answer.at("values");
    // An answer with a single member is stored as the bare value, otherwise as the whole object.
    // {"Speed": 3} puts 3 under the path and again under path.Speed.
    f.values[path] = members.size() == 1 ? members.begin().value() : members;
    f.observed[path] = at;
    for (const auto& [member, value] : members.items()) {
      f.values[path + "." + member] = value;
      f.observed[path + "." + member] = at;
    }
  }
  for (const auto& [role, list] : doc.at("controls").items()) {
    for (const auto& c : list) {
      DirectControl control;
      control.path = c.at("path").get<std::string>();
      // Without a notch_count in the fixture the control keeps its default, while a missing
      // minimum becomes 0.0.
      if (c.contains("notch_count")) control.notch_count = c.at("notch_count").get<std::uint32_t>();
      control.minimum_output_value = c.value("minimum_output_value", 0.0);
      f.controls[role].push_back(std::move(control));
    }
  }
  return f;
}

// The fixture's dashboard snapshot, read by the pass as the feed reads it; none on a time-out.
inline std::optional<DashboardSnapshot> read_fixture(const Fixture& f) {
  using namespace std::chrono_literals;
  auto rt = runtime::Runtime::create(1).value();
  // The clock stands at the fixture's own time, so ages come out the same on each run.
  auto clock = std::make_shared<common::FakeClock>(static_cast<std::int64_t>(f.now_ms));
  DashboardFeedShared store(clock);
  const EndpointValueMap map(f.values, f.observed);
  auto controls = core::make_async_lock<DirectControlMap>(f.controls);
  core::ConnectionInfo connection{
      f.connected ? core::ConnectionStatus::Connected : core::ConnectionStatus::Reconnecting,
      "127.0.0.1", 31270, f.connected ? std::nullopt : std::optional<std::string>("timed out")};
  auto read =
      rt->spawn(read_dashboard_snapshot_from({}, connection, store, map, {}, nullptr, controls))
          .wait_for(10s);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace engine::dashboard_feed::golden
