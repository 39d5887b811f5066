#include "engine/core/live_weather_status.hpp"
#include "engine/dashboard_feed/dashboard_values.hpp"
#include "engine/dashboard_feed/feed_state.hpp"
#include "engine/dashboard_feed/spawn.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/dmi/runtime_slot.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/startup/builders.hpp"

namespace engine::startup {

runtime::Task<Telemetry> telemetry(const Stores& stores) {
  Telemetry telemetry;
  // The status carries `enabled` as read now, the state disabled.
  telemetry.live_weather = core::make_async_lock<core::LiveWeatherStatus>();
  {
    auto guard = co_await stores.settings->lock.read();
    telemetry.live_weather->value.enabled = stores.settings->value.live_weather.enabled;
  }
  telemetry.weather_poller_state = std::make_shared<live_weather::WeatherPollerState>();
  telemetry.dashboard_values = core::make_async_lock<dashboard_feed::DashboardValues>();

  // The built-in metadata is read-only from here on; a fault in it never stops start-up.
  auto metadata = std::make_shared<const dmi::DmiMetadataSet>(
      dmi::load_dmi_metadata(dmi::bundled_dmi_metadata_text()));
  auto tracker = core::make_async_mutex<dmi::DmiRuntimeTracker>();
  telemetry.dmi_metadata = metadata;
  telemetry.dmi_runtime = tracker;

  // Each feed tick derives its DMI snapshot under the one tracker.
  auto feed = std::make_shared<dashboard_feed::DashboardFeedShared>();
  feed->dmi_step.build = [tracker,
                          metadata](std::shared_ptr<const dashboard_feed::DashboardSnapshot> d) {
    return dmi::derive_locked(tracker, metadata, std::move(d));
  };
  feed->dmi_step.slim = [](const core::DmiSnapshot& d) {
    return std::make_shared<const core::DmiSnapshot>(dmi::slim_dmi_snapshot(d));
  };
  telemetry.dashboard_feed = feed;
  co_return telemetry;
}

}  // namespace engine::startup
