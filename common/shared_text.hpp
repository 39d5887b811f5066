// SharedText: an immutable text whose copies share one buffer by a reference count. It is made
// once where a text is created (an action id when a binding set is installed, a device id) and
// then travels in events and records for the price of a count increment, so that ids longer
// than a std::string keeps inline cost no allocation per event.
//
//   common::SharedText id("CurrentDrivableActor/Throttle(Lever).InputValue");  // one allocation
//   common::SharedText copy = id;                                              // none
//   std::string_view view = copy;
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace common {

class SharedText {
 public:
  // The empty text; holds no buffer.
  SharedText() noexcept = default;
  // Copies the characters into a new buffer (none for an empty text).
  SharedText(std::string_view text);
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    if (block_ != other.block_) {
      other.retain();
      release();
      block_ = other.block_;
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const noexcept {
    return block_ ? std::string_view(chars(block_), block_->size) : std::string_view();
  }
  // Implicit, so that a shared text goes wherever a text view is taken.
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // Whether both share one buffer (two empty texts do).
  bool same_buffer(const SharedText& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const SharedText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;
  };
  static const char* chars(const Block* b) noexcept { return reinterpret_cast<const char*>(b + 1); }
  void retain() const noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Block* block_ = nullptr;
};

// A transparent hash for maps keyed by std::string, so that any text (a view, a shared text)
// finds its entry without a temporary string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

}  // namespace common

template <>
struct std::hash<common::SharedText> {
  std::size_t operator()(const common::SharedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
