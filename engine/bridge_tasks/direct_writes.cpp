#include "engine/bridge_tasks/direct_writes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace engine::bridge_tasks {
namespace {

constexpr float kSensitivityOne = 0.000001f;

bool at_rest(float value, const dispatcher::DirectInputNode& node) {
  return std::fabs(value - node.default_input_value) < dispatcher::kRestTolerance;
}

}  // namespace

float direct_output_value(float value, float sensitivity,
                          const dispatcher::DirectInputNode& target) {
  float v = value;
  if (std::fabs(sensitivity - 1.0f) >= kSensitivityOne) v = (v - 0.5f) * sensitivity + 0.5f;
  v = std::clamp(v, 0.0f, 1.0f);
  return target.minimum_input_value + v * (target.maximum_input_value - target.minimum_input_value);
}

DirectTargetWriters::DirectTargetWriters(runtime::Runtime& rt,
                                         std::shared_ptr<dispatcher::DirectInputWriter> writer)
    : rt_(rt), writer_(std::move(writer)) {}

DirectTargetWriters::~DirectTargetWriters() = default;

bool DirectTargetWriters::same_side(const Value& a, const Value& b,
                                    const std::vector<dispatcher::DirectInputNode>& nodes) {
  return std::all_of(nodes.begin(), nodes.end(), [&](const dispatcher::DirectInputNode& node) {
    return at_rest(direct_output_value(a.value, a.sensitivity, node), node) ==
           at_rest(direct_output_value(b.value, b.sensitivity, node), node);
  });
}

void DirectTargetWriters::write(std::string_view target,
                                const std::vector<dispatcher::DirectInputNode>& nodes, float value,
                                float sensitivity) {
  const std::uint64_t output = writer_->output();
  auto it = writers_.find(target);
  if (it != writers_.end() && it->second.output != output) {
    // The output has ended since: every writer of it lets go of what it holds and ends.
    std::erase_if(writers_, [&](const auto& entry) { return entry.second.output != output; });
    it = writers_.end();
  }
  if (it == writers_.end()) {
    auto slot = std::make_shared<Slot>();
    auto [wake_tx, wake_rx] = runtime::mpsc::channel<bool>(1);
    (void)rt_.spawn(run(slot, writer_, std::move(wake_rx), output));
    it = writers_.emplace(std::string(target), Writer{std::move(slot), std::move(wake_tx), output})
             .first;
  }
  Slot& slot = *it->second.slot;
  {
    std::lock_guard lock(slot.mutex);
    // Copied only when the map's entry changed; the copy keeps its storage otherwise.
    if (slot.nodes != nodes) {
      slot.nodes = nodes;
      ++slot.nodes_version;
    }
    const Value v{value, sensitivity};
    // A value on the same side of every default as the newest waiting one takes its place; a
    // full slot gives its newest place up too.
    if (slot.count > 0 &&
        (slot.count == kSlotDepth || same_side(slot.values[slot.count - 1], v, slot.nodes))) {
      slot.values[slot.count - 1] = v;
    } else {
      slot.values[slot.count++] = v;
    }
  }
  // A wake-up already waiting serves this value too.
  (void)it->second.wake.try_send(true);
}

std::size_t DirectTargetWriters::waiting(std::string_view target) const {
  auto it = writers_.find(target);
  if (it == writers_.end()) return 0;
  std::lock_guard lock(it->second.slot->mutex);
  return it->second.slot->count;
}

runtime::Task<void> DirectTargetWriters::run(std::shared_ptr<Slot> slot,
                                             std::shared_ptr<dispatcher::DirectInputWriter> writer,
                                             runtime::mpsc::Receiver<bool> wake,
                                             std::uint64_t output) {
  std::vector<dispatcher::DirectInputNode> nodes;
  std::uint64_t version = 0;
  std::vector<dispatcher::NodeRequests> requests;
  while ((co_await wake.recv()).has_value()) {
    for (;;) {
      Value next;
      {
        std::lock_guard lock(slot->mutex);
        if (slot->count == 0) break;
        next = slot->values[0];
        std::move(slot->values.begin() + 1,
                  slot->values.begin() + static_cast<std::ptrdiff_t>(slot->count),
                  slot->values.begin());
        --slot->count;
        if (version != slot->nodes_version) {
          nodes = slot->nodes;
          version = slot->nodes_version;
        }
      }
      if (requests.size() < nodes.size()) requests.resize(nodes.size());
      // Each control gets the value in its own range, one after another.
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        co_await writer->apply_value(nodes[i],
                                     direct_output_value(next.value, next.sensitivity, nodes[i]),
                                     requests[i], output);
      }
    }
    // Its output has ended: what it held is gone, and a writer of the next takes its place.
    if (!writer->writes_for(output)) co_return;
  }
}

}  // namespace engine::bridge_tasks
