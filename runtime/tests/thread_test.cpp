/*
 * Checks how thread names are cut for the operating system and that a spawned thread sees its full
 * name while pthread reports the short one.
 */
#include "runtime/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace {

TEST(ThreadName, OsNameIsCutTo15BytesWithoutSplittingACharacter) {
  struct Case {
    std::string full, os;
  };
  const Case cases[] = {
      {"sdl-input", "sdl-input"},
      {"tsw-window-tracker", "tsw-window-trac"},
      {"raildriver-input", "raildriver-inpu"},
      // "ü" is two bytes: at offsets 13 and 14 it fits, at 14 and 15 it goes whole.
      {"library-watchüber", "library-watchü"},
      {"library-watcheür", "library-watche"},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::os_thread_name(c.full), c.os) << c.full;
}

TEST(ThreadName, SpawnedThreadCarriesBothNames) {
  std::string full, os;
  // The lambda writes to locals of the test by reference, so they may be read only after the join
  // below.
  auto t = runtime::spawn_thread("raildriver-input", [&] {
    full = runtime::current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(full, "raildriver-input");
  EXPECT_EQ(os, "raildriver-inpu");
  // The name is kept per thread, so the test's own thread stays unnamed.
  EXPECT_EQ(runtime::current_thread_name(), "");
}

}  // namespace
