/*
 * Reads one endpoint from the game and records the answer as a sample on its candidate, or sets a
 * reviewer's verdict on a stored candidate. Sampling checks the path, reads the value, reduces it
 * to a shape and a summary, merges it through the upsert shared with the scan, rates the candidate
 * again and writes the log of the locomotive's class. A verdict searches the listed log files for
 * the id instead. Both hold the log lock from reading a log to writing it, so that concurrent
 * edits do not overwrite each other.
 */
#include "engine/investigation/sample.hpp"

#include <algorithm>
#include <vector>

#include "tsw_client/paths.hpp"

namespace engine::investigation {

namespace {

common::UtcTime now_of(const ScanClocks& clocks) {
  return common::UtcTime(std::chrono::milliseconds(clocks.clock->now_ms()));
}

// The byte length of the first `count` characters of UTF-8 text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  // Each step takes one lead byte and then its continuation bytes (10xxxxxx), so the cut does not
  // split a character: for "aéb" and a count of 2 it returns 3, one byte for a and two for é.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::string_view value_shape(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

std::string summarize_value(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= 160) return text;
    return text.substr(0, prefix_bytes(text, 157)) + "...";
  }
  if (value.is_array()) return "array len " + std::to_string(value.size());
  // Keys come in the order of the JSON object, which nlohmann's default map sorts by name. Nine
  // keys a to i give "object keys [a, b, c, d, e, f, g, h ...]"; exactly eight end in a plain
  // bracket.
  if (value.is_object()) {
    std::string out = "object keys [";
    std::size_t n = 0;
    for (const auto& [key, _] : value.items()) {
      if (n == 8) break;
      if (n++ > 0) out += ", ";
      out += key;
    }
    out += value.size() > 8 ? " ...]" : "]";
    return out;
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<EndpointInvestigationStatus> parse_status(std::string_view text) {
  // The key ends up with lowercase letters and digits only, so a status whose name held anything
  // else could not be matched here.
  std::string key;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(c);
    }
  }
  using S = EndpointInvestigationStatus;
  for (S s : {S::Candidate, S::Confirmed, S::Rejected, S::Implemented})
    if (key == status_name(s)) return s;
  return std::nullopt;
}

// The arguments are taken by value because the coroutine suspends during the read, when a
// reference could outlive what it refers to.
runtime::Task<common::Result<EndpointInvestigationCandidate, Failure>> sample_candidate(
    ConfigDir config, std::string endpoint, std::optional<std::string> need, LocoIdentity loco,
    std::shared_ptr<const tsw_client::TswClient> client, ScanClocks clocks) {
  // Normalised once: the text checked is the text read. Decoding the normal form again would
  // turn an escaped "%53et" into "Set" after the check.
  const tsw_client::EndpointPath requested(endpoint);
  const std::string& path = requested.text();
  const std::string_view member = endpoint_member(path);
  if (!is_safe_to_sample(member)) {
    co_return common::unexpected("Endpoint " + path +
                                 " looks like a game-side action and was not sampled");
  }
  auto value = co_await client->get(requested);
  if (!value) co_return common::unexpected(value.error().message());

  // A need that is absent or not recognised falls back to the category of the path, and a path
  // without a category is filed under Identity. The need is part of the candidate id, so another
  // need makes another candidate.
  std::optional<TelemetryNeed> chosen = need ? need_from_text(*need) : std::nullopt;
  if (!chosen) chosen = classify_endpoint_category(path);
  const TelemetryNeed filed = chosen.value_or(TelemetryNeed::Identity);

  const common::UtcTime now = now_of(clocks);
  EndpointInvestigationSample sample{utc_text(now), std::string(value_shape(*value)),
                                     summarize_value(*value)};

  auto file = log_path(config, loco.object_class);
  if (!file) co_return common::unexpected(std::move(file).error());
  // Taken after the last co_await: the mutex is not held while the game answers, and it is
  // released on the thread that locked it.
  auto lock = lock_logs();
  auto log = read_log(*file);
  if (!log) co_return common::unexpected(std::move(log).error());
  MergeCounters counters;
  // The two nullopt fields are the source node and the writable flag, which a read does not
  // reveal; the upsert then keeps what a scan stored there.
  CandidateObservation observation{path, sample.value_shape, std::nullopt,
                                   true, std::nullopt,       filed};
  auto& candidate = upsert_candidate(*log, observation, loco, now, counters);
  candidate.sample_values.push_back(std::move(sample));
  // The oldest samples sit at the front, so a thirteenth one pushes out the first and the latest
  // 12 stay.
  if (candidate.sample_values.size() > kMaxSamples) {
    candidate.sample_values.erase(
        candidate.sample_values.begin(),
        candidate.sample_values.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
  }
  // Rated only now, so that the new sample counts.
  candidate.confidence =
      classify_endpoint(endpoint_member(candidate.endpoint),
                        candidate.source_node_path.value_or(""), candidate.sample_values);
  // Copied before the erase below, which would leave the reference into the vector dangling. The
  // caller gets the candidate even when a Low rating without a review keeps it out of the log.
  EndpointInvestigationCandidate answer = candidate;
  if (answer.confidence == EndpointInvestigationConfidence::Low && !answer.reviewed()) {
    std::erase_if(log->candidates, [&](const auto& c) { return c.id == answer.id; });
  }
  if (auto written = write_log(*file, *log); !written)
    co_return common::unexpected(std::move(written).error());
  co_return answer;
}

common::Result<EndpointInvestigationCandidate, Failure> update_status(
    const ConfigDir& config, std::string_view id, EndpointInvestigationStatus status,
    const std::optional<std::string>& notes, ScanClocks clocks) {
  if (notes && notes->size() > kMaxNotesBytes) {
    return common::unexpected("Endpoint investigation notes are " + std::to_string(notes->size()) +
                              " bytes, more than the " + std::to_string(kMaxNotesBytes) +
                              " allowed");
  }
  auto files = list_log_files(config);
  if (!files) return common::unexpected(std::move(files).error());
  auto lock = lock_logs();
  // A log that cannot be read hides no candidate of the others; it is the answer only when no
  // readable log holds the id.
  std::optional<Failure> unreadable;
  // The first file holding the id takes the verdict and ends the search; the change is written
  // back to that same file, also when it is one of the older ones outside the log folder.
  for (const auto& file : *files) {
    auto log = read_log(file);
    if (!log) {
      if (!unreadable) unreadable = std::move(log).error();
      continue;
    }
    auto it = std::find_if(log->candidates.begin(), log->candidates.end(),
                           [&](const auto& c) { return c.id == id; });
    if (it == log->candidates.end()) continue;
    it->status = status;
    // Absent notes leave the stored ones alone, while an empty text clears them; with status
    // Candidate the entry then no longer counts as reviewed.
    if (notes) it->notes = *notes;
    it->last_seen_at_utc = utc_text(now_of(clocks));
    EndpointInvestigationCandidate answer = *it;
    if (auto written = write_log(file, *log); !written)
      return common::unexpected(std::move(written).error());
    return answer;
  }
  if (unreadable) return common::unexpected(std::move(*unreadable));
  return common::unexpected("Endpoint investigation candidate not found: " + std::string(id));
}

}  // namespace engine::investigation
