// A network of loopback only for a test process and everything it starts: a network namespace
// of its own whose one interface is `lo`, so that a connection to any other address fails at
// once (no route) and no packet leaves the machine. Entered as the binary starts, before any
// test makes a server or a thread; where the machine allows no new namespace (no root and no user
// namespaces), a process already in one of loopback only stays in it, and any other runs
// unguarded and says why.
//
// Without the right to make a network namespace, the process takes a user namespace of its own
// for it and then gives up every capability that namespace gave it, so that what a test may do
// (to the user's own files, say) is what the program may do as the same user.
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

// Enters a new network of loopback only at every call, as the first call above does: for a
// process of one thread (a child just forked) that needs a network of its own.
LoopbackNetwork enter_new_loopback_network();

// The road of a process without the right to make a network namespace, taken also by one that
// has it: a user namespace of its own (this user and group kept inside) holding a network of
// loopback only, and no capability left. Only in a process of one thread.
LoopbackNetwork enter_loopback_network_in_user_namespace();

}  // namespace testing_support
