// The simulator links that the dispatcher writes to natively, as the dispatcher sees them. The
// Train Simulator Classic connector and the Run 8 sender implement these; both are single
// synchronous calls (a plug-in library call, a datagram send) and report errors as their text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace dispatcher {

class TscConnector {
 public:
  virtual ~TscConnector() = default;
  // Resolves the control by name, clamps the value to 0..1 and scales it into its range.
  virtual common::Result<void, std::string> write_control(std::string_view name, double value) = 0;
  // The controller names of the RailDriver plug-in library.
  virtual common::Result<std::vector<std::string>, std::string> controller_list() = 0;
};

class Run8Sender {
 public:
  virtual ~Run8Sender() = default;
  // Maps the 0..1 value to the control's byte and sends it.
  virtual common::Result<void, std::string> send_control(std::string_view name, double value) = 0;
};

}  // namespace dispatcher
