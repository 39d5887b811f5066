// What a companion stream sends of the DMI picture: the trimmed full snapshot once, then the
// compact DMI payload, the planning frames (full when the planning's shape changed, else the
// compact update) and the context frame, each built from the latest stored DMI snapshot.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/dmi/snapshot.hpp"

namespace companion {

using engine::dmi::DmiSnapshot;

inline constexpr double kPlanningBehindLimitM = -1000.0;
inline constexpr std::size_t kPlanningListCap = 320;

// Removes "endpoint", "observed_at_ms", "age_ms" and "formula" from every object at any depth.
void strip_volatile_keys(nlohmann::json& value);
// Drops route monitor items and track profile entries more than 1000 m behind the train, then
// keeps at most the first 320 of each list.
void trim_planning_lists(engine::dmi::DmiPlanning& planning);
// Changes exactly when the planning's shape changes (ids, kinds, revision, scales, counts).
std::string planning_shape_signature(const engine::dmi::DmiPlanning& planning);
// Changes exactly when the identity (without position), facts, weather or diagnostics change.
std::string dmi_context_signature(const DmiSnapshot& snapshot);

// The data of "companion_dmi_delta".
nlohmann::json build_companion_dmi_payload(const DmiSnapshot& snapshot);
// The data of "companion_dmi_planning_delta", from a trimmed planning part.
nlohmann::json build_dmi_planning_payload(const DmiSnapshot& snapshot,
                                          const engine::dmi::DmiPlanning& trimmed);
// The data of "companion_dmi_planning_full", from a trimmed planning part.
nlohmann::json build_dmi_planning_full(const DmiSnapshot& snapshot,
                                       const engine::dmi::DmiPlanning& trimmed);
// The data of "companion_dmi_context_delta".
nlohmann::json build_dmi_context_payload(const DmiSnapshot& snapshot);

// The frames of one stored snapshot as every stream sends them, each built at most once however
// many streams ask: the whole frame text, "event: NAME\ndata: JSON\n\n". A frame whose JSON cannot
// be written is empty. Safe to share between threads.
class DmiFrameSet {
 public:
  explicit DmiFrameSet(std::shared_ptr<const DmiSnapshot> snapshot);

  const std::shared_ptr<const DmiSnapshot>& snapshot() const { return snapshot_; }
  std::uint64_t sequence() const { return snapshot_->sequence; }

  // "companion_dmi_delta" with the snapshot's own sound intents.
  const std::string& dmi_frame() const;
  // The same frame with `intents` in place of the snapshot's sound intents: the only part of it
  // that differs from one stream to the next.
  std::string dmi_frame_with_sounds(const std::vector<engine::dmi::SoundIntent>& intents) const;
  // Of the trimmed planning part.
  const std::string& planning_signature() const;
  const std::string& planning_delta_frame() const;
  const std::string& planning_full_frame() const;
  const std::string& context_signature() const;
  const std::string& context_frame() const;

 private:
  // The slim payload's text around its sound intents: "{...," before and ",...}" after.
  struct Slim {
    std::string before;
    std::string after;
    std::string frame;
  };
  const Slim& slim() const;
  const engine::dmi::DmiPlanning& trimmed() const;

  std::shared_ptr<const DmiSnapshot> snapshot_;
  mutable std::mutex mu_;
  mutable std::optional<Slim> slim_;
  mutable std::optional<engine::dmi::DmiPlanning> trimmed_;
  mutable std::optional<std::string> planning_signature_;
  mutable std::optional<std::string> planning_delta_;
  mutable std::optional<std::string> planning_full_;
  mutable std::optional<std::string> context_signature_;
  mutable std::optional<std::string> context_frame_;
};

}  // namespace companion
