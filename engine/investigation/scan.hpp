// The endpoint scan: a bounded walk of the simulator's endpoint tree below the roots of the
// chosen needs, whose findings are rated and merged into the log of the current locomotive
// class; and the candidate id and merge that the sampling shares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/timestamp.hpp"
#include "engine/investigation/keys.hpp"
#include "engine/investigation/records.hpp"
#include "engine/investigation/store.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::investigation {

// The locomotive the findings belong to; both absent when discovery knows no train.
struct LocoIdentity {
  std::optional<std::string> object_class;
  std::optional<std::string> friendly_name;
};

struct CandidateObservation {
  std::string endpoint;
  std::optional<std::string> shape;
  std::optional<std::string> source_node_path;
  bool safe_to_sample = true;
  std::optional<bool> writable;
  TelemetryNeed need = TelemetryNeed::Identity;
};

struct MergeCounters {
  std::uint64_t new_count = 0;
  std::uint64_t updated_count = 0;
};

struct EndpointScanResult {
  std::string file_path;
  std::uint64_t scanned_node_count = 0;
  std::uint64_t discovered_candidate_count = 0;
  std::uint64_t new_candidate_count = 0;
  std::uint64_t updated_candidate_count = 0;
  std::uint64_t stored_candidate_count = 0;
  bool truncated = false;
  std::vector<EndpointInvestigationCandidate> candidates;

  std::string serialize() const;
  nlohmann::json to_value() const;
};

// The walk's bounds: different node paths taken, and time since the start.
inline constexpr std::size_t kMaxScannedPaths = 2000;
inline constexpr auto kMaxScanTime = std::chrono::seconds(30);

using NeedSet = std::set<TelemetryNeed>;
// Texts that name no need are dropped; the empty set stands for all needs.
NeedSet parse_needs(const std::vector<std::string>& texts);
std::vector<std::string> scan_roots(const NeedSet& needs);

// 16 lowercase hex digits of SHA-256(object class or "unknown", 0, need id, 0, endpoint).
std::string candidate_id(const std::optional<std::string>& object_class, TelemetryNeed need,
                         std::string_view endpoint);
std::string utc_text(common::UtcTime t);

EndpointInvestigationCandidate& upsert_candidate(EndpointInvestigationLog& log,
                                                 const CandidateObservation& observation,
                                                 const LocoIdentity& loco, common::UtcTime now,
                                                 MergeCounters& counters);
// Drops untouched, unsampled candidates that the filter no longer proposes.
void prune_candidates(EndpointInvestigationLog& log);

struct ScanClocks {
  const common::Clock* clock = &common::SystemClock::instance();  // monotonic bound, UTC stamp
};

runtime::Task<common::Result<EndpointScanResult, Failure>> scan_candidates(
    ConfigDir config, LocoIdentity loco, std::shared_ptr<const tsw_client::TswClient> client,
    std::vector<std::string> needs, ScanClocks clocks = {});

const codec::Record<EndpointScanResult>& codec_describe(const EndpointScanResult*);

}  // namespace engine::investigation
