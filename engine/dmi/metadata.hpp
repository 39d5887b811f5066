// The built-in DMI metadata: reviewed facts about known trains (maximum speed, protection
// systems, electrification, ETCS level), each backed by citations of public sources. The
// document is compiled into the program; engine start-up parses and checks it once, and the
// resulting set is shared read-only for the life of the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dmi/snapshot.hpp"

namespace engine::dmi {

// Which trains a record applies to. Every list absent in the document is empty.
struct DmiMetadataMatch {
  std::vector<std::string> object_class_exact;
  std::vector<std::string> object_class_contains;
  std::vector<std::string> route_contains;
  std::vector<std::string> service_contains;
};

// confidence is "confirmed" or "probable" in the document; "unknown" is refused.
struct DmiTextFact {
  std::string value;
  Confidence confidence = Confidence::Probable;
  std::vector<std::string> citation_ids;
};

struct DmiNumberFact {
  double value = 0.0;
  Confidence confidence = Confidence::Probable;
  std::vector<std::string> citation_ids;
};

struct DmiMetadataFacts {
  std::optional<DmiTextFact> etcs_level;
  std::vector<DmiTextFact> protection_systems;
  std::optional<DmiNumberFact> rolling_stock_max_speed_kph;
  std::optional<DmiTextFact> electrification;
};

struct DmiMetadataRecord {
  std::string id;
  std::string reviewed_at;  // year-month-day, never parsed
  DmiMetadataMatch match;
  DmiMetadataFacts facts;
  std::vector<DmiMetadataCitation> citations;
};

struct DmiMetadataSet {
  std::vector<DmiMetadataRecord> records;  // document order; empty when the document is refused
  std::uint32_t schema_version = 1;
  std::vector<std::string> diagnostics;  // empty for a sound document
};

// Reads and checks a metadata document; never fails: every problem becomes a diagnostic text.
DmiMetadataSet parse_dmi_metadata(std::string_view document);
// The same for the document built into the program.
DmiMetadataSet parse_bundled_dmi_metadata();
// The built-in document's text.
std::string_view bundled_dmi_metadata_text();
// Parses a document and logs each diagnostic, in order, as a warning of target "dmi_metadata"
// with the one field "diagnostic"; start-up goes on whatever the outcome.
DmiMetadataSet load_dmi_metadata(std::string_view document);

// The names of the player's train that the match rules compare; a missing name is "".
struct TrainNames {
  std::string_view object_class;
  std::string_view friendly_name;
  std::string_view route_name;
  std::string_view service_name;
};

// ASCII case is ignored on both sides. An empty pattern is contained in every name.
bool name_contains_pattern(std::string_view name, std::string_view pattern);

// A class-name pattern of at most this many bytes fits only as a whole segment of the object
// class or friendly name: neither the byte before nor the byte after the match is an ASCII
// letter or digit. "ICET" fits "RVM_DB_ICET_C" but not "BP_ServiceTrain_C".
inline constexpr std::size_t kShortPatternLength = 5;
bool class_name_contains_pattern(std::string_view name, std::string_view pattern);

// True when any rule of the record fits: exact object class, object class (else friendly
// name) containing a pattern, route name containing one, service name containing one.
bool record_fits(const DmiMetadataRecord& record, const TrainNames& names);
// The first record, in the set's order, that fits; null when none does.
const DmiMetadataRecord* find_matching_record(const DmiMetadataSet& set, const TrainNames& names);

}  // namespace engine::dmi
