// Counts the calls of global operator new made by the calling thread, so that a test or a
// benchmark can check the allocations of a steady road. It replaces the global allocation
// functions: include it in one source file of a program only.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace testing_support {
inline thread_local std::size_t t_allocations = 0;
// Out of line so that the compiler does not pair an inlined operator new with free().
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }
inline std::size_t allocations() noexcept { return t_allocations; }
}  // namespace testing_support

void* operator new(std::size_t size) {
  ++testing_support::t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { testing_support::release(p); }
void operator delete[](void* p) noexcept { testing_support::release(p); }
void operator delete(void* p, std::size_t) noexcept { testing_support::release(p); }
void operator delete[](void* p, std::size_t) noexcept { testing_support::release(p); }
