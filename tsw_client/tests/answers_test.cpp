/*
 * Checks how the bodies of the game's answers are decoded: reads of endpoints, the result
 * envelope, the game info and free JSON. Most faults are compared by their text, line and column
 * included, so a change of wording or of the point where a fault is noticed shows up here.
 * Successful reads are checked field by field, with attention to what is absent, null, repeated or
 * unknown.
 */
#include "tsw_client/answers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using tsw_client::TswErrorKind;

// A body that decodes gives "(decoded)", so a test that expects a fault fails with a readable
// comparison and does not ask a success for its error.
std::string decode_fault(const common::Result<tsw_client::GetResponse, tsw_client::TswError>& r) {
  if (r) return "(decoded)";
  EXPECT_EQ(r.error().kind(), TswErrorKind::Decode);
  return r.error().text();
}

TEST(GetResponseTest, ReadsValueAndValues) {
  // Fields that the body lacks come out as empty optionals, not as faults; only "Result" is
  // required.
  auto a = tsw_client::decode_get_response(R"({"Result":"Success","Value":12.5})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result, "Success");
  EXPECT_EQ(a->value, json(12.5));
  EXPECT_FALSE(a->message);
  EXPECT_FALSE(a->values);

  // A null field reads as absent, so "Value" is empty here although the body names it.
  auto b = tsw_client::decode_get_response(
      R"({"Result":"Success","Value":null,"Values":{"InputValue":0.5}})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->value);
  ASSERT_TRUE(b->values);
  EXPECT_EQ(b->values->size(), 1u);

  // Inside "Values" a repeated name is ordinary data and the last one wins; a repeated field of
  // the answer itself is a fault, as the cases further down show.
  auto dup = tsw_client::decode_get_response(R"({"Result":"Success","Values":{"A":1,"A":2}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->values->at("A"), json(2));

  // Unlike a null field, a null member of "Values" is kept, with null as its value.
  auto null_member = tsw_client::decode_get_response(R"({"Result":"Success","Values":{"A":null}})");
  ASSERT_TRUE(null_member);
  EXPECT_TRUE(null_member->values->at("A").is_null());

  // Unknown members are skipped whatever their shape.
  auto extra = tsw_client::decode_get_response(R"({"Result":"Success","Extra":[1,{"x":2}]})");
  EXPECT_TRUE(extra);

  // The array form gives the fields by position and needs all four of them, so the optional ones
  // are spelled as null.
  auto array_form = tsw_client::decode_get_response(R"(["Success",null,null,null])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->result, "Success");

  // White space after the value is allowed; anything else there is a trailing-characters fault.
  EXPECT_TRUE(tsw_client::decode_get_response("{\"Result\":\"Success\"} \r\n\t"));
}

// A body and the complete fault text it must give, position included.
struct FaultCase {
  std::string body;
  std::string description;
};

class GetResponseFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Compares the whole text, so both the kind of fault and its place have to match.
TEST_P(GetResponseFaultTest, DescribesTheFault) {
  EXPECT_EQ(decode_fault(tsw_client::decode_get_response(GetParam().body)), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetResponseFaultTest,
    ::testing::Values(
        FaultCase{"", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        FaultCase{R"({"Message":"x"})", "missing field `Result` at line 1 column 15"},
        FaultCase{R"({"result":"Success"})", "missing field `Result` at line 1 column 20"},
        FaultCase{R"({"Result":"Success","Result":"Error"})",
                  "duplicate field `Result` at line 1 column 28"},
        FaultCase{R"({"Result":"Success","Value":1,"Value":2})",
                  "duplicate field `Value` at line 1 column 37"},
        FaultCase{
            R"(["Success"])",
            "invalid length 1, expected struct GetResponse with 4 elements at line 1 column 11"},
        // An element's own fault comes before the array is found too short.
        FaultCase{"[5]", "invalid type: integer `5`, expected a string at line 1 column 2"},
        FaultCase{R"(["Success",null,null,null,null])", "trailing characters at line 1 column 27"},
        FaultCase{R"({"Result":"Success"}{"Result":"Success"})",
                  "trailing characters at line 1 column 21"},
        FaultCase{
            R"("Success")",
            "invalid type: string \"Success\", expected struct GetResponse at line 1 column 9"},
        FaultCase{"5", "invalid type: integer `5`, expected struct GetResponse at line 1 column 1"},
        FaultCase{"null", "invalid type: null, expected struct GetResponse at line 1 column 4"},
        FaultCase{R"({"Result":5})",
                  "invalid type: integer `5`, expected a string at line 1 column 11"},
        FaultCase{R"({"Result":"Success","Message":true})",
                  "invalid type: boolean `true`, expected a string at line 1 column 34"},
        FaultCase{R"({"Result":"Success","Values":[1]})",
                  "invalid type: sequence, expected a map at line 1 column 29"},
        FaultCase{R"({"Result":"Success",})", "trailing comma at line 1 column 21"},
        // The whole body must be well-formed before any field is judged.
        FaultCase{R"({"Result":5,})", "trailing comma at line 1 column 13"},
        FaultCase{R"({"Result":"Success")", "EOF while parsing an object at line 1 column 19"},
        FaultCase{R"({"Result":"Succ)", "EOF while parsing a string at line 1 column 15"},
        FaultCase{R"({"Result":"Success","Extra":tru})", "expected ident at line 1 column 32"},
        FaultCase{R"({"Result":"Success","Extra":01})", "invalid number at line 1 column 30"}));

// Gives well-formed nesting of the given depth: 3 gives "[[[]]]".
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Everyday answers are read without the codec's tree; an unknown member sends the same answer
// through the codec's reader, so both readings of each body must agree, faults included.
TEST(GetResponseTest, EverydayAnswersReadAsTheCodecReadsThem) {
  // The numbers sit where two readers could drift apart: -9007199254740993 loses its last digit
  // when it passes through a double, -0.0 has a sign to keep, and 123456789012345678901 does not
  // fit 64 bits.
  const char* bodies[] = {
      R"({"Result":"Success","Values":{"InputValue":0.5}})",
      R"( {"Result" : "Success" , "Values" : { "A" : 1 , "B" : -2 , "C" : true } } )",
      R"({"Values":{"A":1,"A":2.25,"a":null},"Result":"Success"})",
      R"({"Result":"Success","Value":18446744073709551})",
      R"({"Result":"Success","Value":-9007199254740993})",
      R"({"Result":"Success","Value":0.1000000000000001})",
      R"({"Result":"Success","Value":-0.0})",
      R"({"Result":"Success","Value":"rain","Values":null,"Message":null})",
      R"({"Result":"Error","Message":"failed to return valid data"})",
      R"({"Result":"Success","Values":{}})",
      "{\"Result\":\"Success\"}\r\n\t",
      // Left to the codec: each must fail or read alike there.
      R"({"Result":"Success","Value":-0})",
      R"({"Result":"Success","Value":1e3})",
      R"({"Result":"Success","Value":0123})",
      R"({"Result":"Success","Value":123456789012345678901})",
      R"({"Result":"Success","Value":[1]})",
      R"({"Result":"Success","Values":{"A":{"B":1}}})",
      R"({"Result":"Success","Message":"caf\u00e9"})",
      R"({"Result":"Success","Message":7})",
      R"({"Result":null})",
      R"({"Result":"Success","Result":"Success"})",
      R"({"Result":"Success","Value":1,"Value":2})",
      R"({"Result":"Success","Value":tru})",
      R"({"Result":"Success",})",
      R"({"Result":"Success"} {})",
      R"({"Message":"x"})",
  };
  for (std::string body : bodies) {
    std::string through_codec = body;
    // The unknown member goes right behind the first "{". Every body has at least one member
    // there, so the added comma leaves a valid body valid.
    through_codec.insert(through_codec.find('{') + 1, R"("Extra":[0],)");
    auto plain = tsw_client::decode_get_response(body);
    auto codec = tsw_client::decode_get_response(through_codec);
    // Only success or failure is compared, because the inserted member shifts the columns in the
    // fault texts. The check has to stop the test on a mismatch, as the lines below read both
    // results.
    ASSERT_EQ(static_cast<bool>(plain), static_cast<bool>(codec)) << body;
    if (!plain) continue;
    EXPECT_EQ(plain->result, codec->result) << body;
    EXPECT_EQ(plain->message, codec->message) << body;
    EXPECT_EQ(plain->value, codec->value) << body;
    EXPECT_EQ(plain->values, codec->values) << body;
    // JSON numbers compare equal across types, 1 and 1.0 for instance, so the type needs a check
    // of its own.
    if (plain->value) {
      EXPECT_EQ(plain->value->type(), codec->value->type()) << body;
    }
    if (plain->values) {
      for (const auto& [key, v] : *plain->values) {
        EXPECT_EQ(v.type(), codec->values->at(key).type()) << body;
      }
    }
    // The envelope reader gets the same pair of bodies and must agree with itself in the same way.
    auto envelope = tsw_client::decode_result_envelope(body);
    auto envelope_codec = tsw_client::decode_result_envelope(through_codec);
    ASSERT_EQ(static_cast<bool>(envelope), static_cast<bool>(envelope_codec)) << body;
    if (envelope) {
      EXPECT_EQ(envelope->message, envelope_codec->message) << body;
    }
  }
}

// The answer's own object is the first level: 126 arrays inside it make 127 levels and pass, 127
// arrays make 128 and fail.
TEST(GetResponseTest, NestsAtMost127Levels) {
  auto ok =
      tsw_client::decode_get_response(R"({"Result":"Success","Value":)" + nested_arrays(126) + "}");
  EXPECT_TRUE(ok) << ok.error().message();
  auto deep =
      tsw_client::decode_get_response(R"({"Result":"Success","Value":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(deep);
  // The first 24 characters are exactly "recursion limit exceeded"; the position behind them is
  // left out of the comparison.
  EXPECT_EQ(deep.error().text().substr(0, 24), "recursion limit exceeded");
  // A member that is skipped counts towards the depth as well.
  auto skipped =
      tsw_client::decode_get_response(R"({"Result":"Success","X":)" + nested_arrays(127) + "}");
  EXPECT_FALSE(skipped);
}

TEST(StringsTest, DecodesEscapesAndRefusesBadText) {
  auto r = tsw_client::decode_get_response(R"({"Result":"S\u00e9\ud83d\ude00\n\"\/"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "S\xC3\xA9\xF0\x9F\x98\x80\n\"/");
  // The refused texts are, in turn, a byte that is not valid UTF-8, a raw control character, a
  // high surrogate without its partner and an unknown escape.
  EXPECT_FALSE(tsw_client::decode_get_response("{\"Result\":\"a\xFF\"}"));
  EXPECT_FALSE(tsw_client::decode_get_response("{\"Result\":\"a\x01\"}"));
  EXPECT_FALSE(tsw_client::decode_get_response(R"({"Result":"\ud83d"})"));
  EXPECT_FALSE(tsw_client::decode_get_response(R"({"Result":"\q"})"));
}

// "Values" is no field of the envelope and is passed over. In the array form both elements are
// required, so [] and ["Error"] fail with the length they have.
TEST(ResultEnvelopeTest, ReadsResultAndMessage) {
  auto r =
      tsw_client::decode_result_envelope(R"({"Result":"Error","Message":"x","Values":{"a":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, "Error");
  EXPECT_EQ(r->message, "x");
  auto missing = tsw_client::decode_result_envelope("[]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "invalid length 0, expected struct ResultEnvelope with 2 elements at line 1 column 2");
  auto no_message = tsw_client::decode_result_envelope(R"(["Error"])");
  ASSERT_FALSE(no_message);
  EXPECT_EQ(no_message.error().text(),
            "invalid length 1, expected struct ResultEnvelope with 2 elements at line 1 column 9");
}

// The build number is 4294967295, the largest that fits 32 bits, and "More" is a member the reader
// does not know.
const char* kMeta =
    R"({"Worker":"W","GameName":"Train Sim World 6","GameBuildNumber":4294967295,"APIVersion":1,)"
    R"("GameInstanceID":"abc","More":1})";

TEST(InfoResponseTest, ReadsTheGameInfo) {
  auto r =
      tsw_client::decode_info_response(std::string(R"({"Meta":)") + kMeta + R"(,"HttpRoutes":[]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->meta.game_name, "Train Sim World 6");
  EXPECT_EQ(r->meta.game_build_number, 4294967295u);
  EXPECT_EQ(r->meta.api_version, 1u);
  EXPECT_EQ(r->meta.game_instance_id, "abc");
  // Both levels can be arrays: the outer one holds only Meta, the inner one its five fields in
  // order, so the 2 in fourth place is the API version.
  auto array_form = tsw_client::decode_info_response(R"([["W","G",1,2,"I"]])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->meta.api_version, 2u);
}

// The first number past the range and a negative one are invalid values, while 7.0 and 2e3 are
// refused by type although they are whole. The fault shows the parsed number, so 2e3 appears as
// 2000.0.
TEST(InfoResponseTest, RefusesNumbersThatAreNoU32) {
  auto with = [](const std::string& build) {
    return tsw_client::decode_info_response(
        R"({"Meta":{"Worker":"W","GameName":"G","GameBuildNumber":)" + build +
        R"(,"APIVersion":1,"GameInstanceID":"I"}})");
  };
  EXPECT_THAT(with("4294967296").error().text(),
              ::testing::StartsWith("invalid value: integer `4294967296`, expected u32 "));
  EXPECT_THAT(with("-1").error().text(),
              ::testing::StartsWith("invalid value: integer `-1`, expected u32 "));
  EXPECT_THAT(with("7.0").error().text(),
              ::testing::StartsWith("invalid type: floating point `7.0`, expected u32"));
  EXPECT_THAT(with("2e3").error().text(),
              ::testing::StartsWith("invalid type: floating point `2000.0`, expected u32"));
  EXPECT_THAT(with("\"7\"").error().text(),
              ::testing::StartsWith("invalid type: string \"7\", expected u32 at "));
  EXPECT_THAT(with("null").error().text(),
              ::testing::StartsWith("invalid type: null, expected u32 "));
  // The object closes at byte 2, and that is where the missing field is reported.
  auto empty = tsw_client::decode_info_response("{}");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "missing field `Meta` at line 1 column 2");
  auto no_name = tsw_client::decode_info_response(
      R"({"Meta":{"Worker":"W","GameBuildNumber":1,"APIVersion":1,"GameInstanceID":"I"}})");
  ASSERT_FALSE(no_name);
  EXPECT_THAT(no_name.error().text(), ::testing::StartsWith("missing field `GameName` a"));
}

// The second "a" replaces the first one entirely, array and all.
TEST(ReadJsonValueTest, ReadsAnyValueAndKeepsTheLastDuplicate) {
  auto v = tsw_client::read_json_value(
      R"( {"a":[1,-2,3.5,true,null,"x"],"a":{"b":18446744073709551615}} )");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"]["b"].get<std::uint64_t>(), 18446744073709551615ull);
  // One more than the largest unsigned 64-bit number is still read, but as a float.
  auto big = tsw_client::read_json_value("18446744073709551616");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_number_float());
  // 1e400 lies beyond the range of a double and is refused, not turned into infinity.
  EXPECT_FALSE(tsw_client::read_json_value("1e400"));
  EXPECT_FALSE(tsw_client::read_json_value("[1,]"));
  EXPECT_EQ(tsw_client::read_json_value("[] []").error().text(),
            "trailing characters at line 1 column 4");
}

}  // namespace
