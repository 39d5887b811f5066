/*
 * Checks the client at two levels. The plain tests call the parsing and formatting functions
 * directly with tables of texts and exact results, error positions included. The fixture tests run
 * the real client on a runtime against a fake server in the same process: a test sets the answer
 * for a path, runs one task to its end, and then compares the result or the requests the server
 * recorded. Answers stay as set until replaced, so their order within a test matters.
 */
#include "open_rails_client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "testing/fake_open_rails/fake_open_rails.hpp"

namespace open_rails_client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseControlEndpoint, SplitsAtTheFirstHashElseTheFirstColon) {
  struct Case {
    const char* text;
    const char* type_name;
    std::int32_t index;
  };
  // The rows cover the default index 0, both separators and signs, "#" winning over an earlier
  // ":", an empty name, a letter outside ASCII left as it is, a blank before the separator, and
  // both ends of the 32-bit range.
  for (const Case& c : std::vector<Case>{{"  brake#1  ", "BRAKE", 1},
                                         {"brake", "BRAKE", 0},
                                         {"Dynamic_Brake", "DYNAMIC_BRAKE", 0},
                                         {"brake:-1", "BRAKE", -1},
                                         {"brake:+3", "BRAKE", 3},
                                         {"a:b#2", "A:B", 2},
                                         {"#3", "", 3},
                                         {"ämp#1", "äMP", 1},
                                         {" Lever #2147483647", "LEVER", 2147483647},
                                         {"x#-2147483648", "X", -2147483648}}) {
    auto endpoint = parse_control_endpoint(c.text);
    ASSERT_TRUE(endpoint) << c.text << ": " << endpoint.error().message();
    EXPECT_EQ(*endpoint, (ControlEndpoint{c.type_name, c.index})) << c.text;
  }
}

TEST(ParseControlEndpoint, RejectsBlankTextsAndIndexesThatAreNoSigned32BitInteger) {
  // Each text fails for its own reason: " 1" because the index is not trimmed, "-" and "+" for
  // want of digits, "2147483648" for being one above the maximum, "+-1" for its second sign, and
  // "0x1" because just decimal digits are taken.
  for (const char* index : {" 1", "y:1", "", "-", "+", "1.5", "2147483648", "+-1", "0x1"}) {
    const std::string text = std::string("brake#") + index;
    auto endpoint = parse_control_endpoint(text);
    ASSERT_FALSE(endpoint) << text;
    EXPECT_EQ(endpoint.error().message(),
              "invalid Open Rails client configuration: invalid control index '" +
                  std::string(index) + "'");
  }
  // A second colon stays in the index text.
  EXPECT_EQ(parse_control_endpoint("a:1:2").error().detail, "invalid control index '1:2'");
  // U+3000 is the ideographic space, three bytes in UTF-8, so the trimming has to know Unicode
  // white space and not just ASCII blanks. The error must still hold the text untrimmed.
  for (const char* blank : {"", "  ", " \u3000\t"}) {
    auto endpoint = parse_control_endpoint(blank);
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error(), (OpenRailsError{OpenRailsErrorKind::UnknownEndpoint, blank}));
    EXPECT_EQ(endpoint.error().message(),
              "unknown Open Rails control endpoint: " + std::string(blank));
  }
}

// Compares whole strings, which fixes the key order, the absence of blanks and the number format:
// the clamped 1.7 must read 1.0 and not 1.
TEST(CabControlWriteBody, IsOneCompactObjectWithTheValueClamped) {
  const ControlEndpoint lever{"LEVER", 2};
  EXPECT_EQ(cab_control_write_body(lever, 0.25),
            R"([{"TypeName":"LEVER","ControlIndex":2,"Value":0.25}])");
  EXPECT_EQ(cab_control_write_body(lever, 1.7),
            R"([{"TypeName":"LEVER","ControlIndex":2,"Value":1.0}])");
  // The quote in the name must come out escaped, and a negative index passes through, since just
  // the value is clamped.
  EXPECT_EQ(cab_control_write_body({"B\"", -1}, -0.2),
            R"([{"TypeName":"B\"","ControlIndex":-1,"Value":0.0}])");
  EXPECT_EQ(cab_control_write_body(lever, 0.1),
            R"([{"TypeName":"LEVER","ControlIndex":2,"Value":0.1}])");
}

// The three objects mix the accepted spellings. The second and third leave out fields, which must
// fall back to their defaults and not fail.
TEST(ParseCabControls, ReadsEveryKeyOfAFieldAndKeepsTheOthers) {
  auto controls = parse_cab_controls(R"( [
    {"TypeName":"THROTTLE","ControlIndex":1,"Value":0.5,"MinValue":0,"MaxValue":1.0,
     "RangeFraction":null,"Extra":{"b":1,"a":[true]}},
    {"controlName":"HORN","index":-2,"value":1},
    {"ControlName":"BELL","controlIndex":3,"minValue":null,
     "maximumValue":2,"rangeFraction":0.25}
  ] )");
  ASSERT_TRUE(controls) << controls.error();
  ASSERT_EQ(controls->size(), 3u);
  const CabControl& throttle = (*controls)[0];
  EXPECT_EQ(throttle.type_name, "THROTTLE");
  EXPECT_EQ(throttle.control_index, 1);
  EXPECT_EQ(throttle.min_value, 0.0);
  EXPECT_EQ(throttle.range_fraction, std::nullopt);
  // The output is sorted at each level, so "a" comes before "b" inside Extra although it was sent
  // second. MinValue was sent as 0 and returns as 0.0 because fields are held as doubles.
  EXPECT_EQ(to_json(throttle).dump(),
            R"({"ControlIndex":1,"Extra":{"a":[true],"b":1},"MaxValue":1.0,"MinValue":0.0,)"
            R"("RangeFraction":null,"TypeName":"THROTTLE","Value":0.5})");
  const CabControl& horn = (*controls)[1];
  // The four empty braces stand for the three optional numbers and the map of other keys, none of
  // which the text gave.
  EXPECT_EQ(horn, (CabControl{"HORN", -2, 1.0, {}, {}, {}, {}}));
  EXPECT_EQ(to_json(horn)["MinValue"], nullptr);
  // minValue and minimumValue are the same field: given twice.
  EXPECT_FALSE(parse_cab_controls(R"([{"ControlName":"BELL","minValue":null,"minimumValue":1}])"));
  // The spelling "maximumValue" alone is enough to fill the field.
  EXPECT_EQ((*parse_cab_controls(R"([{"ControlName":"BELL","maximumValue":2}])"))[0].max_value,
            2.0);
  // An empty list is a valid answer, distinct from a failure.
  EXPECT_TRUE(parse_cab_controls(" [] ")->empty());
}

// The reader's own messages: what was found, what was expected, and where in the text.
TEST(ParseCabControls, FailsTheWholeAnswerOnABadElement) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The rows go from missing and duplicate fields over wrong types to a wrong outer shape and
  // broken JSON. The second has a good first element, which shows that one bad element discards
  // the good ones too.
  for (const Case& c : std::vector<Case>{
           {R"([{"ControlIndex":1}])", "missing field `TypeName` at line 1 column 19"},
           {R"([{"TypeName":"A"},{"Value":1}])", "missing field `TypeName` at line 1 column 29"},
           {R"([{"TypeName":"A","ControlName":"B"}])",
            "duplicate field `TypeName` at line 1 column 30"},
           {R"([{"TypeName":"A","TypeName":"A"}])",
            "duplicate field `TypeName` at line 1 column 27"},
           {R"([{"TypeName":"A","ControlIndex":1.5}])",
            "invalid type: floating point `1.5`, expected i32 at line 1 column 35"},
           {R"([{"TypeName":"A","index":2147483648}])",
            "invalid value: integer `2147483648`, expected i32 at line 1 column 35"},
           {R"([{"TypeName":"A","Value":null}])",
            "invalid type: null, expected f64 at line 1 column 29"},
           {R"([{"TypeName":null}])", "invalid type: null, expected a string at line 1 column 17"},
           {R"([{"TypeName":"A","MaxValue":"1"}])",
            R"(invalid type: string "1", expected f64 at line 1 column 31)"},
           {R"([1])", "invalid type: integer `1`, expected struct CabControl at line 1 column 2"},
           {R"([["A"]])", "invalid type: sequence, expected struct CabControl at line 1 column 1"},
           {R"({"TypeName":"A"})", "invalid type: map, expected a sequence at line 1 column 0"},
           {R"([] x)", "trailing characters at line 1 column 4"},
           {R"([)", "EOF while parsing a list at line 1 column 1"}}) {
    auto controls = parse_cab_controls(c.body);
    ASSERT_FALSE(controls) << c.body;
    EXPECT_EQ(controls.error(), c.error) << c.body;
  }
  // The lowest index is still accepted, the counterpart to 2147483648 being refused above.
  EXPECT_EQ((*parse_cab_controls(R"([{"TypeName":"A","index":-2147483648}])"))[0].control_index,
            std::numeric_limits<std::int32_t>::min());
}

// Gives each test its own runtime and server, so answers and recorded requests do not carry over
// from one test to the next.
class OpenRailsClientTest : public ::testing::Test {
 protected:
  // The configured request time-out is short by default; tests that are not about it give a
  // slow machine time to answer, and still end before the task's own bound.
  std::shared_ptr<const OpenRailsClient> client(std::uint16_t port, std::uint64_t timeout = 5'000) {
    return OpenRailsClient::create(rt->executor(), {"127.0.0.1", port, timeout}).value();
  }

  template <class T>
  T run(runtime::Task<T> task) {
    // Blocks the test until the task ends. The 10 s are longer than the 5 s default of client(),
    // so a request that times out comes back as an error result before this wait gives up.
    return rt->spawn(std::move(task)).wait_for(10s).value();
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2).value();
  fake_open_rails::Server server;
};

TEST_F(OpenRailsClientTest, ReadsTheThreeResources) {
  // The control has no index, which is allowed and reads as 0.
  server.set_answer("/API/CABCONTROLS", {200, R"([{"TypeName":"HORN","Value":1}])"});
  server.set_answer("/API/MAP", {200, R"({"lon":2.5,"lat":48.1})"});
  // Blanks and a line break around a JSON number are legal and must not disturb the reading.
  server.set_answer("/API/TIME", {200, " 3600.5\n"});
  auto c = client(server.port());
  EXPECT_EQ(c->base_url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/API/");

  auto controls = run(c->cab_controls());
  ASSERT_TRUE(controls) << controls.error().message();
  ASSERT_EQ(controls->size(), 1u);
  EXPECT_EQ((*controls)[0].type_name, "HORN");
  auto map = run(c->map_position());
  ASSERT_TRUE(map) << map.error().message();
  // Sent with "lon" first; the map is sorted by key, so "lat" leads.
  EXPECT_EQ(map->dump(), R"({"lat":48.1,"lon":2.5})");
  auto time = run(c->time());
  ASSERT_TRUE(time) << time.error().message();
  EXPECT_EQ(*time, 3600.5);

  // The order can be relied on because each run waits for its task before the next request is
  // made.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/API/CABCONTROLS");
  EXPECT_EQ(requests[1].target, "/API/MAP");
  EXPECT_EQ(requests[2].target, "/API/TIME");
  EXPECT_EQ(requests[2].body, "");
}

// Covers the ways a read fails after the server has answered: a wrong JSON type, a status outside
// 2xx and a body that is too large. Each one must surface as an Http error.
TEST_F(OpenRailsClientTest, ReadFailuresAreHttpErrors) {
  auto c = client(server.port());
  server.set_answer("/API/MAP", {200, "[1]"});
  server.set_answer("/API/TIME", {200, "\"noon\""});
  EXPECT_EQ(run(c->map_position()).error().message(),
            "http error: error decoding response body: invalid type: sequence, expected struct "
            "MapPosition at line 1 column 0");
  EXPECT_EQ(run(c->time()).error().message(),
            "http error: error decoding response body: invalid type: string \"noon\", expected f64 "
            "at line 1 column 6");
  // A redirect is no answer either: the client follows none, and its body is not the read. The
  // error keeps the status the game answered.
  for (unsigned status : {301u, 302u, 307u, 404u, 500u, 503u}) {
    // The body would decode to an empty list, so the failure can come from the status alone. The
    // same holds for the "1" given to TIME below.
    server.set_answer("/API/CABCONTROLS", {status, "[]"});
    const auto refused = run(c->cab_controls()).error();
    EXPECT_EQ(refused.message(), "http error: status " + std::to_string(status));
    EXPECT_EQ(refused.status, status);
    server.set_answer("/API/TIME", {status, "1"});
    EXPECT_EQ(run(c->time()).error().message(), "http error: status " + std::to_string(status));
  }
  // 203 shows that the whole 2xx range counts as success, not just 200.
  server.set_answer("/API/CABCONTROLS", {203, "[]"});
  EXPECT_TRUE(run(c->cab_controls()));

  // An answer larger than any the simulator gives is refused rather than held and decoded.
  std::string huge = "[0";
  while (huge.size() < open_rails_client::kAnswerBodyLimit) huge += ",0";
  // The loop starts at 2 bytes and adds 2 at a time until it reaches 1048576, exactly the limit;
  // the closing bracket makes the body one byte too long. Had it been decoded, the error would be
  // about a list where a number is expected, so the wording proves that the size stopped it.
  server.set_answer("/API/TIME", {200, huge + "]"});
  EXPECT_THAT(run(c->time()).error().message(), HasSubstr("exceeds the limit"));
}

TEST(ParseCabControls, EndsWhenTheDeadlinePasses) {
  std::string many = "[";
  // 2000 objects with a trailing comma and one without make the 2001 expected below.
  for (int i = 0; i < 2000; ++i) many += R"({"TypeName":"X"},)";
  many += R"({"TypeName":"X"}])";
  EXPECT_EQ(open_rails_client::parse_cab_controls(many, [] { return false; })->size(), 2001u);
  // The same text that just decoded in full now fails, so the stop function is the only
  // difference. Answering true from the first call stands for a deadline that has already passed.
  auto cut = open_rails_client::parse_cab_controls(many, [] { return true; });
  ASSERT_FALSE(cut);
  // Just the start is compared, so the test does not depend on how far the parser got before it
  // asked.
  EXPECT_THAT(cut.error(), StartsWith("deadline passed while decoding at line 1"));
}

TEST_F(OpenRailsClientTest, WritesOneCabControlWithItsBody) {
  auto c = client(server.port());
  // Runs before any answer is set for the path, so it relies on the fake server accepting a POST
  // by default.
  ASSERT_TRUE(run(c->write_control("brake#1", 1.7)));
  server.set_answer("/API/CABCONTROLS", {204, ""});
  // Takes the blanks, the colon, the mixed case and the value below 0 through the whole path; the
  // recorded body must show LEVER, 2 and 0.0.
  ASSERT_TRUE(run(c->write_control(" Lever:2 ", -0.2)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/API/CABCONTROLS");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body, R"([{"TypeName":"BRAKE","ControlIndex":1,"Value":1.0}])");
  EXPECT_EQ(requests[1].body, R"([{"TypeName":"LEVER","ControlIndex":2,"Value":0.0}])");

  // A write follows the same status rule as a read: a redirect is refused too, and the error keeps
  // the number.
  for (unsigned status : {302u, 500u, 503u}) {
    server.set_answer("/API/CABCONTROLS", {status, ""});
    const auto refused = run(c->write_control("brake", 0.5)).error();
    EXPECT_EQ(refused.message(), "http error: status " + std::to_string(status));
    EXPECT_EQ(refused.status, status);
  }
}

TEST_F(OpenRailsClientTest, WritesThatCannotBeSentMakeNoRequest) {
  auto c = client(server.port());
  struct Case {
    const char* endpoint;
    double value;
    const char* error;
  };
  // The first two rows fail on the endpoint and the last two on the value. The second message ends
  // in two blanks: one belongs to the fixed text, the other is the endpoint itself.
  for (const Case& k : std::vector<Case>{
           {"brake: 1", 0.5, "invalid Open Rails client configuration: invalid control index ' 1'"},
           {" ", 0.5, "unknown Open Rails control endpoint:  "},
           {"brake", std::nan(""), "invalid Open Rails control value: NaN is not a finite number"},
           {"brake", std::numeric_limits<double>::infinity(),
            "invalid Open Rails control value: inf is not a finite number"}}) {
    auto written = run(c->write_control(k.endpoint, k.value));
    ASSERT_FALSE(written) << k.endpoint;
    EXPECT_EQ(written.error().message(), k.error);
  }
  // The errors alone would not show that nothing was sent; the server's empty record does.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenRailsClientTest, AHangingAnswerEndsAtTheTimeOut) {
  server.set_answer("/API/CABCONTROLS", {200, "[]", 5s});
  // Sets the limit explicitly because the fixture's 5 s default would be as long as the 5 s given
  // with the answer.
  auto c = client(server.port(), 750);
  const auto started = std::chrono::steady_clock::now();
  auto controls = run(c->cab_controls());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(controls);
  EXPECT_EQ(controls.error().message(), "http error: request to http://127.0.0.1:" +
                                            std::to_string(server.port()) + " timed out");
  // The lower bound sits 50 ms under the 750 ms limit and shows that the client did wait; the
  // upper bound stays well below 5 s, so the test cannot pass by sitting out the answer.
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3s);
}

// Sets two failures apart: a request that gets no answer is an Http error from the call, while a
// host that forms no URL already fails in create.
TEST_F(OpenRailsClientTest, NoSimulatorIsAnHttpErrorAndABadHostAUrlError) {
  const fake_open_rails::SilentPort silent_port;
  auto c = client(silent_port.port());
  const auto silent = run(c->cab_controls()).error();
  // Just the prefix is compared, as the rest of the text comes from the HTTP client.
  EXPECT_THAT(silent.message(), StartsWith("http error: "));
  EXPECT_EQ(silent.status, 0u) << "no answer came";
  // The blank in the host makes the URL unparsable, so no client is returned and no request is
  // tried.
  auto bad = OpenRailsClient::create(rt->executor(), {"bad host", 2150, 750});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, OpenRailsErrorKind::Url);
  EXPECT_THAT(bad.error().message(), StartsWith("url error: "));
}

}  // namespace
}  // namespace open_rails_client
