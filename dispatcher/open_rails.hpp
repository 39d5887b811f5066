// Open Rails cab-control writes: the link (its base URL and HTTP client), the parsing of a
// cab-control address such as "BRAKE#1", and the write task that posts one value to
// CABCONTROLS and reports the outcome on the dispatcher's events or in the log.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dispatcher/error.hpp"
#include "dispatcher/event.hpp"
#include "http/client.hpp"
#include "mapper/output_action.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"

namespace dispatcher {

struct OpenRailsConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 2150;
  std::uint32_t timeout_ms = 750;  // of every request
};

class OpenRailsClient {
 public:
  // Fails with Url when host and port make no URL, Http when the HTTP client cannot be built.
  static common::Result<std::shared_ptr<OpenRailsClient>, Error> create(
      boost::asio::any_io_executor executor, const OpenRailsConfig& config);

  // "http://{host}:{port}/API/"
  const std::string& base_url() const { return base_url_; }
  const std::shared_ptr<http::Client>& http() const { return http_; }

 private:
  OpenRailsClient(std::string base_url, std::shared_ptr<http::Client> http)
      : base_url_(std::move(base_url)), http_(std::move(http)) {}
  std::string base_url_;
  std::shared_ptr<http::Client> http_;
};

struct CabControlAddress {
  std::string type_name;  // ASCII upper case
  std::int32_t control_index = 0;

  friend bool operator==(const CabControlAddress&, const CabControlAddress&) = default;
};

// "lever#2", "brake:-1", "horn" (index 0). Errors: UnknownEndpoint, InvalidConfig.
common::Result<CabControlAddress, Error> parse_control_endpoint(std::string_view text);

// The text naming the cab control of an action: its direct-write key, else its canonical
// control, else its action id; trimmed, none when empty. Only presence chooses the field.
std::optional<std::string> native_target_name(const mapper::OutputAction& action);

// The compact body of one write: [{"TypeName":..,"ControlIndex":..,"Value":..}], the value
// clamped to 0..1 (NaN is written as null).
std::string cab_controls_body(const CabControlAddress& address, double value);

// One write to Open Rails, reported on `events` when accepted and as a warning when not.
runtime::Task<void> open_rails_write_controls(std::string endpoint,
                                              std::shared_ptr<OpenRailsClient> client,
                                              runtime::broadcast::Sender<DispatcherEvent> events,
                                              double value);

}  // namespace dispatcher
