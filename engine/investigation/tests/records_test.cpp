/*
 * Checks the JSON reader and writers of the investigation log against literal texts. One test
 * reads records, writes them in the compact, sorted and indented forms and reads the file form
 * back; the other feeds unfit texts and compares the reader's messages word for word. Both build
 * their input by splicing raw JSON fragments into two small templates, so a case can put any kind
 * of value in a field.
 */
#include "engine/investigation/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace engine::investigation;

// A candidate with its 14 required-or-listed members, to be completed by each case.
std::string candidate(std::string extra = "", std::string status = R"("candidate")") {
  // Both arguments go in as raw JSON. A non-empty extra must start with a comma, and status
  // carries its own quotes, which lets a case pass 3 or an object instead of a text.
  return R"({"id":"0123456789abcdef","endpoint":"A.B","need":"speed","need_label":"Speed telemetry",)"
         R"("status":)" +
         status +
         R"(,"confidence":"low","safe_to_sample":true,"first_seen_at_utc":"t1","last_seen_at_utc":"t2")" +
         extra + "}";
}
// The version is raw text too, so that "1.0" and "-1" reach the reader unchanged.
std::string log_of(const std::string& candidates, std::string version = "1") {
  return R"({"version":)" + version + R"(,"candidates":[)" + candidates + "]}";
}

TEST(InvestigationRecords, ReadsWhatIsThereAndWritesItBackInItsForms) {
  // The unknown member "x" is skipped with all its nested content and is missing from the output
  // below. A null "writable" reads as none.
  auto log = parse_log_text(
      log_of(candidate(R"(,"object_class":"","writable":null,"x":{"y":[1,{"z":2}]})")));
  ASSERT_TRUE(log) << log.error().to_string();
  ASSERT_EQ(log->candidates.size(), 1u);
  const auto& c = log->candidates[0];
  EXPECT_EQ(c.object_class, "");  // an empty text is not none
  EXPECT_FALSE(c.friendly_name);
  EXPECT_FALSE(c.writable);
  EXPECT_TRUE(c.sample_values.empty());
  EXPECT_TRUE(c.notes.empty());
  // Absent optional members are written as null and an empty sample list as [], but empty notes
  // leave out their member altogether.
  EXPECT_EQ(
      c.serialize(),
      R"({"id":"0123456789abcdef","endpoint":"A.B","need":"speed","need_label":"Speed telemetry","object_class":"","friendly_name":null,"status":"candidate","confidence":"low","shape":null,"writable":null,"safe_to_sample":true,"source_node_path":null,"first_seen_at_utc":"t1","last_seen_at_utc":"t2","sample_values":[]})");
  // The same members as above, but sorted by name, since a JSON value keeps its keys in order.
  EXPECT_EQ(
      c.to_value().dump(),
      R"({"confidence":"low","endpoint":"A.B","first_seen_at_utc":"t1","friendly_name":null,"id":"0123456789abcdef","last_seen_at_utc":"t2","need":"speed","need_label":"Speed telemetry","object_class":"","safe_to_sample":true,"sample_values":[],"shape":null,"source_node_path":null,"status":"candidate","writable":null})");

  EndpointInvestigationLog written;
  written.version = 7;
  // The version is written as it stands, not reset to 1, and the text has no newline at its end.
  EXPECT_EQ(log_file_text(written), "{\n  \"version\": 7,\n  \"candidates\": []\n}");
  auto with_notes = c;
  // A tab, quotes and a control character need escapes; "é" and "/" must come out as they are.
  with_notes.notes = "tab\there \"q\" \x01 é/";
  with_notes.sample_values.push_back({"t3", "number", "4"});
  written.candidates.push_back(with_notes);
  const std::string text = log_file_text(written);
  EXPECT_NE(text.find("\"notes\": \"tab\\there \\\"q\\\" \\u0001 é/\""), std::string::npos) << text;
  EXPECT_NE(
      text.find("      \"sample_values\": [\n        {\n          \"captured_at_utc\": \"t3\","),
      std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '}');
  auto again = parse_log_text(text);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, written);

  // Unknown need ids and shapes, many samples, status as an object and the array form.
  std::string samples;
  // One sample more than the 12 that sampling keeps: reading must not trim the list.
  for (int i = 0; i < 13; ++i)
    samples += std::string(i ? "," : "") +
               R"({"captured_at_utc":"t","value_shape":"weird","value_summary":"s"})";
  auto odd = parse_log_text(
      log_of(candidate(R"(,"sample_values":[)" + samples + "]", R"({"confirmed":null})")));
  ASSERT_TRUE(odd) << odd.error().to_string();
  EXPECT_EQ(odd->candidates[0].status, EndpointInvestigationStatus::Confirmed);
  EXPECT_EQ(odd->candidates[0].sample_values.size(), 13u);
  // Arrays list the fields by position. This candidate has 14 of its 16 elements; the last two,
  // samples and notes, may be left out.
  auto listed = parse_log_text(
      R"([1,[["i","e","nonsense","L",null,null,"rejected","high",null,true,false,null,"a","b"]]])");
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->candidates[0].need, "nonsense");
  EXPECT_EQ(listed->candidates[0].writable, true);
}

TEST(InvestigationRecords, RefusesWhatDoesNotFitWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // When several fields are missing, the first in field order is named: the candidate without
  // "need" also lacks a status, yet "need" is reported. 4294967296 is one more than the largest
  // 32-bit unsigned value. An enum given as a number fails with the bare "expected value", unlike
  // an unknown name, which lists the choices.
  const std::vector<Case> cases = {
      {R"({"candidates":[]})", "missing field `version`"},
      {R"({"version":1})", "missing field `candidates`"},
      {R"({"version":1,"version":1,"candidates":[]})", "duplicate field `version`"},
      {log_of("", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {log_of("", "-1"), "invalid value: integer `-1`, expected u32"},
      {log_of("", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1,"candidates":null})", "invalid type: null, expected a sequence"},
      {R"({"version":1,"candidates":[{"id":"x"}]})", "missing field `endpoint`"},
      {log_of(R"({"id":"i","endpoint":"e","need_label":"l","confidence":"low"})"),
       "missing field `need`"},
      {log_of(candidate("", R"("Confirmed")")),
       "unknown variant `Confirmed`, expected one of `candidate`, `confirmed`, `rejected`, "
       "`implemented`"},
      {log_of(candidate("", "3")), "expected value"},
      {log_of(candidate(R"(,"notes":null)")), "invalid type: null, expected a string"},
      {log_of(candidate(R"(,"writable":"yes")")),
       "invalid type: string \"yes\", expected a boolean"},
      {log_of(candidate(R"(,"sample_values":null)")), "invalid type: null, expected a sequence"},
      {log_of(candidate(R"(,"sample_values":[{"captured_at_utc":"t","value_shape":"n"}])")),
       "missing field `value_summary`"},
      {log_of("5"), "invalid type: integer `5`, expected struct EndpointInvestigationCandidate"},
      {log_of(R"(["i","e"])"),
       "invalid length 2, expected struct EndpointInvestigationCandidate with 16 elements"},
      {R"([1])", "invalid length 1, expected struct EndpointInvestigationLog with 2 elements"},
      {R"([1,[],3])", "trailing characters"},
      {log_of("") + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto r = parse_log_text(c.text);
    ASSERT_FALSE(r) << c.text;
    const std::string text = r.error().to_string();
    // The text before the position is compared exactly; for the position itself it is enough that
    // there is one.
    EXPECT_EQ(text.substr(0, text.find(" at line ")), c.message) << c.text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
  // The search runs on a second, equal copy of the text. The 5 characters replaced are the three
  // letters and their quotes.
  auto confidence = parse_log_text(
      log_of(candidate()).replace(log_of(candidate()).find("\"low\""), 5, "\"LOW\""));
  ASSERT_FALSE(confidence);
  EXPECT_EQ(confidence.error().message,
            "unknown variant `LOW`, expected one of `low`, `medium`, `high`");
}

}  // namespace
