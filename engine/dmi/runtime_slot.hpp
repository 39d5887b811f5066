// The engine's one DMI runtime tracker behind its asynchronous mutex, and the derivation that
// every path building a DMI snapshot runs under it.
#pragma once

#include <memory>

#include "engine/core/shared.hpp"
#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/events.hpp"
#include "runtime/runtime.hpp"

namespace engine::dmi {

using TrackerSlot = core::AsyncMutex<DmiRuntimeTracker>;

// Locks the tracker for the one derivation and releases it before returning.
runtime::Task<std::shared_ptr<const dmi::DmiSnapshot>> derive_locked(
    TrackerSlot tracker, std::shared_ptr<const dmi::DmiMetadataSet> metadata,
    std::shared_ptr<const dashboard_feed::DashboardSnapshot> dashboard);

// Forgets everything the tracker remembers.
runtime::Task<void> reset_tracker(TrackerSlot tracker);

}  // namespace engine::dmi
