/*
 * Drives one group through ticks that either read its subscription or try to register it. A tick
 * first compares the shared rebuild generation with the last one seen, then drains the queued
 * commands, and only then talks to the game about the group as a whole. Reads write to caches and
 * statuses shared with other groups, while own_keys_ remembers which cached keys this group may
 * remove again. A lost or persistently empty subscription raises the shared generation, and a
 * registered task that sees a higher generation drops its registration too. Registration waits for
 * the common clean-up, and it shares one back-off with the retries of single endpoints.
 */
#include "tsw_subs/group_task.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <limits>

#include "logging/logging.hpp"
#include "runtime/timer.hpp"
#include "tsw_client/paths.hpp"
#include "tsw_subs/cleanup.hpp"

namespace tsw_subs {

namespace {

// A registration once sent is seen to its end, even by a task being stopped: cut short, its
// request could still reach the game after the stop has deleted the group. The stop takes
// effect as soon as the registration has ended; the request's own time-out bounds the delay.
// A stopped task records nothing of it: one that its stopper no longer waits for would write
// over what the tasks started after it keep.
boost::asio::awaitable<common::Result<void, tsw_client::TswError>> subscribe_to_the_end(
    ClientHandle client, std::string endpoint, std::uint32_t group_id) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The lambda captures nothing and takes its arguments by value, so they live in the frame of the
  // spawned coroutine for as long as the request runs.
  auto request =
      [](ClientHandle c, std::string e,
         std::uint32_t id) -> boost::asio::awaitable<common::Result<void, tsw_client::TswError>> {
    // The group holds paths decoded once already: a second decoding would send another
    // endpoint than the one its caller checked.
    co_return co_await c->subscribe(tsw_client::EndpointPath::decoded(e), id);
  };
  // The default-constructed slot is connected to no signal, so a stop of this task does not reach
  // the spawned request.
  auto done = co_await boost::asio::co_spawn(
      executor, request(std::move(client), std::move(endpoint), group_id),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::use_awaitable));
  // The request did not notice a stop, so this coroutine looks at its own cancellation state and
  // throws before the caller can use the result.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none)
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return done;
}

constexpr std::string_view kTarget = "tsw_subs";

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void erase_all(std::vector<std::string>& list, const std::string& text) {
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
}

}  // namespace

GroupShared GroupShared::create(ClientHandle client, std::shared_ptr<const common::Clock> clock) {
  auto [sender, first_receiver] = runtime::broadcast::channel<SubscriptionEvent>(kEventCapacity);
  // No receiver is kept: events sent while nobody listens are dropped.
  { auto dropped = std::move(first_receiver); }
  // The deleter does nothing because the shared_ptr only borrows the static clock and must not
  // delete it.
  if (!clock) {
    // The process-wide system clock lives as long as the program.
    clock = std::shared_ptr<const common::Clock>(&common::SystemClock::instance(),
                                                 [](const common::Clock*) {});
  }
  // Copies of the returned struct point to the same objects; tasks work together only when their
  // GroupShared are copies of one another.
  return GroupShared{std::make_shared<ClientHolder>(std::move(client)),
                     std::make_shared<ValueCache>(),
                     std::make_shared<ObservedCache>(),
                     std::make_shared<StatusMap>(),
                     std::move(sender),
                     std::make_shared<CleanupState>(),
                     std::move(clock)};
}

// The first attempt is due at once. next_attempt_ reads the clock through the member shared_,
// since the parameter has been moved from by then; this relies on shared_ being declared before
// next_attempt_.
GroupTask::GroupTask(std::uint32_t group_id, std::vector<std::string> endpoints,
                     CommandReceiver commands, GroupShared shared)
    : group_id_(group_id),
      endpoints_(std::move(endpoints)),
      commands_(std::move(commands)),
      shared_(std::move(shared)),
      next_attempt_(shared_.clock->now_mono()) {}

// A counter of 0 counts as generation 1, so the result is above the initial seen_generation_ of 0
// and a cleaned generation of 0 cannot pass for a finished clean-up.
std::uint64_t GroupTask::generation() const {
  std::uint64_t g = shared_.cleanup->rebuild_generation.load();
  return g == 0 ? 1 : g;
}

std::uint64_t GroupTask::now_ms() const {
  return static_cast<std::uint64_t>(shared_.clock->now_ms());
}

// The delay is picked from the failure count before it is raised: 0 failures give 500 ms, 1 gives
// 1000 ms, and 4 or more give 8000 ms. The count stops at its maximum, because wrapping to 0 would
// bring back the shortest delay.
void GroupTask::back_off() {
  std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(failures_, 4));
  next_attempt_ = shared_.clock->now_mono() + std::chrono::milliseconds(kBackoffMs[i]);
  if (failures_ < std::numeric_limits<std::uint64_t>::max()) ++failures_;
}

void GroupTask::publish(SubscriptionEvent event) {
  // Without receivers the event is dropped.
  (void)shared_.events.send(std::move(event));
}

// Removes the own keys that one of the given endpoints claims and that are not in fresh; a null
// fresh spares none of the claimed keys. If an endpoint claims k1 and k2 and the read brought only
// k1, k2 leaves both caches and own_keys_. Own keys claimed by none of the endpoints stay. No
// event is published for a removed key.
void GroupTask::prune_own_keys(const std::vector<std::string>& endpoints,
                               const std::unordered_set<std::string>* fresh) {
  for (auto it = own_keys_.begin(); it != own_keys_.end();) {
    if ((fresh && fresh->count(*it)) || !belongs_to_any_endpoint(*it, endpoints)) {
      ++it;
      continue;
    }
    shared_.values->remove(*it);
    shared_.observed_at->remove(*it);
    it = own_keys_.erase(it);
  }
}

// Forgets the registration on this side only; no request goes to the game. The endpoint list is
// kept, so a later tick can register the same endpoints again.
void GroupTask::clear_registration(ClearForm form, const tsw_client::TswError* error) {
  registered_ = false;
  pending_.clear();
  // Reset answers a generation that has already been raised. Raising it again here would make the
  // groups reset one another without end. Reset also leaves next_attempt_ alone, so the same tick
  // may go on to register.
  if (form != ClearForm::Reset) {
    shared_.cleanup->rebuild_generation.fetch_add(1);
    back_off();
  }
  prune_own_keys(endpoints_, nullptr);
  std::optional<std::string> text;
  // Only a loss carries an error text into the statuses; Reset and Rebuild pass none.
  if (form == ClearForm::Loss && error) text = error->message();
  mark_group_error(*shared_.statuses, group_id_, text);
  publish(GroupCleared{group_id_});
}

boost::asio::awaitable<void> GroupTask::tick() {
  std::uint64_t g = generation();
  // After its own loss or rebuild the task finds registered_ already false here and just takes
  // note of the generation.
  if (seen_generation_ < g) {
    if (registered_) clear_registration(ClearForm::Reset, nullptr);
    seen_generation_ = g;
  }

  while (auto command = commands_.try_recv()) co_await handle_command(std::move(*command));

  // Comes after the commands, so that an Add to an empty group takes effect within the same tick.
  if (endpoints_.empty()) co_return;

  if (registered_) {
    // The outcome must outlive the switch, because clear_registration gets a pointer to the error
    // inside it.
    ReadOutcome outcome = co_await read_step();
    switch (outcome.kind) {
      case ReadOutcome::Kind::Lost:
        clear_registration(ClearForm::Loss, outcome.error ? &*outcome.error : nullptr);
        break;
      case ReadOutcome::Kind::Rebuild:
        clear_registration(ClearForm::Rebuild, nullptr);
        break;
      case ReadOutcome::Kind::Keep:
        // Pending endpoints are retried only while the group stays registered, as
        // clear_registration empties the list and the next full pass covers them anyway.
        co_await retry_pending();
        break;
    }
    co_return;
  }

  if (shared_.clock->now_mono() < next_attempt_) co_return;

  ClientHandle client = shared_.client->get();
  // The generation is read again because handling commands may have waited on the game, and
  // another task may have raised it meanwhile.
  g = generation();
  auto cleaned = co_await cleanup_owned_subscriptions(*shared_.cleanup, *client, g, *shared_.clock);
  // Nothing is registered until the clean-up has succeeded, since a later clean-up would delete
  // the new subscription along with the old ones. Connection-level failures only back off and are
  // not logged here.
  if (!cleaned) {
    back_off();
    if (!cleaned.error().is_connection_level()) {
      const std::string error = cleaned.error().message();
      if (shared_.cleanup->first_report_of(error)) {
        LOG_WARN(kTarget, "owned subscription cleanup failed before group registration",
                 {{"group_id", group_id_}, {"error", error}});
      }
    }
    co_return;
  }
  co_await registration_pass(client);
}

// An Add to a registered group is sent to the game at once; otherwise it only joins the list and
// waits for the next registration pass.
boost::asio::awaitable<void> GroupTask::handle_command(GroupCommand command) {
  if (command.kind == GroupCommand::Kind::Add) {
    if (registered_) {
      ClientHandle client = shared_.client->get();
      auto r = co_await subscribe_to_the_end(client, command.endpoint, group_id_);
      if (!r) {
        LOG_WARN(kTarget, "failed to subscribe new endpoint",
                 {{"group_id", group_id_},
                  {"endpoint", command.endpoint},
                  {"error", r.error().message()}});
        // Unreachable rather than refused: tried again with the rest of a partial registration.
        if (r.error().is_connection_level() && !contains(pending_, command.endpoint))
          pending_.push_back(command.endpoint);
      } else {
        erase_all(pending_, command.endpoint);
      }
    }
    // The endpoint joins the list whatever the game answered, so that the next full registration
    // includes it; an endpoint already listed is not added twice.
    if (!contains(endpoints_, command.endpoint)) endpoints_.push_back(command.endpoint);
    co_return;
  }
  erase_all(endpoints_, command.endpoint);
  erase_all(pending_, command.endpoint);
  // Only the removed endpoint is passed, so the keys of the others stay unless it claims them too.
  // read_step skips keys that no listed endpoint claims, so the removed values are not stored
  // again even if the game still sends them.
  prune_own_keys({command.endpoint}, nullptr);
}

// One success is enough to count the group as registered. Take endpoints A, B, C and D, where A
// succeeds, B is refused and C is unreachable: the loop stops with stopped_at 2, D is never sent,
// and B, C and D become pending. The caller makes sure that the list is not empty.
boost::asio::awaitable<void> GroupTask::registration_pass(const ClientHandle& client) {
  const std::vector<std::string> snapshot = endpoints_;
  std::vector<std::string> subscribed;
  // Endpoints the game refused, each with its own error text.
  std::vector<std::pair<std::string, std::string>> refused;
  std::optional<tsw_client::TswError> stop_error;
  std::size_t stopped_at = snapshot.size();
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    auto r = co_await subscribe_to_the_end(client, snapshot[i], group_id_);
    if (r) {
      subscribed.push_back(snapshot[i]);
    } else if (r.error().is_connection_level()) {
      stop_error = r.error();
      stopped_at = i;
      break;
    } else {
      // Skips this endpoint only.
      refused.emplace_back(snapshot[i], r.error().message());
    }
  }

  if (!subscribed.empty()) {
    registered_ = true;
    LOG_INFO(kTarget, "group rebuilt successfully", {{"group_id", group_id_}});
    // Reset before the back_off below, so a partial registration waits 500 ms however many
    // attempts failed before it.
    failures_ = 0;
    warned_endpoints_.clear();
    // Streaks counted under the former registration must not count against the new one;
    // last_critical_rebuild_ is deliberately separate and keeps its value.
    empty_streaks_.clear();
    const std::uint64_t now = now_ms();
    pending_.clear();
    if (!stop_error && refused.empty()) {
      mark_group_registered(*shared_.statuses, group_id_, now);
    } else {
      // Only what was subscribed counts as registered; the refused endpoints, and those from
      // a failing one on, are retried after the back-off.
      for (const auto& [endpoint, text] : refused) {
        pending_.push_back(endpoint);
        mark_endpoints_error(*shared_.statuses, group_id_, {endpoint}, text);
      }
      const std::vector<std::string> unreached(
          snapshot.begin() + static_cast<std::ptrdiff_t>(stopped_at), snapshot.end());
      if (stop_error) {
        mark_endpoints_error(*shared_.statuses, group_id_, unreached, stop_error->message());
      }
      pending_.insert(pending_.end(), unreached.begin(), unreached.end());
      mark_endpoints_registered(*shared_.statuses, group_id_, subscribed, now);
      back_off();
    }
    publish(GroupRegistered{group_id_});
    co_return;
  }

  // Reached without a stop error only when every endpoint was refused. Each endpoint is warned
  // about once, until a successful pass empties warned_endpoints_.
  if (!stop_error) {
    for (const auto& endpoint : snapshot) {
      if (warned_endpoints_.insert(endpoint).second) {
        LOG_WARN(kTarget, "endpoint could not be subscribed and no endpoint in the group succeeded",
                 {{"group_id", group_id_}, {"endpoint", endpoint}});
      }
    }
  }
  registered_ = false;
  back_off();
}

// Works through the pending list once per back-off period and rebuilds it from what still fails.
// With A refused and B unreachable out of A, B and C, the list ends as A, B, C, and C was not
// sent.
boost::asio::awaitable<void> GroupTask::retry_pending() {
  if (pending_.empty() || shared_.clock->now_mono() < next_attempt_) co_return;
  ClientHandle client = shared_.client->get();
  const std::vector<std::string> todo = std::move(pending_);
  // A moved-from vector has no guaranteed content, so it is emptied before entries are added
  // again.
  pending_.clear();
  for (std::size_t i = 0; i < todo.size(); ++i) {
    auto r = co_await subscribe_to_the_end(client, todo[i], group_id_);
    if (!r && r.error().is_connection_level()) {
      // The rest waits for the game to answer again.
      pending_.insert(pending_.end(), todo.begin() + static_cast<std::ptrdiff_t>(i), todo.end());
      break;
    }
    if (r) {
      mark_endpoints_registered(*shared_.statuses, group_id_, {todo[i]}, now_ms());
    } else {
      // Refused again: its status shows this refusal, and it is tried again later.
      mark_endpoints_error(*shared_.statuses, group_id_, {todo[i]}, r.error().message());
      pending_.push_back(todo[i]);
    }
  }
  if (pending_.empty()) {
    failures_ = 0;
  } else {
    // Any endpoint left over lengthens the wait, even if others succeeded: after a partial
    // registration the waits run 500, 1000, 2000 ms and so on.
    back_off();
  }
}

boost::asio::awaitable<ReadOutcome> GroupTask::read_step() {
  ClientHandle client = shared_.client->get();
  auto answer = co_await client->read_subscription(group_id_);
  if (!answer) {
    const tsw_client::TswError& e = answer.error();
    // An unreachable game says nothing about the subscription, so the registration, the cached
    // values and the statuses stay as they are.
    if (e.is_connection_level()) co_return ReadOutcome{};
    if (e.kind() == tsw_client::TswErrorKind::NoSuchSubscription) {
      LOG_INFO(kTarget, "subscription lost \u2014 clearing group",
               {{"group_id", group_id_}, {"error", e.message()}});
      co_return ReadOutcome{ReadOutcome::Kind::Lost, e};
    }
    // Other errors show in the group's status but do not end the registration; the next tick reads
    // again.
    mark_group_error(*shared_.statuses, group_id_, e.message());
    co_return ReadOutcome{};
  }

  ExtractedValues extracted = extract_values(answer->entries);
  for (const auto& entry : answer->entries) {
    record_entry_status(*shared_.statuses, group_id_, entry);
    // A rebuild returns before any value of this answer is cached, though the statuses of the
    // entries up to this one have been recorded.
    if (critical_empty_check(group_id_, entry, empty_streaks_, last_critical_rebuild_,
                             shared_.clock->now_mono())) {
      LOG_WARN(kTarget, "critical subscription endpoint stayed valid-but-empty; rebuilding group",
               {{"group_id", group_id_}, {"endpoint", entry.path}});
      co_return ReadOutcome{ReadOutcome::Kind::Rebuild, std::nullopt};
    }
  }

  std::unordered_set<std::string> fresh;
  fresh.reserve(extracted.size());
  for (const auto& [key, value] : extracted) fresh.insert(key);
  // Drops the keys that earlier reads stored and this answer no longer contains, so that stale
  // values do not linger in the caches.
  prune_own_keys(endpoints_, &fresh);

  for (auto& [key, value] : extracted) {
    // A key no endpoint of this group claims may be another group's; it is left alone.
    if (!belongs_to_any_endpoint(key, endpoints_)) continue;
    // An equal value is left as it is, so that the feed, which follows what was written, has
    // only the changed values to take on every read.
    auto replaced = shared_.values->insert_if_changed(key, value, json_equal);
    const bool changed = replaced.written;
    const std::uint64_t now = now_ms();
    // The time is renewed on equal values too, so it tells when a key was last read and not when
    // it last changed.
    shared_.observed_at->insert(key, now);
    own_keys_.insert(key);
    record_observation(*shared_.statuses, group_id_, key, now);
    if (changed)
      publish(ValueChanged{key, std::move(value), std::move(replaced.previous), group_id_});
  }
  co_return ReadOutcome{};
}

boost::asio::awaitable<void> run_group_task(std::uint32_t group_id, std::uint32_t interval_ms,
                                            std::vector<std::string> endpoints,
                                            CommandReceiver commands, GroupShared shared) {
  // The task object lives in this coroutine's frame, keeping its state between ticks. Both awaits
  // sit in one loop, so a slow tick is never overlapped by the next, and an exception from a tick,
  // such as the abort thrown by subscribe_to_the_end, ends the loop.
  GroupTask task(group_id, std::move(endpoints), std::move(commands), std::move(shared));
  auto interval =
      runtime::Interval::create(co_await boost::asio::this_coro::executor,
                                std::chrono::milliseconds(std::max<std::uint32_t>(1, interval_ms)),
                                runtime::MissedTickBehavior::Delay);
  if (!interval) co_return;  // unreachable: the period is at least 1 ms
  for (;;) {
    co_await interval->tick();
    co_await task.tick();
  }
}

}  // namespace tsw_subs
