// The raw API route as the interface sends it: trimmed, relative, and never able to leave the
// request line that carries the key header.
#include "engine/commands/telemetry/raw_api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/commands/telemetry/endpoint_commands.hpp"

namespace engine::commands::telemetry {
namespace {

// Each refused route is matched against its exact message, so a route turned away for the wrong
// reason fails too.
TEST(RawApiRoute, IsTrimmedRelativeAndKeptInTheRequestLine) {
  constexpr std::string_view kEmpty = "API route is empty";
  constexpr std::string_view kFull = "Enter a relative TSW API route, not a full URL";
  constexpr std::string_view kUnsafe =
      "API route must not contain control characters, spaces or a fragment";
  struct Case {
    std::string route;
    std::optional<std::string> normalised;  // none: refused with `refusal`
    std::string_view refusal;
  };
  // Trimming covers Unicode blanks as well as ASCII ones, and leading slashes go too, so blanks
  // and slashes alone count as empty. "://" is refused even inside a query. An escaped "%20"
  // passes unchanged, while a raw tab between characters does not. The route with a NUL is built
  // with its length of 6, since a plain literal would end at "list".
  const Case cases[] = {
      {"list", "list", {}},
      {"/list", "list", {}},
      {"//list", "list", {}},
      {" \t/list\u00a0 ", "list", {}},
      {"get/CurrentDrivableActor.Function.HUD_GetSpeed",
       "get/CurrentDrivableActor.Function.HUD_GetSpeed",
       {}},
      {"list/A?b=c&d=%20", "list/A?b=c&d=%20", {}},
      {"", std::nullopt, kEmpty},
      {" \t// \u3000", std::nullopt, kEmpty},
      {"http://example.com/list", std::nullopt, kFull},
      {"list?u=x://y", std::nullopt, kFull},
      {"list\r\nX-Injected: 1", std::nullopt, kUnsafe},
      {"list\nHost: other", std::nullopt, kUnsafe},
      {"list HTTP/1.1", std::nullopt, kUnsafe},
      {"list#frag", std::nullopt, kUnsafe},
      {std::string("list\0x", 6), std::nullopt, kUnsafe},
      {"list\x7f", std::nullopt, kUnsafe},
      {"list\tA", std::nullopt, kUnsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto got = normalise_api_route(c.route);
    if (c.normalised) {
      // Stops the test before the next line reads a value that is not there.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.normalised);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// Unlike the API route, an endpoint path is decoded before it is checked, so escaped characters
// are judged by what they stand for.
TEST(InterfaceEndpointPath, IsNormalisedOrRefusedWhenItWouldChangeTheRequest) {
  constexpr std::string_view kUnsafe =
      "Endpoint path must not contain control characters, spaces or a fragment";
  struct Case {
    std::string endpoint;
    std::optional<std::string> path;  // none: refused
  };
  // The last slash becomes a dot, also in front of "Function". "%3F" comes out as a plain "?",
  // which is allowed, whereas "%0A", "%20" and "%23" turn into a line break, a space and a
  // fragment mark and are refused.
  const Case cases[] = {
      {"CurrentDrivableActor/Throttle/InputValue", "CurrentDrivableActor/Throttle.InputValue"},
      {"CurrentDrivableActor/Function.HUD_GetSpeed", "CurrentDrivableActor.Function.HUD_GetSpeed"},
      {"A.B?x=1&y", "A.B?x=1&y"},  // the client escapes these into the target
      {"A.B%3F", "A.B?"},
      {"A.B\r\nX-Injected: 1", std::nullopt},
      {"A.B C", std::nullopt},
      {"A.B#c", std::nullopt},
      {"A.B%0A", std::nullopt},
      {"A.B%20", std::nullopt},
      {"A.B%23", std::nullopt},
      {"A.B\x7f", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto got = interface_endpoint_path(c.endpoint);
    if (c.path) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.path);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), kUnsafe);
    }
  }
}

// A child may arrive with its own children inline or just with a number of collapsed ones; either
// makes has_children true, but child_count covers the inline ones alone.
TEST(NodeSummaries, ChildrenCountInlineOrCollapsed) {
  tsw_client::ListNode node;
  node.children.resize(3);
  node.children[0].name = "Leaf";
  node.children[0].path = "Root/A/Leaf";
  node.children[1].name = "Folded";
  // No inline children but 3 collapsed ones: the row must say has_children true with child_count
  // 0.
  node.children[1].collapsed_children = 3;
  node.children[2].name = "Open";
  node.children[2].children.resize(2);
  node.children[2].endpoints.resize(4);
  // Compared as text, so the order of the keys is fixed along with the values. A child without a
  // path keeps an empty one.
  EXPECT_EQ(node_summaries_json(node),
            R"([{"name":"Leaf","path":"Root/A/Leaf","has_children":false,"child_count":0,)"
            R"("collapsed_children":0,"endpoint_count":0},)"
            R"({"name":"Folded","path":"","has_children":true,"child_count":0,)"
            R"("collapsed_children":3,"endpoint_count":0},)"
            R"({"name":"Open","path":"","has_children":true,"child_count":2,)"
            R"("collapsed_children":0,"endpoint_count":4}])");
  EXPECT_EQ(node_summaries_json(tsw_client::ListNode{}), "[]");
}

}  // namespace
}  // namespace engine::commands::telemetry
