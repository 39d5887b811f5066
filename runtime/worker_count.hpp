// How many workers the runtime starts when its creator leaves the count to it.
#pragma once

#include <cstddef>

namespace runtime {

// The hardware's thread count, at least 2 and at most 4.
std::size_t default_worker_count(std::size_t hardware_threads);

}  // namespace runtime
