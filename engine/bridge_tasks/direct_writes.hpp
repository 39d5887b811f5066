// The direct road's writers: one per direct target, a task that writes the target's value to
// its controls and then waits for the next one. Values that come while a write is on its way
// wait in the target's slot, where a newer value takes the place of an older one, so that a
// fast axis costs one request per control per write, not one per event. A value that leaves a
// control's default or comes back to it never gives way to the next, so a quick press and
// release still reaches the game. Each writer keeps its requests' storage: once steady, a
// stream of values costs no allocation. The writers belong to the direct writer's output: once
// it has ended they drop what waits in their slots and end, and the next value of a target
// starts a writer of the output then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/shared_text.hpp"
#include "dispatcher/direct_input.hpp"
#include "dispatcher/direct_writer.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/runtime.hpp"

namespace engine::bridge_tasks {

// The value a direct write sends to one control: the action's position 0..1 (scaled about 0.5
// by a sensitivity other than 1, then clamped) within that control's own range.
float direct_output_value(float value, float sensitivity,
                          const dispatcher::DirectInputNode& target);

class DirectTargetWriters {
 public:
  // Values waiting in one target's slot, at most; a full slot replaces its newest value.
  static constexpr std::size_t kSlotDepth = 8;

  DirectTargetWriters(runtime::Runtime& rt, std::shared_ptr<dispatcher::DirectInputWriter> writer);
  // Each writer ends once it has written what waits in its slot.
  ~DirectTargetWriters();
  DirectTargetWriters(const DirectTargetWriters&) = delete;
  DirectTargetWriters& operator=(const DirectTargetWriters&) = delete;

  // Hands the action's value to the target's writer (started at the target's first value) and
  // returns at once. `nodes` is the target's entry in the direct input map, not empty.
  void write(std::string_view target, const std::vector<dispatcher::DirectInputNode>& nodes,
             float value, float sensitivity);

  // The values waiting for the target's writer, for tests.
  std::size_t waiting(std::string_view target) const;

 private:
  struct Value {
    float value = 0.0f;
    float sensitivity = 1.0f;
  };
  // What the loop and one writer share, under `mutex`.
  struct Slot {
    std::mutex mutex;
    std::vector<dispatcher::DirectInputNode> nodes;
    std::uint64_t nodes_version = 0;
    std::array<Value, kSlotDepth> values{};
    std::size_t count = 0;
  };
  struct Writer {
    std::shared_ptr<Slot> slot;
    // Rung at each value; dropping it ends the writer.
    runtime::mpsc::Sender<bool> wake;
    // The output it writes for.
    std::uint64_t output = 0;
  };

  static runtime::Task<void> run(std::shared_ptr<Slot> slot,
                                 std::shared_ptr<dispatcher::DirectInputWriter> writer,
                                 runtime::mpsc::Receiver<bool> wake, std::uint64_t output);
  // Whether `a` and `b` leave every control on the same side of its default.
  static bool same_side(const Value& a, const Value& b,
                        const std::vector<dispatcher::DirectInputNode>& nodes);

  runtime::Runtime& rt_;
  std::shared_ptr<dispatcher::DirectInputWriter> writer_;
  std::unordered_map<std::string, Writer, common::TextHash, std::equal_to<>> writers_;
};

}  // namespace engine::bridge_tasks
