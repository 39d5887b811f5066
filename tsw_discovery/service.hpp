// The discovery service: identifies the player's train by its object class, walks its part of
// the node tree on a cache miss, ranks the endpoints of every control role, keeps the last 32
// results, and announces every change of train. One service serves the engine; all members
// are safe for concurrent use, and no lock is held across a request to the game.
//
//   tsw_discovery::service::DiscoveryService discovery(client);
//   auto result = co_await discovery.discover();
//   auto current = discovery.snapshot();
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "runtime/broadcast.hpp"
#include "tsw_client/client.hpp"
#include "tsw_discovery/records.hpp"

namespace tsw_discovery::service {

using ClientHandle = std::shared_ptr<const tsw_client::TswClient>;

struct DiscoveryResult {
  std::string object_class;
  std::string root_path;
  walk::NodeMap nodes;
  std::vector<RoleResolution> roles;  // 24, in role order
  common::UtcTime discovered_at;      // when the walk that built it had finished

  bool operator==(const DiscoveryResult&) const = default;
};

struct DiscoveryEvent {
  std::string object_class;
  std::optional<std::string> previous_object_class;
  bool from_cache = false;

  bool operator==(const DiscoveryEvent&) const = default;
};

inline constexpr std::size_t kEventCapacity = 128;
inline constexpr std::size_t kCacheCapacity = 32;
inline constexpr std::uint32_t kFormationProbeCount = 20;
inline constexpr std::string_view kActorClassEndpoint = "CurrentDrivableActor.ObjectClass";
inline constexpr std::string_view kActorNameEndpoint = "CurrentDrivableActor.ObjectName";
inline constexpr std::string_view kIdentityFailureNode =
    "CurrentDrivableActor.ObjectClass or formation ObjectClass";
inline constexpr std::string_view kFormationLengthEndpoint = "CurrentFormation.FormationLength";

std::string formation_class_endpoint(std::uint32_t index);
std::string formation_name_endpoint(std::uint32_t index);

// A JSON string at the endpoint, trimmed of white space; nothing for an error, another kind
// of value or a blank text.
boost::asio::awaitable<std::optional<std::string>> read_string(const ClientHandle& client,
                                                               std::string_view path);
// Equal after dropping white space, "-" and "_" and lower-casing (full Unicode mapping).
bool names_match(std::string_view a, std::string_view b);

// Results by object class; lookups leave the recency order alone, puts make an entry the
// most recent and drop the least recent one when full.
class ResultCache {
 public:
  explicit ResultCache(std::size_t capacity) : capacity_(capacity) {}
  const DiscoveryResult* peek(const std::string& object_class) const;
  void put(std::string object_class, DiscoveryResult result);
  std::size_t size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, DiscoveryResult>;
  std::size_t capacity_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

class DiscoveryService {
 public:
  explicit DiscoveryService(ClientHandle client);
  DiscoveryService(const DiscoveryService&) = delete;
  DiscoveryService& operator=(const DiscoveryService&) = delete;

  // Replaces the client and forgets the current train; the cache stays.
  void set_client(ClientHandle client);
  runtime::broadcast::Receiver<DiscoveryEvent> subscribe() const;

  // The result for the current train, from the cache when it holds the train.
  boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>> discover();
  // Always walks.
  boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>> refresh();
  // The cached result of the current train; never reaches the game.
  std::optional<DiscoveryResult> snapshot() const;
  // Forgets the current train (the cache stays); snapshot is empty until the next discovery.
  void clear_current();
  // The client that requests use now.
  ClientHandle current_client() const;
  boost::asio::awaitable<common::Result<std::uint8_t, DiscoveryError>> formation_length() const;
  boost::asio::awaitable<common::Result<tsw_client::ListNode, DiscoveryError>> list_node(
      std::string path) const;

  struct Identity {
    std::optional<std::string> previous_object_class;
    ClientHandle client;
    std::string object_class;
  };
  boost::asio::awaitable<common::Result<Identity, DiscoveryError>> read_identity() const;
  boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>> walk_and_cache(
      std::string identity, std::optional<std::string> previous, ClientHandle client,
      bool force_refresh);

 private:
  void announce(const std::string& identity, const std::optional<std::string>& previous,
                bool from_cache);

  runtime::broadcast::Sender<DiscoveryEvent> events_;
  mutable std::shared_mutex client_mu_;
  ClientHandle client_;
  mutable std::shared_mutex cache_mu_;
  ResultCache cache_{kCacheCapacity};
  mutable std::shared_mutex current_mu_;
  std::optional<std::string> current_object_class_;
};

}  // namespace tsw_discovery::service

namespace tsw_discovery {
using service::DiscoveryEvent;
using service::DiscoveryResult;
using service::DiscoveryService;
}  // namespace tsw_discovery
