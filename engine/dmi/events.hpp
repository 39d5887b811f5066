// The DMI runtime event stage: builds each DMI snapshot and compares it with what the one
// tracker of the engine remembers, raising DMI messages into a bounded queue and sound intents
// into the snapshot. The interface acknowledges messages and adds its own into the same queue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/dashboard_feed/snapshot.hpp"
#include "engine/dmi/builder.hpp"
#include "engine/dmi/metadata.hpp"
#include "engine/dmi/route_memory.hpp"
#include "engine/dmi/snapshot.hpp"
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

inline constexpr std::size_t kMessageQueueLimit = 30;

enum class MotionDirection : std::uint8_t { Forward, Backward, Standing };

struct DoorMemory {
  dashboard_feed::DoorSide side = dashboard_feed::DoorSide::Left;
  bool open = false;
};

// Everything the stage remembers across snapshots. Fresh at engine start and whenever the
// Train Sim World side of a game session starts or resets.
struct DmiRuntimeTracker {
  std::deque<dmi::DmiMessage> messages;  // oldest first
  std::unordered_set<std::string> queued_ids;
  // The oldest queued message that asks for acknowledgement; never one gone from the queue.
  std::optional<std::string> awaiting_ack_id;
  std::optional<FreshnessState> last_freshness;
  std::optional<SupervisionState> last_supervision;
  MotionDirection direction = MotionDirection::Standing;
  std::uint64_t direction_since_ms = 0;
  std::optional<std::string> last_aspect;
  std::optional<std::uint64_t> aspect_missing_since_ms;
  std::optional<AspectClass> last_signal_class;
  std::optional<AspectClass> pass_class;
  double pass_last_distance_m = 0.0;
  double pass_min_distance_m = 0.0;
  std::uint8_t pass_approach_count = 0;
  std::optional<std::int64_t> last_limit_tenths;
  bool notch_valid = false;
  std::int32_t last_notch = 0;
  bool wheel_slip = false;
  std::unordered_map<std::string, DoorMemory> doors;
  RouteMonitorMemory route_memory;
};

dmi::DmiSnapshot derive_dmi_runtime_events(DmiRuntimeTracker& tracker,
                                           const dashboard_feed::DashboardSnapshot& snapshot,
                                           const dmi::DmiMetadataSet* metadata);

void push_runtime_message(DmiRuntimeTracker& tracker, std::string_view id,
                          dmi::MessageSeverity severity, std::string text,
                          std::uint64_t timestamp_ms, bool ack_required);
void push_app_message(DmiRuntimeTracker& tracker, std::string_view id,
                      dmi::MessageSeverity severity, std::string text, std::uint64_t timestamp_ms,
                      std::string source_detail);
bool acknowledge_message(DmiRuntimeTracker& tracker, std::string_view id);
// On a normalised (lower-case) aspect text; the word tables of signal_aspect_from_words.
AspectClass classify_signal_word(std::string_view text);
std::string_view side_display(dashboard_feed::DoorSide side);

}  // namespace engine::dmi
