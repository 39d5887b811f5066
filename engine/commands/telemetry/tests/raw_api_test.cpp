// The raw API route as the interface sends it: trimmed, relative, and never able to leave the
// request line that carries the key header.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/commands/telemetry/raw_api.hpp"

namespace engine::commands::telemetry {
namespace {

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
  const Case cases[] = {
      {"list", "list", {}},
      {"/list", "list", {}},
      {"//list", "list", {}},
      {" \t/list\u00a0 ", "list", {}},
      {"get/CurrentDrivableActor.Function.HUD_GetSpeed", "get/CurrentDrivableActor.Function.HUD_GetSpeed", {}},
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
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.normalised);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace engine::commands::telemetry
