/*
 * Buffers the sound intents of skipped snapshots in one pending list, which keep() fills and
 * carry() drains into the next snapshot sent.
 */
#include "engine/dmi/sound_intent_carry.hpp"

#include <algorithm>

namespace engine::dmi {

namespace {
bool same_intent(const SoundIntent& a, const SoundIntent& b) {
  return a.kind == b.kind && a.timestamp_ms == b.timestamp_ms;
}
}  // namespace

void SoundIntentCarry::keep(const DmiSnapshot& skipped) {
  for (const auto& intent : skipped.sound_intents) {
    // The check sees entries added earlier in this loop, so a repeat within one snapshot is
    // dropped too.
    if (std::any_of(pending_.begin(), pending_.end(),
                    [&](const auto& p) { return same_intent(p, intent); })) {
      continue;
    }
    // A reader that cannot keep up loses the oldest sounds first.
    if (pending_.size() == kMaxPending) pending_.erase(pending_.begin());
    pending_.push_back(intent);
  }
}

std::shared_ptr<const DmiSnapshot> SoundIntentCarry::carry(
    std::shared_ptr<const DmiSnapshot> sent) {
  if (pending_.empty() || !sent) return sent;
  // The snapshot is shared and const, so the merge goes into a copy.
  auto copy = std::make_shared<DmiSnapshot>(*sent);
  // A moved-from vector has unspecified contents, hence the clear() that follows.
  std::vector<SoundIntent> intents = std::move(pending_);
  pending_.clear();
  for (const auto& intent : sent->sound_intents) {
    if (std::none_of(intents.begin(), intents.end(),
                     [&](const auto& p) { return same_intent(p, intent); })) {
      intents.push_back(intent);
    }
  }
  copy->sound_intents = std::move(intents);
  return copy;
}

}  // namespace engine::dmi
