/*
 * Ends a session's output in one coroutine that both public overloads share, a null run standing
 * for an end without Train Sim World parts. The direct writer ends first and hands back release
 * writes, which run in a spawned task while the run's tasks are stopped and its groups removed.
 * The same deadline is passed to each step, and whatever is late comes back as indexes that are
 * turned into names for the log.
 */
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

// The client is taken by value so that the coroutine's frame keeps it alive while the request
// runs.
runtime::Task<void> delete_subscription(std::shared_ptr<const tsw_client::TswClient> client,
                                        std::uint32_t id) {
  (void)co_await client->delete_subscription(id);
}

void log_groups_given_up(const tsw_client::TswClient& client,
                         const std::vector<std::size_t>& late) {
  std::string groups;
  // The indexes are positions in kDashboardGroups: 0 and 2 give "10, 30".
  for (std::size_t i : late)
    groups.append(groups.empty() ? "" : ", ").append(std::to_string(kDashboardGroups[i]));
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
  // The releases go out at once: nothing of the run writes a control any more.
  auto releasing = parts.runtime->spawn(
      runtime::run_all_until(*parts.runtime, std::move(releases.writes), deadline));
  std::vector<std::size_t> late_groups;
  const std::shared_ptr<const tsw_client::TswClient> client =
      run ? run->remove_groups_through : nullptr;
  if (run) {
    // The groups are removed only once nothing of the run can subscribe them again.
    co_await abort_session_tasks(run->tasks, time_left(deadline));
    co_await parts.subscriptions->stop_all_and_wait_until(deadline);
    if (client) {
      // Every failure is absorbed.
      std::vector<runtime::Task<void>> removals;
      // Removals are added in the order of kDashboardGroups, so that a late index names the right
      // group.
      for (std::uint32_t group : kDashboardGroups)
        removals.push_back(delete_subscription(client, group));
      late_groups = co_await runtime::run_all_until(*parts.runtime, std::move(removals), deadline);
    }
  }
  std::vector<std::string> endpoints;
  // A result lists the writes that missed the deadline, by their position in the endpoints.
  // Without one, nothing is known of any write, so all endpoints are reported.
  if (auto late = co_await releasing.join()) {
    for (std::size_t i : *late) endpoints.push_back(releases.endpoints[i]);
  } else {
    endpoints = releases.endpoints;
  }
  dispatcher::DirectInputWriter::log_releases_given_up(endpoints);
  if (client) log_groups_given_up(*client, late_groups);
}

}  // namespace

runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline) {
  return end_output(parts, deadline, nullptr);
}

// The address of the run is kept by the returned task, so the run must live until that task has
// finished.
runtime::Task<void> end_game_output(const GameOutputParts& parts, common::MonoInstant deadline,
                                    const TswRunEnd& run) {
  return end_output(parts, deadline, &run);
}

}  // namespace engine::session_runtime
