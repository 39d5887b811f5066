#include <chrono>
#include <system_error>

#include "engine/settings/checks.hpp"
#include "engine/settings/data_folders.hpp"
#include "engine/startup/builders.hpp"
#include "engine/startup/startup_tasks.hpp"

namespace engine::startup {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "engine";

// The current client's mean round-trip time, read through the handle's lock each time, so
// that a client replaced by a settings update is the one reported.
RttReader current_client_rtt(core::AsyncLock<std::shared_ptr<tsw_client::TswClient>> slot) {
  return [slot]() -> runtime::Task<std::uint32_t> {
    std::shared_ptr<tsw_client::TswClient> client;
    {
      auto guard = co_await slot->lock.read();
      client = slot->value;
    }
    co_return client ? client->average_rtt_ms() : 0;
  };
}

}  // namespace

EngineBasics basics(runtime::Runtime& rt, std::shared_ptr<core::log_store::LogStore> log_store,
                    std::shared_ptr<logging::FilterSlot> log_filter) {
  // Its first receiver is dropped at once.
  EngineBasics basics(core::EventBus::create(core::kEventBusCapacity));
  basics.runtime = &rt;
  basics.started_at = std::chrono::steady_clock::now();
  basics.log_store = std::move(log_store);
  basics.log_filter = std::move(log_filter);

  const core::CapabilityGates gates = core::read_capability_gates();
  LOG_INFO(kTarget, "runtime capability gates loaded",
           {{"explicit_sessions", gates.explicit_sessions},
            {"slim_dashboard_snapshots", gates.slim_dashboard_snapshots},
            {"controller_designer_rules", gates.controller_designer_rules}});
  basics.explicit_sessions = gates.explicit_sessions;
  basics.slim_dashboard_snapshots = gates.slim_dashboard_snapshots;
  basics.controller_designer_rules = gates.controller_designer_rules;

  if (auto layout = settings::data_layout(); !layout) {
    LOG_ERROR(kTarget, "Directory creation failed (" + layout.error().text() +
                           "); running in read-only mode");
  }
  return basics;
}

settings::Settings load_settings() {
  settings::Settings config = settings::load_settings();
  // What a save would refuse cannot be used either: its default is in force instead, so that a
  // save of an unrelated field passes. The file keeps its text until the next save.
  settings::default_refused_fields(config);
  return config;
}

// The configuration folder, else a private folder of this user (never a shared one in the
// temporary folder, where others could plant files).
fs::path store_folder() {
  if (auto dir = settings::config_dir()) return *dir;
  auto dir = settings::fallback_dir();
  LOG_WARN(kTarget, "no usable home folder; keeping the program's files in a private folder",
           {{"path", dir.string()}});
  return dir;
}

fs::path crash_folder(const fs::path& base) {
  // The data folders resolve all or none: without a crash folder the stores' base holds it.
  fs::path folder = base / "crashes";
  if (auto dir = settings::crashes_dir()) folder = *dir;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

void start_health(runtime::Runtime& rt, const EngineBasics& basics, const TswLink& link,
                  const EngineEnvironment& environment) {
  (void)rt.spawn(
      health_task(basics.event_tx, current_client_rtt(link.tsw_client), environment.health_period));
}

}  // namespace engine::startup
