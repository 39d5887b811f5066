/*
 * Answers key injection calls from scripted settings and logs them. Posting, sending and scan
 * lookups each append an entry to calls_ before working out the answer, so a refused or shortened
 * call is logged too. posted() and inputs() pick their type out of that one log, keeping call
 * order. A single mutex guards log and settings, and readers get copies.
 */
#include "platform/fake/fake_keyboard.hpp"

#include <algorithm>

namespace platform::fake {

bool FakeKeyInjector::post_key_message(WindowHandle window, std::uint32_t message,
                                       std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(PostedMessage{window, message, wparam, lparam});
  // Key-down and key-up fail alike, since the message is not looked at. Only the low 16 bits of
  // wparam count: 0x10041 matches a failing 0x41.
  return !failing_.contains(static_cast<std::uint16_t>(wparam));
}

std::size_t FakeKeyInjector::send_input(std::span<const KeyInput> records) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(SentInput{{records.begin(), records.end()}});
  // With a limit of 2, three records give 2, yet the log holds all three.
  return std::min(records.size(), insert_limit_);
}

std::uint32_t FakeKeyInjector::map_virtual_key_to_scan(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back(MappedKey{vk});
  auto it = scans_.find(vk);
  return it == scans_.end() ? 0 : it->second;
}

KeyboardBackendInfo FakeKeyInjector::info() const {
  return {"fake", "fake_post_message", "fake_send_input"};
}

std::vector<InjectorCall> FakeKeyInjector::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<PostedMessage> FakeKeyInjector::posted() const {
  std::lock_guard lock(mutex_);
  std::vector<PostedMessage> out;
  for (const auto& c : calls_) {
    if (const auto* p = std::get_if<PostedMessage>(&c)) out.push_back(*p);
  }
  return out;
}

std::vector<SentInput> FakeKeyInjector::inputs() const {
  std::lock_guard lock(mutex_);
  std::vector<SentInput> out;
  for (const auto& c : calls_) {
    if (const auto* s = std::get_if<SentInput>(&c)) out.push_back(*s);
  }
  return out;
}

void FakeKeyInjector::clear() {
  std::lock_guard lock(mutex_);
  // Scripted failures, scan codes and the insert limit stay in force.
  calls_.clear();
}

void FakeKeyInjector::fail_posts_of(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  failing_.insert(vk);
}

void FakeKeyInjector::set_scan_code(std::uint16_t vk, std::uint32_t scan) {
  std::lock_guard lock(mutex_);
  scans_[vk] = scan;
}

void FakeKeyInjector::limit_inserted(std::size_t n) {
  std::lock_guard lock(mutex_);
  insert_limit_ = n;
}

}  // namespace platform::fake
