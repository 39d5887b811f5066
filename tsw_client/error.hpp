// The one error type of every call to Train Sim World's external-interface API, the context a
// call gives the answer check, and the judgement of the game's "Result" verdicts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace tsw_client {

// In this order; the order is also that of the debug form.
enum class TswErrorKind : std::uint8_t {
  ConnectionRefused,
  Unauthorised,
  ApiKeyMissing,
  ApiKeyUnreadable,
  NullValue,
  NoSuchSubscription,
  NodeNotFound,
  HttpStatus,
  Timeout,
  Decode,
  Network,
};

std::string_view kind_name(TswErrorKind kind);

// Why a key file that is there cannot serve, for a page that says it in its own words.
enum class KeyFileFault : std::uint8_t {
  AccessDenied,
  NotAFile,
  TooLarge,
  NotUtf8,
  ControlCharacter,
  ReadFailed,
};

class TswError {
 public:
  static TswError connection_refused(std::string host, std::uint16_t port);
  static TswError unauthorised();
  static TswError api_key_missing(std::filesystem::path path);
  static TswError api_key_unreadable(std::string io_error,
                                     KeyFileFault fault = KeyFileFault::ReadFailed);
  static TswError null_value();
  static TswError no_such_subscription(std::uint32_t id);
  static TswError node_not_found(std::string path);
  static TswError http_status(std::uint16_t status);
  static TswError timeout(std::uint32_t ms);
  static TswError decode(std::string description);
  static TswError network(std::string description);

  TswErrorKind kind() const { return kind_; }
  // ConnectionRefused.
  const std::string& host() const { return text_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(number_); }
  // ApiKeyMissing.
  const std::filesystem::path& file_path() const { return file_path_; }
  // ApiKeyUnreadable.
  KeyFileFault key_file_fault() const { return fault_; }
  // NodeNotFound: the path; ApiKeyUnreadable, Decode, Network: the carried error's text.
  const std::string& text() const { return text_; }
  std::uint32_t subscription_id() const { return number_; }
  std::uint16_t status() const { return static_cast<std::uint16_t>(number_); }
  std::uint32_t timeout_ms() const { return number_; }

  // The display text, e.g. "Request timed out after 250 ms".
  std::string message() const;
  // The debug form for structured log values, e.g. ConnectionRefused { host: "h", port: 1 }.
  std::string debug() const;
  // ConnectionRefused, Timeout and Network: the peer is unreachable rather than unhappy.
  bool is_connection_level() const;

  bool operator==(const TswError&) const = default;

 private:
  TswError(TswErrorKind kind, std::string text, std::uint32_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}
  TswErrorKind kind_;
  std::string text_;
  std::uint32_t number_ = 0;
  std::filesystem::path file_path_;
  KeyFileFault fault_ = KeyFileFault::ReadFailed;
};

// One look for the key: the file read or looked for (empty when none could be determined) and
// its key or why there is none.
struct KeyFileRead {
  std::filesystem::path file;
  common::Result<std::string, TswError> key;
};

// What a call is about, so that a 404 or an "Error" verdict names the path or subscription.
struct AnswerContext {
  struct Endpoint {
    std::string path;
  };
  struct Subscription {
    std::uint32_t id = 0;
  };
  struct General {};

  std::variant<Endpoint, Subscription, General> value;

  static AnswerContext endpoint(std::string_view path) { return {Endpoint{std::string(path)}}; }
  static AnswerContext subscription(std::uint32_t id) { return {Subscription{id}}; }
  static AnswerContext general() { return {General{}}; }
};

// Judges the game's "Result" text (compared exactly) and its "Message".
common::Result<void, TswError> classify_api_result(std::string_view result,
                                                   std::optional<std::string_view> message,
                                                   const AnswerContext& context);

}  // namespace tsw_client
