// The last value of each dashboard control, by control name: written by the tick loop, emptied
// when a simulator session starts, read by the dashboard and DMI snapshots.
#pragma once

#include <map>
#include <string>

namespace engine::dashboard_feed {

struct DashboardValues {
  std::map<std::string, double> values;
};

}  // namespace engine::dashboard_feed
