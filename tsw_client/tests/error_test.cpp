/*
 * Checks the wording of TswError and the way an API verdict is turned into one. The first tests
 * build errors through their factory functions and compare message(), meant for display, and
 * debug(), which shows the kind with its data. The parameterised test then passes a verdict, an
 * optional message and the request's context to classify_api_result and compares the outcome by
 * its display text. The comparisons are exact, so changing one word of a message fails here.
 */
#include "tsw_client/error.hpp"

#include <gtest/gtest.h>

namespace {

using tsw_client::AnswerContext;
using tsw_client::TswError;
using tsw_client::TswErrorKind;

TEST(TswErrorTest, DisplayTexts) {
  EXPECT_EQ(TswError::connection_refused("127.0.0.1", 31270).message(),
            "Connection refused: TSW6 not running or wrong host/port (tried 127.0.0.1:31270)");
  EXPECT_EQ(TswError::unauthorised().message(),
            "Authentication failed: check CommAPIKey.txt matches the running game");
  // The escaped bytes are the UTF-8 form of an em dash, so the expectation does not depend on the
  // encoding the source is read in. The space after the last escape also ends it, since a hex
  // escape takes in as many hex digits as follow.
  EXPECT_EQ(
      TswError::api_key_missing("/home/u/Documents/CommAPIKey.txt").message(),
      "API key file not found at /home/u/Documents/CommAPIKey.txt \xE2\x80\x94 launch TSW6 once "
      "with -HTTPAPI to generate it");
  EXPECT_EQ(TswError::api_key_unreadable("Permission denied").message(),
            "API key file unreadable: Permission denied");
  EXPECT_EQ(TswError::null_value().message(),
            "Endpoint returned null \xE2\x80\x94 feature not active on current locomotive");
  EXPECT_EQ(TswError::no_such_subscription(3).message(),
            "Subscription 3 does not exist on the server");
  EXPECT_EQ(TswError::node_not_found("CurrentDrivableActor/UnlockControls.InputValue").message(),
            "Node CurrentDrivableActor/UnlockControls.InputValue not found in the TSW6 tree");
  EXPECT_EQ(TswError::http_status(0).message(), "HTTP error: status 0");
  EXPECT_EQ(TswError::timeout(250).message(), "Request timed out after 250 ms");
  EXPECT_EQ(TswError::decode("trailing characters at line 1 column 3").message(),
            "Failed to decode response: trailing characters at line 1 column 3");
  EXPECT_EQ(TswError::network("connection reset").message(), "Network error: connection reset");
}

TEST(TswErrorTest, DebugForms) {
  EXPECT_EQ(TswError::connection_refused("h", 1).debug(),
            "ConnectionRefused { host: \"h\", port: 1 }");
  EXPECT_EQ(TswError::null_value().debug(), "NullValue");
  EXPECT_EQ(TswError::unauthorised().debug(), "Unauthorised");
  // Quotes inside the path are escaped and the whole is quoted again, so the end of the path stays
  // visible in a log.
  EXPECT_EQ(TswError::node_not_found("A \"b\"").debug(), "NodeNotFound(\"A \\\"b\\\"\")");
  EXPECT_EQ(TswError::http_status(404).debug(), "HttpStatus(404)");
  EXPECT_EQ(TswError::timeout(250).debug(), "Timeout(250)");
}

// A refusal, a time-out and a network failure mean that no usable answer came. A 500 or a rejected
// key is itself an answer from the server, so neither may count as connection-level.
TEST(TswErrorTest, ConnectionLevelKinds) {
  EXPECT_TRUE(TswError::connection_refused("h", 1).is_connection_level());
  EXPECT_TRUE(TswError::timeout(1).is_connection_level());
  EXPECT_TRUE(TswError::network("x").is_connection_level());
  EXPECT_FALSE(TswError::http_status(500).is_connection_level());
  EXPECT_FALSE(TswError::unauthorised().is_connection_level());
}

// An absent message is an input of its own, distinct from an empty one, hence the optional.
struct ClassifyCase {
  std::string result;
  std::optional<std::string> message;
  AnswerContext context;
  std::optional<std::string> expected;  // display text; nothing for success
};

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, JudgesTheVerdict) {
  const auto& c = GetParam();
  std::optional<std::string_view> message;
  // The view points into the test parameter, which outlives this test body, so no copy is needed.
  if (c.message) message = *c.message;
  auto r = tsw_client::classify_api_result(c.result, message, c.context);
  if (!c.expected) {
    EXPECT_TRUE(r);
  } else {
    // This has to be an ASSERT, because the next line reads error(), which a successful result
    // does not hold.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), *c.expected);
  }
}

const auto kEndpoint = AnswerContext::endpoint("CurrentDrivableActor/UnlockControls.InputValue");

// Verdicts match by exact case: "success" and "unauthorised" end as status 0, like an unknown
// word. For "Error" the context decides: an endpoint gives a null value if the message contains
// the lower-case phrase, otherwise a missing node. A subscription gives its missing id even with
// that phrase, and a general request gives status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"Success", "anything", kEndpoint, std::nullopt},
        ClassifyCase{"Success", std::nullopt, AnswerContext::general(), std::nullopt},
        ClassifyCase{
            "Error", "Function failed to return valid data", kEndpoint,
            "Endpoint returned null \xE2\x80\x94 feature not active on current locomotive"},
        ClassifyCase{
            "Error", "Failed To Return Valid Data", kEndpoint,
            "Node CurrentDrivableActor/UnlockControls.InputValue not found in the TSW6 tree"},
        ClassifyCase{
            "Error", std::nullopt, kEndpoint,
            "Node CurrentDrivableActor/UnlockControls.InputValue not found in the TSW6 tree"},
        ClassifyCase{"Error", "failed to return valid data", AnswerContext::subscription(3),
                     "Subscription 3 does not exist on the server"},
        ClassifyCase{"Error", std::nullopt, AnswerContext::general(), "HTTP error: status 0"},
        ClassifyCase{"Unauthorised", std::nullopt, kEndpoint,
                     "Authentication failed: check CommAPIKey.txt matches the running game"},
        ClassifyCase{"unauthorised", std::nullopt, kEndpoint, "HTTP error: status 0"},
        ClassifyCase{"success", std::nullopt, kEndpoint, "HTTP error: status 0"},
        ClassifyCase{"", std::nullopt, kEndpoint, "HTTP error: status 0"},
        ClassifyCase{"Pending", std::nullopt, AnswerContext::subscription(1),
                     "HTTP error: status 0"}));

}  // namespace
