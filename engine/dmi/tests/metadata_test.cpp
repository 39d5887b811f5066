/*
 * Checks how the metadata document is parsed, loaded and matched against trains. Small JSON texts,
 * or the built-in document, go through the parser, and the resulting set is judged by its records,
 * its schema version and its diagnostics, whose wording and order are part of what is pinned.
 * Loading is tested for what it writes to the log on top of that. The matching tests then hand a
 * parsed set and a train's names to the lookup and compare the id of the record it returns.
 */
#include "engine/dmi/metadata.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_capture.hpp"

namespace {

using namespace engine::dmi;

// The trailing colon and space matter beyond the wording: the refusal test takes an expected text
// with this ending as a prefix and not as the whole diagnostic.
constexpr std::string_view kFailed = "failed to parse bundled DMI metadata: ";

// A sound one-record document with `record` in place of the record.
std::string document(std::string_view record, std::string_view version = "1") {
  // Both arguments are spliced in as raw JSON text, not as quoted strings, so a version of "1.0"
  // or "-1" reaches the parser as a number token and a record of "5" as a bare number.
  return R"({"schema_version": )" + std::string(version) + R"(, "records": [)" +
         std::string(record) + "]}";
}

// The fact cites c1 and the citation list holds c1, so the record raises no diagnostic of its own.
// A case built on it can therefore be refused just for what the case changes around it, such as
// the version or text after the end.
constexpr std::string_view kSoundRecord = R"({
  "id": "r1", "reviewed_at": "2026-05-12",
  "match": {"object_class_contains": ["R1"]},
  "facts": {"rolling_stock_max_speed_kph": {"value": 120, "confidence": "confirmed",
                                            "citation_ids": ["c1"]}},
  "citations": [{"id": "c1", "title": "T", "url": "https://example.org/", "publisher": "P",
                 "accessed_at": "2026-05-12"}]})";

// Pins the size, the order and a few values of the built-in document, so adding, removing or
// moving a record there means changing the numbers here as well.
TEST(DmiMetadata, BuiltInDocumentLoadsTwentyThreeRecordsWithoutDiagnostics) {
  const auto text = bundled_dmi_metadata_text();
  // This has to stop the test, since back() on an empty view is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const DmiMetadataSet set = parse_bundled_dmi_metadata();
  EXPECT_EQ(set.schema_version, 1u);
  // The streamed front() is evaluated just when the expectation fails, which is when the list has
  // an element; on success the empty vector is not touched.
  EXPECT_TRUE(set.diagnostics.empty()) << set.diagnostics.front();
  ASSERT_EQ(set.records.size(), 23u);
  EXPECT_EQ(set.records.front().id, "tsw_db_br101_expert_safety_systems");
  EXPECT_EQ(set.records.back().id, "emd_sd70ace");
  for (const auto& r : set.records) {
    // An assertion, because the next line dereferences the optional.
    ASSERT_TRUE(r.facts.rolling_stock_max_speed_kph) << r.id;
    EXPECT_EQ(r.facts.rolling_stock_max_speed_kph->confidence, Confidence::Confirmed) << r.id;
    EXPECT_FALSE(r.facts.etcs_level) << r.id;
    EXPECT_EQ(r.citations.size(), r.id == "tsw_db_br101_expert_safety_systems" ? 2u : 1u);
    // Dates are compared as strings, so both must be written in the same form, not merely name the
    // same day.
    for (const auto& c : r.citations) EXPECT_EQ(c.accessed_at, r.reviewed_at) << r.id;
  }
  // Reached by position, which the size assertion above makes valid; inserting a record before the
  // fifth one shifts this index.
  const auto& br185 = set.records[4];
  EXPECT_EQ(br185.id, "db_br185_traxx_freight");
  EXPECT_EQ(br185.facts.rolling_stock_max_speed_kph->value, 140.0);
  ASSERT_EQ(br185.facts.protection_systems.size(), 3u);
  EXPECT_EQ(br185.facts.protection_systems[2].value, "SIFA");
  EXPECT_EQ(br185.facts.electrification->value, "15 kV AC");
}

// A refused document yields no records and exactly one diagnostic. That holds for a version that
// parses but is not supported, and for text or types that do not parse.
TEST(DmiMetadata, RefusedDocumentsKeepNoRecordsAndSayWhy) {
  const std::string bundled(bundled_dmi_metadata_text());
  // The version column shows what the set reports after a refusal: the number read when it parsed
  // as an unsupported version, so 2 gives 2, but 1 when parsing itself failed, even for a document
  // that says -1. The last column names a word that the parser's own explanation must contain, so
  // that the reason is tested and not just the refusal.
  const struct {
    const char* name;
    std::string text;
    std::uint32_t version;
    std::string diagnostic;  // exact, or the start of it when it ends in ": "
    std::string also;        // a part of the diagnostic, when not empty
  } cases[] = {
      {"version 2", document(kSoundRecord, "2"), 2, "unsupported metadata schema_version 2", ""},
      {"version as a float", document(kSoundRecord, "1.0"), 1, std::string(kFailed), ""},
      {"no records", R"({"schema_version": 1})", 1, std::string(kFailed), "records"},
      {"text after the document", document(kSoundRecord) + " x", 1, std::string(kFailed), ""},
      {"record of the wrong kind", document("5"), 1, std::string(kFailed),
       "struct DmiMetadataRecord"},
      {"unknown confidence", document(R"({"id": "a", "reviewed_at": "d", "citations": [],
                  "facts": {"electrification": {"value": "x", "confidence": "unknown"}}})"),
       1, std::string(kFailed), "unknown"},
      {"null match", document(R"({"id": "a", "reviewed_at": "d", "match": null, "citations": []})"),
       1, std::string(kFailed), "struct DmiMetadataMatch"},
      {"null protection systems", document(R"({"id": "a", "reviewed_at": "d", "citations": [],
                  "facts": {"protection_systems": null}})"),
       1, std::string(kFailed), ""},
      {"key twice", document(R"({"id": "a", "id": "b", "reviewed_at": "d", "citations": []})"), 1,
       std::string(kFailed), "duplicate field"},
      {"negative version", document(kSoundRecord, "-1"), 1, std::string(kFailed), ""},
      {"cut short built-in copy", bundled.substr(0, bundled.size() / 2), 1, std::string(kFailed),
       "line"},
  };
  for (const auto& c : cases) {
    const DmiMetadataSet set = parse_dmi_metadata(c.text);
    EXPECT_TRUE(set.records.empty()) << c.name;
    EXPECT_EQ(set.schema_version, c.version) << c.name;
    // Stops the test before front() is called on a list that could be empty.
    ASSERT_EQ(set.diagnostics.size(), 1u) << c.name;
    const std::string& d = set.diagnostics.front();
    if (c.diagnostic.ends_with(": ")) {
      EXPECT_TRUE(d.starts_with(c.diagnostic)) << c.name << ": " << d;
      // Strictly longer than the prefix, so a message that ends after the colon without a reason
      // does not pass.
      EXPECT_GT(d.size(), c.diagnostic.size()) << c.name;
    } else {
      EXPECT_EQ(d, c.diagnostic) << c.name;
    }
    if (!c.also.empty()) {
      EXPECT_NE(d.find(c.also), std::string::npos) << c.name << ": " << d;
    }
  }
}

// In contrast to a refusal, these checks leave the records in place: the document parses, and the
// diagnostics come in addition to all three records.
TEST(DmiMetadata, ChecksReportEveryFaultAndKeepTheRecords) {
  // Record b writes its facts in the order level, protection, speed, electrification, which
  // differs from the order of the expected diagnostics. It also holds the citation id c twice,
  // which brings no diagnostic, and cites c beside an unknown id in two facts, so just the unknown
  // one may be reported.
  const std::string text = R"({"schema_version": 1, "records": [
    {"id": "a", "reviewed_at": "d", "citations": [],
     "facts": {"protection_systems": [
       {"value": "PZB", "confidence": "confirmed", "citation_ids": ["x"]},
       {"value": "LZB", "confidence": "probable", "citation_ids": ["y"]}]}},
    {"id": "b", "reviewed_at": "d",
     "citations": [{"id": "c", "title": "t", "url": "u", "publisher": "p", "accessed_at": "d"},
                   {"id": "c", "title": "t", "url": "u", "publisher": "p", "accessed_at": "d"}],
     "facts": {"etcs_level": {"value": "2", "confidence": "confirmed", "citation_ids": ["e"]},
               "protection_systems": [{"value": "SIFA", "confidence": "confirmed",
                                       "citation_ids": ["c", "p"]}],
               "rolling_stock_max_speed_kph": {"value": 1.6e2, "confidence": "confirmed",
                                               "citation_ids": ["x", "c"]},
               "electrification": {"value": "15 kV AC", "confidence": "confirmed",
                                   "citation_ids": ["l"]}}},
    {"id": "a", "reviewed_at": "d",
     "citations": [{"id": "z", "title": "t", "url": "u", "publisher": "p", "accessed_at": "d"}]}
  ]})";
  const DmiMetadataSet set = parse_dmi_metadata(text);
  ASSERT_EQ(set.records.size(), 3u);
  EXPECT_EQ(set.records[1].facts.rolling_stock_max_speed_kph->value, 160.0);
  // Facts are named by their value, as in "fact SIFA", except the speed, which is called max
  // speed. Within record b the order is level, electrification, protection systems, then speed,
  // whatever the order of the keys in the text.
  const std::vector<std::string> want = {
      "metadata record a has no citations",
      "metadata record a fact PZB references missing citation x",
      "metadata record a fact LZB references missing citation y",
      "metadata record b fact 2 references missing citation e",
      "metadata record b fact 15 kV AC references missing citation l",
      "metadata record b fact SIFA references missing citation p",
      "metadata record b max speed references missing citation x",
      "duplicate metadata record id a",
  };
  // Comparing whole vectors checks the order and rules out extra entries at the same time.
  EXPECT_EQ(set.diagnostics, want);
}

// Extra keys stand in the document, the record, its match, its facts, a single fact and a
// citation. Their values include nested arrays, objects and null, so skipping has to step over
// whole values and still read the keys that follow.
TEST(DmiMetadata, UnknownKeysAreSkippedAtEveryLevel) {
  const std::string text = R"({"schema_version": 1, "extra": [1, {"a": null}], "records": [{
    "id": "r1", "reviewed_at": "d", "note": {"x": 1},
    "match": {"object_class_contains": ["R1"], "regex": "no"},
    "facts": {"rolling_stock_max_speed_kph": {"value": 120, "confidence": "probable",
                                              "source": 3},
              "gauge": "standard"},
    "citations": [{"id": "c1", "title": "T", "url": "u", "publisher": "P", "accessed_at": "d",
                   "lang": "de"}]}]})";
  const DmiMetadataSet set = parse_dmi_metadata(text);
  EXPECT_TRUE(set.diagnostics.empty()) << set.diagnostics.front();
  ASSERT_EQ(set.records.size(), 1u);
  EXPECT_EQ(set.records[0].facts.rolling_stock_max_speed_kph->confidence, Confidence::Probable);
}

// The unsupported version gives a set with one known diagnostic, which makes the expected log easy
// to state in full.
TEST(DmiMetadata, LoadingLogsEachDiagnosticAsAWarning) {
  testing_support::LogCapture capture;
  const DmiMetadataSet set = load_dmi_metadata(document(kSoundRecord, "2"));
  EXPECT_TRUE(set.records.empty());
  std::vector<std::string> logged;
  for (const auto& r : capture.records()) {
    // The capture may hold records of other targets; they are passed over so that the count below
    // concerns this target alone.
    if (r.target != "dmi_metadata") continue;
    EXPECT_EQ(r.level, logging::Level::Warn);
    // The text travels in the field named diagnostic and the message stays empty, so a reader of
    // the log has to look at the field.
    EXPECT_EQ(r.message, "");
    ASSERT_EQ(r.fields.size(), 1u);
    logged.push_back(r.field("diagnostic"));
  }
  EXPECT_EQ(logged, std::vector<std::string>{"unsupported metadata schema_version 2"});

  // A second capture for the sound document: after the load of the built-in text no record may
  // carry this target.
  testing_support::LogCapture quiet;
  EXPECT_EQ(load_dmi_metadata(bundled_dmi_metadata_text()).records.size(), 23u);
  for (const auto& r : quiet.records()) EXPECT_NE(r.target, "dmi_metadata");
}

// Runs names against the built-in records. Letter case does not count, as SD70ACE and SD70ACe find
// the same record, and a friendly name can find a record when the object class says nothing. A
// name that holds both CLASS150 and CLASS66 goes to the class 150 record.
TEST(DmiMetadata, BuiltInRecordsFitTheTrainsTheyDescribe) {
  const DmiMetadataSet set = parse_bundled_dmi_metadata();
  const struct {
    std::string_view object_class;
    std::string_view friendly_name;
    const char* want;  // null: no record fits
  } cases[] = {
      {"RVM_KAH_db_Br101_Expert_C", "", "tsw_db_br101_expert_safety_systems"},
      {"RVM_BR_CLASS_66_DB_C", "", "br_class66_freight"},
      {"RVM_NJT_ALP-45DP_C", "", "njt_alp45dp"},
      {"RVM_NJT_ALP-46_C", "", "njt_alp46"},
      {"RVM_UP_SD70ACE_C", "", "emd_sd70ace"},
      {"RVM_UP_SD70ACe_C", "", "emd_sd70ace"},
      {"BP_Unknown_C", "DB BR 146.2", "db_br146_traxx_passenger"},
      {"BP_Unknown_C", "Class 66 Freight", "br_class66_freight"},
      {"RVM_RAILPOOL_BR185_C", "", "db_br185_traxx_freight"},
      {"RVM_CLASS150_CLASS66_C", "", "br_class150_sprinter"},
      {"RVM_DB_ICET_C", "", "db_br411_ice_t"},
      {"ICET", "", "db_br411_ice_t"},
      // A short pattern fits only as a whole segment of the name.
      {"BP_ServiceTrain_C", "", nullptr},
      {"RVM_BR1012_C", "", nullptr},
      {"RVM_XBR101_C", "", nullptr},
      {"RVM_ACS64X_C", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    // The initializer fills the names in the order object class, friendly name, route, service.
    // The last two stay empty, so just the first two can decide. For example, "ServiceTrain"
    // contains the letters "iceT", which a plain search without the segment rule would take for
    // ICET.
    const auto* found = find_matching_record(set, {c.object_class, c.friendly_name, "", ""});
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.object_class;
    } else {
      ASSERT_NE(found, nullptr) << c.object_class;
      EXPECT_EQ(found->id, c.want) << c.object_class;
    }
  }
}

// Uses a small set whose last record has an empty service pattern. An empty pattern is contained
// in any text, so that record catches whatever the earlier ones do not, and the cases show which
// earlier record wins over it.
TEST(DmiMetadata, MatchRulesInTheirOrder) {
  const DmiMetadataSet set = parse_dmi_metadata(R"({"schema_version": 1, "records": [
    {"id": "no_match", "reviewed_at": "d", "citations": []},
    {"id": "exact", "reviewed_at": "d", "citations": [],
     "match": {"object_class_exact": ["BP_Loco_C"]}},
    {"id": "route", "reviewed_at": "d", "citations": [], "match": {"route_contains": ["Köln"]}},
    {"id": "service", "reviewed_at": "d", "citations": [],
     "match": {"service_contains": ["RE 4"]}},
    {"id": "anything", "reviewed_at": "d", "citations": [],
     "match": {"service_contains": [""]}}]})");
  ASSERT_EQ(set.records.size(), 5u);
  // The exact rule compares the whole object class without regard to case, so BP_Loco_C_2 falls
  // through, and having BP_Loco_C as the friendly name does not help. "RE 4" is found within "re
  // 45", because there the pattern may end in the middle of a number.
  const struct {
    TrainNames names;
    const char* want;
  } cases[] = {
      {{"bp_loco_c", "", "", ""}, "exact"},
      {{"BP_Loco_C_2", "BP_Loco_C", "", ""}, "anything"},
      {{"", "", "Kölner Bucht", ""}, "route"},
      {{"", "", "KÖLN", ""}, "anything"},  // only A to Z fold
      {{"", "", "", "re 45"}, "service"},  // the segment rule is for class names alone
      {{"", "", "", ""}, "anything"},
  };
  for (const auto& c : cases) {
    const auto* found = find_matching_record(set, c.names);
    ASSERT_NE(found, nullptr) << c.want;
    EXPECT_EQ(found->id, c.want);
  }
  // A record without a match section fits nothing, even when all four names are filled; it does
  // not act as a catch-all.
  EXPECT_FALSE(record_fits(set.records[0], {"x", "y", "z", "w"}));
  EXPECT_EQ(find_matching_record(DmiMetadataSet{}, {"x", "", "", ""}), nullptr);
}

}  // namespace
