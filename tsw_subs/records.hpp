// The subscription manager's records: endpoint statuses and their transitions, events,
// commands to group tasks, the shared clean-up state, and the manager's error.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/record.hpp"
#include "runtime/sync.hpp"
#include "tsw_client/client.hpp"
#include "tsw_client/error.hpp"
#include "tsw_subs/concurrent_map.hpp"
#include "tsw_subs/values.hpp"

namespace tsw_subs {

using ClientHandle = std::shared_ptr<const tsw_client::TswClient>;

struct SubscriptionGroup {
  std::vector<std::string> endpoints;
  std::uint32_t group_id = 0;     // also the game's subscription id
  std::uint32_t interval_ms = 1;  // poll interval of the group task
};

enum class SubscriptionState : std::uint8_t {
  Subscribed,
  NodeInvalid,
  NoValueObserved,
  Stale,
  Error
};

// "subscribed", "node_invalid", "no_value_observed", "stale", "error"
std::string_view state_text(SubscriptionState state);

struct SubscriptionStatus {
  std::uint32_t group_id = 0;
  std::string endpoint;
  bool subscribed = true;
  std::optional<bool> node_valid;
  std::optional<std::uint64_t> last_observed_at_ms;
  std::optional<std::string> last_error;
  std::uint64_t invalid_count = 0;
  std::optional<std::uint64_t> last_group_rebuild_at_ms;
  SubscriptionState state = SubscriptionState::NoValueObserved;

  // A record as register_group and add_endpoint create it.
  static SubscriptionStatus fresh(std::uint32_t group_id, std::string endpoint);
  bool operator==(const SubscriptionStatus&) const = default;
};

// Field names as the record's own; absent optionals are null; the state as its text. The
// dashboard snapshot writes it so.
const codec::Enum<SubscriptionState>& codec_describe(const SubscriptionState*);
const codec::Record<SubscriptionStatus>& codec_describe(const SubscriptionStatus*);

using StatusMap = ConcurrentMap<std::string, SubscriptionStatus>;

// Status updates of the group tasks. An existing record keeps the group that created it.
// Keyed by the entry's "Path" exactly as received; nothing for an empty path.
void record_entry_status(StatusMap& statuses, std::uint32_t group_id,
                         const SubscriptionEntry& entry);
void record_observation(StatusMap& statuses, std::uint32_t group_id, const std::string& key,
                        std::uint64_t now_ms);
// Every record of the group.
void mark_group_error(StatusMap& statuses, std::uint32_t group_id,
                      const std::optional<std::string>& error);
void mark_group_registered(StatusMap& statuses, std::uint32_t group_id, std::uint64_t now_ms);
// The same for the group's records that belong to one of the endpoints (as given or
// normalised): a registration that stopped part-way marks only what it subscribed.
void mark_endpoints_error(StatusMap& statuses, std::uint32_t group_id,
                          const std::vector<std::string>& endpoints,
                          const std::optional<std::string>& error);
void mark_endpoints_registered(StatusMap& statuses, std::uint32_t group_id,
                               const std::vector<std::string>& endpoints, std::uint64_t now_ms);

struct GroupRegistered {
  std::uint32_t group_id = 0;
  bool operator==(const GroupRegistered&) const = default;
};
struct GroupCleared {
  std::uint32_t group_id = 0;
  bool operator==(const GroupCleared&) const = default;
};
struct ValueChanged {
  std::string endpoint;  // the endpoint key
  nlohmann::json value;
  std::optional<nlohmann::json> previous;
  std::uint32_t group_id = 0;
  bool operator==(const ValueChanged&) const = default;
};
using SubscriptionEvent = std::variant<GroupRegistered, GroupCleared, ValueChanged>;

inline constexpr std::size_t kEventCapacity = 4096;

struct GroupCommand {
  enum class Kind : std::uint8_t { Add, Remove };
  Kind kind = Kind::Add;
  std::string endpoint;
  bool operator==(const GroupCommand&) const = default;
};

// The unbounded command channel of one group task. The task only drains it between steps,
// so receiving never waits.
namespace detail {
struct CommandQueue {
  std::mutex mu;
  std::deque<GroupCommand> queue;
  bool receiver_alive = true;
};
}  // namespace detail

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::CommandQueue> q) : q_(std::move(q)) {}
  // False (the command dropped) when the task's end of the channel is gone.
  bool send(GroupCommand command) const;

 private:
  std::shared_ptr<detail::CommandQueue> q_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> q) : q_(std::move(q)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();
  std::optional<GroupCommand> try_recv();

 private:
  std::shared_ptr<detail::CommandQueue> q_;
};

std::pair<CommandSender, CommandReceiver> command_channel();

struct CleanupStatus {
  std::optional<std::uint64_t> last_cleanup_at_ms;
  std::vector<std::uint32_t> removed_ids;
  std::optional<std::string> last_error;
  bool operator==(const CleanupStatus&) const = default;
};

// Shared by all group tasks: raising rebuild_generation makes every registered group drop its
// registration, and the next registration cleans up the owned subscriptions first.
struct CleanupState {
  CleanupStatus status() const;
  // A run without an error forgets the failure last reported.
  void set_status(CleanupStatus status);
  // True when `error` is not the failure last reported, which it becomes: a cleanup that keeps
  // failing alike, for every group (a missing key file at each reconnect), is reported once.
  bool first_report_of(const std::string& error);

  std::atomic<std::uint64_t> rebuild_generation{1};
  // Written only while cleanup_lock is held.
  std::atomic<std::uint64_t> cleaned_generation{0};
  runtime::Mutex cleanup_lock;

 private:
  mutable std::shared_mutex status_mu_;
  CleanupStatus status_;
  std::optional<std::string> reported_;
};

// The current client, replaced by set_client; held only to copy or replace the handle.
class ClientHolder {
 public:
  explicit ClientHolder(ClientHandle client) : client_(std::move(client)) {}
  ClientHandle get() const;
  void set(ClientHandle client);

 private:
  mutable std::shared_mutex mu_;
  ClientHandle client_;
};

enum class SubscriptionErrorKind : std::uint8_t { Tsw6, GroupNotRegistered };

class SubscriptionError {
 public:
  static SubscriptionError tsw6(tsw_client::TswError error);
  static SubscriptionError group_not_registered(std::uint32_t group_id);

  SubscriptionErrorKind kind() const { return kind_; }
  // Tsw6 only.
  const std::optional<tsw_client::TswError>& tsw_error() const { return tsw_; }
  std::uint32_t group_id() const { return group_id_; }
  // The client error's own text, or "Subscription group {} not registered".
  std::string message() const;
  bool operator==(const SubscriptionError&) const = default;

 private:
  SubscriptionError(SubscriptionErrorKind kind, std::optional<tsw_client::TswError> tsw,
                    std::uint32_t group_id)
      : kind_(kind), tsw_(std::move(tsw)), group_id_(group_id) {}
  SubscriptionErrorKind kind_;
  std::optional<tsw_client::TswError> tsw_;
  std::uint32_t group_id_ = 0;
};

}  // namespace tsw_subs
