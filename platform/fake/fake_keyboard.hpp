// A key injector that records every call instead of sending keys; tests script its answers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include "platform/keyboard.hpp"

namespace platform::fake {

struct PostedMessage {
  WindowHandle window = 0;
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  friend bool operator==(const PostedMessage&, const PostedMessage&) = default;
};

struct SentInput {
  std::vector<KeyInput> records;
  friend bool operator==(const SentInput&, const SentInput&) = default;
};

struct MappedKey {
  std::uint16_t vk = 0;
  friend bool operator==(const MappedKey&, const MappedKey&) = default;
};

using InjectorCall = std::variant<PostedMessage, SentInput, MappedKey>;

class FakeKeyInjector final : public KeyInjector {
 public:
  bool post_key_message(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) override;
  std::size_t send_input(std::span<const KeyInput> records) override;
  std::uint32_t map_virtual_key_to_scan(std::uint16_t vk) override;
  KeyboardBackendInfo info() const override;

  // Every call so far, in order.
  std::vector<InjectorCall> calls() const;
  std::vector<PostedMessage> posted() const;
  std::vector<SentInput> inputs() const;
  void clear();

  // Posts of this virtual key fail (they are still recorded).
  void fail_posts_of(std::uint16_t vk);
  // The scan code answered for a virtual key; 0 for keys never set.
  void set_scan_code(std::uint16_t vk, std::uint32_t scan);
  // Records inserted by send_input, at most this many (default: all).
  void limit_inserted(std::size_t n);

 private:
  mutable std::mutex mutex_;
  std::vector<InjectorCall> calls_;
  std::set<std::uint16_t> failing_;
  std::map<std::uint16_t, std::uint32_t> scans_;
  std::size_t insert_limit_ = SIZE_MAX;
};

}  // namespace platform::fake
