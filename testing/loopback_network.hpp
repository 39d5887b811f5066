// A network of loopback only for a test process and everything it starts: a network namespace
// of its own whose one interface is `lo`, so that a connection to any other address fails at
// once (no route) and no packet leaves the machine. Entered as the binary starts, before any
// test makes a server or a thread; where the machine allows no new namespace (no root and no user
// namespaces), a process already in one of loopback only stays in it, and any other runs
// unguarded and says why.
#pragma once

#include <string>

namespace testing_support {

struct LoopbackNetwork {
  bool guarded = false;
  std::string why_not;  // when not guarded
};

// Enters the namespace on the first call (from the main thread, before other threads exist);
// later calls give the first call's outcome.
const LoopbackNetwork& enter_loopback_network();

}  // namespace testing_support
