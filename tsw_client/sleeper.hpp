// The link's waits take the runtime's sleepers, so that tests move time by hand.
#pragma once

#include "runtime/sleeper.hpp"

namespace tsw_client {

using runtime::ManualSleeper;
using runtime::Sleeper;
using runtime::SteadySleeper;

}  // namespace tsw_client
