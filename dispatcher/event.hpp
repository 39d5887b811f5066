// What the dispatcher reports on its event channel for every output it sent.
#pragma once

#include "common/shared_text.hpp"

namespace dispatcher {

struct DispatcherEvent {
  // The output id of a key action, or the native target name of a native write; shared with the
  // action it came from, so that reporting it copies no text.
  common::SharedText output;
  double value = 0.0;

  friend bool operator==(const DispatcherEvent&, const DispatcherEvent&) = default;
};

}  // namespace dispatcher
