// The fake game as a stand-in for the real one: its key file, its answer shapes, and a default
// train that direct input can drive.
#include "testing/fake_tsw/fake_tsw.hpp"

#include <gtest/gtest.h>

#include "dispatcher/direct_input.hpp"
#include "testing/fake_tsw/block_on.hpp"
#include "testing/fake_tsw/test_fixture.hpp"
#include "testing/temp_dir.hpp"
#include "tsw_client/list.hpp"

namespace {

using nlohmann::json;

// Covers the three states of a key file: missing, holding a key, and present without one.
TEST(FakeKeyFile, WritesAMissingFileAndTakesAnExistingOne) {
  testing_support::TempDir dir;
  const auto path = dir / "My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt";
  std::string reason;
  // The temporary folder starts without any of the path's parent folders, so this also requires
  // the call to create them.
  auto written = fake_tsw::take_or_write_key_file(path, "k1", reason);
  ASSERT_TRUE(written) << reason;
  EXPECT_TRUE(written->written);
  EXPECT_EQ(dir.read("My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt"), "k1");

  // The space and the line ending around the key must be trimmed, and the existing key must win
  // over the offered "k2".
  dir.write("My Games/TrainSimWorld6/Saved/Config/CommAPIKey.txt", " game-key\r\n");
  auto taken = fake_tsw::take_or_write_key_file(path, "k2", reason);
  ASSERT_TRUE(taken) << reason;
  EXPECT_FALSE(taken->written);
  EXPECT_EQ(taken->key, "game-key");

  // A file of whitespace only is an error with a reason, not a missing file to be filled with
  // "k3".
  dir.write("empty.txt", " \n");
  EXPECT_FALSE(fake_tsw::take_or_write_key_file(dir / "empty.txt", "k3", reason));
  EXPECT_NE(reason.find("no key"), std::string::npos);
}

// Each test here builds its own server from its own options, which the shared fixture's default
// server does not allow. The client's coroutines run on the io_context, which makes progress only
// while run() blocks on it; as a fixture member, it outlives the clients that tests hold as
// locals.
class ShapeTest : public ::testing::Test {
 protected:
  std::shared_ptr<tsw_client::TswClient> client_of(const fake_tsw::Server& server) {
    tsw_client::TswConfig config;
    config.port = server.port();
    config.api_key = server.api_key();
    config.timeout_ms = fake_tsw::kRequestTimeoutMs;
    return tsw_client::TswClient::create(io_.get_executor(), config).value();
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return fake_tsw::block_on(io_, std::move(task));
  }
  boost::asio::io_context io_;
};

// The client must hide the listing shape: the same paths have to be found whichever of the three
// the server answers with.
TEST_F(ShapeTest, ListingsInEveryShapeReadAsTheSameTree) {
  for (auto shape :
       {fake_tsw::ListShape::Node, fake_tsw::ListShape::List, fake_tsw::ListShape::Names}) {
    fake_tsw::Options options;
    options.list_shape = shape;
    fake_tsw::Server server(options);
    auto client = client_of(server);
    // The shape's number is added to the failure messages, since one loop body serves three
    // servers.
    const int name = static_cast<int>(shape);

    auto root = run(client->list("Root"));
    ASSERT_TRUE(root) << name << ": " << root.error().message();
    EXPECT_NE(tsw_client::find_node_by_path(*root, "Root/DriverInput"), nullptr) << name;

    auto actor = run(client->list("CurrentDrivableActor"));
    ASSERT_TRUE(actor) << name << ": " << actor.error().message();
    // The request left out "Root/", yet the node's path must carry it in each shape, or the
    // full-path lookup below would find nothing.
    EXPECT_EQ(actor->path, "Root/CurrentDrivableActor") << name;
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_FALSE(actor->endpoints.empty()) << name;
    EXPECT_EQ(actor->endpoints.front().name, "ObjectClass") << name;
    const auto* lever =
        tsw_client::find_node_by_path(*actor, "Root/CurrentDrivableActor/Throttle(Lever)");
    ASSERT_NE(lever, nullptr) << name;
    // Given by name only, a child has nothing of its own.
    EXPECT_EQ(lever->endpoints.empty(), shape == fake_tsw::ListShape::Names) << name;
  }
}

TEST_F(ShapeTest, ADepthLimitCountsWhatItLeavesOut) {
  fake_tsw::Options options;
  // One level below the requested node is listed. From "Root" that reaches the actor but not its
  // children, which appear only as a count.
  options.list_depth = 1;
  fake_tsw::Server server(options);
  auto client = client_of(server);
  auto root = run(client->list("Root"));
  ASSERT_TRUE(root) << root.error().message();
  const auto* actor = tsw_client::find_node_by_path(*root, "Root/CurrentDrivableActor");
  ASSERT_NE(actor, nullptr);
  EXPECT_TRUE(actor->children.empty());
  // Controls and their services, and the simulation's four levels below.
  EXPECT_GT(actor->collapsed_children, 30u);
  // The limit is counted from the node asked for, so starting at the lever leaves nothing out.
  auto lever = run(client->list("CurrentDrivableActor/Throttle(Lever)"));
  ASSERT_TRUE(lever);
  EXPECT_EQ(lever->collapsed_children, 0u);
}

TEST_F(ShapeTest, ReadsAnsweredWithASingleValue) {
  fake_tsw::Options options;
  options.read_shape = fake_tsw::ReadShape::Value;
  fake_tsw::Server server(options);
  auto client = client_of(server);
  auto value = run(client->get(tsw_client::EndpointPath("CurrentDrivableActor.ObjectClass")));
  ASSERT_TRUE(value) << value.error().message();
  // The caller gets the bare JSON string, without the wrapping of the server's answer.
  EXPECT_EQ(*value, json(std::string(fake_tsw::kTrainObjectClass)));
  // The read is the latest request, so the last recorded target shows how the endpoint path was
  // turned into a URL path.
  EXPECT_EQ(server.requests().back().target, "/get/CurrentDrivableActor.ObjectClass");
}

class DefaultTrainTest : public fake_tsw::FakeGameTest {};

TEST_F(DefaultTrainTest, DirectInputFindsAndDrivesItsControls) {
  // This runs on the fixture's runtime, with the client of its default server, and fails the test
  // if the task exceeds the time limit.
  auto map = run(dispatcher::build_direct_input_map(*rt, client, {"Reverser"}));
  ASSERT_TRUE(map);
  for (const char* id : {"Throttle", "AutomaticBrake", "IndependentBrake", "Reverser"}) {
    // Stop on a missing control, because the at() calls below would throw for it.
    ASSERT_TRUE(map->contains(id)) << id;
  }
  const auto& brake = map->at("IndependentBrake").at(0);
  EXPECT_EQ(brake.path, "DriverInput/IndependentBrake");
  EXPECT_EQ(brake.default_input_value, 1.0f);
  EXPECT_TRUE(brake.display_info);
  EXPECT_EQ(map->at("Reverser").at(0).notch_count, 3u);
  EXPECT_EQ(map->at("Reverser").at(0).minimum_input_value, -1.0f);
  EXPECT_FALSE(dispatcher::power_display_endpoints(*map).empty());

  auto surface = run(dispatcher::list_driver_input_surface(client));
  // Two layers are checked: the call may fail, or succeed without a surface. Both must hold before
  // the dereferences below.
  ASSERT_TRUE(surface && *surface);
  EXPECT_EQ((*surface)->size(), 5u);
  EXPECT_EQ((*surface)->front().input_enabled, true);

  // The two endpoints a direct write sets.
  for (const char* endpoint :
       {"DriverInput/Throttle.Interacting", "DriverInput/Throttle.InputValue"}) {
    // Again two layers: the request's outcome and the result it carries.
    auto written = run(client->set(tsw_client::EndpointPath(endpoint), json(1)));
    ASSERT_TRUE(written && *written) << endpoint;
    // Read the value back from the server itself, so that a success reply without a stored value
    // fails the test.
    EXPECT_EQ(server.value(endpoint), json(1)) << endpoint;
  }
}

}  // namespace
