/*
 * Turns a JSON metadata document into a set of train records and picks the record that applies to
 * a given train. Parsing runs through the codec descriptions of the record types, then the schema
 * version check, then the citation checks, and problems on the way become diagnostics in the
 * returned set. Matching is a separate, later step: records are tried in document order with ASCII
 * case ignored, and the first fit wins. A found record is a pointer into the set, so the set must
 * outlive it.
 */
#include "engine/dmi/metadata.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "codec/codec.hpp"
#include "logging/logging.hpp"

namespace engine::dmi {
namespace detail {
extern const unsigned char kBundledMetadataText[];
extern const std::size_t kBundledMetadataTextSize;
}  // namespace detail

namespace {

// Shape of the JSON root. It is kept apart from DmiMetadataSet so that decoded records reach the
// set only after the version has been accepted.
struct DmiMetadataDocument {
  std::uint32_t schema_version = 0;
  std::vector<DmiMetadataRecord> records;
};

// Only the first two confidences may stand in the document.
codec::Status decode_fact_confidence(const codec::Value& v, codec::Ctx& ctx, Confidence& out) {
  // The position in this list is the decoded index: 0 becomes Confirmed and anything else
  // Probable, so the order here and the mapping below must change together.
  static const std::array<std::string, 2> kNames = {"confirmed", "probable"};
  std::size_t index = 0;
  // On a refused name the function returns before writing, so out keeps its earlier value.
  if (auto s = codec::decode_unit_variant(v, ctx, kNames, index); !s) return s;
  out = index == 0 ? Confidence::Confirmed : Confidence::Probable;
  return {};
}

void encode_confidence(codec::Sink& out, const Confidence& c) { codec::encode(out, c); }

}  // namespace

// The unnamed pointer only selects the overload by type. The description is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const codec::Record<DmiMetadataMatch>& codec_describe(const DmiMetadataMatch*) {
  using R = DmiMetadataMatch;
  static const auto r =
      codec::Record<R>("DmiMetadataMatch")
          .field("object_class_exact", &R::object_class_exact, codec::defaulted)
          .field("object_class_contains", &R::object_class_contains, codec::defaulted)
          .field("route_contains", &R::route_contains, codec::defaulted)
          .field("service_contains", &R::service_contains, codec::defaulted);
  return r;
}

const codec::Record<DmiTextFact>& codec_describe(const DmiTextFact*) {
  using R = DmiTextFact;
  static const auto r = codec::Record<R>("DmiTextFact")
                            .field("value", &R::value)
                            .field_with("confidence", &R::confidence, codec::required,
                                        decode_fact_confidence, encode_confidence)
                            .field("citation_ids", &R::citation_ids, codec::defaulted);
  return r;
}

const codec::Record<DmiNumberFact>& codec_describe(const DmiNumberFact*) {
  using R = DmiNumberFact;
  static const auto r = codec::Record<R>("DmiNumberFact")
                            .field("value", &R::value)
                            .field_with("confidence", &R::confidence, codec::required,
                                        decode_fact_confidence, encode_confidence)
                            .field("citation_ids", &R::citation_ids, codec::defaulted);
  return r;
}

const codec::Record<DmiMetadataFacts>& codec_describe(const DmiMetadataFacts*) {
  using R = DmiMetadataFacts;
  static const auto r =
      codec::Record<R>("DmiMetadataFacts")
          .field("etcs_level", &R::etcs_level, codec::optional)
          .field("protection_systems", &R::protection_systems, codec::defaulted)
          .field("rolling_stock_max_speed_kph", &R::rolling_stock_max_speed_kph, codec::optional)
          .field("electrification", &R::electrification, codec::optional);
  return r;
}

// A record whose match is left out gets four empty lists, and record_fits then returns false for
// every train.
const codec::Record<DmiMetadataRecord>& codec_describe(const DmiMetadataRecord*) {
  using R = DmiMetadataRecord;
  static const auto r = codec::Record<R>("DmiMetadataRecord")
                            .field("id", &R::id)
                            .field("reviewed_at", &R::reviewed_at)
                            .field("match", &R::match, codec::defaulted)
                            .field("facts", &R::facts, codec::defaulted)
                            .field("citations", &R::citations);
  return r;
}

namespace {

const codec::Record<DmiMetadataDocument>& codec_describe(const DmiMetadataDocument*) {
  using R = DmiMetadataDocument;
  static const auto r = codec::Record<R>("DmiMetadataDocument")
                            .field("schema_version", &R::schema_version)
                            .field("records", &R::records);
  return r;
}

// Adds one diagnostic per unknown reference, so an id cited twice is reported twice. The text in
// what brings its own leading space, as in "metadata record r1 max speed references missing
// citation c9".
void check_citations(const DmiMetadataRecord& record, const std::set<std::string_view>& known,
                     const std::vector<std::string>& cited, std::string_view what,
                     std::vector<std::string>& diagnostics) {
  for (const auto& id : cited) {
    if (!known.contains(id)) {
      diagnostics.push_back("metadata record " + record.id + std::string(what) +
                            " references missing citation " + id);
    }
  }
}

void check_records(const std::vector<DmiMetadataRecord>& records,
                   std::vector<std::string>& diagnostics) {
  // The views point into the records' own ids, so the records must not be changed or moved while
  // this set is in use.
  std::set<std::string_view> seen_ids;
  for (const auto& record : records) {
    // A duplicate is reported but stays in the set; in a search the earlier of two fitting records
    // is the one found.
    if (!seen_ids.insert(record.id).second) {
      diagnostics.push_back("duplicate metadata record id " + record.id);
    }
    if (record.citations.empty()) {
      diagnostics.push_back("metadata record " + record.id + " has no citations");
    }
    std::set<std::string_view> citation_ids;
    for (const auto& c : record.citations) citation_ids.insert(c.id);

    // Pointers into the record avoid copying the facts. The order of the pushes is the order in
    // which their diagnostics appear.
    std::vector<const DmiTextFact*> text_facts;
    if (record.facts.etcs_level) text_facts.push_back(&*record.facts.etcs_level);
    if (record.facts.electrification) text_facts.push_back(&*record.facts.electrification);
    for (const auto& p : record.facts.protection_systems) text_facts.push_back(&p);
    for (const auto* fact : text_facts) {
      check_citations(record, citation_ids, fact->citation_ids, " fact " + fact->value,
                      diagnostics);
    }
    if (const auto& speed = record.facts.rolling_stock_max_speed_kph) {
      check_citations(record, citation_ids, speed->citation_ids, " max speed", diagnostics);
    }
  }
}

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through and
// so must match exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Needs at + pattern.size() <= name.size(), which the callers establish, because there is no
// bounds check here.
bool equal_at(std::string_view name, std::size_t at, std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (fold(name[at + i]) != fold(pattern[i])) return false;
  }
  return true;
}

bool equals_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && equal_at(a, 0, b);
}

// An empty list gives false, whereas an empty pattern within the list gives true.
bool any_contained(std::string_view name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return name_contains_pattern(name, p); });
}

}  // namespace

std::string_view bundled_dmi_metadata_text() {
  return {reinterpret_cast<const char*>(detail::kBundledMetadataText),
          detail::kBundledMetadataTextSize};
}

DmiMetadataSet parse_dmi_metadata(std::string_view document) {
  DmiMetadataSet set;
  auto read = codec::from_json_text<DmiMetadataDocument>(document);
  if (!read) {
    set.diagnostics.push_back("failed to parse bundled DMI metadata: " + read.error().to_string());
    return set;
  }
  // Stored before the check, so a refused document still shows its version. After a parse failure
  // the set keeps its default of 1.
  set.schema_version = read->schema_version;
  if (read->schema_version != 1) {
    set.diagnostics.push_back("unsupported metadata schema_version " +
                              std::to_string(read->schema_version));
    return set;
  }
  set.records = std::move(read->records);
  // Findings from here on do not empty the set: the records stay usable beside their diagnostics.
  check_records(set.records, set.diagnostics);
  return set;
}

DmiMetadataSet load_dmi_metadata(std::string_view document) {
  DmiMetadataSet set = parse_dmi_metadata(document);
  for (const auto& diagnostic : set.diagnostics) {
    LOG_WARN("dmi_metadata", "", {{"diagnostic", diagnostic}});
  }
  return set;
}

DmiMetadataSet parse_bundled_dmi_metadata() {
  return parse_dmi_metadata(bundled_dmi_metadata_text());
}

bool name_contains_pattern(std::string_view name, std::string_view pattern) {
  // Written as a sum because name.size() - pattern.size() would wrap around for a pattern longer
  // than the name.
  for (std::size_t at = 0; at + pattern.size() <= name.size(); ++at) {
    if (equal_at(name, at, pattern)) return true;
  }
  return false;
}

bool class_name_contains_pattern(std::string_view name, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > kShortPatternLength) {
    return name_contains_pattern(name, pattern);
  }
  for (std::size_t at = 0; at + pattern.size() <= name.size(); ++at) {
    // A hit inside a longer segment does not end the search. With "ICE" in "ICEX_ICE", position 0
    // is followed by X and fails, while position 5 ends the name and fits.
    if (!equal_at(name, at, pattern)) continue;
    const std::size_t end = at + pattern.size();
    const bool starts_segment = at == 0 || !is_ascii_alnum(name[at - 1]);
    const bool ends_segment = end == name.size() || !is_ascii_alnum(name[end]);
    if (starts_segment && ends_segment) return true;
  }
  return false;
}

// The exact rule looks at the object class alone. Route and service patterns have no whole-segment
// rule, so even short ones match inside a word.
bool record_fits(const DmiMetadataRecord& record, const TrainNames& names) {
  const auto& m = record.match;
  if (std::any_of(m.object_class_exact.begin(), m.object_class_exact.end(),
                  [&](const std::string& p) { return equals_folded(names.object_class, p); })) {
    return true;
  }
  for (const auto& p : m.object_class_contains) {
    if (class_name_contains_pattern(names.object_class, p) ||
        class_name_contains_pattern(names.friendly_name, p)) {
      return true;
    }
  }
  return any_contained(names.route_name, m.route_contains) ||
         any_contained(names.service_name, m.service_contains);
}

const DmiMetadataRecord* find_matching_record(const DmiMetadataSet& set, const TrainNames& names) {
  for (const auto& record : set.records) {
    if (record_fits(record, names)) return &record;
  }
  return nullptr;
}

}  // namespace engine::dmi
