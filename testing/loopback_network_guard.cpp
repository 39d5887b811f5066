// Linked into a test binary, puts every test of it in a network of loopback only.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/loopback_network.hpp"

namespace {

class LoopbackNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto& network = testing_support::enter_loopback_network();
    if (!network.guarded)
      std::fprintf(stderr,
                   "[ WARNING  ] these tests run unguarded: nothing stops them reaching past "
                   "loopback (%s)\n",
                   network.why_not.c_str());
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopbackNetworkEnvironment);

}  // namespace
