// The endpoint commands on a started engine while the stock Train Sim World session runs: values
// from the cache or the game, subscriptions, the paths and endpoints refused before they reach
// the game, and node listings.
#include "engine/commands/telemetry/endpoint_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/commands/telemetry/subtree.hpp"
#include "engine/commands/telemetry/tests/session_fixture.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::commands::telemetry {
namespace {

using nlohmann::json;

// Works on nodes of its own in the fake game: one endpoint that holds 5, and an H19List with one
// leaf and one branch, so values and row counts are known in advance.
class EndpointCommands : public test::TswSessionTest {
 protected:
  // The nodes are added before the base SetUp, because that call starts the session; the game
  // already has them when the engine first talks to it.
  void SetUp() override {
    game().add_endpoint("CurrentDrivableActor/H19Probe", {"Value", 5, std::nullopt, true, {}});
    game().add_endpoint("H19List/Leaf", {"Reading", 1.5, std::nullopt, false, {}});
    game().add_node("H19List/Branch/Deep");
    TswSessionTest::SetUp();
  }
  static constexpr const char* kProbe = "CurrentDrivableActor/H19Probe.Value";
  // Hands the command's task to the caller, which runs it through ok, error_of or call depending
  // on the outcome it expects. Flags left out stay unset instead of becoming false.
  runtime::Task<Answer> value(std::string endpoint, std::optional<bool> force_live = std::nullopt,
                              std::optional<bool> cache_only = std::nullopt) const {
    return get_endpoint_value(engine(), std::move(endpoint), force_live, cache_only);
  }
  // How often the telemetry group lists the endpoint.
  long in_group(std::string_view endpoint) const {
    auto group = parts().subscriptions->group(10);
    // Gives -1 for a missing group, so an expected count of 0 also shows that the group exists and
    // merely lacks the endpoint.
    if (!group) return -1;
    return std::count(group->endpoints.begin(), group->endpoints.end(), endpoint);
  }
};

TEST_F(EndpointCommands, ValuesComeFromTheCacheOrTheGameAsTheFlagsSay) {
  // Never subscribed: the cache misses, a live read answers.
  EXPECT_EQ(error_of(value(kProbe, std::nullopt, true)), "cache miss");
  // With both flags set, cache_only wins over force_live: the answer is still a miss, and the next
  // check shows that the game was not asked.
  EXPECT_EQ(error_of(value(kProbe, true, true)), "cache miss");
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 0u) << "no live read";
  // With neither flag set, the miss falls through to a live read, which finds the 5 from SetUp.
  EXPECT_EQ(ok(value(kProbe)), 5);

  // Subscribed in a non-canonical form, twice: one entry, polled into the cache.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(
        ok(add_telemetry_subscription(engine(), "CurrentDrivableActor/H19Probe/Value")).is_null());
  // Both adds were spelled with "/Value" but the count looks for ".Value", so 1 shows that the
  // path was normalised and that the second add made no duplicate.
  EXPECT_EQ(in_group(kProbe), 1);
  // Polling fills the cache in the background, so the value needs a wait. The read goes through
  // call because a miss is a normal outcome until the first poll has arrived.
  ASSERT_TRUE(engine_test::eventually(
      [&] {
        auto got = call(value(kProbe, std::nullopt, true));
        return got && *got == "5";
      },
      std::chrono::seconds(20)));
  // The live read above left a request behind; with the log emptied, the counts below cover just
  // the reads that follow.
  game().clear_requests();
  EXPECT_EQ(ok(value(kProbe)), 5);
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 0u) << "the cache answered";
  // The cache may still hold 5 at this point, so a forced read has to return 9 and leave exactly
  // one GET in the log.
  game().set_value(kProbe, 9);
  EXPECT_EQ(ok(value(kProbe, true)), 9);
  EXPECT_EQ(reads_of("/get/CurrentDrivableActor/H19Probe.Value"), 1u);

  // Removed in the other form.
  EXPECT_TRUE(ok(remove_telemetry_subscription(engine(), kProbe)).is_null());
  EXPECT_EQ(in_group(kProbe), 0);
  EXPECT_TRUE(ok(remove_telemetry_subscription(engine(), kProbe)).is_null())
      << "removing what is not there succeeds";
}

TEST_F(EndpointCommands, PathsThatWouldChangeTheRequestOrMakeTheGameActAreRefused) {
  game().clear_requests();
  const std::string refusal =
      "Endpoint path must not contain control characters, spaces or a fragment";
  // Covers a raw line break, a space, a fragment mark and a control byte, plus a line break and a
  // space in escaped form, which must be refused as well. Each path contains "H19Bad", the marker
  // searched for in the request log afterwards.
  for (const char* endpoint :
       {"CurrentDrivableActor/H19Bad.Value\r\nX-Injected: 1",
        "CurrentDrivableActor/H19Bad.Value HTTP/1.1", "CurrentDrivableActor/H19Bad.Value#top",
        "CurrentDrivableActor/H19Bad%0D%0A.Value", "CurrentDrivableActor/H19Bad%20.Value",
        "CurrentDrivableActor/H19Bad\x01.Value"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(error_of(value(endpoint)), refusal) << "get_endpoint_value";
    EXPECT_EQ(error_of(add_telemetry_subscription(engine(), endpoint)), refusal)
        << "add_telemetry_subscription";
    EXPECT_EQ(error_of(remove_telemetry_subscription(engine(), endpoint)), refusal)
        << "remove_telemetry_subscription";
  }
  // The running session sends requests of its own, so the log need not be empty; what matters is
  // that no target carries the marker and no injected header arrived.
  for (const auto& r : game().requests()) {
    EXPECT_EQ(r.target.find("H19Bad"), std::string::npos) << r.target;
    EXPECT_FALSE(r.header("X-Injected"));
  }
  // A refused path must not linger as a subscription either, since the engine would then poll it
  // later.
  if (auto group = parts().subscriptions->group(10)) {
    for (const auto& e : group->endpoints) EXPECT_EQ(e.find("H19Bad"), std::string::npos) << e;
  }
  // Endpoints that make the game act are neither read nor subscribed; removing stays allowed.
  game().add_endpoint("CurrentDrivableActor/H19Act", {"Function.SetX", 0, std::nullopt, false, {}});
  game().add_endpoint("CurrentDrivableActor/H19Act", {"Function.GetX", 4, std::nullopt, false, {}});
  // The second name is written in lower case, so the match on "Function" cannot depend on case;
  // the third sits directly on the actor, without a child node.
  for (const char* endpoint : {"CurrentDrivableActor/H19Act.Function.SetX",
                               "CurrentDrivableActor/H19Act.function.recordSomething",
                               "CurrentDrivableActor.Function.JumpTo"}) {
    SCOPED_TRACE(endpoint);
    // The refusal quotes the normalised path rather than the text passed in, so the expected
    // message is built from the same normalisation.
    const std::string path = interface_endpoint_path(endpoint).value();
    // force_live asks for a read from the game, so the refusal has to come before the request is
    // made.
    EXPECT_EQ(error_of(value(endpoint, true)),
              "Endpoint " + path + " looks like a game-side action and was not read");
    EXPECT_EQ(error_of(add_telemetry_subscription(engine(), endpoint)),
              "Endpoint " + path + " looks like a game-side action and was not subscribed");
    EXPECT_TRUE(ok(remove_telemetry_subscription(engine(), endpoint)).is_null());
    EXPECT_EQ(in_group(path), 0);
  }
  for (const auto& r : game().requests())
    EXPECT_EQ(r.target.find("Function.Set"), std::string::npos);
  // A getter under the same "Function." prefix is still read, which shows that the refusal depends
  // on the name after the prefix and not on the prefix alone.
  EXPECT_EQ(ok(value("CurrentDrivableActor/H19Act.Function.GetX")), 4);
  game().remove_node("CurrentDrivableActor/H19Act");
  // A live read of what the game does not have gives the client's own text.
  EXPECT_FALSE(error_of(value("CurrentDrivableActor/H19None.Value")).empty());
}

// Guards against a path being judged in one form and sent in another: if it were decoded again
// after the check, a harmless-looking name could turn into a setter.
TEST_F(EndpointCommands, AnEndpointIsDecodedOnceOnItsWayToTheGame) {
  game().clear_requests();
  // Escaped twice, each names "Function.SetSpeed" (or "setSpeed") once decoded two times.
  const char* const twice[] = {"CurrentDrivableActor.Function.%2553etSpeed",
                               "CurrentDrivableActor/Function.%2553etSpeed",
                               "CurrentDrivableActor.Function.%2573etSpeed"};
  // In the first entry "%2553" becomes "%53" after one decoding and "S" after a second; in the
  // last, "%2573" becomes "%73" and then "s".
  for (const char* endpoint : twice) {
    SCOPED_TRACE(endpoint);
    // This is the single permitted decoding, so the path still contains "%53" or "%73" and does
    // not read as a setter.
    const std::string path = interface_endpoint_path(endpoint).value();
    (void)call(add_telemetry_subscription(engine(), endpoint));
    // The game is asked for the endpoint as the guard saw it, its escape kept.
    const std::string asked = "/subscription/" + path;
    // The subscription may reach the game after the command has answered, so the test waits for
    // the POST. The command's own answer is dropped, because only the path the game is asked for
    // matters here.
    EXPECT_TRUE(engine_test::eventually(
        [&] {
          for (const auto& r : game().requests())
            if (r.method == "POST" && r.path == asked) return true;
          return false;
        },
        std::chrono::seconds(20)))
        << "no subscription of " << path;
    (void)call(remove_telemetry_subscription(engine(), endpoint));
  }
  // A second decoding anywhere on the way would show up here as a plain setter name, in one case
  // or the other.
  for (const auto& r : game().requests()) {
    EXPECT_EQ(r.path.find("Function.SetSpeed"), std::string::npos) << r.target;
    EXPECT_EQ(r.path.find("Function.setSpeed"), std::string::npos) << r.target;
  }
}

// The names in a listing are literal. Decoding one before the read would ask the game for a
// different endpoint than the one that was checked.
TEST_F(EndpointCommands, AnExportReadsEachEndpointByTheNameTheGameListed) {
  // Two distinct endpoints: the first has the characters "%53" in its listed name and would become
  // the second, a setter, if that name were decoded.
  game().add_endpoint("H19Escaped", {"Function.%53etX", 3, std::nullopt, false, {}});
  game().add_endpoint("H19Escaped", {"Function.SetX", 0, std::nullopt, false, {}});
  game().clear_requests();
  const auto exported = ok(export_telemetry_subtree(engine(), "Root/H19Escaped"));
  game().remove_node("H19Escaped");
  // One success and one skip: the name with "%53" is read as it stands, while the plain setter is
  // counted but never requested.
  EXPECT_EQ(exported.at("endpoint_success_count"), 1) << exported.dump();
  EXPECT_EQ(exported.at("skipped_unsafe_endpoint_count"), 1) << exported.dump();
  // The percent sign is itself escaped as "%25", so "%53" travels as "%2553" and one decoding by
  // the game gives back the listed name.
  EXPECT_EQ(reads_of("/get/H19Escaped.Function.%2553etX"), 1u);
  for (const auto& r : game().requests())
    EXPECT_EQ(r.path.find("Function.SetX"), std::string::npos) << r.target;
}

TEST_F(EndpointCommands, NodesListTheirChildrenAsSummaryRows) {
  const auto top = ok(list_nodes(engine(), "Root"));
  ASSERT_TRUE(top.is_array());
  // The top level also holds the stock game's nodes, so the test looks for its own row instead of
  // fixing the number of rows.
  EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](const auto& r) {
    return r.at("name") == "H19List" && r.at("has_children") == true;
  })) << top.dump();
  // The listing's order, each row's keys in their order.
  const auto rows = ok(list_nodes(engine(), "Root/H19List"));
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  std::vector<std::string> keys;
  // The keys are gathered by iteration because lookups with at() would succeed in any order, and
  // the order is part of what is checked.
  for (auto it = rows.at(0).begin(); it != rows.at(0).end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "has_children", "child_count",
                                            "collapsed_children", "endpoint_count"}));
  EXPECT_EQ(rows.at(0).at("name"), "Leaf");
  // Only the end of the path is compared, which leaves the form of its prefix open.
  EXPECT_TRUE(rows.at(0).at("path").get<std::string>().ends_with("H19List/Leaf"))
      << rows.at(0).at("path");
  EXPECT_EQ(rows.at(0).at("has_children"), false);
  EXPECT_EQ(rows.at(0).at("child_count"), 0);
  EXPECT_EQ(rows.at(0).at("endpoint_count"), 1);
  EXPECT_EQ(rows.at(1).at("name"), "Branch");
  EXPECT_EQ(rows.at(1).at("has_children"), true);
  // Branch holds just Deep and has no endpoints of its own, hence 1 and 0; the endpoint count does
  // not stand for the children.
  EXPECT_EQ(rows.at(1).at("child_count"), 1);
  EXPECT_EQ(rows.at(1).at("endpoint_count"), 0);
  // A node without children lists none, and the row's path leads one level deeper.
  EXPECT_EQ(ok(list_nodes(engine(), rows.at(0).at("path"))).dump(), "[]");
  EXPECT_EQ(ok(list_nodes(engine(), rows.at(1).at("path")))[0]["name"], "Deep");
}

}  // namespace
}  // namespace engine::commands::telemetry
