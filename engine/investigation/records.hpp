// The records of endpoint investigation logs (one log per locomotive class): a candidate
// endpoint for a telemetry need with its review status, confidence and latest samples. Three
// written forms: the indented text of a log file, the compact text of desktop answers and the
// JSON value of companion answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.hpp"
#include "codec/record.hpp"
#include "common/result.hpp"

namespace engine::investigation {

enum class EndpointInvestigationStatus : std::uint8_t {
  Candidate,
  Confirmed,
  Rejected,
  Implemented
};
enum class EndpointInvestigationConfidence : std::uint8_t { Low, Medium, High };

std::string_view status_name(EndpointInvestigationStatus status);
std::string_view confidence_name(EndpointInvestigationConfidence confidence);

struct EndpointInvestigationSample {
  std::string captured_at_utc;
  std::string value_shape;  // "null", "boolean", "number", "string", "array" or "object"
  std::string value_summary;

  bool operator==(const EndpointInvestigationSample&) const = default;
};

struct EndpointInvestigationCandidate {
  std::string id;
  std::string endpoint;
  std::string need;
  std::string need_label;
  std::optional<std::string> object_class;
  std::optional<std::string> friendly_name;
  EndpointInvestigationStatus status = EndpointInvestigationStatus::Candidate;
  EndpointInvestigationConfidence confidence = EndpointInvestigationConfidence::Low;
  std::optional<std::string> shape;
  std::optional<bool> writable;
  bool safe_to_sample = true;
  std::optional<std::string> source_node_path;
  std::string first_seen_at_utc;
  std::string last_seen_at_utc;
  std::vector<EndpointInvestigationSample> sample_values;
  std::string notes;

  // Touched by a reviewer, or sampled: never dropped by a scan or a sampling.
  bool reviewed() const {
    return status != EndpointInvestigationStatus::Candidate || !notes.empty();
  }

  // Compact JSON text (desktop answers) and JSON value (companion answers).
  std::string serialize() const;
  nlohmann::json to_value() const;

  bool operator==(const EndpointInvestigationCandidate&) const = default;
};

struct EndpointInvestigationLog {
  std::uint32_t version = 1;
  std::vector<EndpointInvestigationCandidate> candidates;

  bool operator==(const EndpointInvestigationLog&) const = default;
};

// The whole text of a log file; the error's to_string() carries " at line L column C".
common::Result<EndpointInvestigationLog, codec::Error> parse_log_text(std::string_view text);
// The indented form of a log file: two spaces per level, no line feed at the end.
std::string log_file_text(const EndpointInvestigationLog& log);
// A JSON array of candidates in compact form.
std::string serialize_candidates(const std::vector<EndpointInvestigationCandidate>& candidates);

const codec::Enum<EndpointInvestigationStatus>& codec_describe(const EndpointInvestigationStatus*);
const codec::Enum<EndpointInvestigationConfidence>& codec_describe(
    const EndpointInvestigationConfidence*);
const codec::Record<EndpointInvestigationSample>& codec_describe(
    const EndpointInvestigationSample*);
const codec::Record<EndpointInvestigationCandidate>& codec_describe(
    const EndpointInvestigationCandidate*);
const codec::Record<EndpointInvestigationLog>& codec_describe(const EndpointInvestigationLog*);

}  // namespace engine::investigation
