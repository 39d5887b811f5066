#include "engine/commands/telemetry/raw_api.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "codec/read.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"
#include "engine/session_status/status.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

namespace {

constexpr std::string_view kNote =
    "body_text is the raw TSW HTTP response body. body_json is present when that body parsed as "
    "JSON.";

}  // namespace

bool leaves_request_target(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ' ' || c == '#';
  });
}

common::Result<std::string, std::string> normalise_api_route(std::string_view route) {
  std::string_view trimmed = common::trim_white_space(route);
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return common::unexpected(std::string("API route is empty"));
  if (trimmed.find("://") != std::string_view::npos) {
    return common::unexpected(std::string("Enter a relative TSW API route, not a full URL"));
  }
  // The route goes into the request target next to the key header: nothing in it may end the
  // line or start a part the server reads apart.
  if (leaves_request_target(trimmed)) {
    return common::unexpected(
        std::string("API route must not contain control characters, spaces or a fragment"));
  }
  return std::string(trimmed);
}

runtime::Task<Answer> get_tsw_raw_api_response(TelemetryCommandParts e, std::string route) {
  if (auto active = co_await session_status::require_active_tsw_session_message(*e.session_manager);
      !active) {
    co_return failure(std::move(active.error()));
  }
  std::shared_ptr<tsw_client::TswClient> client;
  {
    auto guard = co_await e.tsw_client->lock.read();
    client = e.tsw_client->value;
  }
  if (!client) co_return failure("No active TSW session");
  const tsw_client::TswConfig config = client->config();

  auto normalised = normalise_api_route(route);
  if (!normalised) co_return failure(std::move(normalised.error()));

  const std::chrono::milliseconds timeout(config.timeout_ms);
  http::ClientOptions options;
  options.timeout = timeout;
  options.body_limit = tsw_client::kListBodyLimit;
  auto http_client = http::Client::create(client->executor(), options);
  if (!http_client) co_return failure(std::move(http_client.error().message));

  // Parsing the whole URL percent-encodes what may not stand in a path or query.
  http::Request request;
  request.url = "http://" + config.host + ":" + std::to_string(config.port) + "/" + *normalised;
  request.set_header(tsw_client::kCommKeyHeader, config.api_key);
  auto response = co_await (*http_client)->send(std::move(request), timeout);
  if (!response) co_return failure(std::move(response.error().message));
  const unsigned status = response->status();
  auto body = co_await response->read_body();
  if (!body) co_return failure(std::move(body.error().message));

  nlohmann::json answer = nlohmann::json::object();
  answer["body_text"] = common::from_utf8_lossy(*body);
  // The answer is copied and written out per level: a body nested past the codec's bound
  // (the answer object being the first level) is shown as text only, like one that is not JSON.
  const std::string& text = answer["body_text"].get_ref<const std::string&>();
  if (!codec::json_text_nests_deeper(text, codec::kMaxDepth - 1)) {
    answer["body_json"] = nlohmann::json::parse(text, nullptr, false);
  }
  if (!answer.contains("body_json") || answer["body_json"].is_discarded()) {
    answer["body_json"] = nullptr;
  }
  answer["captured_at_utc"] = common::format_rfc3339(common::now_utc(), {-1, false});
  answer["method"] = "GET";
  answer["note"] = kNote;
  answer["ok"] = status >= 200 && status <= 299;
  answer["route"] = std::move(*normalised);
  answer["status"] = status;
  co_return answer.dump();
}

}  // namespace engine::commands::telemetry
