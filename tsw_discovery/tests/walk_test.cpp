/*
 * Checks the tree walk against a fake game server whose tree is built node by node, from the
 * single listing request to the finished map of nodes and controls. Most tests place a few nodes
 * below the actor, walk once and then look at the map entry, which is keyed by the last part of a
 * node's path. Request counts show that reads are spent on controls and not on plain nodes. The
 * later tests cover merging of equal names, a complete train passed on to role resolution, and the
 * error texts.
 */
#include "tsw_discovery/walk.hpp"

#include <gtest/gtest.h>

#include "testing/fake_tsw/test_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using fake_tsw::EndpointSpec;
using fake_tsw::FaultAction;
using nlohmann::json;
using tsw_discovery::walk::DiscoveredControl;
using tsw_discovery::walk::DiscoveredNode;
using tsw_discovery::walk::WalkResult;

constexpr const char* kActor = "CurrentDrivableActor";

class WalkTest : public fake_tsw::FakeGameTest {
 protected:
  // Tests start from an empty tree, so exact node and request counts depend on nothing but what
  // the test adds. The complete train has to be loaded explicitly where it is wanted.
  void SetUp() override { server.clear_tree(); }

  common::Result<WalkResult, tsw_discovery::DiscoveryError> walk() {
    return run(tsw_discovery::walk::walk_tree(*client)).value();
  }
  // On failure this records the error and returns an empty result, so the test runs on and its
  // later checks fail as well.
  WalkResult walk_ok() {
    auto r = walk();
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : WalkResult{};
  }
  // A control node below the actor with an input value and the three range endpoints.
  void add_lever(const std::string& node, json value, json min, json max, json notches,
                 std::optional<std::string> type = "Float", bool writable = true) {
    server.add_endpoint(
        node, EndpointSpec{"InputValue", std::move(value), std::move(type), writable, {}});
    // The range endpoints are listed without a type and as read-only, so a type or writable flag
    // seen on a control can be traced to the InputValue entry.
    server.add_endpoint(
        node, EndpointSpec{"Function.GetMinimumInputValue", std::move(min), {}, false, {}});
    server.add_endpoint(
        node, EndpointSpec{"Function.GetMaximumInputValue", std::move(max), {}, false, {}});
    server.add_endpoint(node,
                        EndpointSpec{"Function.GetNotchCount", std::move(notches), {}, false, {}});
  }
  // Fails the test unless exactly one control is stored under the name. It returns a copy, so it
  // can be given a temporary walk result.
  DiscoveredControl only_control(const WalkResult& w, const std::string& name) {
    auto it = w.nodes.find(name);
    if (it == w.nodes.end() || it->second.controls.size() != 1) {
      ADD_FAILURE() << "no single control " << name;
      return {};
    }
    return it->second.controls.front();
  }
};

TEST_F(WalkTest, WorkedExample) {
  // The answer 0.25 is no boolean, string or integer, so the type comes from the listing. The
  // notch count 8 arrives as a non-negative integer and is kept.
  add_lever("CurrentDrivableActor/Throttle(Lever)", 0.25, 0, 1, 8);
  auto w = walk_ok();
  EXPECT_EQ(count_requests("GET", "/list"), 1u);
  // One read each for the value, the minimum, the maximum and the notch count.
  EXPECT_EQ(count_requests("GET", "/get/"), 4u);
  // Read paths leave out the leading "Root/" that node paths in the listing may carry.
  EXPECT_EQ(count_requests(
                "GET", "/get/CurrentDrivableActor/Throttle(Lever).Function.GetMinimumInputValue"),
            1u);
  EXPECT_EQ(w.root_path, kActor);
  // The actor itself is an entry next to the lever; it has a child name but no control.
  ASSERT_EQ(w.nodes.size(), 2u);
  EXPECT_EQ(w.nodes.at(kActor), (DiscoveredNode{{"Throttle(Lever)"}, {}}));
  DiscoveredControl expected{"Throttle(Lever)",
                             "CurrentDrivableActor/Throttle(Lever).InputValue",
                             "Float",
                             {"power"},
                             0.0f,
                             1.0f,
                             8u,
                             true};
  EXPECT_EQ(w.nodes.at("Throttle(Lever)"), (DiscoveredNode{{}, {expected}}));
}

TEST_F(WalkTest, ActorLookupAndEmptyActor) {
  server.add_node("Other");
  auto missing = walk();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), tsw_discovery::DiscoveryErrorKind::Tsw6);
  EXPECT_EQ(missing.error().message(), "Node Root/CurrentDrivableActor not found in the TSW6 tree");
  // A missing actor ends the walk before any endpoint is read.
  EXPECT_EQ(count_requests("GET", "/get/"), 0u);

  server.add_node(kActor);
  auto w = walk_ok();
  // An actor without children is a valid, if empty, train: the walk succeeds with a single bare
  // entry.
  EXPECT_EQ(w.nodes, (tsw_discovery::walk::NodeMap{{kActor, DiscoveredNode{}}}));

  // An actor listed without the "Root/" prefix is found all the same.
  server.add_fault({"GET", "/list", FaultAction::Status, 0ms, 200,
                    R"({"NodePath":"Root","NodeName":"Root","Nodes":[
                        {"NodePath":"CurrentDrivableActor","NodeName":"CurrentDrivableActor",
                         "Nodes":[{"NodePath":"CurrentDrivableActor/Gauge","NodeName":"Gauge"}]}]})",
                    1});
  auto bare = walk_ok();
  EXPECT_EQ(bare.root_path, kActor);
  EXPECT_EQ(bare.nodes.at(kActor).child_names, std::vector<std::string>{"Gauge"});
}

TEST_F(WalkTest, DepthFiveIsWalkedDepthSixFailsTheWalk) {
  // The actor is depth 0 and A to E are depths 1 to 5, which makes six entries. F would be depth 6
  // and goes over the limit.
  server.add_node("CurrentDrivableActor/A/B/C/D/E");
  auto w = walk_ok();
  EXPECT_EQ(w.nodes.size(), 6u);
  server.add_node("CurrentDrivableActor/A/B/C/D/E/F");
  auto deep = walk();
  ASSERT_FALSE(deep);
  // The error carries the limit, 5, and not the depth that was reached. No partial map is
  // returned.
  EXPECT_EQ(deep.error(), tsw_discovery::DiscoveryError::depth_exceeded(5));
  EXPECT_EQ(deep.error().message(), "Tree walk exceeded max depth (5)");
}

TEST(ControlNameTest, EndingsRolesAndNames) {
  // Lower-case horn has no control ending and is not in the fixed list, which is case-sensitive;
  // it passes because a role claims it.
  for (const char* name : {"Throttle(Lever)", "Reverser_F", "ThrottleLever", "Horn", "horn", "Sand",
                           "WipersRear", "BP_Sifa_Service"})
    EXPECT_TRUE(tsw_discovery::walk::is_control_name(name)) << name;
  // Endings are case-sensitive, so lever fails where ThrottleLever passes, and _B is not an ending
  // that marks a control.
  for (const char* name : {"Gauge", "Simulation", "lever", "", "Gauge_B"})
    EXPECT_FALSE(tsw_discovery::walk::is_control_name(name)) << name;
}

TEST_F(WalkTest, ValueTypesRangesAndNotches) {
  // The lever is listed as Float but answers 1, and the type of the answer wins over the listing,
  // giving Int.
  add_lever("CurrentDrivableActor/Int_F", 1, 0, 1, 8);
  // The fraction 0.5 does not settle the type, so the listed Double is used as it stands. The
  // notch count 8.0 is a floating-point JSON number and is ignored.
  add_lever("CurrentDrivableActor/Listed_F", 0.5, -1, 0.1, 8.0, "Double");
  // With a fractional value and no listed type, the type ends up as the default Float.
  add_lever("CurrentDrivableActor/Unlisted_F", 0.5, "0", "1", -1, std::nullopt);
  add_lever("CurrentDrivableActor/Bool_F", true, 0, 1, "8", "Float", false);
  add_lever("CurrentDrivableActor/Text_F", "on", 0, 1, 2);
  // A null answer says nothing about the type. The listed text Boolean is passed through
  // unchanged, not shortened to the Bool that a boolean answer gives.
  add_lever("CurrentDrivableActor/Null_F", nullptr, 0, 1, 2, "Boolean");
  auto w = walk_ok();

  auto i = only_control(w, "Int_F");
  EXPECT_EQ(i.value_type, "Int");
  EXPECT_EQ(i.notch_count, 8u);
  auto listed = only_control(w, "Listed_F");
  EXPECT_EQ(listed.value_type, "Double");
  EXPECT_EQ(listed.min_value, -1.0f);
  // The limit is read as a double and narrowed to float, so it has to be compared with 0.1f; the
  // double 0.1 would not be equal.
  EXPECT_EQ(listed.max_value, 0.1f);
  EXPECT_FALSE(listed.notch_count);  // 8.0
  auto unlisted = only_control(w, "Unlisted_F");
  EXPECT_EQ(unlisted.value_type, "Float");
  EXPECT_FALSE(unlisted.min_value);  // a number inside a string
  EXPECT_FALSE(unlisted.max_value);
  EXPECT_FALSE(unlisted.notch_count);  // -1
  auto b = only_control(w, "Bool_F");
  EXPECT_EQ(b.value_type, "Bool");
  EXPECT_FALSE(b.writable);
  EXPECT_FALSE(b.notch_count);  // "8"
  EXPECT_EQ(only_control(w, "Text_F").value_type, "String");
  EXPECT_EQ(only_control(w, "Null_F").value_type, "Boolean");
}

TEST_F(WalkTest, MissingAndFailingEndpoints) {
  // Without endpoints the path is formed with the default name InputValue, and type and writable
  // take their defaults, Float and true.
  server.add_node("CurrentDrivableActor/Horn");  // a control without endpoints
  add_lever("CurrentDrivableActor/Throttle(Lever)", 0.25, 0, 1, 8);
  server.add_fault({"GET",
                    "/get/CurrentDrivableActor/Throttle(Lever).Function.GetMinimumInputValue",
                    FaultAction::Status, 0ms, 500, "", -1});
  auto w = walk_ok();
  auto horn = only_control(w, "Horn");
  EXPECT_EQ(horn.path, "CurrentDrivableActor/Horn.InputValue");
  EXPECT_EQ(horn.value_type, "Float");
  EXPECT_TRUE(horn.writable);
  EXPECT_EQ(horn.roles, std::vector<std::string>{"horn"});
  auto throttle = only_control(w, "Throttle(Lever)");
  // The failing read leaves just its own field empty; the maximum and the notch count of the same
  // control are still filled in.
  EXPECT_FALSE(throttle.min_value);
  EXPECT_EQ(throttle.max_value, 1.0f);
  EXPECT_EQ(throttle.notch_count, 8u);
}

TEST_F(WalkTest, FirstEndpointEndingInInputValueIsTheInput) {
  const std::string node = "CurrentDrivableActor/Lever_F";
  // The order of these two calls is the point of the test: the minimum is listed first, and its
  // normalised name also ends in inputvalue.
  server.add_endpoint(node, EndpointSpec{"Function.GetMinimumInputValue", 0, {}, false, {}});
  server.add_endpoint(node, EndpointSpec{"InputValue", 0.5, "Float", true, {}});
  auto c = only_control(walk_ok(), "Lever_F");
  EXPECT_EQ(c.path, "CurrentDrivableActor/Lever_F.Function.GetMinimumInputValue");
  // The same endpoint serves as input and as minimum, so its answer 0 fills both roles.
  EXPECT_EQ(c.min_value, 0.0f);
  EXPECT_EQ(c.value_type, "Int");  // the minimum's answer 0
  EXPECT_FALSE(c.writable);        // as listed for that endpoint
}

TEST_F(WalkTest, WritableMissingFromTheListing) {
  // The listing is written out by hand so that the InputValue entry has no writable flag, which
  // then defaults to true.
  server.add_fault({"GET", "/list", FaultAction::Status, 0ms, 200,
                    R"({"NodePath":"Root","NodeName":"Root","Nodes":[
                        {"NodePath":"Root/CurrentDrivableActor","NodeName":"CurrentDrivableActor",
                        "Nodes":[{"NodePath":"Root/CurrentDrivableActor/Pantograph_F","NodeName":"Pantograph_F",
                                  "Endpoints":[{"Name":"InputValue","Type":"Float"}]}]}]})",
                    1});
  auto c = only_control(walk_ok(), "Pantograph_F");
  EXPECT_TRUE(c.writable);
  EXPECT_EQ(c.roles, std::vector<std::string>{"pantograph"});
}

TEST_F(WalkTest, NodesOfOneNameShareAnEntry) {
  add_lever("CurrentDrivableActor/Front/Throttle(Lever)", 0.25, 0, 1, 0);
  server.add_node("CurrentDrivableActor/Front/Throttle(Lever)/Knob");
  add_lever("CurrentDrivableActor/Rear/Throttle(Lever)", 0.25, 0, 1, 0);
  server.add_node("CurrentDrivableActor/Rear/Throttle(Lever)/Detent");
  server.add_node("CurrentDrivableActor/Rear/Throttle(Lever)/Knob");
  auto w = walk_ok();
  const auto& entry = w.nodes.at("Throttle(Lever)");
  // Knob occurs below both levers and is kept once. Names from the first lever come first, and
  // Detent is added after them.
  EXPECT_EQ(entry.child_names, (std::vector<std::string>{"Knob", "Detent"}));
  ASSERT_EQ(entry.controls.size(), 2u);
  // Controls stand in walk order, so the front lever precedes the rear one. Their paths differ,
  // which keeps both although they share a name.
  EXPECT_EQ(entry.controls[0].path, "CurrentDrivableActor/Front/Throttle(Lever).InputValue");
  EXPECT_EQ(entry.controls[1].path, "CurrentDrivableActor/Rear/Throttle(Lever).InputValue");
  // Nodes that are no control cost no request: two controls, four reads each.
  EXPECT_EQ(w.nodes.at("Front").controls.size(), 0u);
  EXPECT_EQ(count_requests("GET", "/get/"), 8u);
}

TEST(MergeControlTest, UnitesChildNamesAndKeepsOneControlPerPath) {
  tsw_discovery::walk::NodeMap map;
  DiscoveredControl a;
  a.path = "P/A.InputValue";
  DiscoveredControl b;
  b.path = "P/B.InputValue";
  tsw_discovery::walk::merge_control(map, "X", DiscoveredNode{{"c1", "c2"}, {a}});
  // The second call repeats c2 and the control a. Both are dropped as known, while c3 and b are
  // appended behind the existing ones.
  tsw_discovery::walk::merge_control(map, "X", DiscoveredNode{{"c2", "c3"}, {a, b}});
  EXPECT_EQ(map.at("X"), (DiscoveredNode{{"c1", "c2", "c3"}, {a, b}}));
}

TEST_F(WalkTest, TheFakeTrainIsClassified) {
  server.load_default_tree();
  auto w = walk_ok();
  auto roles = tsw_discovery::walk::resolve_roles(w);
  std::map<std::string, tsw_discovery::RoleResolution> by_role;
  for (auto& r : roles) by_role[r.role] = r;
  // Gives the best candidate's path, or an empty string when the role has none. A role missing
  // from the results throws from at() instead of passing unnoticed.
  auto first = [&](const char* role) {
    const auto& c = by_role.at(role).candidates;
    return c.empty() ? std::string() : c.front();
  };
  EXPECT_EQ(first("power"), "CurrentDrivableActor/Throttle(Lever).InputValue");
  EXPECT_EQ(first("train_brake"), "CurrentDrivableActor/TrainBrake_F.InputValue");
  EXPECT_EQ(first("independent_brake"), "CurrentDrivableActor/IndependentBrake_F.InputValue");
  EXPECT_EQ(first("reverser"), "CurrentDrivableActor/Reverser_F.InputValue");
  EXPECT_EQ(first("horn"), "CurrentDrivableActor/Horn.InputValue");
  EXPECT_EQ(first("doors_close"), "CurrentDrivableActor/AllDoorsClose_F.InputValue");
  EXPECT_EQ(first("emergency_brake"), "CurrentDrivableActor/EmergencyBrake_F.InputValue");
  // This is not path order, which would put BP_Sifa_Service first, so the ranking of the names
  // takes part in it.
  EXPECT_EQ(by_role.at("safety_ack").candidates,
            (std::vector<std::string>{"CurrentDrivableActor/PZB_Acknowledge_F.InputValue",
                                      "CurrentDrivableActor/SifaPedal_F.InputValue",
                                      "CurrentDrivableActor/BP_Sifa_Service.InputValue",
                                      "CurrentDrivableActor/LZB_Acknowledge_F.InputValue"}));
  EXPECT_EQ(by_role.at("lights").candidates.size(), 2u);
  EXPECT_FALSE(by_role.at("cylinder_drains").resolved);
  // This role has neither a control on this train nor a fallback, so a caller must be ready for a
  // role without any path.
  EXPECT_FALSE(by_role.at("cylinder_drains").fallback);
  auto reverser = only_control(w, "Reverser_F");
  EXPECT_EQ(reverser.min_value, -1.0f);
  EXPECT_EQ(reverser.notch_count, 3u);
  EXPECT_EQ(reverser.value_type, "Float");
  // Nodes that are not controls are walked without reads.
  EXPECT_TRUE(w.nodes.at("BrakePipe").controls.empty());
  EXPECT_EQ(w.nodes.at("Simulation").child_names,
            (std::vector<std::string>{"BrakeSystem", "Traction"}));
}

TEST(DiscoveryErrorTest, TextsAndDebugForm) {
  auto tsw = tsw_discovery::DiscoveryError(
      tsw_client::TswError::node_not_found("Root/CurrentDrivableActor"));
  EXPECT_EQ(tsw.message(), "Node Root/CurrentDrivableActor not found in the TSW6 tree");
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(tsw.debug().rfind("Tsw6(", 0), 0u);
  EXPECT_EQ(tsw_discovery::DiscoveryError::depth_exceeded(5).debug(), "DepthExceeded(5)");
}

}  // namespace
