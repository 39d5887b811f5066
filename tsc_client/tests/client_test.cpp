#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "testing/fake_tsc_plugin/fake_plugin.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "tsc_client/lib.hpp"
#include "tsc_client/poller.hpp"

namespace tsc_client {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::FakePlugin;

class TscClientTest : public ::testing::Test {
 protected:
  TscClient connected() {
    auto client = connect(FakePlugin::path());
    EXPECT_TRUE(client) << client.error().message();
    return std::move(*client);
  }

  FakePlugin plugin;
};

TEST_F(TscClientTest, TheOverrideLoadsTheLibraryWhichIsConnectedAndListed) {
  plugin.set_controller_list("Regulator::  ::Reverser::TrainBrakeControl");
  plugin.set_value(0, 0, 0.25f);
  plugin.set_value(1, 1, -1.0f);
  plugin.set_value(1, 2, 1.0f);
  testing_support::LogCapture logs;
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", FakePlugin::path(), 1);
  auto client = connect(std::nullopt);
  ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
  ASSERT_TRUE(client) << client.error().message();

  const auto calls = plugin.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SetRailSimConnected(1)");
  EXPECT_EQ(calls[1], "SetRailDriverConnected(1)");
  EXPECT_EQ(calls[2], "GetControllerList()");
  EXPECT_EQ(calls.size(), 3u + 3 * 3);
  ASSERT_TRUE(logs.contains("TSC RailDriver DLL connected"));
  EXPECT_EQ(logs.records().back().field("control_count"), "3");
  EXPECT_EQ(logs.records().back().target, "tsc_client");

  auto list = client->controller_list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (TscController{0, "Regulator", 0.0f, 0.0f, 0.25f}));
  EXPECT_EQ((*list)[1], (TscController{1, "Reverser", -1.0f, 1.0f, 0.0f}));
  EXPECT_EQ((*list)[2].index, 2);
}

TEST_F(TscClientTest, WritesByNameScaledIntoTheRange) {
  plugin.set_controller_list("Brake::Regulator::TrainBrakeControl");
  for (int id : {0, 1, 2}) plugin.set_value(id, 2, 1.0f);
  plugin.set_value(2, 1, -1.0f);
  TscClient client = connected();
  plugin.clear_calls();
  ASSERT_TRUE(client.set_control("Train Brake", 0.5));
  ASSERT_TRUE(client.set_control("Throttle", 1.7));
  EXPECT_THAT(plugin.calls(), ElementsAre("SetRailDriverConnected(1)", "SetControllerValue(2,0)",
                                          "SetRailDriverConnected(1)", "SetControllerValue(1,1)"));
  auto missing = client.set_control("Sander", 1.0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "TSC control not found: Sander (available: Brake, Regulator, TrainBrakeControl)");
}

TEST_F(TscClientTest, AnEmptyListIsReadAgainByTheFirstWrite) {
  testing_support::LogCapture logs;
  TscClient client = connected();
  EXPECT_EQ(logs.records().back().field("control_count"), "0");
  auto none = client.set_control("Horn", 1.0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "TSC control not found: Horn (available: )");
  plugin.set_controller_list("Horn");
  plugin.clear_calls();
  ASSERT_TRUE(client.set_control("horn", 1.0));
  EXPECT_THAT(plugin.calls(), Contains("GetControllerList()"));
}

TEST_F(TscClientTest, TextsAndTelemetry) {
  plugin.set_loco_name(
      "Class \xff"
      "66\xe2\x82");
  TscClient client = connected();
  EXPECT_EQ(client.loco_name().value(),
            "Class \xEF\xBF\xBD"
            "66\xEF\xBF\xBD");
  plugin.set_loco_name(nullptr);
  EXPECT_EQ(client.loco_name().value(), "");

  for (int id = 400; id <= 408; ++id) plugin.set_value(id, 0, static_cast<float>(id));
  plugin.set_value(403, 0, 0.5f);
  plugin.clear_calls();
  auto t = client.read_telemetry();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->latitude, 400.0f);
  EXPECT_EQ(t->time_seconds, 408.0f);
  EXPECT_FALSE(t->tunnel);
  const auto calls = plugin.calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls.front(), "SetRailDriverConnected(1)");
  EXPECT_EQ(calls.back(), "GetControllerValue(408,0)");
  plugin.set_value(403, 0, 0.51f);
  EXPECT_TRUE(client.read_telemetry()->tunnel);
  plugin.set_value(403, 0, std::nanf(""));
  EXPECT_FALSE(client.read_telemetry()->tunnel);
}

TEST_F(TscClientTest, TheLastHandleDisconnectsUnlessPoisoned) {
  {
    TscClient client = connected();
    TscClient clone = client;
    plugin.clear_calls();
    { TscClient gone = std::move(clone); }
    EXPECT_THAT(plugin.calls(), IsEmpty());
  }
  EXPECT_THAT(plugin.calls(), ElementsAre("SetRailDriverConnected(0)", "SetRailSimConnected(0)"));

  TscClient client = connected();
  client.poison_for_test();
  plugin.clear_calls();
  for (auto error : {client.loco_changed().error(), client.controller_list().error(),
                     client.set_control("x", 1).error()}) {
    EXPECT_EQ(error.message(), "TSC client lock poisoned");
  }
  { TscClient last = std::move(client); }
  EXPECT_THAT(plugin.calls(), IsEmpty());
}

TEST(TscConnect, FailuresNameWhatFailed) {
  auto partial = connect(FakePlugin::partial_path());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind, TscErrorKind::MissingExport);
  EXPECT_THAT(partial.error().message(),
              ::testing::StartsWith("missing raildriver.dll export GetRailSimLocoChanged: "));

  testing_support::TempDir dir;
  const auto not_a_library = dir.path() / "RailDriver64.dll";
  std::ofstream(not_a_library) << "MZ";
  ::setenv("KESTRELINK_TSC_RAILDRIVER_DLL", not_a_library.c_str(), 1);
  auto bad = connect(std::nullopt);
  ::unsetenv("KESTRELINK_TSC_RAILDRIVER_DLL");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TscErrorKind::Load);
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("failed to load raildriver.dll at " +
                                                           not_a_library.string() + ": "));
}

TEST_F(TscClientTest, ThePollerSendsLocoChangesBeforeTelemetry) {
  plugin.set_controller_list("Regulator");
  plugin.set_loco_name("Class 66");
  TscClient client = connected();
  auto rt = runtime::Runtime::create(2).value();
  plugin.set_loco_changed(1);
  auto [events, rx, task] = poller::spawn_poller(*rt, client, 20);
  std::vector<poller::TscPollEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    if (auto e = rx.blocking_recv(1s)) seen.push_back(std::move(*e));
  }
  task.abort();
  ASSERT_GE(seen.size(), 3u);
  const auto changed = std::find_if(seen.begin(), seen.end(), [](const auto& e) {
    return std::holds_alternative<poller::LocoChanged>(e);
  });
  ASSERT_NE(changed, seen.end());
  const auto& loco = std::get<poller::LocoChanged>(*changed);
  EXPECT_EQ(loco.name, "Class 66");
  ASSERT_EQ(loco.controls.size(), 1u);
  EXPECT_EQ(loco.controls[0].name, "Regulator");
  ASSERT_NE(changed + 1, seen.end());
  EXPECT_TRUE(std::holds_alternative<TscTelemetry>(*(changed + 1)));
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(),
                    [](const auto& e) { return std::holds_alternative<poller::LocoChanged>(e); }),
      1);
}

TEST_F(TscClientTest, OnePollStepPerTickWithErrorsAsEvents) {
  TscClient client = connected();
  auto [events, rx] = runtime::broadcast::channel<poller::TscPollEvent>(16);
  plugin.set_loco_changed(-1);
  plugin.set_loco_name(nullptr);
  poller::poll_step(client, events);
  poller::poll_step(client, events);
  for (int tick = 0; tick < 2; ++tick) {
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<poller::LocoChanged>(*first).name, "");
    ASSERT_TRUE(rx.try_recv());
  }
  client.poison_for_test();
  poller::poll_step(client, events);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::get<poller::PollError>(rx.try_recv().value()).text, "TSC client lock poisoned");
  }
  EXPECT_FALSE(rx.try_recv());
}

}  // namespace
}  // namespace tsc_client
