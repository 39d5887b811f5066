/*
 * Describes the investigation's enums and records to the codec and builds the JSON functions on
 * those descriptions. The codec_describe overloads are the single place that ties members to their
 * JSON names, so reading and writing cannot drift apart. The log nests candidates and these nest
 * samples, each with a description of its own.
 */
#include "engine/investigation/records.hpp"

#include "codec/decode.hpp"
#include "codec/write.hpp"

namespace engine::investigation {

// The pointer parameter only selects the overload and is not read, which is why callers can pass
// null. The table is built on the first call and shared afterwards. Its words are the ones stored
// in log files, so renaming one changes what an existing file means to the reader.
const codec::Enum<EndpointInvestigationStatus>& codec_describe(const EndpointInvestigationStatus*) {
  using S = EndpointInvestigationStatus;
  static const codec::Enum<S> e("EndpointInvestigationStatus", {{"candidate", S::Candidate},
                                                                {"confirmed", S::Confirmed},
                                                                {"rejected", S::Rejected},
                                                                {"implemented", S::Implemented}});
  return e;
}

const codec::Enum<EndpointInvestigationConfidence>& codec_describe(
    const EndpointInvestigationConfidence*) {
  using C = EndpointInvestigationConfidence;
  static const codec::Enum<C> e("EndpointInvestigationConfidence",
                                {{"low", C::Low}, {"medium", C::Medium}, {"high", C::High}});
  return e;
}

const codec::Record<EndpointInvestigationSample>& codec_describe(
    const EndpointInvestigationSample*) {
  using S = EndpointInvestigationSample;
  // The names are part of the stored format; value_shape is the text that classify_endpoint
  // compares with "null", "number" and "boolean".
  static const auto r = codec::Record<S>("EndpointInvestigationSample")
                            .field("captured_at_utc", &S::captured_at_utc)
                            .field("value_shape", &S::value_shape)
                            .field("value_summary", &S::value_summary);
  return r;
}

// Optional members are read as absent-or-null and always written, none as null.
const codec::Record<EndpointInvestigationCandidate>& codec_describe(
    const EndpointInvestigationCandidate*) {
  using C = EndpointInvestigationCandidate;
  // Members marked defaulted may be missing from the text that is read, and the others are
  // required. Empty notes are left out on writing; that works in both directions only because
  // notes is defaulted too. A new member needs the same mark if older logs are to stay readable.
  static const auto r = codec::Record<C>("EndpointInvestigationCandidate")
                            .field("id", &C::id)
                            .field("endpoint", &C::endpoint)
                            .field("need", &C::need)
                            .field("need_label", &C::need_label)
                            .field("object_class", &C::object_class, codec::defaulted)
                            .field("friendly_name", &C::friendly_name, codec::defaulted)
                            .field("status", &C::status)
                            .field("confidence", &C::confidence)
                            .field("shape", &C::shape, codec::defaulted)
                            .field("writable", &C::writable, codec::defaulted)
                            .field("safe_to_sample", &C::safe_to_sample)
                            .field("source_node_path", &C::source_node_path, codec::defaulted)
                            .field("first_seen_at_utc", &C::first_seen_at_utc)
                            .field("last_seen_at_utc", &C::last_seen_at_utc)
                            .field("sample_values", &C::sample_values, codec::defaulted)
                            .field("notes", &C::notes, codec::defaulted)
                            .omit_when(&C::notes, [](const std::string& n) { return n.empty(); });
  return r;
}

const codec::Record<EndpointInvestigationLog>& codec_describe(const EndpointInvestigationLog*) {
  using L = EndpointInvestigationLog;
  // The version is carried as plain data: parse_log_text hands it on without comparing it with
  // anything.
  static const auto r = codec::Record<L>("EndpointInvestigationLog")
                            .field("version", &L::version)
                            .field("candidates", &L::candidates);
  return r;
}

std::string_view status_name(EndpointInvestigationStatus status) {
  // The typed null pointer does nothing but pick the enum's description, so the name shown is the
  // same word that the JSON holds.
  return codec_describe(static_cast<const EndpointInvestigationStatus*>(nullptr)).name_of(status);
}

std::string_view confidence_name(EndpointInvestigationConfidence confidence) {
  return codec_describe(static_cast<const EndpointInvestigationConfidence*>(nullptr))
      .name_of(confidence);
}

std::string EndpointInvestigationCandidate::serialize() const { return codec::to_json_text(*this); }

// Gives a JSON value rather than text, so a caller can place the candidate inside a larger
// document without parsing it again.
nlohmann::json EndpointInvestigationCandidate::to_value() const {
  return codec::to_json_value(*this);
}

// A text that does not fit the description comes back as the codec's error in the Result, so
// callers must check it before taking the log.
common::Result<EndpointInvestigationLog, codec::Error> parse_log_text(std::string_view text) {
  return codec::from_json_text<EndpointInvestigationLog>(text);
}

std::string log_file_text(const EndpointInvestigationLog& log) {
  // Only the file text asks for the indented layout; the other serializers here keep the codec's
  // default.
  return codec::to_json_text(log, codec::JsonLayout::Indented);
}

std::string serialize_candidates(const std::vector<EndpointInvestigationCandidate>& candidates) {
  // Writes the bare list, without the version that surrounds it in a log, so parse_log_text is not
  // its counterpart.
  return codec::to_json_text(candidates);
}

}  // namespace engine::investigation
