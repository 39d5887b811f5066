// What a paired device holds without an event stream open (a key left down, its device-monitor
// views) is given back when it goes quiet, when it is kicked and when the server stops.
#include <atomic>
#include <functional>

#include "companion/commands/invoke.hpp"
#include "companion/tests/server_fixture.hpp"

namespace companion {
namespace {

using namespace test_support;

TEST_F(CompanionServer, WhatAStreamlessDeviceHoldsGoesWhenItIsQuietKickedOrTheServerStops) {
  start();
  engine::Engine desktop(bus_);
  desktop.device_monitor.device_monitor_streaming = streaming_;
  ctx_->invoker = [&desktop](CompanionServerContext ctx, std::string device, std::string cmd,
                             json args) {
    return commands::invoke(kStreamingRoutes, std::move(cmd), std::move(args), desktop,
                            {std::move(ctx), std::move(device)});
  };
  struct Case {
    const char* device;
    std::chrono::milliseconds idle;
    std::function<void(const std::string&)> let_go;
  };
  const Case cases[] = {
      // Long enough that the streaming view is seen before the phone counts as quiet.
      {"quiet-phone", 2s, [](const std::string&) {}},
      {"kicked-phone", 1h, [&](const std::string& id) { ASSERT_TRUE(kick_client(ctx_, id)); }},
      {"phone-of-a-stopped-server", 1h, [&](const std::string&) { run(stop_server(ctx_)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    trust(c.device);
    ctx_->hold_idle_timeout = c.idle;
    // Held before the request that starts the watch, so that a quiet phone's release covers it.
    std::atomic<int> released{0};
    ctx_->held_outputs.hold(c.device, "horn", [&released] { ++released; });
    const std::string body =
        json{{"cmd", "set_device_monitor_streaming"}, {"args", {{"enabled", true}}}}.dump();
    const auto answer = exchange(request(
        "POST", "/invoke?t=" + token(),
        {{"x-kestrelink-device-id", c.device}, {"x-kestrelink-device-secret", kSecret}}, body));
    ASSERT_EQ(body_of(answer), R"({"ok":null})") << answer;
    ASSERT_EQ(streaming_->load(), 1u);

    c.let_go(c.device);
    EXPECT_TRUE(eventually([&] { return released == 1 && streaming_->load() == 0; }))
        << released << " " << streaming_->load();
    EXPECT_EQ(ctx_->held_outputs.count(c.device), 0u);
  }
}

}  // namespace
}  // namespace companion
