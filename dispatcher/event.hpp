// What the dispatcher reports on its event channel for every output it sent.
#pragma once

#include <string>

namespace dispatcher {

struct DispatcherEvent {
  // The output id of a key action, or the native target name of a native write.
  std::string output;
  double value = 0.0;

  friend bool operator==(const DispatcherEvent&, const DispatcherEvent&) = default;
};

}  // namespace dispatcher
