// Sound intents are one-shot and ride the one DMI snapshot of the tick that raised them. A reader
// that sends only some snapshots (the desktop forwarder, a paced companion stream) keeps the
// intents of those it skips and hands them to the next snapshot it sends, so no sound is lost.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

class SoundIntentCarry {
 public:
  static constexpr std::size_t kMaxPending = 64;

  // Keeps the intents of a snapshot that is not sent; intents already kept (same kind and
  // time) are not kept twice.
  void keep(const DmiSnapshot& skipped);
  // The snapshot to send: `sent` itself when nothing waits, else a copy with the kept intents
  // first. Afterwards nothing waits.
  std::shared_ptr<const DmiSnapshot> carry(std::shared_ptr<const DmiSnapshot> sent);
  bool empty() const { return pending_.empty(); }

 private:
  std::vector<SoundIntent> pending_;
};

}  // namespace engine::dmi
