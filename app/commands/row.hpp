// One row of the command table: a name, the engine module that holds its operation, the
// operation, the argument record the call is read into, and how far the row reaches: desktop
// only, or also a paired companion device with the phone's form of the row. A row is written as
//
//   row<&game::get_game_profile, SessionProfileArgs, PhoneOf<Listing>>("get_game_profile", kGame)
//
// The record's fields are read in order; the first that fails is the answer and the operation
// does not run.
#pragma once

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
using companion::commands::arg;
using companion::commands::ArgCheck;
using companion::commands::NoArgs;
using companion::commands::Reach;
using cp::DesktopOnly;
using cp::Phone;
using cp::PhoneBy;
using cp::PhoneF32;
using cp::PhoneHandler;
using cp::PhoneOf;
using cp::PhoneTsw;

struct Row {
  std::string_view name;
  std::string_view group;  // the engine module that holds the operation
  Operation run;
  Reach reach;                           // where a phone may run it, and how
  companion::commands::ArgInfosFn args;  // the argument record both doors read
  codec::ShapeFn answer;                 // the record the answer is written from; null: free JSON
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
// The groups in table order.
inline constexpr std::span<const Row> (*kGroups[])() = {
    &connection_rows, &settings_rows, &telemetry_rows, &devices_rows,
    &game_rows,       &bindings_rows, &output_rows,    &diagnostics_rows};

// One field as the desktop reads it: under its key alone, by its type's reader or the field's
// own, with the desktop's texts.
template <class F>
common::Result<typename F::member_type, std::string> read_desktop_field(const F& f,
                                                                        const shell::Call& call) {
  using M = typename F::member_type;
  if constexpr (!std::is_same_v<decltype(f.read), std::nullptr_t>) {
    auto raw = args::required<nlohmann::json>(call, f.key);
    if (!raw) return common::unexpected(std::move(raw.error()));
    auto value = f.read(*raw);
    if (!value)
      return common::unexpected(
          args::invalid_args(f.key, call.cmd, cp::reason_text(value.error())));
    return M(std::move(*value));
  } else if constexpr (companion::commands::detail::is_optional<M>::value) {
    return args::optional<typename M::value_type>(call, f.key);
  } else {
    return args::required<M>(call, f.key);
  }
}

// Reads the argument record A, then awaits Op(engine or companion server, A's fields...).
template <auto Op, class A>
runtime::Task<Outcome> run(Handles handles, std::shared_ptr<shell::Call> call) {
  auto values =
      cp::read_args<A>([&](const auto& field) { return read_desktop_field(field, *call); });
  if (!values) co_return common::unexpected(std::move(values).error());
  auto task = cp::call_op<Op>(*handles.engine, handles.companion, *values);
  co_return co_await std::move(task);
}

// A row of the table: its name and group, the operation, its argument record and its reach.
template <auto Op, class A = companion::commands::NoArgs, class R = cp::DesktopOnly>
constexpr Row row(std::string_view name, std::string_view group) {
  return Row{name,
             group,
             &run<Op, A>,
             cp::ReachOf<Op, A, R>::value,
             &companion::commands::arg_infos<A>,
             cp::AnswerOf<R>::shape};
}

}  // namespace app::commands
