/*
 * Checks URL parsing, request target encoding and query building against fixed texts. The
 * table-driven test sends each input through parse_url and again, without its authority, through
 * append_target, and requires the same target from both; it then checks that is_target_form agrees
 * with the result. The remaining tests cover hosts and ports, refused texts, and the form encoding
 * used for query pairs.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace {

struct TargetCase {
  const char* input;
  const char* target;
};

class UrlTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(UrlTargetTest, EncodesAndResolvesLikeTheUrlStandard) {
  auto url = http::parse_url(GetParam().input);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->target, GetParam().target);
  // The text after the authority, sent to an origin parsed once, makes the same target.
  const std::string_view rest = std::string_view(GetParam().input).substr(sizeof("http://h:1") - 1);
  // Starts empty because append_target adds to what is already there.
  std::string target;
  http::append_target(target, rest);
  EXPECT_EQ(target, GetParam().target);
  // Text already in that form is recognised, and only such text: it is sent without a copy.
  EXPECT_EQ(http::is_target_form(rest), rest == target);
  // Encoding is stable: a target already made must be recognised as needing no further change.
  EXPECT_TRUE(http::is_target_form(target));
}

// A new row needs the same authority as the others. Note the near misses: ".b", "..c" and "%2e%2"
// are ordinary segments and stay, and an apostrophe is encoded in the query, where the path would
// keep it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlTargetTest,
    ::testing::Values(TargetCase{"http://h:1", "/"},
                      TargetCase{"http://h:1/get/A B.C", "/get/A%20B.C"},
                      TargetCase{"http://h:1/get/\xC3\xA4", "/get/%C3%A4"},
                      TargetCase{"http://h:1/set/A.B?Value=a b", "/set/A.B?Value=a%20b"},
                      TargetCase{"http://h:1/set/A.B?Value=x'y", "/set/A.B?Value=x%27y"},
                      TargetCase{"http://h:1/get/A?B.C", "/get/A?B.C"},  // "?" starts the query
                      TargetCase{"http://h:1/get/A#B.C", "/get/A"},      // fragments are not sent
                      TargetCase{"http://h:1/get/../info", "/info"},     // dot segments resolve
                      TargetCase{"http://h:1/get/%2e%2E/info", "/info"},
                      TargetCase{"http://h:1/get\\..\\info", "/info"},  // "\" separates too
                      TargetCase{"http://h:1/get/./x", "/get/x"},
                      TargetCase{"http://h:1/a/%41(1)", "/a/%41(1)"},  // "%" is left as it is
                      TargetCase{"http://h:1/a\tb\nc", "/abc"},
                      TargetCase{"http://h:1/a\\b/", "/a/b/"},
                      TargetCase{"http://h:1/a/.b/..c/%2e%2", "/a/.b/..c/%2e%2"},
                      TargetCase{"http://h:1/a/..", "/"}, TargetCase{"http://h:1/a/b/%2E", "/a/b/"},
                      TargetCase{"http://h:1?q", "/?q"},
                      TargetCase{"http://h:1/get/A.B?x=1&y=%2B?", "/get/A.B?x=1&y=%2B?"},
                      TargetCase{"http://h:1/get/A.B?x=#", "/get/A.B?x="},
                      TargetCase{"http://h:1/a b?q=\"x\" ", "/a%20b?q=%22x%22"}));

TEST(UrlTest, ReadsHostAndPort) {
  auto url = http::parse_url("HTTP://LocalHost:31270/info");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, 31270);
  EXPECT_EQ(url->authority(), "localhost:31270");
  auto plain = http::parse_url("http://example.org/");
  ASSERT_TRUE(plain);
  // Without a port in the text the scheme supplies 80, and authority() then leaves it out again.
  EXPECT_EQ(plain->port, 80);
  EXPECT_EQ(plain->authority(), "example.org");
  auto v6 = http::parse_url("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->authority(), "[::1]:8080");
  // The last IPv4 part fills all the bytes left over, so in "127.1" the 1 stands for the lower
  // three bytes.
  auto shortened = http::parse_url("http://127.1:5/");
  ASSERT_TRUE(shortened);
  EXPECT_EQ(shortened->host, "127.0.0.1");
}

// Each text fails for its own reason: the first has no scheme, because a scheme may not start with
// a digit; 65536 is one above the highest port; five numeric parts are too many for IPv4; and
// "%20" is decoded to a space before the host is checked.
TEST(UrlTest, RefusesWhatIsNoUrl) {
  for (const char* text :
       {"127.0.0.1:31270/info", "http://my host:1/", "http://h:65536/", "http://h:x/", "ftp://h/",
        "http://:1/", "http://u:p@h/", "http://1.2.3.4.5/", "http://h%20x/", "http://h\xC3\xA4/"}) {
    EXPECT_FALSE(http::parse_url(text)) << text;
  }
}

TEST(UrlTest, FormEncodingAndQueryPairs) {
  EXPECT_EQ(http::form_urlencode("CurrentDrivableActor/Throttle.InputValue"),
            "CurrentDrivableActor%2FThrottle.InputValue");
  EXPECT_EQ(http::form_urlencode("a b*-._~+&="), "a+b*-._%7E%2B%26%3D");
  std::string url = "http://h:1/subscription";
  http::append_query_pair(url, "Subscription", "10");
  http::append_query_pair(url, "Path", "A/B.C");
  EXPECT_EQ(url, "http://h:1/subscription?Subscription=10&Path=A%2FB.C");
  // The query is present but empty, so the pair follows the "?" directly, without an "&".
  std::string with_query = "http://h:1/s/A?";
  http::append_query_pair(with_query, "Subscription", "3");
  EXPECT_EQ(with_query, "http://h:1/s/A?Subscription=3");
}

}  // namespace
