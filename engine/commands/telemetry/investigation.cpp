#include "engine/commands/telemetry/investigation.hpp"

#include "engine/bridge_tasks/names.hpp"
#include "engine/commands/telemetry/tsw_tools.hpp"
#include "engine/investigation/sample.hpp"
#include "engine/settings/data_folders.hpp"
#include "logging/logging.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::commands::telemetry {

namespace ei = investigation;

investigation::LocoIdentity current_loco_identity(TelemetryCommandParts e) {
  ei::LocoIdentity loco;
  if (auto current = e.discovery->snapshot()) {
    loco.object_class = current->object_class;
    loco.friendly_name = bridge_tasks::strip_locomotive_variant(current->object_class);
  }
  return loco;
}

runtime::Task<Answer> scan_endpoint_investigation_candidates(TelemetryCommandParts e,
                                                             std::vector<std::string> needs) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  auto result = co_await ei::scan_candidates(settings::config_dir(), current_loco_identity(e),
                                             std::move(*client), std::move(needs));
  if (!result) co_return failure(std::move(result.error()));
  co_return result->serialize();
}

runtime::Task<Answer> sample_endpoint_investigation_candidate(TelemetryCommandParts e,
                                                              std::string endpoint,
                                                              std::optional<std::string> need) {
  auto client = co_await active_tsw_client(e);
  if (!client) co_return failure(std::move(client.error()));
  auto sampled =
      co_await ei::sample_candidate(settings::config_dir(), std::move(endpoint), std::move(need),
                                    current_loco_identity(e), std::move(*client));
  if (!sampled) co_return failure(std::move(sampled.error()));
  co_return sampled->serialize();
}

runtime::Task<Answer> update_endpoint_investigation_status(TelemetryCommandParts, std::string id,
                                                           std::string status,
                                                           std::optional<std::string> notes) {
  const auto parsed = ei::parse_status(status);
  if (!parsed) co_return failure("Unsupported endpoint investigation status: " + status);
  auto updated = ei::update_status(settings::config_dir(), id, *parsed, notes);
  if (!updated) co_return failure(std::move(updated.error()));
  co_return updated->serialize();
}

runtime::Task<Answer> save_endpoint_investigation_report(TelemetryCommandParts,
                                                         std::string source_path,
                                                         std::string file_path) {
  auto saved = ei::save_report(settings::config_dir(), source_path, file_path);
  if (!saved) co_return failure(std::move(saved.error()));
  co_return null_answer();
}

runtime::Task<Answer> list_endpoint_investigations(TelemetryCommandParts) {
  auto listed = ei::list_logs(settings::config_dir());
  if (!listed) co_return failure(std::move(listed.error()));
  for (const auto& damaged : listed->damaged) {
    LOG_WARN("endpoint_investigation", "investigation log cannot be read; listing the others",
             {{"path", damaged.path.string()}, {"error", damaged.reason}});
  }
  co_return ei::serialize_candidates(listed->candidates);
}

}  // namespace engine::commands::telemetry
