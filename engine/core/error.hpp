// The engine's one error type. Every engine operation that can fail reports an engine::core::Error;
// commands hand its text to the interface, and a failed engine start-up ends the process.
// Errors of the components the engine calls are carried inside, each shown with its own text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace engine::core {

enum class ErrorKind : std::uint8_t {
  Tsw6,
  Discovery,
  Subscription,
  Input,
  RailDriverInput,
  Calibration,
  Mapper,
  Dispatcher,
  Profile,
  Bootstrap,
  Io,
  Serialize,
  DirUnavailable,
  Window,
  InvalidSettings,
  NoActiveTswSession,
  RuntimeSession,
};

// "Tsw6", "Discovery", ...: the kind's name, which is also its debug name.
std::string_view error_kind_name(ErrorKind kind);

// Another component's error as the engine passes it on: that component's own display text
// and debug form. The component converts its error into this where it hands it over.
struct ComponentError {
  std::string text;
  std::string debug;
};

// The carried cases whose engine text differs by case.
struct SubscriptionGroupNotRegistered {
  std::uint32_t group_id;
};
struct DispatcherQueueOverflow {
  std::uint64_t count;
};
struct SdlInputFailure {
  enum class Case : std::uint8_t { SdlInit, SpawnFailed };
  Case which;
  std::string message;
};
struct CalibrationFailure {
  enum class Case : std::uint8_t { Io, Parse };
  Case which;
  std::filesystem::path path;
  std::string cause;  // the system error's or the JSON reader's text
};
struct MapperFailure {
  enum class Case : std::uint8_t { UnresolvedAlias, InvalidParameter };
  Case which;
  std::uint32_t binding_id;
  std::string detail;  // the alias, or the reason
};
struct IoFailure {
  std::error_code code;  // may be empty when only a text is known
  std::string text;      // the system's error text
};

class Error {
 public:
  static Error tsw6(ComponentError client_error);
  static Error discovery(ComponentError discovery_error);
  static Error subscription(ComponentError client_error);
  static Error subscription_group_not_registered(std::uint32_t group_id);
  static Error input_sdl_init(std::string message);
  static Error input_spawn_failed(std::string message);
  static Error raildriver_spawn_failed(std::string message);
  static Error calibration_io(std::filesystem::path path, std::string cause);
  static Error calibration_parse(std::filesystem::path path, std::string cause);
  static Error mapper_unresolved_alias(std::uint32_t binding_id, std::string alias);
  static Error mapper_invalid_parameter(std::uint32_t binding_id, std::string reason);
  static Error dispatcher(ComponentError client_error);
  static Error dispatcher_queue_overflow(std::uint64_t count);
  static Error profile(ComponentError profile_error);
  static Error bootstrap(std::string message);
  static Error io(std::error_code code);
  static Error io(std::error_code code, std::string text);
  static Error serialize(std::string message);
  static Error dir_unavailable();
  static Error window(std::string message);
  static Error invalid_settings(std::string message);
  static Error no_active_tsw_session();
  static Error runtime_session(std::string message);

  ErrorKind kind() const { return kind_; }
  // The display text: one line, no final full stop.
  std::string text() const;
  // The debug form for log fields: "Name" or "Name(<carried value>)"; with pretty, the carried
  // value stands on its own indented line followed by a comma.
  std::string debug(bool pretty = false) const;

  // What the kind carries, for callers that branch on it.
  using Payload = std::variant<std::monostate, std::string, ComponentError,
                               SubscriptionGroupNotRegistered, DispatcherQueueOverflow,
                               SdlInputFailure, CalibrationFailure, MapperFailure, IoFailure>;
  const Payload& payload() const { return payload_; }

 private:
  Error(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  ErrorKind kind_;
  Payload payload_;
};

}  // namespace engine::core
