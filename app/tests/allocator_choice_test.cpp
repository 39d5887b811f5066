// The program's process tells WebKit to take the system allocator while the libraries start,
// and takes the word back before the web and network processes are started.
#include "app/allocator_choice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(AllocatorChoice, SetBeforeMainAndTakenBackForTheProcessesStartedLater) {
  ASSERT_NE(std::getenv("Malloc"), nullptr) << "set while the libraries started";
  EXPECT_STREQ(std::getenv("Malloc"), "1");
  app::restore_allocator_environment();
  EXPECT_EQ(std::getenv("Malloc"), nullptr);
  app::restore_allocator_environment();
  EXPECT_EQ(std::getenv("Malloc"), nullptr);
}

}  // namespace
