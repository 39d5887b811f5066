/*
 * Walks the endpoint tree breadth first from the roots of the chosen needs, collects the endpoints
 * that pass the filters and merges them into the log of one locomotive class. The walk only
 * gathers observations; the log is locked, read, merged, pruned, sorted and written after the last
 * listing, so a slow game does not block other log edits. Each observation finds its stored
 * candidate by a hashed id, which keeps a reviewer's verdict, notes and samples attached across
 * scans.
 */
#include "engine/investigation/scan.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "codec/write.hpp"
#include "tsw_client/paths.hpp"

namespace engine::investigation {

namespace {

using N = TelemetryNeed;

// The views point at string literals, which live as long as the program, so returning them is
// fine. Needs without a case of their own share the two default roots.
std::vector<std::string_view> roots_of(N need) {
  switch (need) {
    case N::Doors:
      return {"Root/CurrentDrivableActor", "Root/CurrentFormation", "Root/DriverInput"};
    case N::RouteData:
      return {"Root/DriverAid", "Root/Player", "Root/CurrentDrivableActor"};
    case N::Identity:
      return {"Root/DriverAid", "Root/Player", "Root/CurrentDrivableActor", "Root/CurrentFormation",
              "Root/TimeOfDay"};
    default:
      return {"Root/CurrentDrivableActor", "Root/DriverInput"};
  }
}

// The node text of an endpoint: the node path in normal form without its leading "Root/".
std::string node_text(std::string_view normal_node) {
  if (normal_node.starts_with("Root/")) return std::string(normal_node.substr(5));
  return std::string(normal_node);
}

}  // namespace

// A list in which no text names a need gives the empty set and so scans for all needs.
NeedSet parse_needs(const std::vector<std::string>& texts) {
  NeedSet out;
  for (const auto& t : texts)
    if (auto need = need_from_text(t)) out.insert(*need);
  return out;
}

// Needs overlap in their roots, so a set keeps each one once: Doors and RouteData list six in
// total but yield five, with Root/CurrentDrivableActor shared. The sorted result is also the order
// in which the walk starts, which decides what is seen first when a bound cuts it short.
std::vector<std::string> scan_roots(const NeedSet& needs) {
  std::set<std::string> roots;
  auto add = [&](N need) {
    for (auto r : roots_of(need)) roots.emplace(r);
  };
  if (needs.empty()) {
    // Relies on TelemetryNeed being numbered from 0 to kNeedCount - 1 without gaps.
    for (std::size_t i = 0; i < kNeedCount; ++i) add(static_cast<N>(i));
  } else {
    for (auto n : needs) add(n);
  }
  return {roots.begin(), roots.end()};
}

// Stored candidates are found again by this id, so a change to the hashed bytes would cut them off
// from later scans and samplings. The endpoint is hashed as given; callers pass it in normal form,
// or two spellings would get two ids.
std::string candidate_id(const std::optional<std::string>& object_class, TelemetryNeed need,
                         std::string_view endpoint) {
  std::string bytes = object_class ? *object_class : std::string("unknown");
  // The zero bytes keep the parts apart: without them "ab" followed by "c" would hash like "a"
  // followed by "bc".
  bytes.push_back('\0');
  bytes.append(need_id(need));
  bytes.push_back('\0');
  bytes.append(endpoint);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The first 8 digest bytes become two digits each, high half first: 0xA7 gives "a7".
  for (int i = 0; i < 8; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0xF]);
  }
  return id;
}

std::string utc_text(common::UtcTime t) {
  return common::format_rfc3339(t, {.fraction_digits = -1, .zulu = false});
}

// The returned reference points into log.candidates and is valid only until that vector grows or
// loses elements. Confidence is left to the caller, since it is rated from samples that an
// observation does not carry.
EndpointInvestigationCandidate& upsert_candidate(EndpointInvestigationLog& log,
                                                 const CandidateObservation& o,
                                                 const LocoIdentity& loco, common::UtcTime now,
                                                 MergeCounters& counters) {
  const std::string id = candidate_id(loco.object_class, o.need, o.endpoint);
  for (auto& c : log.candidates) {
    if (c.id != id) continue;
    c.last_seen_at_utc = utc_text(now);
    // An absent shape, writable flag or source node means not observed and must not wipe a stored
    // value. Status, notes, samples and the first-seen stamp are not touched at all.
    if (o.shape) c.shape = o.shape;
    if (o.writable) c.writable = o.writable;
    c.safe_to_sample = o.safe_to_sample;
    if (o.source_node_path) c.source_node_path = o.source_node_path;
    if (!c.friendly_name) c.friendly_name = loco.friendly_name;
    ++counters.updated_count;
    return c;
  }
  EndpointInvestigationCandidate c;
  c.id = id;
  c.endpoint = o.endpoint;
  c.need = std::string(need_id(o.need));
  c.need_label = std::string(need_label(o.need));
  c.object_class = loco.object_class;
  c.friendly_name = loco.friendly_name;
  c.shape = o.shape;
  c.writable = o.writable;
  c.safe_to_sample = o.safe_to_sample;
  c.source_node_path = o.source_node_path;
  c.first_seen_at_utc = c.last_seen_at_utc = utc_text(now);
  ++counters.new_count;
  log.candidates.push_back(std::move(c));
  return log.candidates.back();
}

// Goes over the whole log, including candidates this scan did not meet, so entries stored under a
// different filter disappear once the present one rejects them.
void prune_candidates(EndpointInvestigationLog& log) {
  std::erase_if(log.candidates, [](const EndpointInvestigationCandidate& c) {
    if (c.reviewed() || !c.sample_values.empty()) return false;
    return !is_candidate_endpoint(c.endpoint, c.source_node_path.value_or(""),
                                  endpoint_member(c.endpoint));
  });
}

runtime::Task<common::Result<EndpointScanResult, Failure>> scan_candidates(
    ConfigDir config, LocoIdentity loco, std::shared_ptr<const tsw_client::TswClient> client,
    std::vector<std::string> needs, ScanClocks clocks) {
  const NeedSet need_set = parse_needs(needs);
  std::deque<std::string> queue;
  for (auto& r : scan_roots(need_set)) queue.push_back(std::move(r));
  std::unordered_set<std::string> taken;
  const common::MonoInstant start = clocks.clock->now_mono();
  EndpointScanResult result;
  std::vector<CandidateObservation> observations;

  while (!queue.empty()) {
    std::string path = std::move(queue.front());
    queue.pop_front();
    // Checked between listings, so a listing already under way can run past the time limit.
    // Reaching 2000 paths with an empty queue is not a truncation, as the loop ends first. What
    // was found before the cut is still merged.
    if (taken.size() >= kMaxScannedPaths || clocks.clock->now_mono() - start >= kMaxScanTime) {
      result.truncated = true;
      break;
    }
    // Several parents may queue the same path, and the tree may loop back; only the first visit is
    // listed.
    if (!taken.insert(path).second) continue;
    auto listing = co_await client->list(path);
    // A node that cannot be listed is skipped without ending the scan. It still uses up one of the
    // allowed paths but is not counted as scanned.
    if (!listing) continue;
    ++result.scanned_node_count;
    for (const auto& child : listing->children) queue.push_back(normalize_node_path(child.path));
    const std::string node = normalize_node_path(listing->path);
    const std::string prefix = node_text(node);
    for (const auto& ep : listing->endpoints) {
      const std::string endpoint = tsw_client::normalize_endpoint_path(prefix + "." + ep.name);
      if (in_dashboard_catalogue(endpoint)) continue;
      if (!is_candidate_endpoint(endpoint, listing->path, ep.name)) continue;
      const auto need = classify_endpoint_category(endpoint);
      if (!need) continue;
      if (!need_set.empty() && !need_set.contains(*need)) continue;
      observations.push_back(
          {endpoint, ep.type, node, is_safe_to_sample(ep.name), ep.writable, *need});
    }
  }
  // Counted before rating, so it includes observations that the merge drops as Low.
  result.discovered_candidate_count = observations.size();

  auto file = log_path(config, loco.object_class);
  if (!file) co_return common::unexpected(std::move(file).error());
  auto lock = lock_logs();
  auto log = read_log(*file);
  if (!log) co_return common::unexpected(std::move(log).error());
  const common::UtcTime now = common::UtcTime(std::chrono::milliseconds(clocks.clock->now_ms()));
  MergeCounters counters;
  for (const auto& o : observations) {
    const std::string id = candidate_id(loco.object_class, o.need, o.endpoint);
    const std::string_view member = endpoint_member(o.endpoint);
    auto stored = std::find_if(log->candidates.begin(), log->candidates.end(),
                               [&](const auto& c) { return c.id == id; });
    // Kept as a plain bool, as are copies of the samples and source below, because the upsert and
    // the erase can invalidate the iterator.
    const bool reviewed = stored != log->candidates.end() && stored->reviewed();
    std::vector<EndpointInvestigationSample> samples;
    std::string source;
    if (stored != log->candidates.end()) samples = stored->sample_values;
    if (o.source_node_path) {
      source = *o.source_node_path;
    } else if (stored != log->candidates.end() && stored->source_node_path) {
      source = *stored->source_node_path;
    }
    const auto confidence = classify_endpoint(member, source, samples);
    // A Low rating removes an unreviewed candidate even if an earlier scan stored it; a reviewed
    // one stays and merely gets the lower rating.
    if (reviewed || confidence != EndpointInvestigationConfidence::Low) {
      upsert_candidate(*log, o, loco, now, counters).confidence = confidence;
    } else {
      std::erase_if(log->candidates, [&](const auto& c) { return c.id == id; });
    }
  }
  prune_candidates(*log);
  std::stable_sort(log->candidates.begin(), log->candidates.end(),
                   [](const auto& a, const auto& b) {
                     // Needs are compared by their id text, not by enum order. A candidate without
                     // an object class sorts before those with one, as an empty optional is less
                     // than any value.
                     if (a.need != b.need) return a.need < b.need;
                     if (a.object_class != b.object_class) return a.object_class < b.object_class;
                     return a.endpoint < b.endpoint;
                   });
  if (auto written = write_log(*file, *log); !written)
    co_return common::unexpected(std::move(written).error());
  result.file_path = file->string();
  result.new_candidate_count = counters.new_count;
  result.updated_candidate_count = counters.updated_count;
  // Read before the move on the next line empties the vector. It is the count after pruning, so it
  // need not equal new plus updated.
  result.stored_candidate_count = log->candidates.size();
  result.candidates = std::move(log->candidates);
  co_return result;
}

// The pointer parameter only selects the overload and is never read. The record is a
// function-local static, built once on first use.
const codec::Record<EndpointScanResult>& codec_describe(const EndpointScanResult*) {
  using R = EndpointScanResult;
  static const auto r = codec::Record<R>("EndpointScanResult")
                            .field("file_path", &R::file_path)
                            .field("scanned_node_count", &R::scanned_node_count)
                            .field("discovered_candidate_count", &R::discovered_candidate_count)
                            .field("new_candidate_count", &R::new_candidate_count)
                            .field("updated_candidate_count", &R::updated_candidate_count)
                            .field("stored_candidate_count", &R::stored_candidate_count)
                            .field("truncated", &R::truncated)
                            .field("candidates", &R::candidates);
  return r;
}

std::string EndpointScanResult::serialize() const { return codec::to_json_text(*this); }
nlohmann::json EndpointScanResult::to_value() const { return codec::to_json_value(*this); }

}  // namespace engine::investigation
