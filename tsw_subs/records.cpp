/*
 * Turns what the group tasks see into endpoint statuses, and holds the small locked objects that
 * tasks and manager share. An entry from the game first sets a status's node validity, and an
 * observed value then makes it Subscribed; errors and registrations change all of a group's
 * records or just those of some endpoints. The command channel, the cleanup state and the client
 * holder each guard their data with a mutex of their own and hand out copies or moved values, so
 * no caller keeps a reference into them.
 */
#include "tsw_subs/records.hpp"

#include "tsw_client/paths.hpp"

namespace tsw_subs {

// The texts must match those in codec_describe below, which lists them a second time for reading
// and writing records.
std::string_view state_text(SubscriptionState state) {
  switch (state) {
    case SubscriptionState::Subscribed:
      return "subscribed";
    case SubscriptionState::NodeInvalid:
      return "node_invalid";
    case SubscriptionState::NoValueObserved:
      return "no_value_observed";
    case SubscriptionState::Stale:
      return "stale";
    case SubscriptionState::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new state is not handled.
  return "error";
}

// The other fields keep their defaults: subscribed is true, the node's validity is unknown, and
// the state is NoValueObserved.
SubscriptionStatus SubscriptionStatus::fresh(std::uint32_t group_id, std::string endpoint) {
  SubscriptionStatus s;
  s.group_id = group_id;
  s.endpoint = std::move(endpoint);
  return s;
}

// The unnamed pointer is never read and serves only to pick the overload by type. The description
// is built once, at the first call, and lives until the program ends.
const codec::Enum<SubscriptionState>& codec_describe(const SubscriptionState*) {
  using E = SubscriptionState;
  static const codec::Enum<E> e("SubscriptionState", {{"subscribed", E::Subscribed},
                                                      {"node_invalid", E::NodeInvalid},
                                                      {"no_value_observed", E::NoValueObserved},
                                                      {"stale", E::Stale},
                                                      {"error", E::Error}});
  return e;
}

const codec::Record<SubscriptionStatus>& codec_describe(const SubscriptionStatus*) {
  using T = SubscriptionStatus;
  static const auto r = codec::Record<T>("SubscriptionStatus")
                            .field("group_id", &T::group_id)
                            .field("endpoint", &T::endpoint)
                            .field("subscribed", &T::subscribed)
                            .field("node_valid", &T::node_valid)
                            .field("last_observed_at_ms", &T::last_observed_at_ms)
                            .field("last_error", &T::last_error)
                            .field("invalid_count", &T::invalid_count)
                            .field("last_group_rebuild_at_ms", &T::last_group_rebuild_at_ms)
                            .field("state", &T::state);
  return r;
}

void record_entry_status(StatusMap& statuses, std::uint32_t group_id,
                         const SubscriptionEntry& entry) {
  if (entry.path.empty()) return;
  const bool has_values = entry.values && !entry.values->empty();
  // An entry that is valid and has values leaves an existing state alone, since record_observation
  // is what sets Subscribed. A valid entry without values puts even a Subscribed record back to
  // NoValueObserved, though its last observation time stays.
  statuses.update_or_insert(
      entry.path,
      [&](SubscriptionStatus& s) {
        s.subscribed = true;
        s.node_valid = entry.node_valid;
        s.last_error.reset();
        if (!entry.node_valid) {
          // Marks that the node has been invalid rather than counting how often: two invalid
          // entries in a row leave 1, and a later valid one does not reset it.
          if (s.invalid_count == 0) s.invalid_count = 1;
          s.state = SubscriptionState::NodeInvalid;
        } else if (!has_values) {
          s.state = SubscriptionState::NoValueObserved;
        }
      },
      [&] {
        SubscriptionStatus s = SubscriptionStatus::fresh(group_id, entry.path);
        s.node_valid = entry.node_valid;
        s.invalid_count = entry.node_valid ? 0 : 1;
        s.state =
            entry.node_valid ? SubscriptionState::NoValueObserved : SubscriptionState::NodeInvalid;
        return s;
      });
}

void record_observation(StatusMap& statuses, std::uint32_t group_id, const std::string& key,
                        std::uint64_t now_ms) {
  // Shared by both branches, so a key seen for the first time ends in the same state as a known
  // one. The invalid count is left as it was.
  auto observe = [&](SubscriptionStatus& s) {
    s.subscribed = true;
    s.node_valid = true;
    s.last_observed_at_ms = now_ms;
    s.last_error.reset();
    s.state = SubscriptionState::Subscribed;
  };
  statuses.update_or_insert(key, observe, [&] {
    SubscriptionStatus s = SubscriptionStatus::fresh(group_id, key);
    observe(s);
    return s;
  });
}

namespace {

// Node validity and the last observation time survive an error. Without an error text the state
// still becomes Error and any older text is dropped.
void set_error(SubscriptionStatus& s, const std::optional<std::string>& error) {
  s.subscribed = false;
  s.last_error = error;
  s.state = SubscriptionState::Error;
}

void set_registered(SubscriptionStatus& s, std::uint64_t now_ms) {
  s.subscribed = true;
  s.last_error.reset();
  s.last_group_rebuild_at_ms = now_ms;
  // A record that has been observed before keeps its state here; the next record_observation makes
  // it Subscribed.
  if (!s.last_observed_at_ms) s.state = SubscriptionState::NoValueObserved;
}

// The endpoints as given and in the game's normal form, which the extracted keys use.
std::vector<std::string> with_normal_forms(const std::vector<std::string>& endpoints) {
  std::vector<std::string> out = endpoints;
  for (const auto& e : endpoints) {
    // Only a differing form is added, so three endpoints of which one changes give four texts.
    std::string n = tsw_client::normalize_endpoint_path(e);
    if (n != e) out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

void mark_group_error(StatusMap& statuses, std::uint32_t group_id,
                      const std::optional<std::string>& error) {
  // Walks the statuses of all groups and picks by the id stored in the record. An endpoint listed
  // by two groups has one record, which follows only the group whose id it carries.
  statuses.for_each_mut([&](const std::string&, SubscriptionStatus& s) {
    if (s.group_id == group_id) set_error(s, error);
  });
}

void mark_group_registered(StatusMap& statuses, std::uint32_t group_id, std::uint64_t now_ms) {
  statuses.for_each_mut([&](const std::string&, SubscriptionStatus& s) {
    if (s.group_id == group_id) set_registered(s, now_ms);
  });
}

void mark_endpoints_error(StatusMap& statuses, std::uint32_t group_id,
                          const std::vector<std::string>& endpoints,
                          const std::optional<std::string>& error) {
  // Built once before the walk, so that no path is normalised again for each record.
  auto all = with_normal_forms(endpoints);
  statuses.for_each_mut([&](const std::string& key, SubscriptionStatus& s) {
    if (s.group_id == group_id && belongs_to_any_endpoint(key, all)) set_error(s, error);
  });
}

void mark_endpoints_registered(StatusMap& statuses, std::uint32_t group_id,
                               const std::vector<std::string>& endpoints, std::uint64_t now_ms) {
  auto all = with_normal_forms(endpoints);
  statuses.for_each_mut([&](const std::string& key, SubscriptionStatus& s) {
    if (s.group_id == group_id && belongs_to_any_endpoint(key, all)) set_registered(s, now_ms);
  });
}

// The flag is read under the mutex that the receiver's destructor takes, so a command is either
// queued before the end or refused after it. True means queued, not carried out: the receiver may
// still go away with the command unread.
bool CommandSender::send(GroupCommand command) const {
  std::lock_guard lock(q_->mu);
  if (!q_->receiver_alive) return false;
  q_->queue.push_back(std::move(command));
  return true;
}

CommandReceiver::~CommandReceiver() {
  // A receiver that was moved from has no queue and must not close the channel its successor now
  // holds.
  if (!q_) return;
  // Declared before the lock and so destroyed after it: the unread commands are released once the
  // mutex is free. The queue itself lives on while a sender holds it.
  std::deque<GroupCommand> dropped;
  std::lock_guard lock(q_->mu);
  q_->receiver_alive = false;
  dropped.swap(q_->queue);
}

std::optional<GroupCommand> CommandReceiver::try_recv() {
  std::lock_guard lock(q_->mu);
  if (q_->queue.empty()) return std::nullopt;
  GroupCommand c = std::move(q_->queue.front());
  q_->queue.pop_front();
  return c;
}

// Both ends share one queue, which is freed when the last of them goes.
std::pair<CommandSender, CommandReceiver> command_channel() {
  auto q = std::make_shared<detail::CommandQueue>();
  return {CommandSender(q), CommandReceiver(q)};
}

CleanupStatus CleanupState::status() const {
  std::shared_lock lock(status_mu_);
  return status_;
}

void CleanupState::set_status(CleanupStatus status) {
  std::unique_lock lock(status_mu_);
  if (!status.last_error) reported_.reset();
  status_ = std::move(status);
}

// Compares and remembers under one exclusive lock, so when two tasks fail alike at the same moment
// only one gets true. Only the latest failure is kept: A, A, B, A gives true, false, true, true.
// After a set_status without an error, the same text counts as new again.
bool CleanupState::first_report_of(const std::string& error) {
  std::unique_lock lock(status_mu_);
  if (reported_ == error) return false;
  reported_ = error;
  return true;
}

// The returned copy keeps its client alive, so a request already under way can finish on it after
// set has put in another.
ClientHandle ClientHolder::get() const {
  std::shared_lock lock(mu_);
  return client_;
}

void ClientHolder::set(ClientHandle client) {
  // Declared before the lock so that it is destroyed after the unlock: if this was the last
  // handle, the old client's destructor does not run while readers wait.
  ClientHandle old;
  std::unique_lock lock(mu_);
  old.swap(client_);
  client_ = std::move(client);
}

SubscriptionError SubscriptionError::tsw6(tsw_client::TswError error) {
  return SubscriptionError(SubscriptionErrorKind::Tsw6, std::move(error), 0);
}

SubscriptionError SubscriptionError::group_not_registered(std::uint32_t group_id) {
  return SubscriptionError(SubscriptionErrorKind::GroupNotRegistered, std::nullopt, group_id);
}

// The group id means something only for GroupNotRegistered, as tsw6 stores 0. For group 7 the text
// is "Subscription group 7 not registered".
std::string SubscriptionError::message() const {
  if (kind_ == SubscriptionErrorKind::Tsw6 && tsw_) return tsw_->message();
  return "Subscription group " + std::to_string(group_id_) + " not registered";
}

}  // namespace tsw_subs
