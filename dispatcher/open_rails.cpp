#include "dispatcher/open_rails.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/unicode.hpp"
#include "http/url.hpp"
#include "logging/logging.hpp"

namespace dispatcher {

namespace {

constexpr std::string_view kTarget = "dispatcher";

bool valid_index_text(std::string_view text) {
  std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (digits == text.size()) return false;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

double clamp_unit(double value) {
  if (std::isnan(value)) return value;
  return std::min(1.0, std::max(0.0, value));
}

// Resolves the relative reference "CABCONTROLS" against the base: the last path segment of
// the base is replaced, so "/API/" gives "/API/CABCONTROLS".
common::Result<std::string, Error> cab_controls_url(const std::string& base) {
  auto parsed = http::parse_url(base);
  if (!parsed) return common::unexpected(Error{ErrorKind::Url, parsed.error()});
  std::string path = parsed->target.substr(0, parsed->target.find('?'));
  path.erase(path.rfind('/') + 1);
  std::string url = parsed->origin() + path + "CABCONTROLS";
  if (auto check = http::parse_url(url); !check) {
    return common::unexpected(Error{ErrorKind::Url, check.error()});
  }
  return url;
}

runtime::Task<common::Result<void, Error>> write_cab_control(const std::string& endpoint,
                                                             const OpenRailsClient& client,
                                                             double value) {
  auto address = parse_control_endpoint(endpoint);
  if (!address) co_return common::unexpected(address.error());
  auto url = cab_controls_url(client.base_url());
  if (!url) co_return common::unexpected(url.error());

  http::Request request{http::Method::Post, *url, {}, cab_controls_body(*address, value)};
  request.set_header("Content-Type", "application/json");
  auto response = co_await client.http()->send(std::move(request));
  if (!response) co_return common::unexpected(Error{ErrorKind::Http, response.error().message});
  const unsigned status = response->status();
  if (status >= 400 && status <= 599) {
    co_return common::unexpected(Error{ErrorKind::Http, "status " + std::to_string(status)});
  }
  co_return common::Result<void, Error>{};
}

}  // namespace

common::Result<std::shared_ptr<OpenRailsClient>, Error> OpenRailsClient::create(
    boost::asio::any_io_executor executor, const OpenRailsConfig& config) {
  const bool ipv6 = config.host.find(':') != std::string::npos;
  std::string base = "http://" + (ipv6 ? "[" + config.host + "]" : config.host) + ":" +
                     std::to_string(config.port) + "/API/";
  auto parsed = http::parse_url(base);
  if (!parsed) return common::unexpected(Error{ErrorKind::Url, parsed.error()});
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(config.timeout_ms);
  auto http = http::Client::create(std::move(executor), options);
  if (!http) return common::unexpected(Error{ErrorKind::Http, http.error().message});
  return std::shared_ptr<OpenRailsClient>(new OpenRailsClient(std::move(base), *http));
}

common::Result<CabControlAddress, Error> parse_control_endpoint(std::string_view text) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.empty()) {
    return common::unexpected(Error{ErrorKind::UnknownEndpoint, std::string(text)});
  }
  std::size_t split = trimmed.find('#');
  if (split == std::string_view::npos) split = trimmed.find(':');
  std::string_view name = trimmed;
  std::string_view index_text = "0";
  if (split != std::string_view::npos) {
    name = trimmed.substr(0, split);
    index_text = trimmed.substr(split + 1);
  }
  std::int32_t index = 0;
  const char* first = index_text.data();
  const char* last = first + index_text.size();
  if (!index_text.empty() && *first == '+') ++first;
  bool valid = valid_index_text(index_text);
  if (valid) {
    const auto [end, ec] = std::from_chars(first, last, index);
    valid = ec == std::errc() && end == last;
  }
  if (!valid) {
    return common::unexpected(
        Error{ErrorKind::InvalidConfig, "invalid control index '" + std::string(index_text) + "'"});
  }
  std::string type_name(common::trim_white_space(name));
  for (char& c : type_name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return CabControlAddress{std::move(type_name), index};
}

std::optional<std::string> native_target_name(const mapper::OutputAction& action) {
  const std::string& chosen = action.direct_control      ? *action.direct_control
                              : action.canonical_control ? *action.canonical_control
                                                         : action.action_id;
  const std::string_view trimmed = common::trim_white_space(chosen);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string cab_controls_body(const CabControlAddress& address, double value) {
  nlohmann::ordered_json write;
  write["TypeName"] = address.type_name;
  write["ControlIndex"] = address.control_index;
  write["Value"] = clamp_unit(value);  // NaN is dumped as null
  return nlohmann::ordered_json::array({std::move(write)}).dump();
}

runtime::Task<void> open_rails_write_controls(std::string endpoint,
                                              std::shared_ptr<OpenRailsClient> client,
                                              runtime::broadcast::Sender<DispatcherEvent> events,
                                              double value) {
  auto written = co_await write_cab_control(endpoint, *client, value);
  if (!written) {
    LOG_WARN(kTarget, "Open Rails native write failed",
             {{"error", written.error().message()}, {"endpoint", endpoint}});
    co_return;
  }
  // Nobody listening is fine.
  (void)events.send(DispatcherEvent{std::move(endpoint), value});
}

}  // namespace dispatcher
