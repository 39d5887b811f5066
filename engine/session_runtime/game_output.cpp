#include "engine/session_runtime/game_output.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "dispatcher/direct_writer.hpp"
#include "logging/logging.hpp"
#include "tsw_client/client.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::session_runtime {

namespace {

constexpr std::array<std::uint32_t, 3> kDashboardGroups = {10, 20, 30};

runtime::Task<void> remove_group(std::shared_ptr<const tsw_client::TswClient> client,
                                 std::uint32_t id) {
  (void)co_await client->delete_subscription(id);
}

void log_groups_given_up(const tsw_client::TswClient& client, const std::vector<std::size_t>& late,
                         std::size_t first) {
  std::string groups;
  for (std::size_t i : late) {
    if (i < first) continue;
    groups.append(groups.empty() ? "" : ", ").append(std::to_string(kDashboardGroups[i - first]));
  }
  if (groups.empty()) return;
  LOG_WARN("engine::session_runtime",
           "Train Sim World did not answer the removal of subscription groups in time; they "
           "may stay in the game",
           {{"groups", groups},
            {"host", client.config().host},
            {"port", static_cast<std::int64_t>(client.config().port)}});
}

runtime::Task<void> end_output(const GameOutputParts& parts, common::MonoInstant deadline,
                               const TswRunEnd* run) {
  dispatcher::Releases releases = co_await parts.direct_input->end_output(deadline);
  if (run) {
    // The groups are removed only once nothing of the run can subscribe them again.
    co_await abort_session_tasks(run->tasks, time_left(deadline));
    co_await parts.subscriptions->stop_all_and_wait_until(deadline);
  }
  std::vector<runtime::Task<void>> requests = std::move(releases.writes);
  const std::size_t first_group = requests.size();
  const std::shared_ptr<const tsw_client::TswClient> client =
      run ? run->remove_groups_through : nullptr;
  if (client) {
    for (std::uint32_t group : kDashboardGroups) requests.push_back(remove_group(client, group));
  }
  if (requests.empty()) co_return;
  const auto late = co_await runtime::run_all_until(*parts.runtime, std::move(requests), deadline);
  std::vector<std::string> endpoints;
  for (std::size_t i : late) {
    if (i < first_group) endpoints.push_back(releases.endpoints[i]);
  }
  dispatcher::DirectInputWriter::log_releases_given_up(endpoints);
  if (client) log_groups_given_up(*client, late, first_group);
}

}  // namespace

runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline) {
  return end_output(parts, deadline, nullptr);
}

runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline,
                                    const TswRunEnd& run) {
  return end_output(parts, deadline, &run);
}

}  // namespace engine::session_runtime
