// The program's process tells WebKit to take the system allocator while the libraries start,
// and takes the word back before the web and network processes are started; the system
// allocator keeps to a few arenas however many threads allocate.
#include "app/allocator_choice.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(AllocatorChoice, SetBeforeMainAndTakenBackForTheProcessesStartedLater) {
  ASSERT_NE(std::getenv("Malloc"), nullptr) << "set while the libraries started";
  EXPECT_STREQ(std::getenv("Malloc"), "1");
  app::restore_allocator_environment();
  EXPECT_EQ(std::getenv("Malloc"), nullptr);
  app::restore_allocator_environment();
  EXPECT_EQ(std::getenv("Malloc"), nullptr);
}

// The heaps malloc_info reports: the main arena and each one made for threads.
int arenas_in_use() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr || ::malloc_info(0, out) != 0) return -1;
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int n = 0;
  for (auto at = info.find("<heap nr="); at != std::string::npos;
       at = info.find("<heap nr=", at + 1))
    ++n;
  return n;
}

TEST(AllocatorChoice, ThreadsAllocatingAtOnceShareAFewArenas) {
  // All alive and allocating together, so that each would be given an arena of its own.
  constexpr int kThreads = 16;
  std::barrier all_allocated(kThreads + 1);
  std::barrier done(kThreads + 1);
  std::vector<void*> blocks(kThreads);  // kept past the threads, so no allocation is elided
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(4096);
      all_allocated.arrive_and_wait();
      done.arrive_and_wait();
    });
  }
  all_allocated.arrive_and_wait();
  const int arenas = arenas_in_use();
  done.arrive_and_wait();
  threads.clear();
  for (void* block : blocks) std::free(block);
  EXPECT_GE(arenas, 1);
  EXPECT_LE(arenas, 2);
}

}  // namespace
