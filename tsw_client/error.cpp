/*
 * Builds the client's error values, renders them as text, and turns the game's verdict on a call
 * into one of them. The constructor is private, so the named factories fill in the details: most
 * go into the shared members text_ and number_, the key file ones also into file_path_ and fault_.
 * The kind alone tells what those members mean, which is why message() and debug() switch on it
 * before reading them. A new kind therefore needs its case in kind_name(), message() and debug()
 * alike.
 */
#include "tsw_client/error.hpp"

namespace tsw_client {

namespace {

// Escapes just the quote and the backslash; other bytes, line breaks included, pass through as
// they are.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// With no default case, a compiler that checks switches over enums can point out a kind left out
// here. The return after the switch serves only a value outside the enum.
std::string_view kind_name(TswErrorKind kind) {
  switch (kind) {
    case TswErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case TswErrorKind::Unauthorised:
      return "Unauthorised";
    case TswErrorKind::ApiKeyMissing:
      return "ApiKeyMissing";
    case TswErrorKind::ApiKeyUnreadable:
      return "ApiKeyUnreadable";
    case TswErrorKind::NullValue:
      return "NullValue";
    case TswErrorKind::NoSuchSubscription:
      return "NoSuchSubscription";
    case TswErrorKind::NodeNotFound:
      return "NodeNotFound";
    case TswErrorKind::HttpStatus:
      return "HttpStatus";
    case TswErrorKind::Timeout:
      return "Timeout";
    case TswErrorKind::Decode:
      return "Decode";
    case TswErrorKind::Network:
      return "Network";
  }
  return "Network";
}

// The port widens into number_; port() narrows it back without loss, since only 16-bit values
// enter here.
TswError TswError::connection_refused(std::string host, std::uint16_t port) {
  return {TswErrorKind::ConnectionRefused, std::move(host), port};
}
TswError TswError::unauthorised() { return {TswErrorKind::Unauthorised, {}, 0}; }
// The constructor takes no path, so it is set afterwards. It stays a filesystem path and becomes
// text only in message() and debug().
TswError TswError::api_key_missing(std::filesystem::path path) {
  TswError e{TswErrorKind::ApiKeyMissing, {}, 0};
  e.file_path_ = std::move(path);
  return e;
}
// The text is for display, the fault for code that must tell the reasons apart. Other kinds keep
// the default ReadFailed, so key_file_fault() means something for this kind alone.
TswError TswError::api_key_unreadable(std::string io_error, KeyFileFault fault) {
  TswError e{TswErrorKind::ApiKeyUnreadable, std::move(io_error), 0};
  e.fault_ = fault;
  return e;
}
TswError TswError::null_value() { return {TswErrorKind::NullValue, {}, 0}; }
TswError TswError::no_such_subscription(std::uint32_t id) {
  return {TswErrorKind::NoSuchSubscription, {}, id};
}
TswError TswError::node_not_found(std::string path) {
  return {TswErrorKind::NodeNotFound, std::move(path), 0};
}
// The status may be 0: classify_api_result() uses that for a verdict no other kind fits.
TswError TswError::http_status(std::uint16_t status) {
  return {TswErrorKind::HttpStatus, {}, status};
}
TswError TswError::timeout(std::uint32_t ms) { return {TswErrorKind::Timeout, {}, ms}; }
TswError TswError::decode(std::string description) {
  return {TswErrorKind::Decode, std::move(description), 0};
}
TswError TswError::network(std::string description) {
  return {TswErrorKind::Network, std::move(description), 0};
}

std::string TswError::message() const {
  switch (kind_) {
    case TswErrorKind::ConnectionRefused:
      return "Connection refused: TSW6 not running or wrong host/port (tried " + text_ + ":" +
             std::to_string(number_) + ")";
    case TswErrorKind::Unauthorised:
      return "Authentication failed: check CommAPIKey.txt matches the running game";
    case TswErrorKind::ApiKeyMissing:
      return "API key file not found at " + file_path_.string() +
             " \u2014 launch TSW6 once with -HTTPAPI to generate it";
    case TswErrorKind::ApiKeyUnreadable:
      return "API key file unreadable: " + text_;
    case TswErrorKind::NullValue:
      return "Endpoint returned null \u2014 feature not active on current locomotive";
    case TswErrorKind::NoSuchSubscription:
      return "Subscription " + std::to_string(number_) + " does not exist on the server";
    case TswErrorKind::NodeNotFound:
      return "Node " + text_ + " not found in the TSW6 tree";
    case TswErrorKind::HttpStatus:
      return "HTTP error: status " + std::to_string(number_);
    case TswErrorKind::Timeout:
      return "Request timed out after " + std::to_string(number_) + " ms";
    case TswErrorKind::Decode:
      return "Failed to decode response: " + text_;
    case TswErrorKind::Network:
      return "Network error: " + text_;
  }
  return {};
}

// Kinds without detail give the bare name, ConnectionRefused gives named fields, the rest put one
// value in brackets. Texts are quoted here, unlike in message(), so an empty path still shows as
// NodeNotFound("").
std::string TswError::debug() const {
  std::string name(kind_name(kind_));
  switch (kind_) {
    case TswErrorKind::ConnectionRefused:
      return name + " { host: " + debug_quote(text_) + ", port: " + std::to_string(number_) + " }";
    case TswErrorKind::Unauthorised:
    case TswErrorKind::NullValue:
      return name;
    case TswErrorKind::ApiKeyMissing:
      return name + "(" + debug_quote(file_path_.string()) + ")";
    case TswErrorKind::ApiKeyUnreadable:
    case TswErrorKind::NodeNotFound:
    case TswErrorKind::Decode:
    case TswErrorKind::Network:
      return name + "(" + debug_quote(text_) + ")";
    case TswErrorKind::NoSuchSubscription:
    case TswErrorKind::HttpStatus:
    case TswErrorKind::Timeout:
      return name + "(" + std::to_string(number_) + ")";
  }
  return name;
}

bool TswError::is_connection_level() const {
  return kind_ == TswErrorKind::ConnectionRefused || kind_ == TswErrorKind::Timeout ||
         kind_ == TswErrorKind::Network;
}

// The verdict is judged first; the context matters only for "Error", where it decides which thing
// is reported as absent. The message is consulted only for endpoints.
common::Result<void, TswError> classify_api_result(std::string_view result,
                                                   std::optional<std::string_view> message,
                                                   const AnswerContext& context) {
  if (result == "Success") return {};
  if (result == "Unauthorised") return common::unexpected(TswError::unauthorised());
  if (result == "Error") {
    if (const auto* endpoint = std::get_if<AnswerContext::Endpoint>(&context.value)) {
      // The phrase may stand anywhere in the message, but its wording and letter case must match.
      // An "Error" without a message, or with another one, is reported as NodeNotFound with the
      // endpoint's path.
      if (message && message->find("failed to return valid data") != std::string_view::npos)
        return common::unexpected(TswError::null_value());
      return common::unexpected(TswError::node_not_found(endpoint->path));
    }
    if (const auto* subscription = std::get_if<AnswerContext::Subscription>(&context.value))
      return common::unexpected(TswError::no_such_subscription(subscription->id));
  }
  // Reached by an unknown verdict, such as "success" in lower case, and by "Error" in a General
  // context. No HTTP answer has status 0, so this stays distinct from a real status.
  return common::unexpected(TswError::http_status(0));
}

}  // namespace tsw_client
