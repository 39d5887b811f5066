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

// Every form of the allocation functions is replaced, so that each allocation and its release
// meet in one pair (a sanitizer checks that they match).
namespace testing_support {
inline void* counted(std::size_t size, std::size_t align) noexcept {
  ++t_allocations;
  if (size == 0) size = 1;
  if (align <= alignof(std::max_align_t)) return std::malloc(size);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
inline void* counted_or_throw(std::size_t size, std::size_t align) {
  if (void* p = counted(size, align)) return p;
  throw std::bad_alloc();
}
}  // namespace testing_support

void* operator new(std::size_t size) { return testing_support::counted_or_throw(size, 0); }
void* operator new[](std::size_t size) { return testing_support::counted_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return testing_support::counted_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return testing_support::counted_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testing_support::counted(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testing_support::counted(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return testing_support::counted(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return testing_support::counted(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { testing_support::release(p); }
void operator delete[](void* p) noexcept { testing_support::release(p); }
void operator delete(void* p, std::size_t) noexcept { testing_support::release(p); }
void operator delete[](void* p, std::size_t) noexcept { testing_support::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { testing_support::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { testing_support::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  testing_support::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  testing_support::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { testing_support::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testing_support::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  testing_support::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  testing_support::release(p);
}
