/*
 * Builds DMI snapshots from dashboard snapshots, with derivations and resets taking turns on one
 * tracker's mutex. A missing dashboard gives null, and a missing tracker falls back to a plain
 * build.
 */
#include "engine/dmi/runtime_slot.hpp"

namespace engine::dmi {

runtime::Task<std::shared_ptr<const dmi::DmiSnapshot>> derive_locked(
    TrackerSlot tracker, std::shared_ptr<const dmi::DmiMetadataSet> metadata,
    std::shared_ptr<const dashboard_feed::DashboardSnapshot> dashboard) {
  if (!dashboard) co_return nullptr;
  if (!tracker) {
    co_return std::make_shared<const dmi::DmiSnapshot>(
        build_dmi_snapshot(*dashboard, metadata.get()));
  }
  dmi::DmiSnapshot built;
  {
    // The inner scope ends the lock before the result is moved into its shared pointer.
    auto guard = co_await tracker->mutex.lock();
    built = derive_dmi_runtime_events(tracker->value, *dashboard, metadata.get());
  }
  co_return std::make_shared<const dmi::DmiSnapshot>(std::move(built));
}

runtime::Task<void> reset_tracker(TrackerSlot tracker) {
  if (!tracker) co_return;
  auto guard = co_await tracker->mutex.lock();
  tracker->value = DmiRuntimeTracker{};
}

}  // namespace engine::dmi
