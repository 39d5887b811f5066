// The install tickets of the direct input map. Every rebuild takes a ticket when it starts, and
// so does every emptying of the map when a Train Sim World run starts or stops; a map is
// installed only when no later ticket has installed one, so a rebuild still running from an
// earlier run never puts its map back.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine::bridge_tasks {

struct MapGenerations {
  std::atomic<std::uint64_t> started{0};
  std::uint64_t installed = 0;  // under the direct input map's write lock
};

}  // namespace engine::bridge_tasks
