// The companion column of the command table. Every row of the desktop's table says how far it
// reaches: desktop only, or also a paired device, and then with the phone's reading of the
// row's argument record (snake_case and camelCase keys, UUID checks), its session guard or its
// own operation. The phone form of a row is written as a type: `DesktopOnly`, `Phone<>`,
// `PhoneOf<Answer>`, `PhoneTsw`, `PhoneBy<&own_operation>`, `PhoneHandler<&handler>`, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/shape.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "companion/commands/args.hpp"
#include "companion/commands/command_args.hpp"
#include "companion/state.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/bindings/parts.hpp"
#include "engine/commands/connection/parts.hpp"
#include "engine/commands/diagnostics/parts.hpp"
#include "engine/commands/game/parts.hpp"
#include "engine/commands/settings/parts.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "engine/core/log_store.hpp"
#include "engine/engine.hpp"
#include "engine/live_devices/learn_sessions.hpp"
#include "game_sessions/records.hpp"
#include "profiles/game/result_forms.hpp"
#include "runtime/runtime.hpp"

namespace companion::commands {

// A JSON value, or the error text.
using Outcome = common::Result<nlohmann::json, std::string>;

// Who runs a command: the server it came through and the paired device that sent it.
struct Caller {
  companion::CompanionServerContext ctx;
  std::string device_id;
};

// A phone form as the table holds it, whatever parts its operation takes (rows::handle and
// rows::run hand them over).
using Handler = runtime::Task<Outcome> (*)(const engine::Engine&, const nlohmann::json&,
                                           const Caller&);

// How far a row of the command table reaches. A row left without one reaches nowhere from a
// phone and is caught by the table's own test.
struct Reach {
  enum class Kind : std::uint8_t { Unset, DesktopOnly, Companion };
  Kind kind = Kind::Unset;
  Handler run = nullptr;      // for Companion
  ArgInfosFn args = nullptr;  // for Companion: the argument record `run` reads
};
inline constexpr Reach kDesktopOnly{Reach::Kind::DesktopOnly, nullptr, nullptr};

// The desktop operation's JSON text as a value tree (objects in ascending byte order of their
// keys), or its error text unchanged.
Outcome answer_to_value(engine::commands::Answer answer);

// Succeeds only while a Train Sim World session is active: "No active TSW session".
runtime::Task<common::Result<void, std::string>> require_tsw_session(
    const engine::Sessions& sessions);

namespace rows {

// The parameter types of an operation.
template <class F>
struct Parameters;
template <class R, class... P>
struct Parameters<R (*)(P...)> {
  using list = std::tuple<std::remove_cvref_t<P>...>;
};
template <auto Op, std::size_t I>
constexpr bool parameter_is(auto tag) {
  using list = typename Parameters<decltype(Op)>::list;
  if constexpr (I < std::tuple_size_v<list>) {
    return std::is_same_v<std::tuple_element_t<I, list>, typename decltype(tag)::type>;
  } else {
    return false;
  }
}
// What an operation takes first: the companion display server, or the engine handle as the
// operation takes it (the handle, one of its parts or a view made of parts). The one place
// where a handle becomes an operation's first parameter, for both doors.
template <auto Op>
decltype(auto) receiver(const engine::Engine& e, const CompanionServerContext& server) {
  using First = std::tuple_element_t<0, typename Parameters<decltype(Op)>::list>;
  if constexpr (std::is_same_v<First, CompanionServerContext>) {
    return (server);
  } else {
    return engine::view_of<First>(e);
  }
}

// Awaitable Op(engine or server, [caller,] the record's fields in order...). The fields are
// moved out of `args`, which must outlive the task.
template <auto Op, class A>
auto call_op(const engine::Engine& e, const CompanionServerContext& server, A& args,
             const Caller* caller = nullptr) {
  return std::apply(
      [&](const auto&... field) {
        if constexpr (parameter_is<Op, 1>(std::type_identity<Caller>{})) {
          return Op(receiver<Op>(e, server), *caller, std::move(args.*(field.member))...);
        } else {
          return Op(receiver<Op>(e, server), std::move(args.*(field.member))...);
        }
      },
      args_description<A>());
}

// Reads the record's fields in order with `read_field`; the first failure is kept and the rest
// are not read.
template <class A, class ReadField>
common::Result<A, std::string> read_args(ReadField&& read_field) {
  A out{};
  std::optional<std::string> failure;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (failure) return;
              auto value = read_field(field);
              if (!value) {
                failure = std::move(value).error();
              } else {
                out.*(field.member) = std::move(*value);
              }
            }(),
            ...);
      },
      args_description<A>());
  if (failure) return common::unexpected(std::move(*failure));
  return out;
}

// A reader's reason as a text.
inline std::string reason_text(std::string text) { return text; }
template <class E>
std::string reason_text(const E& error) {
  return error.to_string();
}

// One field as the phone reads it: under its keys, with its check.
template <class F>
ArgResult<typename F::member_type> read_phone_field(const F& f, const nlohmann::json& args) {
  using M = typename F::member_type;
  auto with_keys = [&](auto&& read) {
    if (f.other.empty()) return read(Keys{f.key});
    if (f.other_first) return read(Keys{f.other, f.key});
    return read(Keys{f.key, f.other});
  };
  return with_keys([&](Keys keys) -> ArgResult<M> {
    if constexpr (!std::is_same_v<decltype(f.read), std::nullptr_t>) {
      auto found = args_object(args, keys);
      if (!found) return common::unexpected(std::move(found).error());
      auto value = f.read(**found);
      if (!value) return common::unexpected(reason_text(value.error()));
      return M(std::move(*value));
    } else if constexpr (detail::is_optional<M>::value) {
      if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        if (f.check == ArgCheck::Profile) return optional_profile_arg(args, keys);
      }
      return opt_arg_by_keys<typename M::value_type>(args, keys);
    } else if constexpr (std::is_same_v<M, common::Uuid>) {
      return uuid_arg(args, keys);
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
      if (f.check == ArgCheck::Count) return usize_arg(args, keys);
      return arg_by_keys<M>(args, keys);
    } else if constexpr (std::is_same_v<M, std::string>) {
      if (f.check != ArgCheck::Uuid) return arg_by_keys<M>(args, keys);
      auto id = uuid_arg(args, keys);
      if (!id) return common::unexpected(std::move(id).error());
      return id->to_string();
    } else {
      return arg_by_keys<M>(args, keys);
    }
  });
}

template <class A>
ArgResult<A> read_phone_args(const nlohmann::json& args) {
  return read_args<A>([&](const auto& field) { return read_phone_field(field, args); });
}

// What a row's phone form does with the operation's answer.
struct AsWritten {};
// An answer the desktop wrote from a T: every 32-bit float of T's description is widened to
// 64 bits, as the phone's value trees carry them.
template <class T>
struct WidenAs {
  using widened = T;
};
// An answer written by hand whose members named in `Keys` hold 32-bit floats.
template <const auto& Keys>
struct WidenKeys {
  static constexpr const auto& keys = Keys;
};

enum class Guard : std::uint8_t {
  None,
  TswSession,  // only while a Train Sim World session is active, checked before any argument
};

// Every float under one of `keys`, at any depth, read back as the 32-bit float that the desktop
// wrote in its shortest form and widened exactly to 64 bits: 0.1 becomes 0.10000000149011612.
// For answers written by hand rather than from a described record.
void widen_f32(nlohmann::json& value, std::span<const std::string_view> keys);

// The 32-bit float members of the records that companion answers carry.
inline constexpr std::string_view kCalibrationFloats[] = {"min", "max", "center", "noise_floor"};
inline constexpr std::string_view kMonitorFloats[] = {"raw", "calibrated", "post_mode", "in_game"};
inline constexpr std::string_view kTscFloats[] = {"min", "max", "current"};
inline constexpr std::string_view kCurveFloats[] = {"k", "p1", "p2", "samples"};

template <class Answer>
void widen(nlohmann::json& value) {
  if constexpr (requires { typename Answer::widened; }) {
    codec::widen_f32(&codec::shape_of<typename Answer::widened>, value);
  } else if constexpr (requires { Answer::keys; }) {
    widen_f32(value, Answer::keys);
  }
}

// The phone's form of a row: the row's own operation or the companion's `Own` (which may take
// the Caller second), what it does with the answer, and its guard.
template <auto Own = nullptr, class Answer = AsWritten, Guard G = Guard::None>
struct Phone {};
// The row reaches no phone.
struct DesktopOnly {};
// The row's phone form is a handler of its own, which reads no argument record.
template <auto H>
struct PhoneHandler {};

template <class T>
using PhoneOf = Phone<nullptr, WidenAs<T>>;
template <const auto& Keys>
using PhoneF32 = Phone<nullptr, WidenKeys<Keys>>;
using PhoneTsw = Phone<nullptr, AsWritten, Guard::TswSession>;
template <auto Own>
using PhoneBy = Phone<Own>;

// Reads the record, then awaits the operation and answers its result as a value tree.
template <auto Op, class A, class Answer, Guard G>
runtime::Task<Outcome> run(const engine::Engine& e, const nlohmann::json& json_args,
                           const Caller& caller) {
  if constexpr (G == Guard::TswSession) {
    auto active = co_await require_tsw_session(e.sessions);
    if (!active) co_return common::unexpected(std::move(active).error());
  }
  auto values = read_phone_args<A>(json_args);
  if (!values) co_return common::unexpected(std::move(values).error());
  auto task = call_op<Op>(e, caller.ctx, *values, &caller);
  Outcome answer = answer_to_value(co_await std::move(task));
  if (answer) {
    widen<Answer>(*answer);
    // The engine's status and the snapshots hold the connection record.
    connection_member_for_companion(*answer);
  }
  co_return answer;
}

// The reach of a row of `Op` on the record A with the phone form R.
template <auto Op, class A, class R>
struct ReachOf {
  static constexpr Reach value = kDesktopOnly;
};
template <auto Op, class A, auto Own, class Answer, Guard G>
struct ReachOf<Op, A, Phone<Own, Answer, G>> {
  static constexpr auto op() {
    if constexpr (std::is_same_v<decltype(Own), std::nullptr_t>) {
      return Op;
    } else {
      return Own;
    }
  }
  static constexpr Reach value{Reach::Kind::Companion, &run<op(), A, Answer, G>, &arg_infos<A>};
};
// A handler of its own, given the parts it takes.
template <auto H>
runtime::Task<Outcome> handle(const engine::Engine& e, const nlohmann::json& json_args,
                              const Caller& caller) {
  return H(receiver<H>(e, caller.ctx), json_args, caller);
}
template <auto Op, class A, auto H>
struct ReachOf<Op, A, PhoneHandler<H>> {
  static constexpr Reach value{Reach::Kind::Companion, &handle<H>, &arg_infos<A>};
};

// The form of the answer that a phone form names, or null: free JSON.
template <class R>
struct AnswerOf {
  static constexpr codec::ShapeFn shape = nullptr;
};
template <auto Own, class T, Guard G>
struct AnswerOf<Phone<Own, WidenAs<T>, G>> {
  static constexpr codec::ShapeFn shape = &codec::shape_of<T>;
};

}  // namespace rows

// ---- The companion's own operations -----------------------------------------------------------

// The settings in force as a value tree: every 32-bit float (the volumes) widened to 64 bits,
// and no file path.
runtime::Task<Outcome> settings_value(const engine::Stores& stores, const nlohmann::json&,
                                      const Caller&);

// The log's rows as a phone reads them: each row's phone form, which a search matches too.
runtime::Task<engine::commands::Answer> log_tail(
    engine::commands::diagnostics::DiagnosticsCommandParts engine, std::uint64_t lines);
runtime::Task<engine::commands::Answer> filter_logs(
    engine::commands::diagnostics::DiagnosticsCommandParts engine,
    engine::core::log_store::LogFilter filter);

// The connection diagnostics without the key file's path.
runtime::Task<engine::commands::Answer> phone_diagnostics(
    engine::commands::settings::SettingsCommandParts engine);

// The server's status as a phone may see it.
runtime::Task<Outcome> companion_status(const CompanionServerContext& server, const nlohmann::json&,
                                        const Caller& caller);

// An absent or null list of needs is the empty list: every need.
runtime::Task<engine::commands::Answer> scan_investigation(
    engine::commands::telemetry::TelemetryCommandParts engine,
    std::optional<std::vector<std::string>> needs);

runtime::Task<engine::commands::Answer> import_clearing(
    engine::commands::game::GameCommandParts engine, std::string session_id,
    std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options);

// A session edit that leaves alone where the session's keys and writes go: its game, window
// rule, capabilities, output back end, input rules and virtual inputs are the desktop's.
runtime::Task<engine::commands::Answer> session_update(
    engine::commands::game::GameCommandParts engine, std::string id,
    game_sessions::GameSessionPatch patch);

// The binding mode suggestion as a phone reads it: the desktop's choice of mode and parameters,
// its reason written with " - " between its parts.
runtime::Task<engine::commands::Answer> suggest_mode_for_detected_input(
    engine::commands::bindings::BindingCommandParts engine, std::string control_id,
    engine::live_devices::DetectedInput source);

// The device's own device-monitor views: counted under the device, given back with what else
// it holds (HeldOutputs).
runtime::Task<engine::commands::Answer> monitor_streaming(const engine::DeviceMonitor& monitor,
                                                          const Caller& caller, bool enabled);

// Applies the emergency brake and answers what it did: {"applied", "route" ("direct" or
// "keyboard"), "action", "endpoint", "controls_written", "dispatch"}.
runtime::Task<engine::commands::Answer> emergency_brake(
    engine::commands::connection::ConnectionCommandParts engine);

// Hands a dashboard control press to the dispatcher and answers {"applied", "dispatch"}. A key
// the press leaves held is given back with what else the device holds (HeldOutputs).
runtime::Task<engine::commands::Answer> dashboard_control_action(
    engine::commands::connection::ConnectionCommandParts engine, const Caller& caller,
    std::string action, std::optional<double> value, std::optional<std::string> control_id,
    std::optional<std::uint32_t> hold_ms);

}  // namespace companion::commands
