/*
 * Puts count, size and characters into one allocation, which the last owner frees.
 */
#include "common/shared_text.hpp"

#include <cstring>
#include <new>
#include <ostream>

namespace common {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Block) + text.size());
  block_ = ::new (memory) Block{{1}, text.size()};
  std::memcpy(reinterpret_cast<char*>(block_ + 1), text.data(), text.size());
}

void SharedText::release() noexcept {
  if (!block_) return;
  // fetch_sub returns the count before the decrement, so 1 marks the last owner; acq_rel orders
  // the other owners' earlier accesses before the delete.
  if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace common
