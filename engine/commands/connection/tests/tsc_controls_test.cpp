// The Train Simulator Classic control list as the command answers it: through the plug-in
// library of the fake simulator, and without a connector.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "dispatcher/dispatcher.hpp"
#include "engine/commands/connection/connection.hpp"
#include "testing/fake_tsc_plugin/fake_plugin.hpp"

namespace engine::commands::connection {
namespace {

TEST(TscControls, RowsComeFromThePluginReadAtTheCall) {
  auto rt = runtime::Runtime::create(1).value();
  Engine e(core::EventBus::create());
  e.input.dispatcher = dispatcher::Dispatcher::create(*rt);
  // Each use spawns the command anew. A timeout is turned into a failed answer, so the lines below
  // can call error() or value() without reading an empty optional.
  auto answer = [&] {
    auto got = rt->spawn(get_tsc_controls(e)).wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(got);
    return got ? *got : Answer(failure("timed out"));
  };
  EXPECT_EQ(answer().error(), "Runtime session error: TSC RailDriver connector is not active");

  testing_support::FakePlugin plugin;
  // The "::" separates the names, so this list gives two controls, with indexes 0 and 1.
  plugin.set_controller_list("Regulator::TrainBrakeControl");
  auto client = tsc_client::connect(testing_support::FakePlugin::path());
  ASSERT_TRUE(client) << client.error().message();
  // The connector goes to the dispatcher the engine already holds, so the same command that failed
  // above now succeeds.
  e.input.dispatcher->set_tsc_connector(dispatcher::tsc_connector(*client));
  // The second argument picks the reading: 0 is the current value, 1 the minimum, 2 the maximum.
  // JSON has no NaN or infinity, so control 1 is expected with "current" and "max" as null and
  // "min" as -1.0.
  plugin.set_value(0, 0, 0.25f);
  plugin.set_value(1, 0, std::numeric_limits<float>::quiet_NaN());
  plugin.set_value(1, 1, -1.0f);
  plugin.set_value(1, 2, std::numeric_limits<float>::infinity());
  const auto rows = answer();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows,
            R"([{"index":0,"name":"Regulator","min":0.0,"max":0.0,"current":0.25},)"
            R"({"index":1,"name":"TrainBrakeControl","min":-1.0,"max":null,"current":null}])");

  // Read afresh at every call.
  plugin.set_value(0, 0, 0.5f);
  EXPECT_EQ(nlohmann::json::parse(answer().value())[0]["current"], 0.5);
}

}  // namespace
}  // namespace engine::commands::connection
