/*
 * Identifies the current train through the client, then serves its discovery from the cache or
 * walks the tree and stores the result. discover and refresh both start with read_identity, and
 * both end in walk_and_cache when a walk is needed. The client, the cache and the current object
 * class each have their own mutex, held for short scopes that contain no co_await. The current
 * class is the key by which snapshot finds its result in the cache, so the cache is filled before
 * that key is set.
 */
#include "tsw_discovery/service.hpp"

#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "tsw_client/paths.hpp"
#include "tsw_discovery/classify.hpp"
#include "tsw_discovery/walk.hpp"

namespace tsw_discovery::service {

namespace {

constexpr std::string_view kTarget = "tsw_discovery";

// The length of the UTF-8 sequence at `i` and its code point; a stray byte counts alone.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // inside the view.
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = b;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = b;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

std::string normalise_name(std::string_view text) {
  text = common::trim_white_space(text);
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = next_code_point(text, i, cp);
    // The original bytes are copied rather than re-encoded from the code point.
    if (cp != U'-' && cp != U'_' && !common::is_white_space(cp)) kept.append(text.substr(i, len));
    i += len;
  }
  return common::to_lower(kept);
}

}  // namespace

std::string formation_class_endpoint(std::uint32_t index) {
  return "CurrentFormation/" + std::to_string(index) + ".ObjectClass";
}

std::string formation_name_endpoint(std::uint32_t index) {
  return "CurrentFormation/" + std::to_string(index) + ".ObjectName";
}

// The path is only borrowed and the body starts when awaited, so a temporary path must be awaited
// in the expression that creates it, as read_identity does.
boost::asio::awaitable<std::optional<std::string>> read_string(const ClientHandle& client,
                                                               std::string_view path) {
  auto value = co_await client->get(tsw_client::EndpointPath(path));
  if (!value || !value->is_string()) co_return std::nullopt;
  std::string_view text = common::trim_white_space(value->get_ref<const std::string&>());
  if (text.empty()) co_return std::nullopt;
  co_return std::string(text);
}

// "BR_Class 66" and "br-class66" match, since both reduce to "brclass66".
bool names_match(std::string_view a, std::string_view b) {
  return normalise_name(a) == normalise_name(b);
}

// The pointer leads into the list and lasts until that entry is evicted; a put for the same class
// overwrites what it points to. Callers therefore copy the result while they hold the cache lock.
const DiscoveryResult* ResultCache::peek(const std::string& object_class) const {
  auto it = index_.find(object_class);
  return it == index_.end() ? nullptr : &it->second->second;
}

void ResultCache::put(std::string object_class, DiscoveryResult result) {
  if (auto it = index_.find(object_class); it != index_.end()) {
    it->second->second = std::move(result);
    // Splicing moves the list node without invalidating its iterator, so the index needs no
    // update.
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  // The index entry goes first because its key is read from the list node that pop_back destroys.
  // The empty test keeps back() from being called on an empty list when the capacity is 0.
  if (order_.size() >= capacity_ && !order_.empty()) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  // The key is copied into the list here and moved into the index only afterwards; the other order
  // would store an empty or unspecified key.
  order_.emplace_front(object_class, std::move(result));
  index_.emplace(std::move(object_class), order_.begin());
}

DiscoveryService::DiscoveryService(ClientHandle client)
    : events_([] {
        // The first receiver goes at once: events sent while nobody listens are lost.
        auto [sender, receiver] = runtime::broadcast::channel<DiscoveryEvent>(kEventCapacity);
        return std::move(sender);
      }()),
      client_(std::move(client)) {}

void DiscoveryService::set_client(ClientHandle client) {
  {
    std::unique_lock lock(client_mu_);
    // After the swap the parameter holds the old client, so this reference to it is released at
    // the end of the function, outside the locks.
    client_.swap(client);
  }
  std::unique_lock lock(current_mu_);
  current_object_class_.reset();
}

runtime::broadcast::Receiver<DiscoveryEvent> DiscoveryService::subscribe() const {
  return events_.subscribe();
}

ClientHandle DiscoveryService::current_client() const {
  // The caller gets its own reference, so a request under way keeps its client alive even when
  // set_client replaces it.
  std::shared_lock lock(client_mu_);
  return client_;
}

void DiscoveryService::announce(const std::string& identity,
                                const std::optional<std::string>& previous, bool from_cache) {
  // A repeat of the same train is silent. With no previous train, as at the start or after
  // clear_current, the event is sent.
  if (previous && *previous == identity) return;
  // Without receivers the event is dropped.
  (void)events_.send(DiscoveryEvent{identity, previous, from_cache});
}

boost::asio::awaitable<common::Result<DiscoveryService::Identity, DiscoveryError>>
DiscoveryService::read_identity() const {
  // One handle serves all the reads and travels on in Identity, so the walk uses the same client
  // that identified the train.
  ClientHandle client = current_client();
  std::optional<std::string> identity = co_await read_string(client, kActorClassEndpoint);
  if (!identity) {
    std::optional<std::string> actor_name = co_await read_string(client, kActorNameEndpoint);
    std::optional<std::string> first_class;
    // Used when the actor gives no class: looks for the formation vehicle whose name matches the
    // actor's. Vehicles without a readable class are skipped, and the search ends at the first
    // match.
    for (std::uint32_t i = 0; i < kFormationProbeCount && !identity; ++i) {
      std::optional<std::string> cls = co_await read_string(client, formation_class_endpoint(i));
      if (!cls) continue;
      // Copied, not moved, because the same value may still become the identity below.
      if (!first_class) first_class = *cls;
      if (actor_name) {
        std::optional<std::string> name = co_await read_string(client, formation_name_endpoint(i));
        if (name && names_match(*name, *actor_name)) identity = std::move(cls);
      }
    }
    // Without a name match the first class found wins, then the actor's name; only when both are
    // absent does the call fail.
    if (!identity) identity = first_class ? std::move(first_class) : std::move(actor_name);
    if (!identity)
      co_return common::unexpected(
          DiscoveryError(tsw_client::TswError::node_not_found(std::string(kIdentityFailureNode))));
  }
  std::optional<std::string> previous;
  {
    std::shared_lock lock(current_mu_);
    previous = current_object_class_;
  }
  co_return Identity{std::move(previous), std::move(client), std::move(*identity)};
}

boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>>
DiscoveryService::discover() {
  auto id = co_await read_identity();
  if (!id) co_return common::unexpected(std::move(id).error());
  {
    // This block holds the cache lock while it takes the current-train lock. Other members release
    // one before taking the next, so new code must not nest them the other way round.
    std::shared_lock cache_lock(cache_mu_);
    if (const DiscoveryResult* hit = cache_.peek(id->object_class)) {
      DiscoveryResult copy = *hit;
      announce(id->object_class, id->previous_object_class, true);
      std::unique_lock current_lock(current_mu_);
      current_object_class_ = id->object_class;
      co_return copy;
    }
  }
  co_return co_await walk_and_cache(std::move(id->object_class),
                                    std::move(id->previous_object_class), std::move(id->client),
                                    false);
}

boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>>
DiscoveryService::refresh() {
  auto id = co_await read_identity();
  if (!id) co_return common::unexpected(std::move(id).error());
  // The cache is not consulted, but the new result replaces the cached one. The flag only reaches
  // the log.
  co_return co_await walk_and_cache(std::move(id->object_class),
                                    std::move(id->previous_object_class), std::move(id->client),
                                    true);
}

boost::asio::awaitable<common::Result<DiscoveryResult, DiscoveryError>>
DiscoveryService::walk_and_cache(std::string identity, std::optional<std::string> previous,
                                 ClientHandle client, bool force_refresh) {
  auto walked = co_await walk::walk_tree(*client);
  // A failed walk leaves the cache and the current train as they were, and no event is sent.
  if (!walked) co_return common::unexpected(std::move(walked).error());
  // Roles must be resolved before the next statement moves the nodes out of the walk result.
  std::vector<RoleResolution> roles = walk::resolve_roles(*walked);
  DiscoveryResult result{identity, std::move(walked->root_path), std::move(walked->nodes),
                         std::move(roles), common::now_utc()};
  {
    std::unique_lock lock(cache_mu_);
    cache_.put(identity, result);
  }
  {
    std::unique_lock lock(current_mu_);
    current_object_class_ = identity;
  }
  LOG_INFO(kTarget, "discovery complete",
           {{"object_class", identity}, {"force_refresh", force_refresh}});
  // Sent after the cache and the current train are set, so a receiver that reacts by calling
  // snapshot can find the new result.
  announce(identity, previous, false);
  co_return result;
}

void DiscoveryService::clear_current() {
  std::unique_lock lock(current_mu_);
  current_object_class_.reset();
}

std::optional<DiscoveryResult> DiscoveryService::snapshot() const {
  std::string current;
  {
    std::shared_lock lock(current_mu_);
    if (!current_object_class_) return std::nullopt;
    // The key is copied so that the two locks are taken in turn, not together. If the entry has
    // been evicted in the meantime, the snapshot is empty.
    current = *current_object_class_;
  }
  std::shared_lock lock(cache_mu_);
  if (const DiscoveryResult* hit = cache_.peek(current)) return *hit;
  return std::nullopt;
}

boost::asio::awaitable<common::Result<std::uint8_t, DiscoveryError>>
DiscoveryService::formation_length() const {
  ClientHandle client = current_client();
  auto value = co_await client->get(tsw_client::EndpointPath(kFormationLengthEndpoint));
  if (!value) co_return common::unexpected(DiscoveryError(std::move(value).error()));
  // Accepts 0 to 255. The range test comes before the cast, which would otherwise turn 256 into 0;
  // negative numbers, fractions and strings give an error too.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() < 256)
    co_return static_cast<std::uint8_t>(value->get<std::uint64_t>());
  co_return common::unexpected(DiscoveryError(tsw_client::TswError::node_not_found(
      std::string(kFormationLengthEndpoint) + " returned non-integer value " + value->dump())));
}

boost::asio::awaitable<common::Result<tsw_client::ListNode, DiscoveryError>>
DiscoveryService::list_node(std::string path) const {
  ClientHandle client = current_client();
  auto listing = co_await client->list(std::move(path));
  if (!listing) co_return common::unexpected(DiscoveryError(std::move(listing).error()));
  co_return std::move(*listing);
}

}  // namespace tsw_discovery::service
