/*
 * Builds the engine's errors and renders them in two forms, a sentence for people and a debug form
 * that names the kind and its value. Each factory pairs a kind with the payload type that belongs
 * to it, and both renderings rely on that pairing. One payload type can serve several kinds, and
 * one kind can carry different types, so the renderers look at both. A new kind needs a name in
 * the table, a factory and a case in the sentence form.
 */
#include "engine/core/error.hpp"

#include <fmt/format.h>

#include "common/unicode.hpp"

namespace engine::core {
namespace {

// Indexed by the numeric value of the kind, so the order must be that of the `ErrorKind`
// enumerators; a name out of place would mislabel every kind it shifts.
constexpr std::string_view kKindNames[] = {
    "Tsw6",
    "Discovery",
    "Subscription",
    "Input",
    "RailDriverInput",
    "Calibration",
    "Mapper",
    "Dispatcher",
    "Profile",
    "Bootstrap",
    "Io",
    "Serialize",
    "DirUnavailable",
    "Window",
    "InvalidSettings",
    "NoActiveTswSession",
    "RuntimeSession",
};

// An error code converts to false when its value is 0; such a failure has no number worth showing
// and takes the "Custom" form. Doubled braces are how fmt writes a single literal one, so code 2
// starts as `Os { code: 2, message: `.
std::string io_debug(const IoFailure& io) {
  if (io.code) {
    return fmt::format("Os {{ code: {}, message: {} }}", io.code.value(),
                       common::debug_quoted(io.text));
  }
  return fmt::format("Custom {{ message: {} }}", common::debug_quoted(io.text));
}

// The debug form of the carried value alone, or "" for a kind that carries nothing.
std::string carried_debug(const Error& e) {
  // The type of the payload picks the form, and the kind is asked only where kinds share a type.
  const auto& p = e.payload();
  if (const auto* s = std::get_if<std::string>(&p)) return common::debug_quoted(*s);
  if (const auto* c = std::get_if<ComponentError>(&p)) {
    // Subscription and Dispatcher carry a client error as their component's Tsw case.
    if (e.kind() == ErrorKind::Subscription || e.kind() == ErrorKind::Dispatcher)
      return fmt::format("Tsw({})", c->debug);
    // The other kinds show the component's own debug text without a wrapper. With the text `X`, a
    // discovery error ends as `Discovery(X)` and a dispatcher error as `Dispatcher(Tsw(X))`.
    return c->debug;
  }
  if (const auto* g = std::get_if<SubscriptionGroupNotRegistered>(&p))
    return fmt::format("GroupNotRegistered({})", g->group_id);
  if (const auto* o = std::get_if<DispatcherQueueOverflow>(&p))
    return fmt::format("QueueOverflow {{ count: {} }}", o->count);
  if (const auto* s = std::get_if<SdlInputFailure>(&p)) {
    // The RailDriver factory makes only spawn failures, so the case is not consulted for this
    // kind.
    if (e.kind() == ErrorKind::RailDriverInput)
      return fmt::format("SpawnFailed({})", common::debug_quoted(s->message));
    return fmt::format("{}({})",
                       s->which == SdlInputFailure::Case::SdlInit ? "SdlInit" : "SpawnFailed",
                       common::debug_quoted(s->message));
  }
  if (const auto* c = std::get_if<CalibrationFailure>(&p)) {
    return fmt::format("{} {{ path: {}, source: {} }}",
                       c->which == CalibrationFailure::Case::Io ? "Io" : "Parse",
                       common::debug_quoted(c->path.string()), common::debug_quoted(c->cause));
  }
  if (const auto* m = std::get_if<MapperFailure>(&p)) {
    // `detail` holds the alias in this case and the reason in the other, so the label has to
    // follow `which`.
    if (m->which == MapperFailure::Case::UnresolvedAlias)
      return fmt::format("UnresolvedAlias {{ binding_id: {}, alias: {} }}", m->binding_id,
                         common::debug_quoted(m->detail));
    return fmt::format("InvalidParameter {{ binding_id: {}, reason: {} }}", m->binding_id,
                       common::debug_quoted(m->detail));
  }
  if (const auto* io = std::get_if<IoFailure>(&p)) return io_debug(*io);
  // Reached by the kinds that carry `std::monostate`; the empty text tells `debug` to leave out
  // the parentheses.
  return {};
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  // No range check: the kind must be one of the enumerators that the table covers.
  return kKindNames[static_cast<std::size_t>(kind)];
}

Error Error::tsw6(ComponentError e) { return Error(ErrorKind::Tsw6, std::move(e)); }
Error Error::discovery(ComponentError e) { return Error(ErrorKind::Discovery, std::move(e)); }
Error Error::subscription(ComponentError e) { return Error(ErrorKind::Subscription, std::move(e)); }
// Shares its kind with `subscription` but not its payload type, which is how the renderers tell
// the two apart.
Error Error::subscription_group_not_registered(std::uint32_t group_id) {
  return Error(ErrorKind::Subscription, SubscriptionGroupNotRegistered{group_id});
}
Error Error::input_sdl_init(std::string message) {
  return Error(ErrorKind::Input,
               SdlInputFailure{SdlInputFailure::Case::SdlInit, std::move(message)});
}
Error Error::input_spawn_failed(std::string message) {
  return Error(ErrorKind::Input,
               SdlInputFailure{SdlInputFailure::Case::SpawnFailed, std::move(message)});
}
// Same payload type as the SDL input failures; only the kind sets it apart.
Error Error::raildriver_spawn_failed(std::string message) {
  return Error(ErrorKind::RailDriverInput,
               SdlInputFailure{SdlInputFailure::Case::SpawnFailed, std::move(message)});
}
Error Error::calibration_io(std::filesystem::path path, std::string cause) {
  return Error(ErrorKind::Calibration,
               CalibrationFailure{CalibrationFailure::Case::Io, std::move(path), std::move(cause)});
}
Error Error::calibration_parse(std::filesystem::path path, std::string cause) {
  return Error(ErrorKind::Calibration, CalibrationFailure{CalibrationFailure::Case::Parse,
                                                          std::move(path), std::move(cause)});
}
// The alias goes into the field that `mapper_invalid_parameter` uses for its reason.
Error Error::mapper_unresolved_alias(std::uint32_t binding_id, std::string alias) {
  return Error(ErrorKind::Mapper,
               MapperFailure{MapperFailure::Case::UnresolvedAlias, binding_id, std::move(alias)});
}
Error Error::mapper_invalid_parameter(std::uint32_t binding_id, std::string reason) {
  return Error(ErrorKind::Mapper,
               MapperFailure{MapperFailure::Case::InvalidParameter, binding_id, std::move(reason)});
}
Error Error::dispatcher(ComponentError e) { return Error(ErrorKind::Dispatcher, std::move(e)); }
// Like the unregistered group, a second payload type under a kind that otherwise carries a
// component error.
Error Error::dispatcher_queue_overflow(std::uint64_t count) {
  return Error(ErrorKind::Dispatcher, DispatcherQueueOverflow{count});
}
Error Error::profile(ComponentError e) { return Error(ErrorKind::Profile, std::move(e)); }
Error Error::bootstrap(std::string message) {
  return Error(ErrorKind::Bootstrap, std::move(message));
}
// Takes the wording from the code's own category; the overload below lets a caller supply its own
// text and still keep the code.
Error Error::io(std::error_code code) { return io(code, code.message()); }
Error Error::io(std::error_code code, std::string text) {
  return Error(ErrorKind::Io, IoFailure{code, std::move(text)});
}
Error Error::serialize(std::string message) {
  return Error(ErrorKind::Serialize, std::move(message));
}
// Nothing to carry, but the payload is still set, to the variant's empty alternative.
Error Error::dir_unavailable() { return Error(ErrorKind::DirUnavailable, std::monostate{}); }
Error Error::window(std::string message) { return Error(ErrorKind::Window, std::move(message)); }
Error Error::invalid_settings(std::string message) {
  return Error(ErrorKind::InvalidSettings, std::move(message));
}
Error Error::no_active_tsw_session() {
  return Error(ErrorKind::NoActiveTswSession, std::monostate{});
}
Error Error::runtime_session(std::string message) {
  return Error(ErrorKind::RuntimeSession, std::move(message));
}

std::string Error::text() const {
  // Null unless the payload is a string. The cases below dereference it without a test, which
  // holds because the factories of those kinds always store one.
  const auto* str = std::get_if<std::string>(&payload_);
  switch (kind_) {
    case ErrorKind::Tsw6:
    case ErrorKind::Discovery:
    case ErrorKind::Profile:
      return std::get<ComponentError>(payload_).text;
    case ErrorKind::Subscription:
      // The special payload is tried first, because `std::get<ComponentError>` throws
      // `std::bad_variant_access` when the variant holds another type. The dispatcher case follows
      // the same order.
      if (const auto* g = std::get_if<SubscriptionGroupNotRegistered>(&payload_))
        return fmt::format("Subscription group {} not registered", g->group_id);
      return std::get<ComponentError>(payload_).text;
    case ErrorKind::Dispatcher:
      if (const auto* o = std::get_if<DispatcherQueueOverflow>(&payload_))
        return fmt::format("Write queue overflowed \u2014 dropped {} intents", o->count);
      return std::get<ComponentError>(payload_).text;
    case ErrorKind::Input: {
      const auto& s = std::get<SdlInputFailure>(payload_);
      if (s.which == SdlInputFailure::Case::SdlInit)
        return fmt::format("Failed to initialise SDL2: {}", s.message);
      return fmt::format("Failed to spawn input thread: {}", s.message);
    }
    case ErrorKind::RailDriverInput:
      // Names the RailDriver thread, so that this failure can be told from the general input
      // thread's, which has the same payload type.
      return fmt::format("failed to spawn RailDriver input thread: {}",
                         std::get<SdlInputFailure>(payload_).message);
    case ErrorKind::Calibration: {
      const auto& c = std::get<CalibrationFailure>(payload_);
      // The two cases differ only in the opening words: one for a file that could not be read, the
      // other for content that could not be parsed.
      if (c.which == CalibrationFailure::Case::Io)
        return fmt::format("IO error reading calibration file {}: {}", c.path.string(), c.cause);
      return fmt::format("Failed to parse calibration file {}: {}", c.path.string(), c.cause);
    }
    case ErrorKind::Mapper: {
      const auto& m = std::get<MapperFailure>(payload_);
      if (m.which == MapperFailure::Case::UnresolvedAlias)
        return fmt::format("Binding {}: alias '{}' could not be resolved to an endpoint",
                           m.binding_id, m.detail);
      return fmt::format("Binding {}: invalid parameter \u2014 {}", m.binding_id, m.detail);
    }
    case ErrorKind::Bootstrap:
      return "Engine bootstrap failed: " + *str;
    case ErrorKind::Io:
      return "IO error: " + std::get<IoFailure>(payload_).text;
    case ErrorKind::Serialize:
      return "Serialisation error: " + *str;
    case ErrorKind::DirUnavailable:
      return "App data directory unavailable";
    case ErrorKind::Window:
      return "Window operation failed: " + *str;
    case ErrorKind::InvalidSettings:
      return "Invalid settings: " + *str;
    case ErrorKind::NoActiveTswSession:
      return "No active TSW session";
    case ErrorKind::RuntimeSession:
      return "Runtime session error: " + *str;
  }
  // Reached only by a kind value without a case above.
  return {};
}

std::string Error::debug(bool pretty) const {
  std::string name(error_kind_name(kind_));
  std::string inner = carried_debug(*this);
  // A kind without a value is its bare name, such as `NoActiveTswSession`.
  if (inner.empty()) return name;
  // Only the outermost level is broken over lines, and the carried value stays in its one-line
  // form. For group 7 the compact form is `Subscription(GroupNotRegistered(7))`; the pretty one
  // puts `GroupNotRegistered(7),` on a line of its own, indented by four spaces.
  if (pretty) return name + "(\n    " + inner + ",\n)";
  return name + "(" + inner + ")";
}

}  // namespace engine::core
