/*
 * Keeps three maps by group id: the registered groups, the sending ends of the tasks' command
 * channels, and the tasks' handles. start_pollers turns each registered group without a sender
 * into a running task; from then on add_endpoint and remove_endpoint change the stored list and
 * also send the task a command. The caches of values, observation times and statuses sit in
 * shared_, which is handed to the tasks as well, and the cache readers here copy out of it.
 * Stopping forgets senders and handles but keeps the groups, so that start_pollers can start them
 * anew.
 */
#include "tsw_subs/manager.hpp"

#include <algorithm>
#include <vector>

namespace tsw_subs {

namespace {

// Compares the exact text, so two spellings of one path count as two endpoints.
bool listed(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

SubscriptionManager::SubscriptionManager(runtime::Runtime& rt, ClientHandle client,
                                         std::shared_ptr<const common::Clock> clock)
    : rt_(rt), shared_(GroupShared::create(std::move(client), std::move(clock))) {}

SubscriptionManager::~SubscriptionManager() {
  // Aborts without waiting for the tasks to end; a caller that needs them ended awaits
  // stop_all_and_wait first.
  group_tasks_.for_each([](std::uint32_t, const auto& task) { task->abort(); });
}

void SubscriptionManager::set_client(ClientHandle client) {
  shared_.client->set(std::move(client));
}

ClientHandle SubscriptionManager::client() const { return shared_.client->get(); }

void SubscriptionManager::register_group(SubscriptionGroup group) {
  // The statuses come first, while the endpoints are still in place: the insert branch below moves
  // the whole group away. An endpoint that already has a status keeps it.
  for (const auto& endpoint : group.endpoints)
    shared_.statuses->insert_if_absent(endpoint,
                                       SubscriptionStatus::fresh(group.group_id, endpoint));
  const std::uint32_t id = group.group_id;
  groups_.update_or_insert(
      id,
      [&](SubscriptionGroup& existing) {
        // The newer interval wins, while the endpoint list only grows: with A and B held and B and
        // C given, it becomes A, B, C.
        existing.interval_ms = group.interval_ms;
        for (const auto& endpoint : group.endpoints)
          if (!listed(existing.endpoints, endpoint)) existing.endpoints.push_back(endpoint);
      },
      [&] { return std::move(group); });
}

common::Result<void, SubscriptionError> SubscriptionManager::add_endpoint(
    std::uint32_t group_id, const std::string& endpoint) {
  // One update of the group answers both questions: whether the id is registered and whether the
  // endpoint was listed already. A repeated call therefore succeeds without resetting the
  // endpoint's status or sending a second command.
  bool already = false;
  const bool found = groups_.update(group_id, [&](SubscriptionGroup& g) {
    if (listed(g.endpoints, endpoint)) {
      already = true;
      return;
    }
    g.endpoints.push_back(endpoint);
  });
  if (!found) return common::unexpected(SubscriptionError::group_not_registered(group_id));
  if (already) return {};
  shared_.statuses->insert(endpoint, SubscriptionStatus::fresh(group_id, endpoint));
  // A closed channel drops the command.
  if (auto sender = group_senders_.get(group_id))
    (void)sender->send({GroupCommand::Kind::Add, endpoint});
  return {};
}

common::Result<void, SubscriptionError> SubscriptionManager::remove_endpoint(
    std::uint32_t group_id, const std::string& endpoint) {
  // An endpoint that is not listed is no error: nothing is erased, and the status removal and the
  // command still follow. The cached value and observation time are not touched here.
  const bool found = groups_.update(group_id, [&](SubscriptionGroup& g) {
    g.endpoints.erase(std::remove(g.endpoints.begin(), g.endpoints.end(), endpoint),
                      g.endpoints.end());
  });
  if (!found) return common::unexpected(SubscriptionError::group_not_registered(group_id));
  shared_.statuses->remove(endpoint);
  if (auto sender = group_senders_.get(group_id))
    (void)sender->send({GroupCommand::Kind::Remove, endpoint});
  return {};
}

std::optional<nlohmann::json> SubscriptionManager::cached_value(const std::string& key) const {
  return shared_.values->get(key);
}

std::unordered_map<std::string, nlohmann::json> SubscriptionManager::values_snapshot() const {
  return shared_.values->snapshot();
}

std::unordered_map<std::string, std::uint64_t> SubscriptionManager::observed_at_snapshot() const {
  return shared_.observed_at->snapshot();
}

std::vector<SubscriptionStatus> SubscriptionManager::statuses() const {
  std::vector<SubscriptionStatus> out;
  shared_.statuses->for_each(
      [&](const std::string&, const SubscriptionStatus& s) { out.push_back(s); });
  return out;
}

bool SubscriptionManager::has_invalid_endpoint() const {
  return shared_.statuses->any_of([](const std::string&, const SubscriptionStatus& s) {
    return s.state == SubscriptionState::NodeInvalid;
  });
}

// The caches are emptied one after the other, so a reader in between can find the values gone and
// the statuses still there. A reader that follows the values by cursor has to walk them again
// afterwards.
void SubscriptionManager::clear() {
  shared_.values->clear();
  shared_.observed_at->clear();
  shared_.statuses->clear();
}

void SubscriptionManager::start_pollers() {
  // A copy serves as well as a walk under the shard locks.
  for (const auto& [id, group] : groups_.snapshot()) {
    // The sender is what marks a group as started, so a further call passes over it until stop_all
    // has cleared the senders.
    if (group_senders_.contains(id)) continue;
    auto [sender, receiver] = command_channel();
    // Stored before the spawn, so that an endpoint change made meanwhile finds the channel and
    // waits in its queue.
    group_senders_.insert(id, std::move(sender));
    // An interval of 0 is raised to 1.
    auto handle = rt_.spawn(run_group_task(id, std::max<std::uint32_t>(1, group.interval_ms),
                                           group.endpoints, std::move(receiver), shared_));
    group_tasks_.insert(id, std::make_shared<runtime::JoinHandle<void>>(std::move(handle)));
  }
}

void SubscriptionManager::stop_all() {
  group_tasks_.for_each([](std::uint32_t, const auto& task) { task->abort(); });
  group_tasks_.clear();
  group_senders_.clear();
  clear();
  shared_.cleanup->rebuild_generation.fetch_add(1);
}

runtime::Task<void> SubscriptionManager::stop_all_and_wait() {
  std::vector<std::shared_ptr<runtime::JoinHandle<void>>> stopped;
  // The handles are copied first because stop_all empties group_tasks_, and nothing would be left
  // to join.
  group_tasks_.for_each([&](std::uint32_t, const auto& task) { stopped.push_back(task); });
  stop_all();
  for (auto& task : stopped) (void)co_await task->join();
}

runtime::Task<void> SubscriptionManager::stop_all_and_wait_until(common::MonoInstant deadline) {
  std::vector<std::shared_ptr<runtime::JoinHandle<void>>> stopped;
  group_tasks_.for_each([&](std::uint32_t, const auto& task) { stopped.push_back(task); });
  stop_all();
  // Every wait gets the same deadline, so several slow tasks together cannot stretch it.
  for (auto& task : stopped) (void)co_await runtime::ended_by(*task, deadline);
}

void SubscriptionManager::request_rebuild() { shared_.cleanup->rebuild_generation.fetch_add(1); }

void SubscriptionManager::clear_groups() {
  stop_all();
  groups_.clear();
}

bool SubscriptionManager::has_groups() const { return !groups_.snapshot().empty(); }

runtime::broadcast::Receiver<SubscriptionEvent> SubscriptionManager::subscribe_events() const {
  return shared_.events.subscribe();
}

std::optional<SubscriptionGroup> SubscriptionManager::group(std::uint32_t group_id) const {
  return groups_.get(group_id);
}

// Tells whether a handle is held, from start_pollers until stop_all, and not whether the task is
// still running.
bool SubscriptionManager::has_task(std::uint32_t group_id) const {
  return group_tasks_.contains(group_id);
}

}  // namespace tsw_subs
