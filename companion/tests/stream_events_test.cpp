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
  (void)bus_.send(engine::core::events::Notification{engine::core::NotificationKind::Info, "while",
                                                     "opening", std::nullopt});
  held.reset();
  EXPECT_TRUE(stream.read_until("opening"));
}

}  // namespace
}  // namespace companion
