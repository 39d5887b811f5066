/*
 * Checks how node paths become list requests and how the answers become a tree of ListNode. The
 * path helpers are tested first, because the parser's results are expressed in the same canonical
 * form, starting at Root. The parse tests then cover the two shapes of answer: a node that names
 * itself and is searched for the asked path, and a bare listing that is taken as the content of
 * that path. The last groups cover the limits on memory and time, and the faults that reject a
 * whole listing.
 */
#include "tsw_client/list.hpp"

#include <gtest/gtest.h>

#include "tsw_client/list_budget.hpp"

namespace {

using nlohmann::json;
using tsw_client::ListAnswer;
using tsw_client::ListNode;
using tsw_client::TswErrorKind;

// Leading Root segments and surplus slashes are dropped, then what remains is percent-encoded
// segment by segment, so "A B/C(1)" keeps its slash but becomes "A%20B/C%281%29". Non-ASCII text
// is encoded byte by byte, which turns the two UTF-8 bytes of one letter into %C3%A4.
TEST(ListTargetTest, ShapesTheRequestTarget) {
  EXPECT_EQ(tsw_client::list_target("Root"), "list");
  EXPECT_EQ(tsw_client::list_target("Root/CurrentDrivableActor"), "list/CurrentDrivableActor");
  EXPECT_EQ(tsw_client::list_target("/CurrentDrivableActor/"), "list/CurrentDrivableActor");
  EXPECT_EQ(tsw_client::list_target("Root/Root/A"), "list/A");
  EXPECT_EQ(tsw_client::list_target("Root/A//B"), "list/A/B");
  EXPECT_EQ(tsw_client::list_target("A B/C(1)"), "list/A%20B/C%281%29");
  EXPECT_EQ(tsw_client::list_target("A?b#c&d/\xC3\xA4"), "list/A%3Fb%23c%26d/%C3%A4");
  // Bare "Root" gives "list", but "Root/" and the empty path keep the slash and give "list/".
  EXPECT_EQ(tsw_client::list_target("Root/"), "list/");
  EXPECT_EQ(tsw_client::list_target(""), "list/");
}

TEST(NodePathsTest, CanonicalPathsAndNames) {
  EXPECT_EQ(tsw_client::canonical_node_path(""), "Root");
  EXPECT_EQ(tsw_client::canonical_node_path("/Root/"), "Root");
  EXPECT_EQ(tsw_client::canonical_node_path("Root/A"), "Root/A");
  EXPECT_EQ(tsw_client::canonical_node_path("/A/B/"), "Root/A/B");
  EXPECT_EQ(tsw_client::node_name_from_path("Root/A/B"), "B");
  EXPECT_EQ(tsw_client::node_name_from_path("Throttle"), "Throttle");
  // A trailing slash leaves an empty last segment, and the name then falls back to "Root" instead
  // of "A".
  EXPECT_EQ(tsw_client::node_name_from_path("Root/A/"), "Root");
}

TEST(FindNodeTest, MatchesWithOrWithoutRootAndNeverByName) {
  // The tree mixes paths with and without the Root prefix on purpose, so that the lookup has to
  // treat both spellings as equal on either side.
  ListNode tree{"Root", "Root", {}, {}, 0};
  tree.children.push_back({"Root/CurrentDrivableActor", "CurrentDrivableActor", {}, {}, 0});
  tree.children.push_back({"Player", "Player", {}, {}, 0});
  tree.children[0].children.push_back({"Root/CurrentDrivableActor/Horn", "Horn", {}, {}, 0});
  // The expectations compare addresses: the result must be the node inside the tree, not a copy.
  // It therefore stays usable only as long as the tree lives and its child vectors are not
  // changed.
  EXPECT_EQ(tsw_client::find_node_by_path(tree, "CurrentDrivableActor"), &tree.children[0]);
  EXPECT_EQ(tsw_client::find_node_by_path(tree, "Root/Player"), &tree.children[1]);
  EXPECT_EQ(tsw_client::find_node_by_path(tree, "CurrentDrivableActor/Horn"),
            &tree.children[0].children[0]);
  // Horn exists two levels down, but a name alone is read as a path directly under Root, where
  // there is no such node.
  EXPECT_EQ(tsw_client::find_node_by_path(tree, "Horn"), nullptr);
  EXPECT_EQ(tsw_client::find_node_by_path(tree, "Root"), &tree);
}

// A child without NodePath gets its parent's path plus its own name, at each depth: "Throttle"
// below A becomes "Root/A/Throttle". A given NodePath is percent-decoded instead, unless the
// result would be invalid UTF-8, in which case %FF stays as it was sent.
TEST(ParseListTest, NodeShapedAnswerForRootIsReturnedWhole) {
  auto r = tsw_client::parse_list_response(
      "Root",
      R"({"Result":"Success","NodeName":"Root","Nodes":[{"NodeName":"A","Nodes":["Throttle"]},
                 {"Name":"B","NodePath":"Root/Current%20Actor"},{"NodeName":"C","NodePath":"Root/%FF"}]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->path, "Root");
  ASSERT_EQ(r->children.size(), 3u);
  EXPECT_EQ(r->children[0].path, "Root/A");
  EXPECT_EQ(r->children[0].children[0].path, "Root/A/Throttle");
  EXPECT_EQ(r->children[0].children[0].name, "Throttle");
  EXPECT_EQ(r->children[1].path, "Root/Current Actor");
  EXPECT_EQ(r->children[2].path, "Root/%FF");
}

TEST(ParseListTest, BareStringChildrenUnderTheirParent) {
  auto r =
      tsw_client::parse_list_node(json("Throttle"), std::string_view("Root/CurrentDrivableActor"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "Root/CurrentDrivableActor/Throttle");
  EXPECT_TRUE(r->children.empty());
}

// Since this answer names its own root, a path absent from the tree is an error and not an empty
// listing. The error carries the path as the caller wrote it, "Y" and not "Root/Y".
TEST(ParseListTest, NodeShapedAnswerIsSearchedForThePath) {
  const char* body =
      R"({"NodeName":"Root","NodePath":"Root","Nodes":[{"NodeName":"X","NodePath":"Root/X",
                         "Endpoints":[{"Name":"Speed","Type":"Float","Writable":true}]}]})";
  auto r = tsw_client::parse_list_response("X", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "Root/X");
  ASSERT_EQ(r->endpoints.size(), 1u);
  EXPECT_EQ(r->endpoints[0], (tsw_client::ListEndpoint{"Speed", "Float", true}));
  auto missing = tsw_client::parse_list_response("Y", body);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), tsw_client::TswError::node_not_found("Y"));
}

// Without a NodeName the body cannot say which node it describes, so the asked path supplies both
// path and name, and the children are placed below it. The same body thus yields "Root/A/B/C" for
// one request and "Root/C" for another.
TEST(ParseListTest, ListShapedAnswerIsTheListingOfThePath) {
  const char* body =
      R"({"Nodes":[{"NodeName":"C"}],"Endpoints":[["Speed"]],"CollapsedChildren":3})";
  auto r = tsw_client::parse_list_response("Root/A/B", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "Root/A/B");
  EXPECT_EQ(r->name, "B");
  ASSERT_EQ(r->children.size(), 1u);
  EXPECT_EQ(r->children[0].path, "Root/A/B/C");
  // An endpoint in array form may stop after its name; type and writable flag are then absent, not
  // given default values.
  EXPECT_EQ(r->endpoints[0], (tsw_client::ListEndpoint{"Speed", std::nullopt, std::nullopt}));
  EXPECT_EQ(r->collapsed_children, 3u);
  auto root = tsw_client::parse_list_response("Root", body);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->children[0].path, "Root/C");
  // The listing of Root drops the endpoints that the same body yields for Root/A/B.
  EXPECT_TRUE(root->endpoints.empty());
  auto found = tsw_client::parse_list_response("C", body);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, "Root/C");
}

// Fallback marks a body that was not asked for by this path. Taking it as the listing of Root/A/B
// would hang C under the wrong parent, so the path must be found in it: C is, Root/A/B is not.
TEST(ParseListTest, ARootListingInPlaceOfTheAskedOneMustHoldThePath) {
  const char* body = R"({"Nodes":[{"NodeName":"C"}]})";
  auto r = tsw_client::parse_list_response("Root/A/B", body, ListAnswer::Fallback);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tsw_client::TswError::node_not_found("Root/A/B"));
  EXPECT_TRUE(tsw_client::parse_list_response("C", body, ListAnswer::Fallback));
}

// A count that is no u32 integer is read as 0 without failing the listing. The value 4294967296 is
// one above the largest u32 and must not wrap, and 3.0 is refused although it is whole.
TEST(ParseListTest, CollapsedChildrenOnlyFromU32Integers) {
  for (const char* v : {"3.0", "-1", "\"3\"", "4294967296", "null"}) {
    auto r = tsw_client::parse_list_response("Root/A",
                                             std::string(R"({"CollapsedChildren":)") + v + "}");
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(r->collapsed_children, 0u) << v;
  }
}

// A listing of `count` nodes, one to a line after the root's line, each line of seven items as
// the value budget counts them: the comma before the node, the node, its two members and the
// comma between them, its endpoint list and the endpoint.
std::string listing_of(std::size_t count) {
  std::string body = R"({"NodeName":"Root","Nodes":[)";
  for (std::size_t i = 0; i < count; ++i) {
    // The line break comes before the comma, so node i stands wholly on line i + 2 and an error's
    // line number tells how many nodes were read.
    body += i == 0 ? "\n" : "\n,";
    body += R"({"NodeName":"N)" + std::to_string(i) + R"(","Endpoints":[["x"]]})";
  }
  return body + "]}";
}

// Takes the number after the last "at line ", a text of eight characters; stoul stops at the first
// character that is no digit. A text without a position gives 0.
std::size_t error_line(const tsw_client::TswError& e) {
  const auto at = e.text().rfind("at line ");
  return at == std::string::npos ? 0 : std::stoul(e.text().substr(at + 8));
}

// What a listing costs in memory has a bound: the reading stops at the value that passes it,
// and the making of nodes at the node that does, each before the rest is read or made.
TEST(ParseListTest, ADecodeStopsAtItsBudget) {
  const auto body = listing_of(10000);
  // The full listing, about 70,000 counted values, passes under the default limits, so the
  // failures below come from the lowered ones.
  ASSERT_TRUE(tsw_client::parse_list_response("Root", body));

  auto values =
      tsw_client::parse_list_response("Root", body, ListAnswer::Direct, {}, {.max_values = 4000});
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().kind(), TswErrorKind::Decode);
  EXPECT_EQ(values.error().text().rfind("value limit exceeded at line ", 0), 0u)
      << values.error().text();
  // 4000 values at seven a line fill 571 lines, and the root's line and the one being read make it
  // 573. The tolerance of 2 covers the few values outside the pattern.
  EXPECT_NEAR(error_line(values.error()), 2 + 4000 / 7, 2) << "counted up to the budget only";

  // One node with its single endpoint costs at least these two sizes, so a budget of 1000 such
  // pairs cannot hold the 10000 nodes.
  const std::size_t node_bytes = sizeof(ListNode) + sizeof(tsw_client::ListEndpoint);
  auto nodes = tsw_client::parse_list_response("Root", body, ListAnswer::Direct, {},
                                               {.max_tree_bytes = 1000 * node_bytes});
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().text(),
            "list response exceeds " + std::to_string(1000 * node_bytes) + " bytes in memory");
}

// A decode that its deadline overtakes ends at the next check, also once the text is read and
// the nodes are being made.
TEST(ParseListTest, ADecodeStopsAtItsDeadline) {
  const tsw_client::StopCheck passed = [] { return true; };
  // Even a listing of one node must notice the passed deadline, so the check cannot wait for a
  // large number of values.
  for (std::size_t count : {1u, 10u, 10000u}) {
    auto r = tsw_client::parse_list_response("Root", listing_of(count), ListAnswer::Direct, passed);
    ASSERT_FALSE(r) << count;
    EXPECT_EQ(r.error().kind(), TswErrorKind::Decode) << count;
    EXPECT_EQ(r.error().text().rfind("deadline passed while decoding", 0), 0u) << r.error().text();
  }
}

struct ListFault {
  std::string body;
  TswErrorKind kind;
  std::string text;  // the error's text(): a path or a description
};

class ListFaultTest : public ::testing::TestWithParam<ListFault> {};

// The asked path is "Root/A" throughout, which is why a bare "Error" verdict is expected to carry
// that text.
TEST_P(ListFaultTest, FailsTheWholeListing) {
  auto r = tsw_client::parse_list_response("Root/A", GetParam().body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GetParam().kind);
  EXPECT_EQ(r.error().text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListFaultTest,
    ::testing::Values(
        ListFault{R"({"Result":"Error","Message":"Function failed to return valid data"})",
                  TswErrorKind::NullValue, ""},
        ListFault{R"({"Result":"Error"})", TswErrorKind::NodeNotFound, "Root/A"},
        ListFault{R"({"Result":"Unauthorised"})", TswErrorKind::Unauthorised, ""},
        ListFault{R"({"Result":"Nope"})", TswErrorKind::HttpStatus, ""},
        ListFault{R"([1,2])", TswErrorKind::Decode, "list response is not an object"},
        ListFault{R"({"Nodes":[{"Nodes":[]}]})", TswErrorKind::Decode,
                  "list node is missing NodeName/Name"},
        ListFault{R"({"Nodes":[{"NodeName":5,"Name":"x"}]})", TswErrorKind::Decode,
                  "list node is missing NodeName/Name"},
        ListFault{R"({"Nodes":[7]})", TswErrorKind::Decode, "list node is not an object or string"},
        ListFault{R"({"Endpoints":{}})", TswErrorKind::Decode,
                  "invalid type: map, expected a sequence"},
        ListFault{R"({"Endpoints":[[]]})", TswErrorKind::Decode,
                  "invalid length 0, expected struct ListEndpoint with 3 elements"},
        ListFault{R"({"Endpoints":[["a","b",true,1]]})", TswErrorKind::Decode,
                  "invalid length 4, expected fewer elements in array"},
        ListFault{R"({"Endpoints":["Speed"]})", TswErrorKind::Decode,
                  "invalid type: string \"Speed\", expected struct ListEndpoint"},
        ListFault{R"({"Endpoints":[{"Type":"Float"}]})", TswErrorKind::Decode,
                  "missing field `Name`"},
        ListFault{R"({"Endpoints":[{"Name":"a","Writable":"yes"}]})", TswErrorKind::Decode,
                  "invalid type: string \"yes\", expected a boolean"},
        ListFault{R"({"Endpoints":[{"Name":1}]})", TswErrorKind::Decode,
                  "invalid type: integer `1`, expected a string"},
        ListFault{"", TswErrorKind::Decode, "EOF while parsing a value at line 1 column 0"}));

}  // namespace
