// One row of the command table: a name, the engine module that holds its operation, the task
// that reads the call's arguments and runs that operation, and how far the row reaches: desktop
// only, or also a paired companion device with the companion's form of the row. A row is
// written as
//
//   {"get_game_profile", kGame,
//    &run<&game::get_game_profile, Arg<std::string, "sessionId">, Arg<std::string, "profileId">>,
//    companion(&cp::run<&game::get_game_profile, cp::SessionId, cp::ProfileId>)}
//
// The arguments are read in the order given; the first that fails is the answer and the
// operation does not run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/args.hpp"
#include "app/shell/shell.hpp"
#include "companion/commands/rows.hpp"
#include "engine/commands/answer.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"

namespace app::commands {

// The answer of an operation: its result as JSON text, or the error text.
using Outcome = engine::commands::Answer;

// What an operation runs on: the engine, and the companion display server once the shell has
// started it.
struct Handles {
  std::shared_ptr<engine::Engine> engine;
  companion::CompanionServerContext companion;
};
using Operation = runtime::Task<Outcome> (*)(Handles, std::shared_ptr<shell::Call>);

namespace cp = companion::commands::rows;
using companion::commands::companion;
using companion::commands::kDesktopOnly;
using companion::commands::Reach;

struct Row {
  std::string_view name;
  std::string_view group;  // the engine module that holds the operation
  Operation run;
  Reach reach;  // where a phone may run it, and how
};

inline constexpr std::string_view kConnection = "engine::commands::connection";
inline constexpr std::string_view kSettings = "engine::commands::settings";
inline constexpr std::string_view kTelemetry = "engine::commands::telemetry";
inline constexpr std::string_view kDevices = "engine::commands::devices";
inline constexpr std::string_view kGame = "engine::commands::game";
inline constexpr std::string_view kBindings = "engine::commands::bindings";
inline constexpr std::string_view kOutput = "engine::commands::output";
inline constexpr std::string_view kDiagnostics = "engine::commands::diagnostics";

// The rows of each module group, in table order.
std::span<const Row> connection_rows();
std::span<const Row> settings_rows();
std::span<const Row> telemetry_rows();
std::span<const Row> devices_rows();
std::span<const Row> game_rows();
std::span<const Row> bindings_rows();
std::span<const Row> output_rows();
std::span<const Row> diagnostics_rows();

// An argument key as a template argument.
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A required argument read by its type's reader.
template <class T, Key K>
struct Arg {
  using type = T;
  static common::Result<T, std::string> read(const shell::Call& call) {
    return args::required<T>(call, K.view());
  }
};

// An optional argument: absent and null are both not given.
template <class T, Key K>
struct Opt {
  using type = std::optional<T>;
  static common::Result<std::optional<T>, std::string> read(const shell::Call& call) {
    return args::optional<T>(call, K.view());
  }
};

// A required argument read from its JSON value by `Read`, which gives the value or the reason
// (a text, or an error with to_string()).
template <class T, Key K, auto Read>
struct ArgWith {
  using type = T;
  static common::Result<T, std::string> read(const shell::Call& call) {
    auto raw = args::required<nlohmann::json>(call, K.view());
    if (!raw) return common::unexpected(std::move(raw.error()));
    auto value = Read(*raw);
    if (!value)
      return common::unexpected(args::invalid_args(K.view(), call.cmd, reason(value.error())));
    return T(std::move(*value));
  }

 private:
  static std::string reason(const std::string& text) { return text; }
  template <class E>
  static std::string reason(const E& error) {
    return error.to_string();
  }
};

// The handle an operation takes first: the engine, or the companion display server.
template <class F>
struct FirstParameter;
template <class R, class First, class... Rest>
struct FirstParameter<R (*)(First, Rest...)> {
  using type = std::remove_cvref_t<First>;
};
template <auto Op>
const auto& receiver(const Handles& handles) {
  if constexpr (std::is_same_v<typename FirstParameter<decltype(Op)>::type,
                               companion::CompanionServerContext>) {
    return handles.companion;
  } else {
    return *handles.engine;
  }
}

// Reads the arguments, then awaits Op(engine or companion server, arguments...).
template <auto Op, class... P>
runtime::Task<Outcome> run(Handles handles, std::shared_ptr<shell::Call> call) {
  std::optional<std::string> failure;
  [[maybe_unused]] auto read =
      [&]<class Q>(std::type_identity<Q>) -> std::optional<typename Q::type> {
    if (failure) return std::nullopt;
    auto value = Q::read(*call);
    if (!value) {
      failure = std::move(value.error());
      return std::nullopt;
    }
    return std::optional<typename Q::type>(std::move(*value));
  };
  // Braced initialisation reads the arguments in order.
  std::tuple<std::optional<typename P::type>...> values{read(std::type_identity<P>{})...};
  if (failure) co_return common::unexpected(std::move(*failure));
  co_return co_await std::apply(
      [&](auto&... value) { return Op(receiver<Op>(handles), std::move(*value)...); }, values);
}

}  // namespace app::commands
