/*
 * Carries out the calls to the game's HTTP interface as coroutines and finds and checks the key
 * file they need. A call builds a request with the key header, passes it to TswClient::send,
 * judges the status, then reads and decodes the body within the request's deadline. The helper
 * exchange does these steps for most calls; list and the first try of subscribe do them by hand,
 * because some refusals there lead to a second request. Failures come back as TswError values.
 * Each send that gets a response also adds to the round-trip samples, which rtt_mutex_ guards.
 */
#include "tsw_client/client.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "http/url.hpp"
#include "platform/known_folders.hpp"
#include "tsw_client/text.hpp"

namespace tsw_client {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Gives the whole target with its leading slash, unlike the targets handed to build_request, which
// adds the slash itself.
std::string subscription_target(std::uint32_t id) {
  std::string url = "/subscription";
  http::append_query_pair(url, kSubscriptionQueryName, std::to_string(id));
  return url;
}

// Reading, deleting and the query form of subscribing differ here by method alone. The key is an
// argument because this function has no client; a caller may still add query pairs and headers to
// the result.
http::Request subscription_request(http::Method method, std::uint32_t id, std::string_view key) {
  http::Request request;
  request.method = method;
  request.url = subscription_target(id);
  request.body_limit = kAnswerBodyLimit;
  add_comm_key_header(request, key);
  return request;
}

// A body that could not be read: running out of the request's time is Timeout, like a head
// that did not come in time.
TswError body_error(const http::Response& response, const http::Error& error) {
  // The limit reported is the one the response carries, not the configured one, as a listing may
  // run with a longer limit.
  if (error.kind == http::ErrorKind::TimedOut) {
    return TswError::timeout(static_cast<std::uint32_t>(response.timeout().count()));
  }
  return TswError::network(error.message);
}

// Decoding ends at the request's deadline too, and is then Timeout.
StopCheck deadline_of(const http::Response& response) {
  // The check holds a reference to the response, so it must not outlive it; the callers here use
  // it only inside the expression that decodes.
  return [&response] { return response.deadline_passed(); };
}

template <class T>
common::Result<T, TswError> within_deadline(common::Result<T, TswError> decoded,
                                            const http::Response& response) {
  // Only a failed result is replaced. A parse ended by the stop check reports a Decode fault,
  // which would blame the body for a lack of time. A body that was decoded in full is kept even if
  // the deadline has passed meanwhile.
  if (!decoded && response.deadline_passed()) {
    return common::unexpected(
        TswError::timeout(static_cast<std::uint32_t>(response.timeout().count())));
  }
  return decoded;
}

// An IPv6 address stands in brackets in an address; the settings may hold it bare.
std::string url_host(const std::string& host) {
  // A host name or IPv4 address holds no colon, so one marks IPv6: "::1" becomes "[::1]", while
  // "[::1]" stays. Bare, its colons would run into the one before the port. An empty host has no
  // colon, so front() is not reached for it.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// The error stays plain text here. It is kept in origin_ and becomes a network error when a
// request is sent, so a bad host does not keep the client from being created.
common::Result<http::Origin, std::string> parse_origin(const std::string& base_url) {
  auto url = http::parse_url(base_url);
  if (!url) return common::unexpected(std::move(url).error());
  return http::make_origin(std::move(*url));
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// The statuses by which the game turns down the form of a listing's path.
bool path_form_refused(unsigned status) { return status == 400 || status == 404 || status == 405; }

// The game's refusal of the empty key that a client sends when its key file could not be read
// is that file's failure: it says where the key was looked for, which a refusal does not.
TswError explained(const TswConfig& config, TswError error) {
  if (error.kind() == TswErrorKind::Unauthorised && config.api_key_error)
    return *config.api_key_error;
  return error;
}

// The error of a failing status: 401/403 Unauthorised, 404 by context, any other HttpStatus.
TswError status_error(unsigned status, const AnswerContext& context) {
  // With a general context a 404 names neither a node nor a subscription, so it falls through and
  // is reported as HTTP status 404.
  if (status == 401 || status == 403) return TswError::unauthorised();
  if (status == 404) {
    if (const auto* endpoint = std::get_if<AnswerContext::Endpoint>(&context.value))
      return TswError::node_not_found(endpoint->path);
    if (const auto* subscription = std::get_if<AnswerContext::Subscription>(&context.value))
      return TswError::no_such_subscription(subscription->id);
  }
  return TswError::http_status(static_cast<std::uint16_t>(status));
}

// The endpoint context copies the path: made only for a verdict that is no success.
common::Result<void, TswError> judge_endpoint_answer(const TswConfig& config,
                                                     std::string_view result,
                                                     const std::optional<std::string>& message,
                                                     std::string_view path) {
  // The usual verdict returns here at once. Any other text goes to classify_api_result, whose own
  // verdict counts, a success included.
  if (result == "Success") return {};
  auto judged = classify_api_result(result, message, AnswerContext::endpoint(path));
  if (!judged) return common::unexpected(explained(config, std::move(judged).error()));
  return judged;
}

// One call: send, check the status as check_answer does, and decode the body of a 2xx answer
// where the response keeps it, without a copy. The context is made only for a failing status.
template <class MakeContext, class Decode>
auto exchange(const TswClient& client, const http::Request& request, std::uint32_t timeout_ms,
              MakeContext make_context, Decode decode)
    -> asio::awaitable<std::invoke_result_t<Decode&, std::string_view, const StopCheck&>> {
  // The client and the request are held by reference while this coroutine is suspended. A caller
  // that passes a temporary request must therefore co_await in the same expression; an awaitable
  // stored for later would refer to a request that is gone.
  auto response = co_await client.send(request, timeout_ms);
  if (!response) co_return common::unexpected(std::move(response).error());
  const unsigned status = response->status();
  // The status is judged before the body, so the body of a failing answer is not read at all.
  if (!is_success(status))
    co_return common::unexpected(explained(client.config(), status_error(status, make_context())));
  auto body = co_await response->read_body_in_place();
  if (!body) co_return common::unexpected(body_error(*response, body.error()));
  // The body lies in the response, which ends with this coroutine, so what decode returns must own
  // its data and not point into the body.
  co_return within_deadline(decode(*body, deadline_of(*response)), *response);
}

auto general_context() {
  return [] { return AnswerContext::general(); };
}
auto subscription_context(std::uint32_t id) {
  return [id] { return AnswerContext::subscription(id); };
}
// The lambda holds a view of the path, so the caller's text must live until exchange has finished.
auto endpoint_context(std::string_view path) {
  return [path] { return AnswerContext::endpoint(path); };
}

// The body has been read by the time this runs, so an answer whose body breaks off still fails the
// call; only its content does not count.
common::Result<void, TswError> ignore_body(std::string_view, const StopCheck&) { return {}; }

// "/set/{path}?Value={value}", the value in its query text; numbers need no string of their own.
void write_set_target(std::string& url, std::string_view path, const nlohmann::json& value) {
  // A SetBuffer's request still holds the target of the previous call, and the appends below would
  // add to it.
  url.clear();
  url += "/set/";
  append_escaped_target_text(url, path);
  url += "?Value=";
  ScalarText room;
  if (auto text = scalar_query_text(value, room)) {
    append_escaped_target_text(url, *text);
  } else {
    append_escaped_target_text(url, value_to_query_text(value));
  }
}

}  // namespace

// --- Key file -----------------------------------------------------------------------------

namespace {
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// common::read_file's codes: EINVAL for what is no regular file, EFBIG for a larger one.
KeyFileFault read_fault(const std::error_code& code) {
  // Comparing with std::errc goes by meaning and not by raw number, so the platform's own codes
  // that map to these conditions match too.
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
    return KeyFileFault::AccessDenied;
  if (code == std::errc::invalid_argument || code == std::errc::is_a_directory)
    return KeyFileFault::NotAFile;
  if (code == std::errc::file_too_large) return KeyFileFault::TooLarge;
  return KeyFileFault::ReadFailed;
}
}  // namespace

// The order of the steps matters. UTF-8 is checked over the whole content, then the byte order
// mark goes, then the white space, and the finished key is tested last. If trimming came before
// the mark was removed, it would stop at the mark and leave any white space behind it in the key:
// mark, space, "abc", newline must give "abc".
common::Result<std::string, TswError> read_api_key_file(const std::filesystem::path& path) {
  // A folder, FIFO or device fails at once instead of throwing or waiting for a writer.
  auto contents = common::read_file(path, kApiKeyFileReadLimit);
  if (!contents) {
    const auto& error = contents.error();
    // Nothing at that name is a missing file, whether the game's or one the settings name.
    if (error.code == std::errc::no_such_file_or_directory ||
        error.code == std::errc::not_a_directory)
      return common::unexpected(TswError::api_key_missing(path));
    return common::unexpected(TswError::api_key_unreadable(error.message, read_fault(error.code)));
  }
  if (!common::is_valid_utf8(*contents)) {
    return common::unexpected(
        TswError::api_key_unreadable("stream did not contain valid UTF-8", KeyFileFault::NotUtf8));
  }
  // A byte order mark that an editor put first is no part of the key, nor is it white space.
  std::string_view text = *contents;
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  // A copy is needed, since text only points into contents, which ends with this function.
  std::string key(common::trim_white_space(text));
  // Every request would fail before it is sent, as a network failure: such a file is read
  // again as an unreadable one is. The text names the file, never the key.
  if (!http::valid_header_value(key)) {
    return common::unexpected(TswError::api_key_unreadable(
        path.string() + ": the key holds a control character, which no request can carry",
        KeyFileFault::ControlCharacter));
  }
  return key;
}

// The order is the order of preference: find_api_key_file takes the first that exists. The list is
// never empty, which the call of front() there depends on.
std::vector<std::filesystem::path> api_key_file_candidates(const std::filesystem::path& documents) {
  std::vector<std::filesystem::path> candidates;
  for (const char* game : {"TrainSimWorld6", "TrainSimWorld6WGDK", "TrainSimWorld6EGS"})
    candidates.push_back(documents / "My Games" / game / "Saved" / "Config" / kApiKeyFileName);
  return candidates;
}

common::Result<std::string, TswError> find_api_key_file(
    const std::optional<std::filesystem::path>& documents) {
  // Without a documents folder there is no place to name, so the error carries an empty path.
  if (!documents) return common::unexpected(TswError::api_key_missing({}));
  const auto candidates = api_key_file_candidates(*documents);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The first candidate that exists decides. If it cannot be read or holds an unusable key, its
    // error is returned and the later folders are not tried. With ec given, trouble in looking at
    // one path is not thrown.
    if (std::filesystem::exists(std::filesystem::status(candidate, ec)))
      return read_api_key_file(candidate);
  }
  return common::unexpected(TswError::api_key_missing(candidates.front()));
}

common::Result<std::string, TswError> find_api_key_file() {
  return find_api_key_file(platform::known_folders().documents);
}

// --- Round-trip record ---------------------------------------------------------------------

void RttSamples::store(std::uint32_t ms) {
  // The samples form a ring: next is the slot to write and wraps from the last to 0, so a full
  // ring loses its oldest sample. count stops at the array's size; until then the filled slots are
  // 0 to count - 1, the ones mean adds up.
  samples[next] = ms;
  next = (next + 1) % samples.size();
  if (count < samples.size()) ++count;
}

// Rounds down: 10, 20 and 40 add up to 70 and give 23. The sum has 64 bits because a few large
// 32-bit samples could overflow 32. Without samples the answer is 0, which also avoids a division
// by zero.
std::uint32_t RttSamples::mean() const {
  if (count == 0) return 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i];
  return static_cast<std::uint32_t>(sum / count);
}

// --- Client --------------------------------------------------------------------------------

TswClient::TswClient(TswConfig config, std::string base_url, std::shared_ptr<http::Client> http)
    : config_(std::move(config)),
      base_url_(std::move(base_url)),
      origin_(parse_origin(base_url_)),
      http_(std::move(http)) {}

// Setting up the HTTP client is the one step whose failure is returned here; an address that does
// not parse shows up only in send. The timeout and body limit in the options are values for the
// whole client, while the requests built in this code set their own limit and send passes a
// timeout each time.
common::Result<std::shared_ptr<TswClient>, TswError> TswClient::create(
    asio::any_io_executor executor, TswConfig config,
    std::shared_ptr<runtime::Sleeper> deadline_clock) {
  std::string base_url = "http://" + url_host(config.host) + ":" + std::to_string(config.port);
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(config.timeout_ms);
  options.body_limit = kListBodyLimit;
  options.deadline_clock = std::move(deadline_clock);
  auto http = http::Client::create(std::move(executor), options);
  if (!http) return common::unexpected(TswError::network(http.error().message));
  return std::shared_ptr<TswClient>(
      new TswClient(std::move(config), std::move(base_url), std::move(*http)));
}

// The SetBuffer form of set compares its stored header with this same name and key to see whether
// it can stay, so a change to what is added here must be made there too.
void add_comm_key_header(http::Request& request, std::string_view key) {
  request.set_header(kCommKeyHeader, key);
}

// The target comes without its leading slash and with any escaping already done, for nothing is
// escaped here: "info" becomes "/info". Callers may go on appending to the URL.
http::Request TswClient::build_request(http::Method method, std::string_view target) const {
  http::Request request;
  request.method = method;
  request.url.reserve(1 + target.size());
  request.url.push_back('/');
  request.url += target;
  request.body_limit = kAnswerBodyLimit;
  add_comm_key_header(request, config_.api_key);
  return request;
}

asio::awaitable<common::Result<http::Response, TswError>> TswClient::send(
    const http::Request& request, std::uint32_t timeout_ms) const {
  // origin_ holds either the parsed address or the parser's message, so this test must come before
  // *origin_ is used.
  if (!origin_) co_return common::unexpected(TswError::network("invalid URL: " + origin_.error()));
  const auto start = Clock::now();
  auto response = co_await http_->send(*origin_, request, std::chrono::milliseconds(timeout_ms));
  if (!response) {
    const http::Error& e = response.error();
    switch (e.kind) {
      case http::ErrorKind::TimedOut:
        co_return common::unexpected(TswError::timeout(timeout_ms));
      case http::ErrorKind::ConnectFailed:
        co_return common::unexpected(TswError::connection_refused(config_.host, config_.port));
      case http::ErrorKind::Other:
        break;
    }
    co_return common::unexpected(TswError::network(e.message));
  }
  // The time ends when the response is handed over; reading the body comes later and is not
  // counted. Failed sends have returned above and leave no sample, but an answer with a failing
  // status does. The clamp keeps a very long time from wrapping in the cast to 32 bits.
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(elapsed, 0, 0xFFFFFFFFll));
  {
    // The inner block frees the lock before the coroutine returns, and it is not held across any
    // co_await.
    std::lock_guard lock(rtt_mutex_);
    rtt_.store(ms);
  }
  co_return std::move(*response);
}

// Does not wait: while another thread holds the lock the answer is 0, the same as without samples,
// so a caller must not read 0 as a fast connection. rtt_samples waits for the lock instead.
std::uint32_t TswClient::average_rtt_ms() const {
  std::unique_lock lock(rtt_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  return rtt_.mean();
}

RttSamples TswClient::rtt_samples() const {
  std::lock_guard lock(rtt_mutex_);
  return rtt_;
}

// The response is taken by value, so it lives in this coroutine until the body has been read.
// Unlike exchange, this hands back the body as a string of its own, and without a config it cannot
// put the key file's error in place of Unauthorised.
asio::awaitable<common::Result<std::string, TswError>> check_answer(http::Response response,
                                                                    AnswerContext context) {
  const unsigned status = response.status();
  if (!is_success(status)) co_return common::unexpected(status_error(status, context));
  auto body = co_await response.read_body();
  if (!body) co_return common::unexpected(body_error(response, body.error()));
  co_return std::move(*body);
}

// --- Reads and writes ----------------------------------------------------------------------

asio::awaitable<common::Result<nlohmann::json, TswError>> TswClient::get(EndpointPath path) const {
  // A reference into the by-value parameter, which lives as long as the coroutine, so the view in
  // endpoint_context stays valid while the request runs.
  const std::string& p = path.text();
  // A ".." segment steps upwards when a URL is resolved, so the target could leave "/get/". Such a
  // path is answered as a node that does not exist, and nothing is sent.
  if (has_dot_dot_segment(p)) co_return common::unexpected(TswError::node_not_found(p));
  auto request = build_request(http::Method::Get, "get/");
  append_escaped_target_text(request.url, p);
  auto answer = co_await exchange(*this, std::move(request), config_.timeout_ms,
                                  endpoint_context(p), decode_get_response);
  if (!answer) co_return common::unexpected(std::move(answer).error());
  // A 2xx status only says that the game answered; whether the read worked is in "Result".
  auto judged = judge_endpoint_answer(config_, answer->result, answer->message, p);
  if (!judged) co_return common::unexpected(std::move(judged).error());
  // "Value" goes before "Values". An answer with "Values":{"InputValue":0.5} gives the bare 0.5,
  // as its only member is unwrapped; an empty object, or neither member, is the NullValue error.
  if (answer->value) co_return std::move(*answer->value);
  if (!answer->values || answer->values->empty())
    co_return common::unexpected(TswError::null_value());
  if (answer->values->size() == 1) co_return std::move(answer->values->begin()->second);
  // Two or more: one object, its members in byte order of their keys.
  co_return nlohmann::json(std::move(*answer->values));
}

asio::awaitable<common::Result<void, TswError>> TswClient::set(EndpointPath path,
                                                               nlohmann::json value) const {
  const std::string& p = path.text();
  if (has_dot_dot_segment(p)) co_return common::unexpected(TswError::node_not_found(p));
  http::Request request;
  request.method = http::Method::Patch;
  request.body_limit = kAnswerBodyLimit;
  // Writes the complete target with its leading slash, which is why build_request is not used
  // here.
  write_set_target(request.url, p, value);
  add_comm_key_header(request, config_.api_key);
  co_return co_await send_set(request, p);
}

asio::awaitable<common::Result<void, TswError>> TswClient::set(SetBuffer& buffer,
                                                               std::string_view path,
                                                               const nlohmann::json& value) const {
  // Normalised again only when the endpoint changes.
  if (buffer.given != path || buffer.path.text().empty()) {
    // given keeps the path as the caller wrote it, because that is what the next call is compared
    // with; the normalised text could differ from it and force the work each time. The test for an
    // empty text covers a buffer whose path has not been made yet.
    buffer.given.assign(path);
    buffer.path = EndpointPath(path);
  }
  const std::string& p = buffer.path.text();
  if (has_dot_dot_segment(p)) co_return common::unexpected(TswError::node_not_found(p));
  // The request stays in the buffer between calls, so whatever an earlier call may have left is
  // set again below. It is read by reference while the call is suspended, so a buffer must not
  // serve a second call before the first has finished.
  http::Request& request = buffer.request;
  request.method = http::Method::Patch;
  request.body_limit = kAnswerBodyLimit;
  request.body.clear();
  write_set_target(request.url, p, value);
  auto& headers = request.headers;
  // A single header with the right name and key is left alone, so repeated calls do not build it
  // again. Anything else is cleared first, so that no older header is sent along.
  if (headers.size() != 1 || headers[0].first != kCommKeyHeader ||
      headers[0].second != config_.api_key) {
    headers.clear();
    add_comm_key_header(request, config_.api_key);
  }
  co_return co_await send_set(request, p);
}

// Both forms of set end here, and an answer has to pass twice: exchange turns a failing status
// into an error, then judge_endpoint_answer does the same for a 2xx answer whose "Result" is a
// refusal. The request and path belong to the caller and must last until this is done.
asio::awaitable<common::Result<void, TswError>> TswClient::send_set(const http::Request& request,
                                                                    std::string_view path) const {
  auto answer = co_await exchange(*this, request, config_.timeout_ms, endpoint_context(path),
                                  decode_result_envelope);
  if (!answer) co_return common::unexpected(std::move(answer).error());
  co_return judge_endpoint_answer(config_, answer->result, answer->message, path);
}

// --- Node listing --------------------------------------------------------------------------

http::Request TswClient::list_request(std::string_view target) const {
  http::Request request = build_request(http::Method::Get, target);
  request.body_limit = kListBodyLimit;
  return request;
}

asio::awaitable<common::Result<ListNode, TswError>> TswClient::list_once(std::string_view target,
                                                                         const std::string& path,
                                                                         ListAnswer answer) const {
  // The floor is a minimum for listings: a shorter configured timeout is raised to it and a longer
  // one is kept.
  const std::uint32_t timeout = std::max(config_.timeout_ms, kListTimeoutFloorMs);
  // The temporary request and the lambda's references stay valid until this co_await ends. A 404
  // is reported as a missing node under the path asked for, even where the target is the root
  // listing.
  co_return co_await exchange(*this, list_request(target), timeout, endpoint_context(path),
                              [&](std::string_view body, const StopCheck& stop) {
                                return parse_list_response(path, body, answer, stop);
                              });
}

// GCC 12 takes Asio's frame allocator, once inlined into this coroutine, for a mismatched
// new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<common::Result<ListNode, TswError>> TswClient::list(std::string path) const {
  // The root has no path form to try, and no fallback follows, since the fallback is this very
  // listing.
  if (path == "Root") co_return co_await list_once("list", path, ListAnswer::Direct);

  const std::string target = list_target(path);
  // The check looks at the target that will be sent, not at the path as given.
  if (has_dot_dot_segment(target)) co_return common::unexpected(TswError::node_not_found(path));
  // Each request gets this limit afresh, so a call that falls back to the root listing can take
  // about twice as long.
  const std::uint32_t timeout = std::max(config_.timeout_ms, kListTimeoutFloorMs);
  // exchange would turn every failing status into an error, but 400, 404 and 405 must lead on to
  // the root listing here.
  auto response = co_await send(list_request(target), timeout);
  if (!response) co_return common::unexpected(std::move(response).error());
  const unsigned status = response->status();
  if (is_success(status)) {
    auto body = co_await response->read_body_in_place();
    if (!body) co_return common::unexpected(body_error(*response, body.error()));
    auto node = within_deadline(
        parse_list_response(path, *body, ListAnswer::Direct, deadline_of(*response)), *response);
    // A 2xx answer can still turn out not to hold the node, and only that goes on to the root
    // listing; a decode fault or a timeout is returned as it is.
    if (node || node.error().kind() != TswErrorKind::NodeNotFound) co_return node;
  } else if (!path_form_refused(status)) {
    co_return common::unexpected(
        explained(config_, status_error(status, AnswerContext::endpoint(path))));
  }
  // Not every form of a path is accepted: the root listing may still hold the node. Any other
  // failure is the listing's own; the root listing would only hide it.
  co_return co_await list_once("list", path, ListAnswer::Fallback);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// --- Subscriptions -------------------------------------------------------------------------

// GCC 12 takes Asio's frame allocator, once inlined into this coroutine, for a mismatched
// new and delete; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<common::Result<void, TswError>> TswClient::subscribe(EndpointPath path,
                                                                     std::uint32_t id) const {
  const std::string& p = path.text();
  if (has_dot_dot_segment(p)) co_return common::unexpected(TswError::node_not_found(p));
  // The path is escaped here because build_request takes its target as it stands; the id follows
  // as a query pair.
  auto first = build_request(http::Method::Post, "subscription/" + escape_target_text(p));
  http::append_query_pair(first.url, kSubscriptionQueryName, std::to_string(id));
  // The POST has no body and says so outright, as HTTP servers may refuse a POST that gives no
  // length.
  first.set_header("Content-Length", "0");
  auto response = co_await send(std::move(first), config_.timeout_ms);
  if (!response) co_return common::unexpected(std::move(response).error());

  const unsigned status = response->status();
  if (is_success(status)) {
    auto body = co_await response->read_body_in_place();
    if (!body) co_return common::unexpected(body_error(*response, body.error()));
    // An empty body with a 2xx status counts as success; the decoder would call it a fault, since
    // it wants one JSON value.
    if (body->empty()) co_return common::Result<void, TswError>();
    auto answer = within_deadline(decode_result_envelope(*body, deadline_of(*response)), *response);
    if (!answer) co_return common::unexpected(std::move(answer).error());
    auto judged = classify_api_result(answer->result, answer->message, AnswerContext::general());
    if (!judged) co_return common::unexpected(explained(config_, std::move(judged).error()));
    co_return judged;
  }
  // The query form would carry the same key, so it is not tried after a refusal of the key.
  if (status == 401 || status == 403)
    co_return common::unexpected(explained(config_, TswError::unauthorised()));
  // Only the three statuses that can mean "not in this form" go on to the second request; a 500,
  // for one, ends the call here.
  if (status != 400 && status != 404 && status != 405) {
    co_return common::unexpected(TswError::http_status(static_cast<std::uint16_t>(status)));
  }

  // The query form, for games that do not take the path form.
  http::Request second = subscription_request(http::Method::Post, id, config_.api_key);
  http::append_query_pair(second.url, "Path", p);
  second.set_header("Content-Length", "0");
  // This is the last try, so a 404 is no longer a hint about the form and comes back as a plain
  // HTTP status.
  co_return co_await exchange(*this, std::move(second), config_.timeout_ms, general_context(),
                              ignore_body);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

asio::awaitable<common::Result<SubscriptionValues, TswError>> TswClient::read_subscription(
    std::uint32_t id) const {
  // The context makes a 404 name the subscription's id, so a caller can tell a subscription the
  // game no longer holds from other failures.
  co_return co_await exchange(*this, subscription_request(http::Method::Get, id, config_.api_key),
                              config_.timeout_ms, subscription_context(id),
                              decode_subscription_values);
}

asio::awaitable<common::Result<void, TswError>> TswClient::delete_subscription(
    std::uint32_t id) const {
  // Deleting an id the game answers with 404 is an error that names the id, not a silent success.
  // For any 2xx answer the status is enough.
  co_return co_await exchange(*this,
                              subscription_request(http::Method::Delete, id, config_.api_key),
                              config_.timeout_ms, subscription_context(id), ignore_body);
}

asio::awaitable<common::Result<std::vector<std::uint32_t>, TswError>>
TswClient::list_subscription_ids() const {
  co_return co_await exchange(
      *this, build_request(http::Method::Get, "listsubscriptions"), config_.timeout_ms,
      general_context(),
      [](std::string_view body,
         const StopCheck& stop) -> common::Result<std::vector<std::uint32_t>, TswError> {
        auto value = read_json_value(body, stop);
        if (!value) return common::unexpected(std::move(value).error());
        auto ids = extract_subscription_ids(*value);
        // No ids are accepted only when the payload is itself an empty list. Otherwise a payload
        // of an unknown shape would pass for "no subscriptions".
        if (!ids.empty() || is_empty_id_list(*value)) return ids;
        return common::unexpected(
            TswError::decode("could not extract subscription ids from /listsubscriptions payload"));
      });
}

// --- Probe ---------------------------------------------------------------------------------

asio::awaitable<common::Result<GameInfo, TswError>> TswClient::info() const {
  // The context is general, so a 404 here is an HTTP status error and not a missing node.
  auto answer = co_await exchange(*this, build_request(http::Method::Get, "info"),
                                  config_.timeout_ms, general_context(), decode_info_response);
  if (!answer) co_return common::unexpected(std::move(answer).error());
  co_return std::move(answer->meta);
}

}  // namespace tsw_client
