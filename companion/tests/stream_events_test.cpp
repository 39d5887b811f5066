// What a phone's event stream carries from the moment it is opened.
#include "companion/tests/server_fixture.hpp"

namespace companion {
namespace {

using namespace test_support;

// An event published while the stream still writes its opening frames reaches the phone: the
// stream listens from the start, not only once the opening frames are out.
TEST_F(CompanionServer, AnEventDuringTheOpeningFramesReachesThePhone) {
  start();
  trust("phone");
  auto& slot = ctx_->engine.companion_ui_state;
  ASSERT_TRUE(slot);
  // The interface state is the last opening frame; holding its lock holds the stream there.
  auto held = slot->lock.try_write();
  ASSERT_TRUE(held);
  Client stream(port());
  stream.send(request("GET", events_target("phone")));
  ASSERT_TRUE(stream.read_until("\"type\":\"connection\""));
  ASSERT_TRUE(eventually([&] { return slot->lock.queued() == 1; }));
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "while", "opening", std::nullopt, {}, {}});
  held.reset();
  EXPECT_TRUE(stream.read_until("opening"));
}

// A crowd of phones connecting at once: each stream gets one status per coalescing interval, the
// latest, not one for every phone that joined, and every phone still comes to see the whole
// crowd.
TEST_F(CompanionServer, ACrowdOfPhonesGetsAStatusPerIntervalNotPerPhone) {
  ctx_->status_coalesce_interval = 1s;
  start();
  constexpr int kPhones = 40;
  for (int i = 0; i < kPhones; ++i) trust("p" + std::to_string(i));
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Client>> phones;
  for (int i = 0; i < kPhones; ++i) {
    // From several addresses, each within its share of the pool while the heads come in.
    phones.push_back(std::make_unique<Client>(
        port(), asio::ip::address_v4(0x7F000001u + static_cast<unsigned>(i % 8))));
    phones.back()->send(request("GET", events_target("p" + std::to_string(i))));
  }
  const auto statuses = [](const Client& phone) {
    std::vector<json> out;
    for (auto& frame : frames_of(phone.text(), "engine_event")) {
      if (frame.value("type", "") == "companion_display_status_changed") out.push_back(frame);
    }
    return out;
  };
  for (auto& phone : phones) {
    ASSERT_TRUE(phone->read_until_seen(
        [&] {
          const auto seen = statuses(*phone);
          return !seen.empty() && seen.back().at("clients").size() == std::size_t{kPhones};
        },
        30s))
        << "a phone never saw the whole crowd";
  }
  // Everything published so far comes before a last event on every stream.
  (void)bus_.send(engine::core::events::Notification{
      engine::core::NotificationKind::Info, "end", "of the crowd", std::nullopt, {}, {}});
  for (auto& phone : phones) ASSERT_TRUE(phone->read_until("of the crowd", 30s));
  const auto elapsed = std::chrono::steady_clock::now() - began;
  std::size_t frames = 0;
  for (const auto& phone : phones) frames += statuses(*phone).size();
  const auto intervals = static_cast<std::size_t>(elapsed / ctx_->status_coalesce_interval);
  EXPECT_LE(frames, kPhones * (intervals + 2))
      << frames << " status frames in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

}  // namespace
}  // namespace companion
