// The simulator links that the dispatcher writes to natively, as the dispatcher sees them. The
// Train Simulator Classic client and the Run 8 sender stand behind these (tsc_connector,
// run8_link); both are single synchronous calls (a plug-in library call, a datagram send) and
// report errors as their text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "run8_client/sender.hpp"
#include "tsc_client/lib.hpp"

namespace dispatcher {

// A simulator that the dispatcher writes controls to by name.
class SimulatorLink {
 public:
  virtual ~SimulatorLink() = default;
  // Writes the 0..1 value to the named control, in the simulator's own scale.
  virtual common::Result<void, std::string> write_control(std::string_view name, double value) = 0;
};

// Train Simulator Classic: resolves the control by name, clamps the value to 0..1 and scales it
// into its range; it also lists its controls.
class TscConnector : public SimulatorLink {
 public:
  // The controllers of the RailDriver plug-in library, read afresh: index, name, range and
  // current value.
  virtual common::Result<std::vector<tsc_client::TscController>, std::string> controller_list() = 0;
};

// The links over the real clients; the handle or sender is shared with its other holders.
std::shared_ptr<TscConnector> tsc_connector(tsc_client::TscClient client);
std::shared_ptr<SimulatorLink> run8_link(std::shared_ptr<const run8_client::Run8Sender> sender);

}  // namespace dispatcher
