/*
 * Runs a crawl, writes its whole result to a reserved file and answers with a short summary that
 * leaves the tree out. The file name is reserved before the crawl starts, and the lock is taken
 * only for the write, so a long crawl does not hold up other writers. Progress events after the
 * crawl take their counts from the finished crawler object. A failure at any step returns its
 * text, and the "finished" event is sent only after a successful write.
 */
#include "engine/commands/telemetry/tree_dump.hpp"

#include <optional>

#include "common/unicode.hpp"
#include "engine/commands/telemetry/progress.hpp"
#include "engine/commands/telemetry/tree_crawl.hpp"
#include "engine/commands/telemetry/tsw_tools.hpp"

namespace engine::commands::telemetry {

using nlohmann::json;

namespace {

// A missing key, or a value not stored as an unsigned integer, counts as 0 instead of throwing.
std::uint64_t count_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

ApiDumpProgress dump_progress(const json& crawler, std::string phase, std::string path,
                              std::string message) {
  // Looked up and type-checked before it is read, because `get<bool>` throws on a value that is
  // not a boolean.
  const auto truncated = crawler.find("truncated");
  return {
      .phase = std::move(phase),
      .current_path = std::move(path),
      .visited_node_count = count_of(crawler, "visited_node_count"),
      .queued_node_count = count_of(crawler, "abandoned_queued_node_count"),
      .record_count = count_of(crawler, "node_count"),
      .endpoint_count = count_of(crawler, "endpoint_count"),
      .stored_endpoint_count = count_of(crawler, "stored_endpoint_count"),
      .max_nodes = kCrawlMaxNodes,
      .max_duration_secs = kCrawlMaxDurationSecs,
      .truncated = truncated != crawler.end() && truncated->is_boolean() && truncated->get<bool>(),
      .message = std::move(message)};
}

}  // namespace

json client_summary(const tsw_client::TswConfig& config) {
  return json{
      {"host", config.host}, {"port", config.port}, {"request_timeout_ms", config.timeout_ms}};
}

runtime::Task<common::Result<json, std::string>> dump_api_tree(
    std::shared_ptr<const tsw_client::TswClient> client, std::shared_ptr<Desktop> desktop,
    std::shared_ptr<runtime::Mutex> write_lock, const common::Clock& clock) {
  // Taken before the crawl, so the file name and the recorded time both give its start, up to 300
  // seconds or more before the write.
  const auto captured = common::now_utc();
  auto dir = api_dumps_dir();
  if (!dir) co_return common::unexpected(std::move(dir.error()));
  // A dump of the same second gets a name of its own.
  auto file = ReservedFile::reserve(*dir, "tsw-api-dump-" + file_stamp(captured));
  // Text for events and the answer only; the write itself uses the real path, which this
  // conversion may not preserve byte for byte.
  const auto display = common::from_utf8_lossy(file.path().string());

  json document = json::object();
  document["api_dump_version"] = kApiDumpVersion;
  document["captured_at_utc"] = captured_at_utc(captured);
  document["client"] = client_summary(client->config());
  document["crawler"] = co_await api_tree_crawl(client, desktop, clock);
  // A reference into `document`, which avoids copying the tree; `document` must keep this entry
  // until the last use below.
  const json& crawler = document["crawler"];

  emit_dump_progress(desktop,
                     dump_progress(crawler, "writing", display, "Writing API tree dump file"));
  const auto text = to_document_text(document);
  {
    // Stays empty when no lock was given. The block ends the guard's life before the summary is
    // built.
    std::optional<runtime::MutexGuard> serial;
    if (write_lock) serial.emplace(co_await write_lock->lock());
    if (auto written = write_via_temporary(file.path(), text); !written)
      co_return common::unexpected(std::move(written.error()));
  }

  json summary = json::object();
  // `at` throws on a missing key, so each name here must be one that the crawl sets. The tree, the
  // cycle markers and the schema name are left to the file.
  for (const char* key : {"abandoned_queued_node_count", "endpoint_count", "list_error_count",
                          "max_depth", "max_duration_secs", "max_nodes", "node_count", "root",
                          "root_list_path", "stored_endpoint_count", "truncated",
                          "truncation_reason", "value_reads", "visited_node_count"})
    summary[key] = crawler.at(key);
  json result = json::object();
  result["api_dump_version"] = kApiDumpVersion;
  result["captured_at_utc"] = document["captured_at_utc"];
  result["client"] = document["client"];
  result["crawler_summary"] = std::move(summary);
  result["file_path"] = display;
  result["file_size_bytes"] = file_size_or_zero(file.path());
  emit_dump_progress(desktop,
                     dump_progress(crawler, "finished", display, "API tree dump file ready"));
  co_return result;
}

// Passes `tree_tool_files` as the write lock, so dumps that share it write in turn.
runtime::Task<Answer> api_tree_dump(TelemetryCommandParts e) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  auto dumped = co_await dump_api_tree(*client, e.desktop, e.tree_tool_files);
  if (!dumped) co_return failure(std::move(dumped.error()));
  co_return to_answer_text(*dumped);
}

}  // namespace engine::commands::telemetry
