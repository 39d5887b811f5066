// The median that the benchmarks compare contestants by: a run the scheduler cut into stays out
// of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The median of the values (which it sorts); 0 for none.
inline double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
