// The Open Rails link: the web interface that the simulator serves on the local machine, plain
// HTTP with JSON bodies below "/API/": GET "CABCONTROLS" (every cab control), POST
// "CABCONTROLS" (one control to a value from 0 to 1), GET "MAP" and GET "TIME". One client,
// immutable once built, serves every request of a session over the shared HTTP client, so
// connections stay open between polls and writes; every request has one total time-out.
//
//   auto client = open_rails_client::OpenRailsClient::create(executor, {"127.0.0.1", 2150, 750});
//   auto controls = co_await (*client)->cab_controls();
//   co_await (*client)->write_control("brake#1", 0.25);
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.hpp"
#include "common/result.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"

namespace open_rails_client {

enum class OpenRailsErrorKind : std::uint8_t {
  Config,           // a bad configuration or control index
  Http,             // connection, time-out, error status or an answer that does not decode
  Url,              // a URL that does not parse
  UnknownEndpoint,  // a blank control endpoint; the detail is the text unchanged
  InvalidValue,     // a write value that is no finite number
};

struct OpenRailsError {
  OpenRailsErrorKind kind = OpenRailsErrorKind::Http;
  std::string detail = {};
  // The status the game answered a refused request with (503 while it is not ready); 0 where
  // no answer came.
  unsigned status = 0;

  // "http error: status 404", "unknown Open Rails control endpoint:  ", ...
  std::string message() const;
  friend bool operator==(const OpenRailsError&, const OpenRailsError&) = default;
};

struct OpenRailsConfig {
  std::string host = "127.0.0.1";  // inserted into the URL unchanged
  std::uint16_t port = 2150;
  std::uint64_t timeout_ms = 750;  // of every request, from connecting to the end of the body
};

// The largest answer body taken: the simulator's answers are a few kilobytes.
inline constexpr std::size_t kAnswerBodyLimit = 1u << 20;

// Which cab control a binding names: "BRAKE#1", "brake:1", "horn" (index 0).
struct ControlEndpoint {
  std::string type_name;  // ASCII letters upper-cased
  std::int32_t control_index = 0;

  friend bool operator==(const ControlEndpoint&, const ControlEndpoint&) = default;
};

// One cab control as the simulator reports it; keys that are not fields are kept as they came.
struct CabControl {
  std::string type_name;
  std::int32_t control_index = 0;
  double value = 0.0;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::optional<double> range_fraction;
  std::map<std::string, nlohmann::json> other;

  friend bool operator==(const CabControl&, const CabControl&) = default;
};

// Every field under its written key ("TypeName", "ControlIndex", "Value", "MinValue",
// "MaxValue", "RangeFraction"; an absent one as null) and the other keys, sorted by key.
nlohmann::json to_json(const CabControl& control);

// The answer of "MAP": every key with its value, sorted by key.
using MapPosition = nlohmann::json;

class OpenRailsClient {
 public:
  // Url when host and port make no URL, Http when the HTTP client cannot be built.
  static common::Result<std::shared_ptr<const OpenRailsClient>, OpenRailsError> create(
      boost::asio::any_io_executor executor, const OpenRailsConfig& config);

  runtime::Task<common::Result<std::vector<CabControl>, OpenRailsError>> cab_controls() const;
  runtime::Task<common::Result<MapPosition, OpenRailsError>> map_position() const;
  runtime::Task<common::Result<double, OpenRailsError>> time() const;
  // Posts the control at `value` clamped to 0..1. The endpoint's error, or InvalidValue for a
  // value that is no finite number, before any request is made.
  runtime::Task<common::Result<void, OpenRailsError>> write_control(std::string endpoint,
                                                                    double value) const;

  // "http://{host}:{port}/API/"
  const std::string& base_url() const { return base_url_; }

  OpenRailsClient(std::string base_url, std::shared_ptr<http::Client> http)
      : base_url_(std::move(base_url)), http_(std::move(http)) {}

 private:
  // A read answer, with the deadline its decoding is held to.
  struct Body {
    std::string text;
    std::chrono::steady_clock::time_point deadline;
    bool past_deadline() const { return std::chrono::steady_clock::now() >= deadline; }
  };
  common::Result<std::string, OpenRailsError> resource_url(std::string_view name) const;
  runtime::Task<common::Result<Body, OpenRailsError>> get(std::string_view resource) const;
  // The body as JSON of the shape that `shape` accepts.
  runtime::Task<common::Result<codec::Value, OpenRailsError>> get_json(
      std::string_view resource, bool (codec::Value::*shape)() const,
      std::string_view expected) const;

  std::string base_url_;
  std::shared_ptr<http::Client> http_;
};

// Trimmed; split at the first "#", else at the first ":"; the index text untrimmed as a signed
// 32-bit decimal (one optional sign). UnknownEndpoint for a blank text, Config for a bad index.
common::Result<ControlEndpoint, OpenRailsError> parse_control_endpoint(std::string_view text);

// The answer of "CABCONTROLS": an array of objects, each field under any of its keys once.
// Reading ends once `stop` answers true (the request's deadline).
common::Result<std::vector<CabControl>, std::string> parse_cab_controls(
    std::string_view body, const std::function<bool()>& stop = {});

// The compact body of one write, [{"TypeName":..,"ControlIndex":..,"Value":..}], the value
// clamped to 0..1 and written in its shortest form ("1.0", "0.25").
std::string cab_control_write_body(const ControlEndpoint& endpoint, double value);

}  // namespace open_rails_client
