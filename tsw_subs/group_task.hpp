// The task that keeps one subscription group registered in the game: it cleans up the
// owned subscriptions and registers the group's endpoints, reads the subscription on every
// tick into the shared caches, follows Add and Remove commands, and rebuilds the registration
// with back-off when the game loses it.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "runtime/broadcast.hpp"
#include "tsw_subs/records.hpp"
#include "tsw_subs/values.hpp"

namespace tsw_subs {

inline constexpr std::array<std::uint64_t, 5> kBackoffMs{500, 1000, 2000, 4000, 8000};

// The manager's state that group tasks share; a task holds no reference to the manager.
struct GroupShared {
  std::shared_ptr<ClientHolder> client;
  std::shared_ptr<ValueCache> values;
  std::shared_ptr<ObservedCache> observed_at;
  std::shared_ptr<StatusMap> statuses;
  runtime::broadcast::Sender<SubscriptionEvent> events;
  std::shared_ptr<CleanupState> cleanup;
  std::shared_ptr<const common::Clock> clock;

  // Empty caches, a fresh clean-up state and an event channel without receivers; the system
  // clock when `clock` is null.
  static GroupShared create(ClientHandle client, std::shared_ptr<const common::Clock> clock);
};

// How a read step ended.
struct ReadOutcome {
  enum class Kind : std::uint8_t { Keep, Lost, Rebuild };
  Kind kind = Kind::Keep;
  std::optional<tsw_client::TswError> error;  // Lost: the read's error
};

// One group's state and steps. run_group_task paces tick() with its interval timer; tests
// call tick() directly.
class GroupTask {
 public:
  GroupTask(std::uint32_t group_id, std::vector<std::string> endpoints, CommandReceiver commands,
            GroupShared shared);

  // One tick: the generation check, the queued commands, then a read when registered or a
  // registration attempt when its back-off has run out.
  boost::asio::awaitable<void> tick();
  // The read of a registered group into the caches and statuses.
  boost::asio::awaitable<ReadOutcome> read_step();

  std::uint32_t group_id() const { return group_id_; }
  bool registered() const { return registered_; }
  std::uint64_t failures() const { return failures_; }
  common::MonoInstant next_attempt() const { return next_attempt_; }
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  // Endpoints a registration that stopped part-way has still to subscribe.
  const std::vector<std::string>& pending() const { return pending_; }

 private:
  enum class ClearForm : std::uint8_t { Reset, Loss, Rebuild };

  std::uint64_t generation() const;
  std::uint64_t now_ms() const;
  void back_off();
  void publish(SubscriptionEvent event);
  void clear_registration(ClearForm form, const tsw_client::TswError* error);
  void prune_own_keys(const std::vector<std::string>& endpoints,
                      const std::unordered_set<std::string>* fresh);
  boost::asio::awaitable<void> handle_command(GroupCommand command);
  boost::asio::awaitable<void> registration_pass(const ClientHandle& client);
  boost::asio::awaitable<void> retry_pending();

  std::uint32_t group_id_;
  std::vector<std::string> endpoints_;
  CommandReceiver commands_;
  GroupShared shared_;

  bool registered_ = false;
  std::uint64_t failures_ = 0;
  common::MonoInstant next_attempt_;
  std::uint64_t seen_generation_ = 0;
  EmptyStreaks empty_streaks_;
  std::optional<common::MonoInstant> last_critical_rebuild_;
  std::unordered_set<std::string> warned_endpoints_;
  std::vector<std::string> pending_;
  // Keys this group stored in the caches: its prunes touch only these, so that one group's
  // reads never delete what another group holds under a key both can claim.
  std::unordered_set<std::string> own_keys_;
};

// Never returns; aborting its task ends it at the current wait. interval_ms must be above 0.
boost::asio::awaitable<void> run_group_task(std::uint32_t group_id, std::uint32_t interval_ms,
                                            std::vector<std::string> endpoints,
                                            CommandReceiver commands, GroupShared shared);

}  // namespace tsw_subs
