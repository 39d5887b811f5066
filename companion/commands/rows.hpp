// The companion column of the command table. Every row of the desktop's table says how far it
// reaches: desktop only, or also a paired device, and then with the companion's own reading of
// the arguments (snake_case and camelCase key lists), its session guard or its own operation.
// A row is written as
//
//   companion(&run<&game::get_game_profile, SessionId, ProfileId>)
//
// The arguments are read in the order given; the first that fails is the answer and nothing
// runs.
#pragma once

#include <algorithm>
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
#include "companion/state.hpp"
#include "engine/commands/answer.hpp"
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

using Handler = runtime::Task<Outcome> (*)(const engine::Engine&, const nlohmann::json&,
                                           const Caller&);

// How far a row of the command table reaches. A row left without one reaches nowhere from a
// phone and is caught by the table's own test.
struct Reach {
  enum class Kind : std::uint8_t { Unset, DesktopOnly, Companion };
  Kind kind = Kind::Unset;
  Handler run = nullptr;  // for Companion
};
inline constexpr Reach kDesktopOnly{Reach::Kind::DesktopOnly, nullptr};
constexpr Reach companion(Handler run) { return Reach{Reach::Kind::Companion, run}; }

// The desktop operation's JSON text as a value tree (objects in ascending byte order of their
// keys), or its error text unchanged.
Outcome answer_to_value(engine::commands::Answer answer);

// Succeeds only while a Train Sim World session is active: "No active TSW session".
runtime::Task<common::Result<void, std::string>> require_tsw_session(const engine::Engine& e);

namespace rows {

template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  constexpr bool empty() const { return N == 1; }
};

// Calls f with the argument's key list: {A} or {A, B}.
template <Key A, Key B, class F>
auto with_keys(F&& f) {
  if constexpr (B.empty()) {
    return f(Keys{A.view()});
  } else {
    return f(Keys{A.view(), B.view()});
  }
}

template <class T, Key A, Key B = "">
struct Req {
  using type = T;
  static ArgResult<T> read(const nlohmann::json& args) {
    return with_keys<A, B>([&](Keys keys) { return arg_by_keys<T>(args, keys); });
  }
};

template <class T, Key A, Key B = "">
struct Opt {
  using type = std::optional<T>;
  static ArgResult<type> read(const nlohmann::json& args) {
    return with_keys<A, B>([&](Keys keys) { return opt_arg_by_keys<T>(args, keys); });
  }
};

// A UUID, handed on as the operation's type: the id itself or its hyphenated text.
template <class T, Key A, Key B = "">
struct IdAs {
  using type = T;
  static ArgResult<T> read(const nlohmann::json& args) {
    auto id = with_keys<A, B>([&](Keys keys) { return uuid_arg(args, keys); });
    if (!id) return common::unexpected(std::move(id).error());
    if constexpr (std::is_same_v<T, common::Uuid>) {
      return *id;
    } else {
      return id->to_string();
    }
  }
};
template <Key A, Key B = "">
using Id = IdAs<common::Uuid, A, B>;
template <Key A, Key B = "">
using IdText = IdAs<std::string, A, B>;

template <Key A>
struct Count {
  using type = std::uint64_t;
  static ArgResult<type> read(const nlohmann::json& args) { return usize_arg(args, {A.view()}); }
};

// A record read by its own reader, which gives the record or the reason as a text.
template <class T, Key A, auto Read>
struct With {
  using type = T;
  static ArgResult<T> read(const nlohmann::json& args) {
    auto found = args_object(args, {A.view()});
    if (!found) return common::unexpected(std::move(found).error());
    auto value = Read(**found);
    if (!value) return common::unexpected(std::move(value).error());
    return T(std::move(*value));
  }
};

struct OptionalProfile {
  using type = std::optional<std::string>;
  static ArgResult<type> read(const nlohmann::json& args) { return optional_profile_arg(args); }
};

using SessionId = IdText<"session_id", "sessionId">;
using ProfileId = IdText<"profile_id", "profileId">;
using SectionId = Req<std::string, "section_id", "sectionId">;
using ControlId = Req<std::string, "control_id", "controlId">;
using GroupId = Opt<std::string, "group_id", "groupId">;
using ImportOptions = Opt<profiles::game::GameProfileImportArgument, "options">;
using Bytes = Req<std::vector<std::uint8_t>, "data">;

// Reads the arguments in order; the first failure is kept and the rest are not read.
template <class... P>
common::Result<std::tuple<typename P::type...>, std::string> read_all(const nlohmann::json& args) {
  std::optional<std::string> failure;
  [[maybe_unused]] auto read =
      [&]<class Q>(std::type_identity<Q>) -> std::optional<typename Q::type> {
    if (failure) return std::nullopt;
    auto value = Q::read(args);
    if (!value) {
      failure = std::move(value).error();
      return std::nullopt;
    }
    return std::optional<typename Q::type>(std::move(*value));
  };
  // Braced initialisation reads the arguments in order.
  std::tuple<std::optional<typename P::type>...> values{read(std::type_identity<P>{})...};
  if (failure) return common::unexpected(std::move(*failure));
  return std::apply(
      [](auto&... value) { return std::tuple<typename P::type...>(std::move(*value)...); }, values);
}

// Reads the arguments, then awaits Op(engine, arguments...) and answers its result as a value
// tree.
template <auto Op, class... P>
runtime::Task<Outcome> run(const engine::Engine& e, const nlohmann::json& args, const Caller&) {
  auto values = read_all<P...>(args);
  if (!values) co_return common::unexpected(std::move(values).error());
  auto answer =
      co_await std::apply([&](auto&... value) { return Op(e, std::move(value)...); }, *values);
  co_return answer_to_value(std::move(answer));
}

// The same for an operation of the companion path that needs to know who calls.
template <auto Op, class... P>
runtime::Task<Outcome> run_as(const engine::Engine& e, const nlohmann::json& args,
                              const Caller& caller) {
  auto values = read_all<P...>(args);
  if (!values) co_return common::unexpected(std::move(values).error());
  auto answer = co_await std::apply(
      [&](auto&... value) { return Op(e, caller, std::move(value)...); }, *values);
  co_return answer_to_value(std::move(answer));
}

// As run, for an answer the desktop wrote from a T: every 32-bit float of T's description is
// widened to 64 bits, as the phone's value trees carry them.
template <class T, auto Op, class... P>
runtime::Task<Outcome> run_of(const engine::Engine& e, const nlohmann::json& args,
                              const Caller& caller) {
  auto answer = co_await run<Op, P...>(e, args, caller);
  if (answer) codec::widen_f32(&codec::shape_of<T>, *answer);
  co_return answer;
}

// Every float under one of `keys`, at any depth, read back as the 32-bit float that the desktop
// wrote in its shortest form and widened exactly to 64 bits: 0.1 becomes 0.10000000149011612.
// For answers written by hand rather than from a described record.
void widen_f32(nlohmann::json& value, std::span<const std::string_view> keys);

// As run, for an answer whose members named in `Keys` hold 32-bit floats.
template <auto Op, const auto& Keys, class... P>
runtime::Task<Outcome> run_f32(const engine::Engine& e, const nlohmann::json& args,
                               const Caller& caller) {
  auto answer = co_await run<Op, P...>(e, args, caller);
  if (answer) widen_f32(*answer, Keys);
  co_return answer;
}

// The 32-bit float members of the records that companion answers carry.
inline constexpr std::string_view kCalibrationFloats[] = {"min", "max", "center", "noise_floor"};
inline constexpr std::string_view kMonitorFloats[] = {"raw", "calibrated", "post_mode", "in_game"};
inline constexpr std::string_view kTscFloats[] = {"min", "max", "current"};
inline constexpr std::string_view kCurveFloats[] = {"k", "p1", "p2", "samples"};

// Behind the Train Sim World session guard, checked before any argument is read.
template <auto Op, class... P>
runtime::Task<Outcome> tsw(const engine::Engine& e, const nlohmann::json& args,
                           const Caller& caller) {
  auto active = co_await require_tsw_session(e);
  if (!active) co_return common::unexpected(std::move(active).error());
  co_return co_await run<Op, P...>(e, args, caller);
}

}  // namespace rows

// ---- The companion's own operations -----------------------------------------------------------

// The settings in force as a value tree: every 32-bit float (the volumes) widened to 64 bits,
// and no file path.
runtime::Task<Outcome> settings_value(const engine::Engine& e, const nlohmann::json&,
                                      const Caller&);

// The connection diagnostics without the key file's path.
runtime::Task<engine::commands::Answer> phone_diagnostics(const engine::Engine& e);

// The server's status as a phone may see it.
runtime::Task<Outcome> companion_status(const engine::Engine&, const nlohmann::json&,
                                        const Caller& caller);

// An absent or null list of needs is the empty list: every need.
runtime::Task<engine::commands::Answer> scan_investigation(
    const engine::Engine& e, std::optional<std::vector<std::string>> needs);

runtime::Task<engine::commands::Answer> import_clearing(
    const engine::Engine& e, std::string session_id, std::vector<std::uint8_t> data,
    std::optional<profiles::game::GameProfileImportArgument> options);

// A session edit that leaves alone where the session's keys and writes go: its game, window
// rule, capabilities, output back end, input rules and virtual inputs are the desktop's.
runtime::Task<engine::commands::Answer> session_update(const engine::Engine& e, std::string id,
                                                       game_sessions::GameSessionPatch patch);

// The binding mode suggestion as a phone reads it: the desktop's choice of mode and parameters,
// its reason written with " - " between its parts.
runtime::Task<engine::commands::Answer> suggest_mode_for_detected_input(
    const engine::Engine& e, std::string control_id, engine::live_devices::DetectedInput source);

// The device's own device-monitor views: counted under the device, given back with what else
// it holds (HeldOutputs).
runtime::Task<engine::commands::Answer> monitor_streaming(const engine::Engine& e,
                                                          const Caller& caller, bool enabled);

// Applies the emergency brake and answers what it did: {"applied", "route" ("direct" or
// "keyboard"), "action", "endpoint", "controls_written", "dispatch"}.
runtime::Task<engine::commands::Answer> emergency_brake(const engine::Engine& e);

// Hands a dashboard control press to the dispatcher and answers {"applied", "dispatch"}. A key
// the press leaves held is given back with what else the device holds (HeldOutputs).
runtime::Task<engine::commands::Answer> dashboard_control_action(
    const engine::Engine& e, const Caller& caller, std::string action, std::optional<double> value,
    std::optional<std::string> control_id, std::optional<std::uint32_t> hold_ms);

}  // namespace companion::commands
