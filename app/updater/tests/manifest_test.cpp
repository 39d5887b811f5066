/*
 * Feeds literal texts to the version parser, the manifest reader and the publication-time check,
 * with no server or file involved. Versions pass through parse_semver and then compare; manifests
 * pass through read_manifest together with kKeys, the ordered list of platform entries it may
 * take. A refusal comes back as text in the result, and the tests pin how each text begins, so
 * rewording a message breaks them.
 */
#include "app/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace app::updater {
namespace {

// The order is the preference: the first key with a usable entry wins. The fallback error below
// quotes both keys in this order, so a change here must be made there too.
constexpr std::array<std::string_view, 2> kKeys{"linux-x86_64-appimage", "linux-x86_64"};

// A number in the pre-release ranks below a word (alpha.1 before alpha.beta), and numbers compare
// by value, not as text: beta.2 before beta.11, 1.2.0 before 1.10.0. Build metadata, which SemVer
// leaves out of precedence, breaks the tie here, so 1.0.0 is below 1.0.0+b1.
TEST(SemVer, OrdersByNumbersThenPreReleaseThenBuild) {
  // Each version is below the next.
  const std::vector<std::string_view> ascending{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                                "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                                "1.0.0-rc.1",  "1.0.0",         "1.0.0+b1",
                                                "1.0.0+b2",    "1.0.1",         "1.2.0",
                                                "1.10.0",      "3.3.6",         "10.0.0"};
  // Fifteen versions give fourteen neighbouring pairs; pairs further apart are not compared.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compare(*a, *b) < 0);
    // The swapped call catches a compare that answers "less" whatever it is given.
    EXPECT_TRUE(compare(*b, *a) > 0);
  }
  EXPECT_TRUE(compare(*parse_semver("v3.3.6"), *parse_semver("3.3.6")) == 0);
}

TEST(SemVer, RefusesWhatIsNoVersion) {
  // Each text breaks the grammar in its own way, such as a wrong count of numbers, a leading zero
  // or an empty identifier. The last one shows that a trailing space is not trimmed.
  for (std::string_view text : {"", "3", "3.3", "3.3.6.1", "03.3.6", "3.3.x", "3.3.6-", "3.3.6+",
                                "3.3.6-01", "3.3.6-a..b", "-1.0.0", "3.3.6 "}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semver(text).has_value());
  }
}

TEST(Manifest, TakesThePlatformEntryInKeyOrder) {
  auto release =
      read_manifest(R"({"version":"3.4.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://a/second","signature":"s2"},
                 "linux-x86_64-appimage":{"url":"https://a/first","signature":"s1"},
                 "windows-x86_64":{"url":"https://a/win","signature":"w"}}})",
                    kKeys);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "3.4.0");
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(release->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://a/first");
  EXPECT_EQ(release->signature, "s1");

  // An entry that lacks its signature is passed over for the next key.
  release = read_manifest(R"({"name":"v3.4.0","platforms":{
    "linux-x86_64-appimage":{"url":"https://a/first"},
    "linux-x86_64":{"url":"https://a/second","signature":"s2"}}})",
                          kKeys);
  ASSERT_TRUE(release.has_value()) << release.error();
  // With no `version` field the version comes from `name`, its leading v kept.
  EXPECT_EQ(release->version, "v3.4.0");
  EXPECT_EQ(release->url, "https://a/second");

  // Without a `platforms` object the top-level url and signature are taken, and the keys play no
  // part.
  release = read_manifest(R"({"version":"3.4.0","url":"https://a/top","signature":"t"})", kKeys);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->url, "https://a/top");
  EXPECT_FALSE(release->notes.has_value());
  EXPECT_EQ(release->raw["signature"], "t");
}

TEST(Manifest, RefusesWithTheTextsOfItsFaults) {
  struct Case {
    const char* body;
    std::string_view starts;
  };
  const std::vector<Case> cases{
      {R"({"version":"3.4.0","signature":"t"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"3.4.0","url":"https://a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"3.4.0","url":"https://a","signature":"t","pub_date":"yesterday"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"3.4.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were "
       "found in the response `platforms` object"},
      {R"({"url":"https://a","signature":"t"})", "missing field `version`"},
      {R"({"version":"three","url":"https://a","signature":"t"})", "invalid value for `version`"},
      {R"([1,2])", "invalid type"},
      {R"({"version":)", "[json.exception.parse_error"},
  };
  // Every required field is valid here, so only the 100000 nested arrays can cause the refusal. A
  // reader that recursed once per level could run out of stack on them.
  const std::string deep = R"({"version":"3.4.0","url":"https://a","signature":"t","x":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  auto nested = read_manifest(deep, kKeys);
  ASSERT_FALSE(nested.has_value());
  EXPECT_TRUE(nested.error().starts_with("invalid type: the release manifest nests deeper"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto release = read_manifest(c.body, kKeys);
    ASSERT_FALSE(release.has_value());
    EXPECT_TRUE(release.error().starts_with(c.starts)) << release.error();
  }
}

TEST(Manifest, PublicationTimesFollowRfc3339) {
  // Accepted forms include a lower-case t, fractions of a second, a numeric offset and the leap
  // second 60.
  for (std::string_view good :
       {"2026-12-16T07:30:00Z", "2026-12-16t07:30:00.125+01:00", "2026-02-28T23:59:60-05:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  for (std::string_view bad :
       {"2026-12-16", "2026-13-16T07:30:00Z", "2026-12-16T24:00:00Z", "2026-12-16T07:30:00",
        "2026-12-16T07:30:00.Z", "2026-12-16T07:30:00+0100", "2026-12-16T07:30:00Zjunk"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace app::updater
