// The client of Train Sim World's local external-interface API. One client per set of
// connection settings, shared by std::shared_ptr; every operation may run from any number of
// tasks at once. Every call is build_request, send, check_answer, then its own decoding.
//
//   auto client = tsw_client::TswClient::create(executor, config).value();
//   auto speed = co_await
//   client->get(tsw_client::EndpointPath("CurrentDrivableActor.Function.HUD_GetSpeed"));
//
// The client neither retries nor logs; callers decide both. It must be destroyed before the
// io_context its executor belongs to.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "http/client.hpp"
#include "runtime/sleeper.hpp"
#include "tsw_client/answers.hpp"
#include "tsw_client/error.hpp"
#include "tsw_client/list.hpp"
#include "tsw_client/paths.hpp"
#include "tsw_client/subscriptions.hpp"

namespace tsw_client {

// The connection settings of one client; a value-initialised config holds the defaults.
struct TswConfig {
  std::string host = "127.0.0.1";  // used unchanged
  std::uint16_t port = 31270;
  std::uint32_t timeout_ms = 250;  // total time-out of one request
  std::string api_key;             // sent as "DTGCommKey" on every request
  // Why the key is empty, when its file could not be read: the game's refusal of the empty key
  // is then reported as this failure, which names the file and how the game writes it.
  std::optional<TswError> api_key_error;
  // The file the key was read from, or looked for when it could not be read; empty when no file
  // could be determined. A refusal of the key is about this file.
  std::filesystem::path api_key_file = {};

  bool operator==(const TswConfig&) const = default;
};

inline constexpr std::string_view kCommKeyHeader = "DTGCommKey";
inline constexpr std::string_view kApiKeyFileName = "CommAPIKey.txt";
// Listings wait at least this long, whatever shorter time-out the settings give.
inline constexpr std::uint32_t kListTimeoutFloorMs = 2000;
// The largest answer body a call takes: listings may hold a large part of the tree, every
// other answer of the game is a few kilobytes. A request formed elsewhere takes the larger.
inline constexpr std::size_t kListBodyLimit = 16u << 20;
inline constexpr std::size_t kAnswerBodyLimit = 1u << 20;

// Where the game writes its key below the user's Documents folder: one file in each of the
// three game folders, in the order the game uses them.
std::vector<std::filesystem::path> api_key_file_candidates(const std::filesystem::path& documents);
// The key of the first of them that exists, trimmed of white space (the result may be empty).
common::Result<std::string, TswError> find_api_key_file();
common::Result<std::string, TswError> find_api_key_file(
    const std::optional<std::filesystem::path>& documents);
// The key is a few dozen characters; a larger file is not a key file.
inline constexpr std::size_t kApiKeyFileReadLimit = 4096;

// Reads and trims one key file (also for a file named by the settings): a regular file of at
// most kApiKeyFileReadLimit bytes in UTF-8, a byte order mark at its start left out, whose key a
// request header can carry (no control character but the tab), else ApiKeyUnreadable with the
// reader's message or the file's path and why. Nothing at that name is ApiKeyMissing.
common::Result<std::string, TswError> read_api_key_file(const std::filesystem::path& path);

// The last round-trip times in whole milliseconds, written in a circle.
struct RttSamples {
  std::array<std::uint32_t, 64> samples{};
  std::size_t next = 0;
  std::size_t count = 0;

  void store(std::uint32_t ms);
  // Integer mean of the valid samples; 0 without any.
  std::uint32_t mean() const;
};

// Adds the key header to a request formed elsewhere with the client's http client.
void add_comm_key_header(http::Request& request, std::string_view key);

// The body of a 2xx answer (read within the request's deadline; running out of it is Timeout),
// or the status's error: 401/403 Unauthorised, 404 by context, any other HttpStatus. Failing
// answers are not read.
boost::asio::awaitable<common::Result<std::string, TswError>> check_answer(http::Response response,
                                                                           AnswerContext context);

// What repeated writes of one endpoint keep from one write to the next: the path as given and
// in normal form, and the request, whose storage each write reuses.
struct SetBuffer {
  std::string given;
  EndpointPath path;
  http::Request request;
};

class TswClient {
 public:
  // Sends nothing; host, port and key are only used by the requests. A deadline clock, for
  // tests, measures the requests' time-outs in place of real time (http::ClientOptions).
  static common::Result<std::shared_ptr<TswClient>, TswError> create(
      boost::asio::any_io_executor executor, TswConfig config,
      std::shared_ptr<runtime::Sleeper> deadline_clock = nullptr);

  const TswConfig& config() const { return config_; }
  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<http::Client>& http() const { return http_; }
  const boost::asio::any_io_executor& executor() const { return http_->executor(); }

  // "/{target}" with the key header, for send to put after the base URL, taking an answer of
  // at most kAnswerBodyLimit; a fault in either shows at send as Network.
  http::Request build_request(http::Method method, std::string_view target) const;
  // Sends a request whose url holds the path and query to the base URL, and waits for the
  // response head within timeout_ms; any status is a response and records one round-trip
  // sample. Failures: Timeout, ConnectionRefused or Network. The request is only read and must
  // outlive the call.
  boost::asio::awaitable<common::Result<http::Response, TswError>> send(
      const http::Request& request, std::uint32_t timeout_ms) const;
  // Mean of the last 64 round-trip times; 0 without samples, and 0 rather than waiting
  // while a request is storing its sample.
  std::uint32_t average_rtt_ms() const;

  // Endpoint reads and writes ("get/{}", "set/{}?Value={}").
  boost::asio::awaitable<common::Result<nlohmann::json, TswError>> get(EndpointPath path) const;
  boost::asio::awaitable<common::Result<void, TswError>> set(EndpointPath path,
                                                             nlohmann::json value) const;
  // The same write, built in `buffer`, which keeps what the next write of the same endpoint
  // can reuse: a steady stream of number writes through one buffer allocates nothing.
  boost::asio::awaitable<common::Result<void, TswError>> set(SetBuffer& buffer,
                                                             std::string_view path,
                                                             const nlohmann::json& value) const;

  // The listing of a node path ("Root", "Root/A/B" or "A/B"), falling back to the root
  // listing once when the game turns down the path's form (status 400, 404 or 405) or its
  // answer does not hold the node; every other failure is the call's result.
  boost::asio::awaitable<common::Result<ListNode, TswError>> list(std::string path) const;

  // Subscriptions: the ids are the game's subscription ids.
  boost::asio::awaitable<common::Result<void, TswError>> subscribe(EndpointPath path,
                                                                   std::uint32_t id) const;
  boost::asio::awaitable<common::Result<SubscriptionValues, TswError>> read_subscription(
      std::uint32_t id) const;
  boost::asio::awaitable<common::Result<void, TswError>> delete_subscription(
      std::uint32_t id) const;
  boost::asio::awaitable<common::Result<std::vector<std::uint32_t>, TswError>>
  list_subscription_ids() const;

  // The connection probe: GET "info".
  boost::asio::awaitable<common::Result<GameInfo, TswError>> info() const;

  // The round-trip record's lock, for tests that need it held.
  std::unique_lock<std::mutex> lock_rtt_for_test() const { return std::unique_lock(rtt_mutex_); }
  RttSamples rtt_samples() const;

 private:
  // A listing request: build_request with room for kListBodyLimit.
  http::Request list_request(std::string_view target) const;
  TswClient(TswConfig config, std::string base_url, std::shared_ptr<http::Client> http);
  // Sends a formed write of the endpoint `path` and judges the answer.
  boost::asio::awaitable<common::Result<void, TswError>> send_set(const http::Request& request,
                                                                  std::string_view path) const;
  boost::asio::awaitable<common::Result<ListNode, TswError>> list_once(std::string_view target,
                                                                       const std::string& path,
                                                                       ListAnswer answer) const;

  TswConfig config_;
  std::string base_url_;
  // Parsed once; requests only add their path and query.
  common::Result<http::Origin, std::string> origin_;
  std::shared_ptr<http::Client> http_;
  // Held only for the few steps that store or average samples, never across a wait.
  mutable std::mutex rtt_mutex_;
  mutable RttSamples rtt_;
};

}  // namespace tsw_client
